#pragma once

#include "QuenmarCore/Settings/KnownApplication.h"
#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/TextRules/SnippetSuggestions.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quenmar {

class AppModel;

// The result of trying a phrase against the saved snippets.
struct SnippetPreview
{
    QString text;          // the phrase after expansion, or the phrase itself
    bool expanded = false; // a snippet matched
    friend bool operator==(const SnippetPreview &, const SnippetPreview &) = default;
};

// What the Snippets and Style pages hold while they are shown: the snippet editor, the snippet
// test, and the fields for new app and website rules. Never saved.
struct PersonalizationState
{
    QString trigger;
    QString snippetText;
    std::optional<QUuid> editingSnippetID;
    std::optional<QString> snippetError;
    QString testPhrase;
    std::optional<SnippetPreview> testPreview;
    std::optional<QString> testError;
    QString selectedAppID;
    WritingStyle overrideStyle = WritingStyle::natural;
    std::optional<QString> appError;
    QString websiteDomain;
    WritingStyle websiteStyle = WritingStyle::natural;
    std::optional<QString> websiteError;
    friend bool operator==(const PersonalizationState &, const PersonalizationState &) = default;
};

// The suggested snippets the history proposes, and the dismissal of one; empty until the history
// offers them.
struct SnippetSuggestionSource
{
    std::function<QList<SnippetSuggestion>()> suggestions = [] { return QList<SnippetSuggestion>{}; };
    std::function<void(const QString &key)> dismiss = [](const QString &) {};
};

// The rules of the personalisation pages over the model's settings: every action changes only
// `settings` in place (the window saves them) and does nothing while the model is not idle.
class PersonalizationSettingsLogic
{
public:
    enum class Section { all, snippets, style };

    static constexpr qsizetype maximumTriggerCharacters = 60;
    static constexpr qsizetype maximumSnippetCharacters = 4000;
    static constexpr qsizetype maximumSnippets = 500;
    static constexpr qsizetype maximumStyleRules = 200;
    static constexpr qsizetype maximumTestPhraseUnits = 2000;
    static constexpr qsizetype maximumPreviewUnits = 8000;

    PersonalizationSettingsLogic(AppModel &model, SnippetSuggestionSource suggestions = {});

    PersonalizationState &state() { return m_state; }
    const PersonalizationState &state() const { return m_state; }
    bool idle() const;

    // The expansion dictation would make of the phrase, before sentence improvement; throws a
    // NativeIssue with the sentence to show.
    static SnippetPreview previewSnippet(const QString &phrase, const QList<TextSnippet> &snippets);

    // Snippets. Each returns whether it asked for the trigger field's focus.
    void saveSnippet();
    void resetSnippetEditor();
    bool editSnippet(const TextSnippet &snippet);
    void removeSnippet(const QUuid &id);
    void runTest();
    void setTestPhrase(const QString &phrase);
    void clearTest();
    void snippetsChanged();
    QList<SnippetSuggestion> snippetSuggestions() const { return m_suggestions.suggestions(); }
    void saveSuggestedSnippet(const SnippetSuggestion &suggestion);
    bool editSuggestedSnippet(const SnippetSuggestion &suggestion);
    void dismissSuggestion(const SnippetSuggestion &suggestion);
    // Identifies a suggestion's save button for this run of the program.
    static QString suggestionSaveName(const SnippetSuggestion &suggestion);

    // Writing styles.
    QList<KnownApplication> appChoices() const;
    void appeared();
    void appChoicesChanged();
    void addAppStyle();
    void addWebsiteStyle();
    void removeStyleRule(const QString &id);
    void setRuleStyle(const QString &id, WritingStyle style);
    void setDefaultStyle(WritingStyle style);
    void setSpokenPunctuation(bool on);
    void setWebsiteStylesEnabled(bool on);
    // Whether the rule is listed with the websites: "website:" and a host in normal form.
    static bool isWebsiteRule(const AppWritingStyle &rule);
    static QString availabilityNotice(const NativeSettings &settings);

private:
    void editSettings(const std::function<void(NativeSettings &)> &change);

    AppModel &m_model;
    SnippetSuggestionSource m_suggestions;
    PersonalizationState m_state;
};

} // namespace quenmar
