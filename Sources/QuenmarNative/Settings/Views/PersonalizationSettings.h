#pragma once

#include "QuenmarNative/Settings/Views/PersonalizationSettingsLogic.h"

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace quenmar {

class MenuPicker;
class WorkspaceButton;
class WorkspaceLabel;

// The Snippets and Style pages: spoken snippets with their suggestions and test panel, and the
// writing styles with the custom instructions and the rules per app and website.
class PersonalizationSettings : public QWidget
{
    Q_OBJECT
public:
    using Section = PersonalizationSettingsLogic::Section;

    // The suggestions come from the model's history unless a source is given.
    PersonalizationSettings(AppModel *model, Section section, std::optional<SnippetSuggestionSource> suggestions = std::nullopt,
                            QWidget *parent = nullptr);
    static SnippetSuggestionSource modelSuggestions(AppModel *model);

    PersonalizationSettingsLogic &logic() { return m_logic; }
    // Shows what the logic holds now; runs after every change of the model.
    void render();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildSnippetCard();
    QWidget *buildStyleCard();
    QWidget *buildTestPanel(QWidget *parent);
    void scheduleRender();
    void renderSnippetList();
    void renderSuggestions();
    void renderRules();
    void focusTrigger();

    AppModel *m_model;
    Section m_section;
    PersonalizationSettingsLogic m_logic;
    bool m_renderPending = false;
    QString m_shownPhase;
    QList<TextSnippet> m_shownSnippets;
    QList<SnippetSuggestion> m_shownSuggestions;
    QList<AppWritingStyle> m_shownRules;
    QList<KnownApplication> m_shownChoices;
    bool m_listsDrawn = false;

    // Snippet card.
    QLineEdit *m_trigger = nullptr;
    QPlainTextEdit *m_snippetText = nullptr;
    WorkspaceLabel *m_counter = nullptr;
    WorkspaceLabel *m_snippetError = nullptr;
    WorkspaceButton *m_save = nullptr;
    WorkspaceButton *m_cancelEdit = nullptr;
    QToolButton *m_testToggle = nullptr;
    QWidget *m_testPanel = nullptr;
    QPlainTextEdit *m_testPhrase = nullptr;
    WorkspaceLabel *m_testError = nullptr;
    QWidget *m_testResult = nullptr;
    WorkspaceLabel *m_testStatus = nullptr;
    WorkspaceLabel *m_testOutput = nullptr;
    QWidget *m_suggestionsBlock = nullptr;
    QVBoxLayout *m_suggestionRows = nullptr;
    WorkspaceLabel *m_savedCount = nullptr;
    QVBoxLayout *m_snippetRows = nullptr;

    // Style card.
    WorkspaceLabel *m_notice = nullptr;
    MenuPicker *m_defaultStyle = nullptr;
    QCheckBox *m_spokenPunctuation = nullptr;
    WorkspaceLabel *m_noApps = nullptr;
    MenuPicker *m_appPicker = nullptr;
    MenuPicker *m_appStyle = nullptr;
    WorkspaceLabel *m_appError = nullptr;
    WorkspaceButton *m_addApp = nullptr;
    QVBoxLayout *m_appRows = nullptr;
    QCheckBox *m_websiteEnabled = nullptr;
    QLineEdit *m_websiteDomain = nullptr;
    MenuPicker *m_websiteStyle = nullptr;
    WorkspaceLabel *m_websiteError = nullptr;
    QVBoxLayout *m_websiteRows = nullptr;
};

} // namespace quenmar
