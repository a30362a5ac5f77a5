#pragma once

#include "QuenmarNative/Model/State/PageHost.h"

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/TextRules/WordDiff.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QCheckBox;
class QMenu;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QToolButton;

namespace quenmar {

class HistoryPageHost;
struct SavedItemState;
class SelectableText;
class SymbolLabel;
class WorkspaceButton;
class WorkspaceLabel;

// What the document view shows for one saved dictation, apart from its widgets.
namespace DictationDocumentRules {

enum class Tab { transcript, summary };
inline constexpr std::array<Tab, 2> allTabs{Tab::transcript, Tab::summary};
QString rawValue(Tab tab);

struct Conditions
{
    QString phase = QStringLiteral("idle");
    bool hidden = false;
    bool pendingPersistence = false;
    bool applyingRemote = false;
};
Conditions of(const HistoryPageHost &model);
bool locked(const Conditions &conditions);

QString shownText(const SavedTranscript &item, Tab tab);
// The summary no longer describes the text it was made from.
bool staleSummary(const SavedTranscript &item);
// What Copy and Export act on: the item with the tab's text, and no formatting on the summary tab.
SavedTranscript tabRecord(const SavedTranscript &item, Tab tab);
QString copyLabel(Tab tab);
QString summaryButtonTitle(const SavedTranscript &item);
bool showsOriginal(const SavedTranscript &item);

// The word comparison as pieces: each but the first begins with the space before it.
struct ChangePiece
{
    QString text;
    DiffPart::Op op = DiffPart::Op::same;
    friend bool operator==(const ChangePiece &, const ChangePiece &) = default;
};
QList<ChangePiece> changes(const QList<DiffPart> &parts);

// The re-transcription status row's content.
struct Status
{
    enum class Kind { empty, progress, message } kind = Kind::empty;
    QString message;
    bool offersUndo = false;
    friend bool operator==(const Status &, const Status &) = default;
};
Status status(const SavedItemState &saved, const SavedTranscript &item);
// Whether the status row shows at all: only under the dictation its sentence belongs to.
bool showsStatus(const SavedItemState &saved, const SavedTranscript &item);

struct SummaryRow
{
    bool stale = false;
    bool generating = false;
    QString buttonTitle;
    bool buttonEnabled = false;
    std::optional<QString> error; // only this dictation's
    friend bool operator==(const SummaryRow &, const SummaryRow &) = default;
};
SummaryRow summaryRow(const SavedItemState &saved, const SavedTranscript &item, bool locked);

struct Actions
{
    bool editShown = false;
    bool editEnabled = false;
    bool copyEnabled = false;
    QString copyLabel;
    friend bool operator==(const Actions &, const Actions &) = default;
};
Actions actions(const SavedTranscript &item, Tab tab, bool locked);

struct MenuItem
{
    QString title;
    QString symbol;
    QString identifier;
    bool enabled = true;
    friend bool operator==(const MenuItem &, const MenuItem &) = default;
};
struct MenuConditions
{
    bool canContinueDictation = false;
    bool hasClip = false;
    bool canRetranscribe = false;
};
QList<MenuItem> options(const SavedTranscript &item, Tab tab, const MenuConditions &conditions);

} // namespace DictationDocumentRules

// One saved dictation in the history detail: its transcript and summary tabs, the actions on it,
// the re-transcription status, the original recognition and the cleanup notice. It keeps no copy
// of the model: every change of the model renders it again.
class DictationDocumentView : public QWidget
{
    Q_OBJECT
public:
    using Tab = DictationDocumentRules::Tab;

    DictationDocumentView(HistoryPageHost &model, SavedTranscript item, std::function<void()> edit, QWidget *parent = nullptr);

    // The host hands in the saved record again whenever it changed.
    void setItem(SavedTranscript item);
    const SavedTranscript &item() const { return m_item; }
    Tab tab() const { return m_tab; }
    void setTab(Tab tab);
    bool showChanges() const { return m_showChanges; }
    bool headerStacked() const;
    QMenu *optionsMenu() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildSummaryPane();
    QWidget *buildTranscriptPane();
    void render();
    void renderSummary(bool locked);
    void renderTranscript();
    void renderOriginal();
    void arrangeHeader();
    void fillOptions();
    static QCoro::Task<> undo(HostPointer<HistoryPageHost> model);

    HistoryPageHost &m_model;
    SavedTranscript m_item;
    std::function<void()> m_edit;
    Tab m_tab = Tab::transcript;
    bool m_showChanges = false;

    QBoxLayout *m_headerLayout = nullptr;
    QWidget *m_tabs = nullptr;
    QButtonGroup *m_tabGroup = nullptr;
    QWidget *m_actions = nullptr;
    QToolButton *m_editButton = nullptr;
    QToolButton *m_copyButton = nullptr;
    QToolButton *m_optionsButton = nullptr;

    QWidget *m_summaryPane = nullptr;
    SymbolLabel *m_stale = nullptr;
    SelectableText *m_summaryText = nullptr;
    WorkspaceLabel *m_summaryPlaceholder = nullptr;
    QWidget *m_progressRow = nullptr;
    WorkspaceButton *m_summarize = nullptr;
    WorkspaceLabel *m_summaryError = nullptr;

    QWidget *m_transcriptPane = nullptr;
    SelectableText *m_documentText = nullptr;
    QWidget *m_statusRow = nullptr;
    QProgressBar *m_statusProgress = nullptr;
    WorkspaceLabel *m_statusText = nullptr;
    QPushButton *m_undo = nullptr;
    QWidget *m_original = nullptr;
    QToolButton *m_originalToggle = nullptr;
    QWidget *m_originalContent = nullptr;
    QCheckBox *m_showChangesBox = nullptr;
    QTextEdit *m_changesText = nullptr;
    SelectableText *m_originalText = nullptr;
    WorkspaceLabel *m_tooLong = nullptr;
    WorkspaceLabel *m_cleanupNotice = nullptr;
};

} // namespace quenmar
