// Corrections of saved dictations and what they teach: vocabulary suggestions into the
// dictionary, and snippet suggestions mined from what the user dictates again and again.
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Base/ErrorSentence.h"

#include "QuenmarNative/Account/AccountBackupController.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/TextRules/SnippetSuggestions.h"

#include <QPointer>

namespace quenmar {

namespace {

// Returns a copy of the first record with this id, so the result stays valid when the history list
// is replaced. No match gives an empty optional.
std::optional<SavedTranscript> recordIn(const QList<SavedTranscript> &history, const QUuid &id)
{
    for (const SavedTranscript &record : history)
        if (record.id == id)
            return record;
    return std::nullopt;
}

// Records a dismissal in the learning state and shows the store as it then is; a refusal is the
// error line. No settings mutation is involved.
void dismissInStore(AppModel &model, std::shared_ptr<NativeStore> store,
                    std::function<QCoro::Task<>(NativeStore &)> dismiss)
{
    // The model is watched weakly while the store is held by shared pointer. The dismissal is
    // therefore still recorded if the model goes away in the meantime; just the display of it is
    // skipped.
    QPointer<AppModel> self(&model);
    [[maybe_unused]] auto started = KeptTask::start([self, store, dismiss](std::stop_token) -> QCoro::Task<bool> {
        try {
            auto dismissing = dismiss(*store);
            co_await dismissing;
            auto reading = store->snapshot();
            const StoreSnapshot snapshot = co_await reading;
            if (self)
                self->applyStoreSnapshot(snapshot, true);
        } catch (const std::exception &error) {
            if (self)
                self->setError(errorSentence(error));
        }
        co_return true;
    });
}

// For example, no learned entry gives "Changes saved", one entry is quoted by its written form,
// and three give "Learned 3 words for your dictionary."
QString learnedSentence(const QList<PhraseCorrection> &learned)
{
    if (learned.isEmpty())
        return QStringLiteral("Changes saved");
    if (learned.size() == 1)
        return QStringLiteral("Changes saved. Learned \u201C") + learned.first().written
            + QStringLiteral("\u201D for your dictionary.");
    return QStringLiteral("Changes saved. Learned %1 words for your dictionary.").arg(learned.size());
}

} // namespace

// Waits until no settings save is running. It loops because another save may have replaced the
// first by the time that one finishes. The local shared pointer keeps the awaited task alive even
// when the member is changed.
QCoro::Task<> AppModel::awaitSettingsSave()
{
    QPointer<AppModel> self(this);
    while (self && m_settingsSaveTask) {
        const std::shared_ptr<KeptTask> saving = m_settingsSaveTask;
        auto finishing = saving->finished();
        co_await finishing;
        if (!self || m_settingsSaveTask == saving)
            break; // a holder that outlived its end: its result is in settingsSaveError
    }
}

// Saves the current settings, raises the mutation flag and waits for the save, so a store change
// starts from settings already written. False means the save failed or the model is gone. While
// the model exists, the caller must follow with endSettingsMutation in both cases, or the flag
// stays set and later corrections are refused.
QCoro::Task<bool> AppModel::beginSettingsMutation()
{
    QPointer<AppModel> self(this);
    saveSettings(false);
    setSettingsMutationActive(true);
    auto waiting = awaitSettingsSave();
    co_await waiting;
    co_return self && !m_settings.settingsSaveError;
}

// The flag is cleared before the new save is requested. After a failed save no further one is
// started here, so the recorded error stays as it is.
void AppModel::endSettingsMutation()
{
    setSettingsMutationActive(false);
    if (!m_settings.settingsSaveError)
        saveSettings(false);
}

// Replaces the two displayed copies of the record, the last transcript and the ready one, if they
// have this id. A record missing from the history empties them, while the partial text is changed
// just when a record was found.
void AppModel::refreshShownRecord(const QUuid &id, const QList<SavedTranscript> &history)
{
    if (m_notebook.lastTranscript && m_notebook.lastTranscript->id == id) {
        m_notebook.lastTranscript = recordIn(history, id);
        if (m_notebook.lastTranscript)
            setPartial(m_notebook.lastTranscript->text);
    }
    if (m_dictationSession.readyTranscript && m_dictationSession.readyTranscript->id == id)
        m_dictationSession.readyTranscript = recordIn(history, id);
    Q_EMIT changed();
}

// Returns true just when the store accepted the correction and its new state was applied to the
// model. The expected revision is passed to the store with the text, so the correction names the
// version it was made from.
QCoro::Task<bool> AppModel::correctDictation(QUuid transcriptID, qint64 expectedSourceRevision, QString text,
                                             std::optional<TextFormatting> formatting)
{
    if (m_display.phase != QLatin1String("idle") || m_display.hidden || m_quit.shutdownRequested
        || m_quit.updateInstallationPending || m_backup->applyingRemote() || m_notebook.pendingPersistence
        || m_settings.settingsMutationActive || !m_store)
        co_return false;
    QPointer<AppModel> self(this);
    const std::shared_ptr<NativeStore> store = m_store;
    bool saved = false;
    auto beginning = beginSettingsMutation();
    const bool ready = co_await beginning;
    if (!self)
        co_return false;
    // The conditions are tested again because beginSettingsMutation suspends, and a recording, a
    // quit or a change of store may have come in between.
    if (ready && m_store == store && m_display.phase == QLatin1String("idle") && !m_quit.shutdownRequested
        && !m_quit.updateInstallationPending) {
        // Both values are taken right before the correction. What differs afterwards is treated as
        // its result: changed settings are adopted, and new learned keys are reported to the user.
        const NativeSettings before = settings();
        const QList<QString> learnedBefore = m_history.learning.learned.keys();
        std::optional<StoreSnapshot> snapshot;
        try {
            auto correcting = store->correctDictation(transcriptID, expectedSourceRevision, text, formatting,
                                                      m_services.now());
            co_await correcting;
            auto reading = store->snapshot();
            snapshot = co_await reading;
        } catch (const std::exception &error) {
            if (self)
                setError(errorSentence(error));
        }
        if (!self)
            co_return false;
        // A result from a store that is no longer the current one must not overwrite the model's
        // state. saved then remains false, as it does after an exception.
        if (snapshot && m_store == store) {
            applyStoreSnapshot(*snapshot, true);
            if (snapshot->settings != before)
                adoptPersistedSettings(snapshot->settings, before);
            refreshShownRecord(transcriptID, snapshot->history);
            QList<PhraseCorrection> learned;
            // An entry counts as newly learned if its id is in the learned set now and was not
            // before. With A learned before and A and B after, just B is reported; dictionary
            // entries that were not learned are skipped.
            for (const PhraseCorrection &entry : snapshot->settings.dictionary) {
                const QString key = Json::uuidText(entry.id);
                if (snapshot->learning.learned.contains(key) && !learnedBefore.contains(key))
                    learned.append(entry);
            }
            setStatus(learnedSentence(learned));
            saved = true;
        }
    }
    // Reached after a refusal or an exception as well, so the flag set by beginSettingsMutation is
    // released on each path where the model still exists.
    endSettingsMutation();
    co_return saved;
}

// Follows the same sequence as correctDictation: save, lock, wait, test again, change the store,
// unlock. It returns at once and reports through the status or the error line.
void AppModel::acceptVocabularySuggestion(QUuid id)
{
    if (m_display.phase != QLatin1String("idle") || m_display.hidden || m_quit.shutdownRequested
        || m_quit.updateInstallationPending || m_backup->applyingRemote() || m_settings.settingsMutationActive || !m_store)
        return;
    QPointer<AppModel> self(this);
    const std::shared_ptr<NativeStore> store = m_store;
    saveSettings(false);
    // Set before the task starts, so a second press meets the active mutation and is refused by
    // the guard above.
    setSettingsMutationActive(true);
    [[maybe_unused]] auto started = KeptTask::start([self, store, id](std::stop_token) -> QCoro::Task<bool> {
        auto waiting = self->awaitSettingsSave();
        co_await waiting;
        if (!self)
            co_return false;
        // This reference is usable just while self is set, so self is tested again after the store
        // calls, in the normal path and in the handler.
        AppModel &m = *self;
        if (!m.m_settings.settingsSaveError && m.m_store == store && m.m_display.phase == QLatin1String("idle")
            && !m.m_quit.shutdownRequested && !m.m_quit.updateInstallationPending) {
            const NativeSettings before = m.settings();
            try {
                auto accepting = store->acceptVocabularyCandidate(id);
                const NativeSettings persisted = co_await accepting;
                auto reading = store->snapshot();
                const StoreSnapshot snapshot = co_await reading;
                if (!self)
                    co_return false;
                // The persisted settings are adopted before the snapshot is applied, and both just
                // if the store is still current. The flag is released below in either case.
                if (m.m_store == store) {
                    m.adoptPersistedSettings(persisted, before);
                    m.applyStoreSnapshot(snapshot, true);
                    m.setStatus(QStringLiteral("Added to your dictionary"));
                }
            } catch (const std::exception &error) {
                if (!self)
                    co_return false;
                m.setError(errorSentence(error));
            }
        }
        m.endSettingsMutation();
        co_return true;
    });
}

// Needs just the idle phase and a store. Without them the press is ignored and no error is shown.
void AppModel::dismissVocabularySuggestion(QUuid id)
{
    if (m_display.phase != QLatin1String("idle") || !m_store)
        return;
    dismissInStore(*this, m_store, [id](NativeStore &store) -> QCoro::Task<> {
        auto dismissing = store.dismissVocabularyCandidate(id);
        co_await dismissing;
    });
}

QList<SnippetSuggestion> AppModel::snippetSuggestions() const
{
    // Only what the user dictated and has a learning baseline: imports and meetings repeat what others said.
    QStringList texts;
    for (const SavedTranscript &record : m_history.history)
        if (record.mode == CaptureMode::dictation && !record.imported && record.learningBaseline)
            texts.append(record.text);
    // Dismissed keys and the user's existing snippets go in along with the texts, so the search
    // can take both into account. The list is turned into a set because the function expects one.
    const QStringList &dismissed = m_history.learning.dismissedSnippets;
    return SnippetSuggestions::suggestions(texts, settings().snippets, QSet<QString>(dismissed.begin(), dismissed.end()));
}

void AppModel::dismissSnippetSuggestion(QString key)
{
    if (m_display.phase != QLatin1String("idle") || !m_store)
        return;
    // The key is captured by value because the task continues after this method has returned. A
    // refusal by the store reaches the user through dismissInStore.
    dismissInStore(*this, m_store, [key](NativeStore &store) -> QCoro::Task<> {
        auto dismissing = store.dismissSnippetSuggestion(key);
        co_await dismissing;
    });
}

} // namespace quenmar
