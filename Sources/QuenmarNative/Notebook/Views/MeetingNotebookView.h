#pragma once

#include "QuenmarNative/Model/State/PageHost.h"
#include "QuenmarNative/Notebook/Views/MeetingNotebookLogic.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QAction;

class QVBoxLayout;

namespace quenmar {

class AccountMeetingUploadView;
class NotebookPageHost;
class WorkspaceButton;

// Asks before a saved meeting is deleted; `confirm` runs once, only on "Delete meeting". The box
// is window-modal over `parent` and deletes itself when it closes.
QMessageBox *deleteMeetingConfirmation(QWidget *parent, const std::optional<QString> &title,
                                       std::function<void()> confirm);

// The whole content of the notebook window: header, toolbar, audio sources, tabs, the tab's
// content with the notices, and the bottom area with Stop or Resume and the question box.
class MeetingNotebookView : public QWidget
{
    Q_OBJECT
public:
    explicit MeetingNotebookView(NotebookPageHost *model, QWidget *parent = nullptr);
    ~MeetingNotebookView() override;

    const NotebookViewInput &input() const { return m_input; }
    void setTab(MeetingNotebookTab tab);
    const NotebookViewState &shown() const { return m_shown; }
    // Draws the model now instead of at the next turn of the event loop.
    void renderNow();
    QDialog *shareSheet() const { return m_shareSheet; }
    // The account actions' labels: titled while the titled row fits the width.
    NotebookToolbarLabelStyle toolbarLabelStyle() const { return m_labelStyle; }

protected:
    void resizeEvent(QResizeEvent *event) override;

public:
    QMessageBox *deleteConfirmation() const { return m_deleteConfirmation; }

private:
    // The window top to bottom: the header, the toolbar, the audio sources, the tabs, the tabs'
    // content and the question area; then the toolbar's commands.
    void build();
    void buildHeader(QVBoxLayout *root);
    void buildToolbar(QVBoxLayout *root);
    void buildSourceStrip(QVBoxLayout *root);
    void buildTabs(QVBoxLayout *root);
    void buildContent(QVBoxLayout *root);
    void buildTranscriptPage(QWidget *content, QVBoxLayout *column);
    void buildSummaryPage(QWidget *content, QVBoxLayout *column);
    void buildThoughtsPage(QWidget *content, QVBoxLayout *column);
    void buildNotices(QWidget *content, QVBoxLayout *column);
    void buildBottomArea(QVBoxLayout *root);
    void connectToolbar();
    void schedule();
    void render();
    void react();
    void send();
    void showShareSheet();
    void renderShareSheet();
    void askToDelete();

    HostPointer<NotebookPageHost> m_model;
    NotebookViewInput m_input;
    NotebookViewState m_shown;
    bool m_pending = false;
    bool m_rendering = false;
    NotebookToolbarLabelStyle m_labelStyle;
    int m_labeledToolbarWidth = 0;
    void applyLabelStyle();
    bool m_firstRender = true;
    bool m_wasRecording = false;
    std::optional<QUuid> m_summaryStarted;

    QLabel *m_status = nullptr;
    QLabel *m_time = nullptr;
    WorkspaceButton *m_openInWorkspace = nullptr;
    WorkspaceButton *m_sideBySide = nullptr;
    WorkspaceButton *m_calendar = nullptr;
    WorkspaceButton *m_share = nullptr;
    WorkspaceButton *m_copyLink = nullptr;
    QToolButton *m_options = nullptr;
    QAction *m_copy = nullptr;
    QAction *m_export = nullptr;
    QAction *m_settings = nullptr;
    QAction *m_report = nullptr;
    QAction *m_delete = nullptr;
    QLabel *m_audioSources = nullptr;
    QLabel *m_audioWarning = nullptr;
    QLabel *m_deliveryNote = nullptr;
    QList<QPushButton *> m_tabs;

    QWidget *m_transcriptPage = nullptr;
    QLabel *m_transcriptHeading = nullptr;
    QPushButton *m_transcriptStyle = nullptr;
    QLabel *m_cleanupLine = nullptr;
    QPushButton *m_cleanupAction = nullptr;
    QPlainTextEdit *m_conversation = nullptr;
    WorkspaceButton *m_followLive = nullptr;
    QPlainTextEdit *m_rows = nullptr;
    QLabel *m_emptySentence = nullptr;
    QLabel *m_interim = nullptr;

    QWidget *m_summaryPage = nullptr;
    QPlainTextEdit *m_summary = nullptr;
    QLabel *m_summaryProgress = nullptr;
    QLabel *m_summarySentence = nullptr;
    QLabel *m_summaryError = nullptr;
    WorkspaceButton *m_generateSummary = nullptr;

    QWidget *m_thoughtsPage = nullptr;
    WorkspaceButton *m_dictate = nullptr;
    QPlainTextEdit *m_thoughts = nullptr;
    QLabel *m_dictationStatus = nullptr;
    QLabel *m_microphoneNote = nullptr;
    QLabel *m_dictated = nullptr;
    QLabel *m_dictationError = nullptr;
    QLabel *m_saveError = nullptr;
    WorkspaceButton *m_retry = nullptr;
    QLabel *m_saveLine = nullptr;

    QWidget *m_answerBox = nullptr;
    QLabel *m_answer = nullptr;
    QLabel *m_questionError = nullptr;
    QLabel *m_error = nullptr;
    WorkspaceButton *m_identify = nullptr;
    QLabel *m_identifyError = nullptr;
    QLabel *m_notice = nullptr;

    QLabel *m_stateLabel = nullptr;
    WorkspaceButton *m_stop = nullptr;
    WorkspaceButton *m_resume = nullptr;
    QLineEdit *m_question = nullptr;
    QPushButton *m_send = nullptr;
    QLabel *m_busy = nullptr;
    QLabel *m_footnote = nullptr;

    QPointer<QDialog> m_shareSheet;
    QPointer<QLabel> m_shareNote;
    QPointer<AccountMeetingUploadView> m_shareCard;
    QPointer<QMessageBox> m_deleteConfirmation;
};

} // namespace quenmar
