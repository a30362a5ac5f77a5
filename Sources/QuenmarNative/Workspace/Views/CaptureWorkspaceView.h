#pragma once

#include "QuenmarNative/Workspace/CaptureHistoryHooks.h"
#include "QuenmarNative/Base/WorkspacePage.h"

#include "QuenmarCore/History/SavedTranscript.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace quenmar {

class AppModel;
class CapturePage;
class HistoryPage;
class MeetingDetailView;
class WorkspaceState;

// The Dictation or Meeting notes page: the capture page, the history browser while it is open,
// or on the Meeting notes page the selected meeting's detail.
class CaptureWorkspaceView : public QWidget
{
    Q_OBJECT
public:
    CaptureWorkspaceView(WorkspacePage page, AppModel &model, WorkspaceState &state, std::function<void()> changed,
                         QWidget *parent = nullptr);
    void render();

    CapturePage *capture() const { return m_capture; }
    // Made when first opened; none before.
    HistoryPage *history() const { return m_history; }
    QWidget *meetingDetail() const { return m_meetingDetail; }
    MeetingDetailView *meetingReview() const { return m_meetingReview; }
    // The re-transcription question, while one is open.
    QMessageBox *retranscribeConfirmation() const { return m_confirmation; }
    // What the saved-dictation actions install; a hook left empty keeps its control out.
    CaptureHistoryHooks &hooks() { return m_hooks; }

private:
    void makeMeetingDetail();
    void showMeeting(const SavedTranscript &meeting);
    void renderRetranscribeConfirmation();

    WorkspacePage m_page;
    AppModel &m_model;
    WorkspaceState &m_state;
    std::function<void()> m_changed;
    CaptureHistoryHooks m_hooks;
    CapturePage *m_capture;
    HistoryPage *m_history = nullptr;
    QWidget *m_meetingDetail = nullptr;
    MeetingDetailView *m_meetingReview = nullptr;
    QVBoxLayout *m_detailColumn = nullptr;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace quenmar
