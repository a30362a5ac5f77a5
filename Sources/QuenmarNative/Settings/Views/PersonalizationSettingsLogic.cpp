/*
 * Checks and applies the edits made on the Snippets and Style pages. Text typed by the user
 * gathers in m_state; an action validates it there, then either leaves a sentence in the matching
 * error field or passes a change to editSettings, which replaces the model's settings as a whole.
 * Adding a rule or saving a snippet clears the fields it used, so what stays in them after a
 * refusal can be corrected and tried again. App and website rules share one list and one limit,
 * and are told apart by their id alone. Call appeared() when the style page is shown, so that the
 * pickers start from current settings and applications.
 */
#include "QuenmarNative/Settings/Views/PersonalizationSettingsLogic.h"

#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/Personalization.h"
#include "QuenmarCore/TextRules/WebsiteWritingStyle.h"
#include "QuenmarSync/SyncPreferences.h"

#include <algorithm>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// The figures in these sentences are written out by hand, so they have to change together with the
// limits in the header.
const QString phraseSentence = u"Use a phrase of 1–2,000 characters."_s;
const QString previewFailedSentence = u"Could not preview these snippets. Check their triggers or try a shorter phrase."_s;
const QString fullRulesSentence = u"You have 200 app and website rules. Remove one before adding another."_s;

} // namespace

// The model is held by reference and has to outlive this object.
PersonalizationSettingsLogic::PersonalizationSettingsLogic(AppModel &model, SnippetSuggestionSource suggestions)
    : m_model(model), m_suggestions(std::move(suggestions))
{}

bool PersonalizationSettingsLogic::idle() const
{
    return m_model.display().phase == "idle"_L1;
}

// The change runs on a copy, so the model sees the finished result in one call, and nothing at all
// if the change throws. References into the old settings should not be used after this returns.
void PersonalizationSettingsLogic::editSettings(const std::function<void(NativeSettings &)> &change)
{
    NativeSettings next = m_model.settings();
    change(next);
    m_model.setSettings(std::move(next));
}

SnippetPreview PersonalizationSettingsLogic::previewSnippet(const QString &phrase, const QList<TextSnippet> &snippets)
{
    // Blankness is judged on the trimmed phrase but length on the phrase as given, in UTF-16
    // units. A phrase of 1,999 letters and one emoji outside the basic plane counts 2,001 units
    // and is refused, while exactly 2,000 passes.
    if (Text::trimmed(phrase).isEmpty() || phrase.size() > maximumTestPhraseUnits)
        throw NativeIssue(phraseSentence);
    std::optional<QString> expansion;
    try {
        expansion = Personalization::snippet(phrase, snippets);
    } catch (const Error &) {
        // Errors from the matcher become a NativeIssue, the one type runTest catches.
        throw NativeIssue(previewFailedSentence);
    }
    const QString text = expansion.value_or(phrase);
    // Only an expansion can exceed this limit, because a phrase without a match is at most 2,000
    // units long.
    if (text.size() > maximumPreviewUnits)
        throw NativeIssue(previewFailedSentence);
    return {text, expansion.has_value()};
}

