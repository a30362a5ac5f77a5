#pragma once

#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/History/Views/DictationEditorState.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"

#include "QuenmarCore/History/TextFormatting.h"
#include "QuenmarCore/Settings/SettingsChoices.h"
#include "QuenmarCore/Settings/NativeSettings.h"

#include <QByteArray>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace quenmar {

class WorkspacePageHost;
class DictationTextView;
class RichTextToolbar;
class ScratchpadController;
class SymbolLabel;
class WorkspaceButton;
class WorkspaceLabel;
class WorkspaceSectionHeader;

// What the Notepad page reads of the model, the draft and its dictation at one moment.
struct ScratchpadPageFacts
{
    bool actionsFirst = false;
    bool loaded = false;
    bool hidden = false;
    bool shutdownRequested = false;
    bool updateInstallationPending = false;
    bool idlePhase = true;
    bool canStartDictation = true; // a dictation-mode capture may begin now
    EditorDictation::State dictation = EditorDictation::State::idle;
    QString preview;
    std::optional<QString> dictationError;
    bool saving = false;
    bool unsaved = false;
    QString text;
    std::optional<QString> saveError;
    bool rewriting = false;
    std::optional<QString> rewriteError;
    bool suggestion = false;
    SpeechProvider cleanupProvider = SpeechProvider::onDevice;
    bool onDeviceAvailable = false;
    WritingStyle style = WritingStyle::natural;
    QLocale locale;
};

// Everything the page shows and enables, derived from the facts.
struct ScratchpadPageState
{
    bool locked = true;
    bool suppressPlaceholder = false;
    QString title;
    QString symbol;
    QString saveStatus;
    QString saveSymbol;
    QString count;
    bool copyEnabled = false;
    QString dictationLabel;
    QString dictationSymbol;
    QString dictationHelp;
    bool dictationEnabled = false;
    QString preview;
    std::optional<QString> dictationError;
    std::optional<QString> saveError;
    bool reloadEnabled = false;
    QString rewriteLabel;
    bool rewriteEnabled = false;
    bool cancelVisible = false;
    QString styleLabel;
    QString processing;
    std::optional<QString> engineNote;
    std::optional<QString> rewriteError;
    bool suggestionVisible = false;
    std::optional<QString> copyNotice;

    friend bool operator==(const ScratchpadPageState &, const ScratchpadPageState &) = default;
};

// The Notepad page's decisions: locks, texts and enabling, how editors follow the draft, and
// the copy of the draft as plain text and rich text.
class WorkspaceScratchpadLogic
{
public:
    using RenderRtf = std::function<QByteArray(const FormattedText &)>;
    using Copy = std::function<bool(const QString &text, const QByteArray &rtf)>;

    static ScratchpadPageState state(const ScratchpadPageFacts &facts, const std::optional<QString> &copyNotice = {});
    static ScratchpadPageFacts facts(const WorkspacePageHost &model, bool actionsFirst);

    // Brings an editor in line with a document only when text or formatting really differ, so
    // typing is never reset under the user. True when the editor's value was replaced.
    static bool refresh(DictationEditorState &editor, const FormattedText &document);
    static FormattedText formatted(const RichTextValue &value);

    // The sentence the copy leaves under the draft.
    static QString copyDraft(const FormattedText &document, const RenderRtf &render, const Copy &copy);
    // The draft's RTF in the light ink, as other applications paste it.
    static QByteArray rtf(const FormattedText &document);
};

// The Notepad page: one rich-text draft to type, paste or dictate into, copy out, and have
// cleaned up into a suggestion that replaces the draft only when the user says so. The
// transforms page shows the same page with its own heading.
class WorkspaceScratchpadView : public QWidget
{
    Q_OBJECT
public:
    WorkspaceScratchpadView(WorkspacePageHost &model, ScratchpadController &draft, bool actionsFirst, QWidget *parent = nullptr);
    ~WorkspaceScratchpadView() override;

    DictationEditorState &editor() { return m_editor; }
    DictationEditorState &suggestionEditor() { return m_suggestionEditor; }
    const ScratchpadPageState &shown() const { return m_shown; }
    // The reload confirmation while it is open.
    QMessageBox *reloadConfirmation() const { return m_confirmReload; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The card's parts, top to bottom, drawn first as `first` says.
    void buildHeader(QVBoxLayout *content, const ScratchpadPageState &first);
    void buildDraft(QVBoxLayout *content, const ScratchpadPageState &first);
    void buildSaveProblem(QVBoxLayout *content);
    void buildRewrite(QVBoxLayout *content, const ScratchpadPageState &first);
    void buildSuggestion(QVBoxLayout *content);
    void connectControls();
    void schedule();
    void render();
    void refreshEditors();
    void copy();
    void askToReload();

    HostPointer<WorkspacePageHost> m_model;
    ScratchpadController &m_draft;
    const bool m_actionsFirst;
    DictationEditorState m_editor;
    DictationEditorState m_suggestionEditor;
    std::optional<QString> m_copyNotice;
    ScratchpadPageState m_shown;
    bool m_pending = false;
    bool m_rendered = false;

    SymbolLabel *m_saveStatus;
    RichTextToolbar *m_toolbar;
    DictationTextView *m_draftView;
    WorkspaceLabel *m_editError;
    WorkspaceLabel *m_count;
    WorkspaceButton *m_copy;
    WorkspaceButton *m_dictate;
    WorkspaceLabel *m_preview;
    WorkspaceLabel *m_dictationError;
    QWidget *m_saveProblem;
    WorkspaceLabel *m_saveError;
    WorkspaceButton *m_retry;
    WorkspaceButton *m_reload;
    WorkspaceLabel *m_copyNoticeLabel;
    WorkspaceButton *m_rewrite;
    WorkspaceButton *m_cancel;
    QPushButton *m_style;
    WorkspaceLabel *m_processing;
    WorkspaceLabel *m_engineNote;
    WorkspaceLabel *m_rewriteError;
    QWidget *m_suggestion;
    RichTextToolbar *m_suggestionToolbar;
    DictationTextView *m_suggestionView;
    WorkspaceLabel *m_suggestionEditError;
    QWidget *m_suggestionActions;
    QPointer<QMessageBox> m_confirmReload;
};

} // namespace quenmar
