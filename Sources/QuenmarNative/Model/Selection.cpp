// The commands on words selected in a saved transcript: into the dictionary, into a snippet, or
// a correction of the misheard words that the dictionary also learns.
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarNative/Account/AccountBackupController.h"

#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/NoteCorrection.h"
#include "QuenmarSync/SyncPreferences.h"

#include <QPointer>

namespace quenmar {

namespace {

// For the settings edits below, the change is kept because setSettings puts it in memory before
// the save starts, and a failed save does not roll it back.
const QString notSavedSentence = QStringLiteral("Not saved. Your change is kept. Try again.");

// Every run of white space becomes one space; none is left at either end.
QString normalizedWhitespace(QStringView text)
{
    QStringList words;
    QString word;
    for (const QChar c : text) {
        if (c.isSpace()) {
            // The word is empty at the start of the text and inside a run of spaces, so no empty
            // word is appended: two spaces, "a", a tab, a space and "b" give "a b".
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
        } else {
            word.append(c);
        }
    }
    // The last word has no white space after it to close it, so it is added here.
    if (!word.isEmpty())
        words.append(word);
    return words.join(u' ');
}

} // namespace

// The titles also serve as keys, because selectionAction finds an action by comparing against
// them. They must stay distinct from one another.
QString selectionTitle(SelectionAction action)
{
    switch (action) {
    case SelectionAction::dictionary:
        return QStringLiteral("Add to Dictionary");
    case SelectionAction::snippet:
        return QStringLiteral("Create Snippet\u2026");
    case SelectionAction::correct:
        return QStringLiteral("Correct and Learn\u2026");
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new enumerator is left out.
    return {};
}

// The inverse of selectionTitle, by exact comparison. The ellipsis is one character, so "Create
// Snippet" followed by three full stops gives nullopt.
std::optional<SelectionAction> selectionAction(QStringView title)
{
    for (const SelectionAction action : selectionActions)
        if (title == selectionTitle(action))
            return action;
    return std::nullopt;
}

// The callers use this for several blocking conditions, and the phase alone picks the sentence.
// Outside idle it asks for the recording to stop; in idle it asks the user to wait.
QString AppModel::selectionBusySentence() const
{
    return m_display.phase == QLatin1String("idle")
        ? QStringLiteral("Wait for the current save to finish, then try again.")
        : QStringLiteral("Stop recording to change your dictionary or snippets, then try again.");
}

void AppModel::setSelectionNotice(std::optional<QString> notice)
{
    m_display.selectionNotice = std::move(notice);
    Q_EMIT changed();
}

void AppModel::setSelectionRequest(std::optional<SelectionRequest> request)
{
    m_savedItems.selectionRequest = std::move(request);
    Q_EMIT changed();
}

// Adding to the dictionary needs nothing but the text, so it runs at once and ends in a notice.
// The other actions need more input and are published as a request; its new id tells apart two
// requests for the same words.
void AppModel::handleSelection(SelectionAction action, QString text, std::optional<QUuid> transcriptID)
{
    if (action != SelectionAction::dictionary) {
        setSelectionRequest(SelectionRequest{QUuid::createUuid(), action, text, transcriptID});
        return;
    }
    QPointer<AppModel> self(this);
    [[maybe_unused]] auto started = KeptTask::start([self, text](std::stop_token) -> QCoro::Task<bool> {
        auto adding = self->selectionAddToDictionary(text);
        const QString sentence = co_await adding;
        // The model may be destroyed while the save is awaited, so self is tested again before the
        // notice is set.
        if (self)
            self->setSelectionNotice(sentence);
        co_return true;
    });
}

// Waits for any running save, judges the phrase, then edits and waits for its own save. The
// outcome is typed rather than worded; selectionAddToDictionary turns it into a sentence.
QCoro::Task<SelectionAddOutcome> AppModel::addSelectionToDictionary(QString selection)
{
    if (dictionaryImportLocked() || m_display.phase != QLatin1String("idle") || m_display.hidden
        || m_quit.shutdownRequested || m_quit.updateInstallationPending || m_backup->applyingRemote() || !m_store)
        co_return SelectionAddOutcome{SelectionAddOutcome::Unavailable{}};
    QPointer<AppModel> self(this);
    {
        // An earlier save may still fail. While settingsSaveError is set, saveSettings returns
        // without saving, so its result must be known before the edit is made.
        auto waiting = awaitSettingsSave();
        co_await waiting;
    }
    if (!self || m_settings.settingsSaveError)
        co_return SelectionAddOutcome{SelectionAddOutcome::Unavailable{}};
    // Judged after the wait, and nothing suspends between here and setSettings, so the verdict
    // applies to the very dictionary that the phrase is appended to.
    const Personalization::SelectionDictionaryVerdict verdict =
        Personalization::dictionaryAddition(selection, settings().dictionary);
    if (const auto *refusal = std::get_if<Personalization::SelectionRefusal>(&verdict.value))
        co_return SelectionAddOutcome{SelectionAddOutcome::Refused{*refusal}};
    const QString phrase = std::get<Personalization::SelectionDictionaryVerdict::Add>(verdict.value).phrase;
    NativeSettings edited = settings();
    // The same phrase stands on both sides, so the entry adds a word without replacing another.
    // correctSelection instead pairs the heard words with the corrected ones.
    edited.dictionary.append(PhraseCorrection{QUuid::createUuid(), phrase, phrase});
    setSettings(edited);
    saveSettings(false);
    {
        auto waiting = awaitSettingsSave();
        co_await waiting;
    }
    // The error was clear before the edit, so one found here has arisen since.
    if (!self || m_settings.settingsSaveError)
        co_return SelectionAddOutcome{SelectionAddOutcome::NotSaved{}};
    co_return SelectionAddOutcome{SelectionAddOutcome::Added{phrase}};
}

QCoro::Task<QString> AppModel::selectionAddToDictionary(QString text)
{
    QPointer<AppModel> self(this);
    auto adding = addSelectionToDictionary(text);
    const SelectionAddOutcome outcome = co_await adding;
    if (const auto *added = std::get_if<SelectionAddOutcome::Added>(&outcome.value))
        co_return QStringLiteral("Added \u201C") + added->phrase + QStringLiteral("\u201D to your dictionary");
    if (const auto *refused = std::get_if<SelectionAddOutcome::Refused>(&outcome.value)) {
        switch (refused->reason) {
        case Personalization::SelectionRefusal::tooLong:
            co_return QStringLiteral("Not added. Too long for a dictionary word");
        case Personalization::SelectionRefusal::code:
            co_return QStringLiteral("Not added. This looks like code");
        case Personalization::SelectionRefusal::present:
            co_return QStringLiteral("Already in your dictionary");
        case Personalization::SelectionRefusal::full:
            co_return QStringLiteral("Not added. Your dictionary is full (500 words)");
        }
    }
    if (std::holds_alternative<SelectionAddOutcome::NotSaved>(outcome.value))
        co_return notSavedSentence;
    // The Unavailable outcome ends here. If the model is gone its phase can't be read, and the
    // sentence is empty.
    co_return self ? selectionBusySentence() : QString();
}

// Returns the sentence to show, or nullopt when there is nothing to report: the snippet was saved,
// or the model is gone. The text is checked before the busy state, so a bad trigger is reported
// even during a recording.
QCoro::Task<std::optional<QString>> AppModel::saveSelectionSnippet(QString trigger, QString text)
{
    const QString spoken = normalizedWhitespace(trigger);
    const QString body = Text::trimmed(text);
    // The canonical form is used only for comparing. The snippet itself stores the spoken form as
    // typed, with its white space collapsed.
    const QString key = Personalization::canonicalTrigger(spoken);
    if (key.isEmpty())
        co_return QStringLiteral("Type the words you will say to use this snippet.");
    const QString lengths = QStringLiteral("The trigger can be 60 characters and the text 4,000.");
    // Lengths are counted in graphemes, so a letter with its combining marks counts once. A
    // trigger of exactly 60 passes and 61 does not. An empty text gets the same sentence.
    if (Text::graphemeCount(spoken) > 60 || Text::graphemeCount(body) > 4000 || body.isEmpty())
        co_return lengths;
    // What the account would refuse could never be backed up or read back from a settings file.
    if (!SyncPreferences::snippetFits(spoken, body))
        co_return lengths + u' ' + SyncPreferences::unitsSentence;
    // With 499 snippets one more is accepted; with 500 none is.
    if (settings().snippets.size() >= 500)
        co_return QStringLiteral("Your snippet list is full (500).");
    // Comparing canonical forms also catches triggers whose typed spelling differs but whose
    // canonical form is the same.
    for (const TextSnippet &snippet : settings().snippets)
        if (Personalization::canonicalTrigger(snippet.trigger) == key)
            co_return QStringLiteral("That trigger already has a snippet. Use a different phrase.");
    if (dictionaryImportLocked() || m_display.phase != QLatin1String("idle") || m_display.hidden
        || m_quit.shutdownRequested || m_quit.updateInstallationPending || m_backup->applyingRemote() || !m_store)
        co_return selectionBusySentence();
    QPointer<AppModel> self(this);
    {
        auto waiting = awaitSettingsSave();
        co_await waiting;
    }
    if (!self)
        co_return std::nullopt;
    // Stop before touching the settings: with an earlier error standing, saveSettings would return
    // without saving this edit.
    if (m_settings.settingsSaveError)
        co_return selectionBusySentence();
    // Copied after the wait, because the earlier save may have merged stored values into the
    // settings when it finished. A copy taken before would undo them.
    NativeSettings edited = settings();
    edited.snippets.append(TextSnippet{QUuid::createUuid(), spoken, body});
    setSettings(edited);
    saveSettings(false);
    {
        auto waiting = awaitSettingsSave();
        co_await waiting;
    }
    if (self && m_settings.settingsSaveError)
        co_return notSavedSentence;
    co_return std::nullopt;
}

// Corrects the note first and teaches the dictionary second. The flag in the result tells whether
// the note was corrected, so it stays true when only the dictionary step fails.
QCoro::Task<AppModel::SelectionCorrection> AppModel::correctSelection(QUuid transcriptID, QString heard, QString corrected)
{
    const QString wording = normalizedWhitespace(corrected);
    // Only the new wording is normalized. With "new york" heard, typing "new  york" with two
    // spaces collapses to the same words and is refused.
    if (wording.isEmpty() || wording == heard)
        co_return SelectionCorrection{false, QStringLiteral("Type the wording you meant. It must differ from what was heard.")};
    if (Text::graphemeCount(wording) > 200)
        co_return SelectionCorrection{false, QStringLiteral("Use 200 characters or fewer.")};
    // A copy rather than a pointer into the list, since applyStoreSnapshot replaces the whole
    // history and may run during a wait.
    std::optional<SavedTranscript> record;
    for (const SavedTranscript &saved : m_history.history)
        if (saved.id == transcriptID) {
            record = saved;
            break;
        }
    if (!record)
        co_return SelectionCorrection{false, QStringLiteral("This note is no longer available.")};
    // Only the plain text is rewritten below, so a formatted note is turned away before anything
    // changes.
    if (record->formatting)
        co_return SelectionCorrection{false, QStringLiteral("This note has formatting. Use Edit dictation to change it.")};
    const NoteCorrection::Replaced replaced = NoteCorrection::replaceHeard(record->text, heard, wording);
    if (replaced.count == 0)
        co_return SelectionCorrection{
            false, QStringLiteral("\u201C") + heard
                + QStringLiteral("\u201D is not in this note's saved text, so nothing was changed. Select the words as they "
                                 "appear in the transcript.")};
    QPointer<AppModel> self(this);
    bool saved = false;
    // Compared again after the save. The error's text alone could not tell a new error from an
    // identical older one.
    const quint64 errorsBefore = m_errorWrites;
    {
        // The revision comes from the same record as the text that the replacement was made in.
        auto correcting = correctDictation(transcriptID, record->sourceRevision, replaced.text, std::nullopt);
        saved = co_await correcting;
    }
    if (!self)
        co_return SelectionCorrection{false, QString()};
    if (!saved)
        // Only the refusal's own sentence: an error shown before this save says nothing about it.
        co_return SelectionCorrection{false, m_errorWrites != errorsBefore && m_display.error ? *m_display.error
                                                                                              : notSavedSentence};
    const QString done = QStringLiteral("Corrected %1 in this note.").arg(replaced.count);
    // The note is corrected by now, so from here on a full dictionary or an existing entry ends in
    // success without learning anything.
    const QString key = Personalization::canonicalTrigger(heard);
    const QList<PhraseCorrection> &dictionary = settings().dictionary;
    if (dictionary.size() >= 500)
        co_return SelectionCorrection{true, done};
    // An entry for the same heard words is left as it is, even when its replacement differs from
    // the new wording.
    for (const PhraseCorrection &entry : dictionary)
        if (Personalization::canonicalTrigger(entry.spoken) == key)
            co_return SelectionCorrection{true, done};
    NativeSettings edited = settings();
    // For example, "see make" heard and "CMake" typed become an entry that turns the first into
    // the second.
    edited.dictionary.append(PhraseCorrection{QUuid::createUuid(), heard, wording});
    setSettings(edited);
    saveSettings(false);
    {
        auto waiting = awaitSettingsSave();
        co_await waiting;
    }
    // If the model is gone the outcome of the dictionary save can't be read, and the note's
    // correction is still reported.
    if (self && m_settings.settingsSaveError)
        co_return SelectionCorrection{
            true, done + QStringLiteral(" The dictionary was not updated. Try again from Dictionary.")};
    co_return SelectionCorrection{true, done};
}

} // namespace quenmar
