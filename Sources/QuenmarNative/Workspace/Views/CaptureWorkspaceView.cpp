#include "QuenmarNative/Workspace/Views/CaptureWorkspaceView.h"

#include "QuenmarNative/History/Views/RowMenu.h"
#include "QuenmarNative/Meetings/Views/MeetingDetailView.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Workspace/Views/CapturePage.h"
#include "QuenmarNative/Kit/CapturePieces.h"
#include "QuenmarNative/Workspace/Views/HistoryPage.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quenmar {

CaptureWorkspaceView::CaptureWorkspaceView(WorkspacePage page, AppModel &model, WorkspaceState &state, std::function<void()> changed,
                                           QWidget *parent)
    : QWidget(parent), m_page(page), m_model(model), m_state(state), m_changed(changed)
{
    setObjectName(QStringLiteral("page.") + rawValue(page));
    setAccessibleName(title(page));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The saved-dictation actions the model offers.
    m_hooks.importAudio = [&model] { [[maybe_unused]] QCoro::Task<> importing = model.importAudio(); };
    m_hooks.rowMenu = [this](QMenu &menu, const SavedTranscript &item, std::function<void()> open) {
        fillRowMenu(menu, m_model, item, RowMenuHost{std::move(open), [this](const SavedTranscript &record) {
                                                         m_state.deleteCandidate = record;
                                                         m_changed();
                                                     }});
    };
    m_hooks.dismissAudioNotice = [&model] { model.setDictationAudioNotice(std::nullopt); };
    m_hooks.retranscribe = [&model](const SavedTranscript &item) { model.retranscribe(item); };
    m_hooks.cancelRetranscribe = [&model] { model.dismissRetranscribeConfirm(); };
    m_capture = new CapturePage(model, state, m_hooks, changed, this);
    column->addWidget(m_capture);

    render();
}

void CaptureWorkspaceView::makeMeetingDetail()
{
    m_meetingDetail = new QWidget(this);
    m_meetingDetail->setObjectName(QStringLiteral("meeting.workspace-detail"));
    auto *detail = new QVBoxLayout(m_meetingDetail);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(18);
    auto *back = new WorkspaceButton(QStringLiteral("All meetings"), QStringLiteral("chevron.left"), m_meetingDetail);
    back->setObjectName(QStringLiteral("meeting.back"));
    back->setFlat(true);
    detail->addWidget(back, 0, Qt::AlignLeft);
    m_detailColumn = detail;
    detail->addStretch(1);
    layout()->addWidget(m_meetingDetail);
    connect(back, &QPushButton::clicked, this, [this] {
        m_state.selectedMeetingID.reset();
        m_changed();
    });
}

void CaptureWorkspaceView::showMeeting(const SavedTranscript &meeting)
{
    if (m_meetingReview && m_meetingReview->transcript().id != meeting.id) {
        m_meetingReview->hide();
        m_meetingReview->deleteLater();
        m_meetingReview = nullptr;
    }
    if (!m_meetingReview) {
        m_meetingReview = new MeetingDetailView(m_model, meeting, [this](QUuid id) {
            // After the turn's layout, so the page scrolls to where it is drawn.
            QTimer::singleShot(0, this, [this, id] {
                if (m_meetingReview)
                    centreInScrollArea(m_meetingReview, m_meetingReview->turnRect(id));
            });
        }, m_meetingDetail);
        m_detailColumn->insertWidget(m_detailColumn->count() - 1, m_meetingReview);
        return;
    }
    if (m_meetingReview->transcript() != meeting)
        m_meetingReview->setTranscript(meeting);
}

void CaptureWorkspaceView::render()
{
    const std::optional<SavedTranscript> meeting =
        m_page == WorkspacePage::meeting && !m_state.browsingHistory ? m_state.selectedMeeting() : std::nullopt;
    const bool history = m_state.browsingHistory;
    // The history and the meeting detail are made when first opened: a page nobody opened costs
    // nothing to draw or to read with assistive tools.
    if (history && !m_history) {
        m_history = new HistoryPage(m_model, m_state, m_hooks, m_changed, this);
        layout()->addWidget(m_history);
    }
    if (meeting && !m_meetingDetail)
        makeMeetingDetail();
    m_capture->setVisible(m_state.showsCapture(m_page));
    if (m_history)
        m_history->setVisible(history);
    if (m_meetingDetail)
        m_meetingDetail->setVisible(meeting.has_value());
    if (meeting)
        showMeeting(*meeting);
    else if (m_meetingReview) {
        // Another meeting starts with fresh view state; none keeps nothing.
        m_meetingReview->deleteLater();
        m_meetingReview = nullptr;
    }
    // The capture page keeps its allowance and meter current even under the history.
    m_capture->render();
    if (history)
        m_history->render();
    renderRetranscribeConfirmation();
}

// Asked here, not by one list: the row menu that asks is on the recent items and in the history.
void CaptureWorkspaceView::renderRetranscribeConfirmation()
{
    const auto &pending = m_model.savedItems().retranscribeConfirm;
    // The dialog needs the model's re-transcription behind it; without it no request is asked.
    if (!pending || !m_hooks.retranscribe || !isVisible()) {
        if (m_confirmation)
            m_confirmation->close();
        return;
    }
    if (m_confirmation)
        return;
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Re-transcribe from the saved audio?"),
                                QStringLiteral("Re-transcribe from the saved audio?"), QMessageBox::NoButton, window());
    box->setObjectName(QStringLiteral("history.retranscribe-confirmation"));
    // The model's own sentence, shown as it stands.
    box->setInformativeText(m_model.retranscribeConfirmMessage());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton *run = box->addButton(QStringLiteral("Re-transcribe"), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, run] {
        // The request read at the moment of the press: one cleared elsewhere meanwhile does nothing.
        const auto now = m_model.savedItems().retranscribeConfirm;
        if (box->clickedButton() == run && now)
            m_hooks.retranscribe(*now);
        else if (m_hooks.cancelRetranscribe)
            m_hooks.cancelRetranscribe();
    });
    m_confirmation = box;
    box->open();
}

} // namespace quenmar