// Serves both new and edited snippets: editingSnippetID decides whether the text is appended or
// replaces an existing entry. The checks stop at the first failure and leave the editor's text as
// it was.
void PersonalizationSettingsLogic::saveSnippet()
{
    if (!idle())
        return;
    PersonalizationState &s = m_state;
    const QString trigger = Text::trimmed(s.trigger);
    // The canonical form is only for comparing. The snippet stores the trimmed trigger as typed,
    // and its text untrimmed, so leading or trailing spaces and line breaks in the text survive.
    const QString key = Personalization::canonicalTrigger(trigger);
    if (key.isEmpty() || Text::trimmed(s.snippetText).isEmpty()) {
        s.snippetError = u"Enter a spoken trigger and the text to insert."_s;
        return;
    }
    const QString lengths = u"Use up to 60 characters for the trigger and 4,000 for its text."_s;
    // Graphemes are counted here, so an emoji joined from several code points is one character.
    // Such text can pass this check and still be large in storage, which is why a separate check
    // follows.
    if (Text::graphemeCount(trigger) > maximumTriggerCharacters || Text::graphemeCount(s.snippetText) > maximumSnippetCharacters) {
        s.snippetError = lengths;
        return;
    }
    // What the account would refuse could never be backed up or read back from a settings file.
    if (!SyncPreferences::snippetFits(trigger, s.snippetText)) {
        s.snippetError = lengths + u' ' + SyncPreferences::unitsSentence;
        return;
    }
    const QList<TextSnippet> &saved = m_model.settings().snippets;
    // The snippet being edited is left out of the comparison; otherwise saving it with its trigger
    // unchanged would clash with itself.
    const bool taken = std::any_of(saved.begin(), saved.end(), [&](const TextSnippet &other) {
        return (!s.editingSnippetID || other.id != *s.editingSnippetID) && Personalization::canonicalTrigger(other.trigger) == key;
    });
    if (taken) {
        s.snippetError = u"That trigger already has a snippet. Choose a different phrase."_s;
        return;
    }
    if (!s.editingSnippetID) {
        // The limit applies to additions only: with 499 saved one more is accepted, and with 500
        // an existing snippet can still be edited.
        if (saved.size() >= maximumSnippets) {
            s.snippetError = u"You have 500 snippets. Remove one before adding another."_s;
            return;
        }
        const TextSnippet added{QUuid::createUuid(), trigger, s.snippetText};
        editSettings([&](NativeSettings &next) { next.snippets.append(added); });
        resetSnippetEditor();
        snippetsChanged();
        return;
    }
    // The snippet may have left the settings since editing began. That is reported instead of
    // adding it again under its old id.
    const auto found = std::find_if(saved.begin(), saved.end(), [&](const TextSnippet &t) { return t.id == *s.editingSnippetID; });
    if (found == saved.end()) {
        s.snippetError = u"This snippet is no longer available. Cancel the edit and add it again."_s;
        return;
    }
    // The index stays valid inside the change because editSettings copies this same list just
    // before running it.
    const qsizetype at = found - saved.begin();
    const TextSnippet updated{*s.editingSnippetID, trigger, s.snippetText};
    editSettings([&](NativeSettings &next) { next.snippets[at] = updated; });
    resetSnippetEditor();
    snippetsChanged();
}

void PersonalizationSettingsLogic::resetSnippetEditor()
{
    m_state.editingSnippetID.reset();
    m_state.trigger.clear();
    m_state.snippetText.clear();
    m_state.snippetError.reset();
}

// Replaces whatever the editor held, including unsaved text. The stored snippet stays unchanged
// until saveSnippet runs.
bool PersonalizationSettingsLogic::editSnippet(const TextSnippet &snippet)
{
    if (!idle())
        return false;
    m_state.editingSnippetID = snippet.id;
    m_state.trigger = snippet.trigger;
    m_state.snippetText = snippet.text;
    m_state.snippetError.reset();
    return true;
}

void PersonalizationSettingsLogic::removeSnippet(const QUuid &id)
{
    if (!idle())
        return;
    editSettings([&](NativeSettings &next) {
        next.snippets.removeIf([&](const TextSnippet &t) { return t.id == id; });
    });
    // Without this, the editor would keep the id of a removed snippet and its next save would
    // fail. An editor holding another snippet or a new one is left alone.
    if (m_state.editingSnippetID == id)
        resetSnippetEditor();
    snippetsChanged();
}

void PersonalizationSettingsLogic::runTest()
{
    if (!idle())
        return;
    m_state.testPreview.reset();
    m_state.testError.reset();
    try {
        m_state.testPreview = previewSnippet(m_state.testPhrase, m_model.settings().snippets);
    } catch (const NativeIssue &issue) {
        m_state.testError = issue.message();
    }
}

// An earlier result belongs to the earlier phrase, so it goes as soon as the phrase is set.
void PersonalizationSettingsLogic::setTestPhrase(const QString &phrase)
{
    m_state.testPhrase = phrase;
    m_state.testPreview.reset();
    m_state.testError.reset();
}

void PersonalizationSettingsLogic::clearTest()
{
    setTestPhrase(QString());
}

// A shown preview may no longer match the saved snippets. The phrase is kept so the test can be
// run again.
void PersonalizationSettingsLogic::snippetsChanged()
{
    m_state.testPreview.reset();
    m_state.testError.reset();
}

void PersonalizationSettingsLogic::saveSuggestedSnippet(const SnippetSuggestion &suggestion)
{
    if (!idle())
        return;
    // Dropping the id makes saveSnippet append the suggestion instead of overwriting a snippet
    // that was being edited. The suggestion passes the same checks as typed text, and if refused
    // it stays in the editor with the error.
    m_state.editingSnippetID.reset();
    m_state.trigger = suggestion.trigger;
    m_state.snippetText = suggestion.text;
    saveSnippet();
}

// Only fills the editor. With no editing id set, a later save adds a new snippet.
bool PersonalizationSettingsLogic::editSuggestedSnippet(const SnippetSuggestion &suggestion)
{
    if (!idle())
        return false;
    m_state.editingSnippetID.reset();
    m_state.trigger = suggestion.trigger;
    m_state.snippetText = suggestion.text;
    m_state.snippetError.reset();
    return true;
}

void PersonalizationSettingsLogic::dismissSuggestion(const SnippetSuggestion &suggestion)
{
    m_suggestions.dismiss(suggestion.id);
}

QString PersonalizationSettingsLogic::suggestionSaveName(const SnippetSuggestion &suggestion)
{
    return u"snippets.suggestion-save."_s + QString::number(qHash(suggestion.id));
}

// Leaves out applications that already have a rule, so addAppStyle, which picks from this list,
// cannot add a second rule for the same id.
QList<KnownApplication> PersonalizationSettingsLogic::appChoices() const
{
    const QList<AppWritingStyle> &rules = m_model.settings().appWritingStyles;
    QList<KnownApplication> out;
    for (const KnownApplication &app : m_model.availability().availableApplications)
        if (std::none_of(rules.begin(), rules.end(), [&](const AppWritingStyle &r) { return r.id == app.id; }))
            out.append(app);
    return out;
}

void PersonalizationSettingsLogic::appeared()
{
    // The style for a new app rule starts from the default each time, dropping an earlier unsaved
    // choice.
    m_state.overrideStyle = m_model.settings().defaultWritingStyle;
    m_model.refreshApplications();
    appChoicesChanged();
}

void PersonalizationSettingsLogic::appChoicesChanged()
{
    const QList<KnownApplication> choices = appChoices();
    // A selection is dropped when its application is no longer offered, either because it is not
    // available or because it now has a rule.
    if (std::none_of(choices.begin(), choices.end(), [&](const KnownApplication &a) { return a.id == m_state.selectedAppID; }))
        m_state.selectedAppID.clear();
}

void PersonalizationSettingsLogic::addAppStyle()
{
    if (!idle())
        return;
    // The list is worked out again at this moment, since the selection may have gone out of date
    // since it was made.
    const QList<KnownApplication> choices = appChoices();
    const auto chosen = std::find_if(choices.begin(), choices.end(),
                                     [&](const KnownApplication &a) { return a.id == m_state.selectedAppID; });
    if (m_state.selectedAppID.isEmpty() || chosen == choices.end()) {
        m_state.appError = u"Choose a running app. Refresh the list if it has changed."_s;
        return;
    }
    if (m_model.settings().appWritingStyles.size() >= maximumStyleRules) {
        m_state.appError = fullRulesSentence;
        return;
    }
    const AppWritingStyle rule{chosen->id, chosen->name, m_state.overrideStyle};
    editSettings([&](NativeSettings &next) { next.appWritingStyles.append(rule); });
    m_state.selectedAppID.clear();
    m_state.appError.reset();
}

void PersonalizationSettingsLogic::addWebsiteStyle()
{
    if (!idle())
        return;
    const std::optional<QString> host = WebsiteWritingStyle::host(m_state.websiteDomain);
    // The identifier is only asked for when a host was found, so unusable input and a host without
    // an identifier end in the same error.
    const std::optional<QString> id = host ? WebsiteWritingStyle::identifier(*host) : std::nullopt;
    if (!id) {
        m_state.websiteError = u"Enter a valid domain of up to 192 characters, without a path or wildcard."_s;
        return;
    }
    const QList<AppWritingStyle> &rules = m_model.settings().appWritingStyles;
    // Checked before the limit, so entering a known website while the list is full points to its
    // existing rule instead of asking for a removal.
    if (std::any_of(rules.begin(), rules.end(), [&](const AppWritingStyle &r) { return r.id == *id; })) {
        m_state.websiteError = u"This website already has a rule. Update its style below."_s;
        return;
    }
    if (rules.size() >= maximumStyleRules) {
        m_state.websiteError = fullRulesSentence;
        return;
    }
    const AppWritingStyle rule{*id, *host, m_state.websiteStyle};
    editSettings([&](NativeSettings &next) { next.appWritingStyles.append(rule); });
    m_state.websiteDomain.clear();
    m_state.websiteError.reset();
}

void PersonalizationSettingsLogic::removeStyleRule(const QString &id)
{
    if (!idle())
        return;
    editSettings([&](NativeSettings &next) {
        next.appWritingStyles.removeIf([&](const AppWritingStyle &r) { return r.id == id; });
    });
}

// Works for app and website rules alike, and an unknown id leaves the rules as they were.
void PersonalizationSettingsLogic::setRuleStyle(const QString &id, WritingStyle style)
{
    editSettings([&](NativeSettings &next) {
        for (AppWritingStyle &rule : next.appWritingStyles)
            if (rule.id == id) {
                rule.style = style;
                break;
            }
    });
}

// Existing rules keep their own styles. The picker for a new app rule takes up the new default the
// next time appeared() runs.
void PersonalizationSettingsLogic::setDefaultStyle(WritingStyle style)
{
    editSettings([&](NativeSettings &next) { next.defaultWritingStyle = style; });
}

void PersonalizationSettingsLogic::setSpokenPunctuation(bool on)
{
    editSettings([&](NativeSettings &next) { next.spokenPunctuation = on; });
}

// Only the switch changes; website rules stay in the list while it is off.
void PersonalizationSettingsLogic::setWebsiteStylesEnabled(bool on)
{
    editSettings([&](NativeSettings &next) { next.websiteWritingStylesEnabled = on; });
}

bool PersonalizationSettingsLogic::isWebsiteRule(const AppWritingStyle &rule)
{
    return WebsiteWritingStyle::hostFromIdentifier(rule.id).has_value();
}

// Two settings give four sentences: whether sentence improvement is on, and whether it runs
// online. With improvement on but not online, the result is the sentence saying that styles cannot
// be applied.
QString PersonalizationSettingsLogic::availabilityNotice(const NativeSettings &settings)
{
    // The on-device language model does not exist on Linux, so on-device styles never apply.
    const bool online = settings.effectiveCleanupProvider() == SpeechProvider::openAI;
    if (!settings.intelligentCleanup)
        return online ? u"Turn on Improve sentences in Settings to apply writing styles. Online improvement uses your Quenmar account; no personal API key is needed."_s
                      : u"Turn on Improve sentences in Settings to apply writing styles. On-device styles require the on-device language model."_s;
    return online ? u"Writing styles use online sentence improvement through your Quenmar account. No personal API key is needed. Saved snippet text is never rewritten."_s
                  : u"The on-device language model is unavailable, so on-device writing styles cannot be applied. Choose online sentence improvement in Settings, or keep these preferences for later."_s;
}

} // namespace quenmar
