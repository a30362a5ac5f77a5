/*
 * Joins the application model and the recording bubble's presenter in both directions. The first
 * half answers the presenter's questions from the model's grouped records and turns its requests
 * into model calls; the second half lets callers of AppModel reach the presenter. A change usually
 * travels in a loop: a model setter stores a value, refreshRecordingPresentation calls the
 * presenter, the presenter reads through the host, and presentationPublished hands the result back
 * to the model's listeners. The host caches nothing, so a read gives the model's value at that
 * moment.
 */
#include "QuenmarNative/Model/PresenterModelHost.h"

#include "QuenmarNative/Account/AccountAlertsController.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Dictation/RecordingPresenter.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Model/AppModel.h"

namespace quenmar {

// ---- The host ------------------------------------------------------------------------------------

DictationSessionState &PresenterModelHost::sessionState() { return m_model.m_dictationSession; }
// Handed out as a mutable reference, like the two records beside it: a write lands straight in the
// model and emits no changed() of its own.
LiveSessionState &PresenterModelHost::live() { return m_model.m_live; }
TaskHandle &PresenterModelHost::sessionOperation() { return m_model.m_sessionOperation; }

// The getters that return references point at the model's own fields, so a caller that needs the
// old value after a setter has run must copy it first.
const QString &PresenterModelHost::phase() const { return m_model.m_display.phase; }
bool PresenterModelHost::hidden() const { return m_model.m_display.hidden; }
double PresenterModelHost::level() const { return m_model.m_display.level; }
double PresenterModelHost::elapsed() const { return m_model.m_display.elapsed; }
bool PresenterModelHost::liveCaptions() const { return m_model.m_display.liveCaptions; }
const std::optional<QUuid> &PresenterModelHost::callEndedSession() const { return m_model.m_display.callEndedSession; }
const QString &PresenterModelHost::status() const { return m_model.m_display.status; }
bool PresenterModelHost::shutdownRequested() const { return m_model.m_quit.shutdownRequested; }
bool PresenterModelHost::updateInstallationPending() const { return m_model.m_quit.updateInstallationPending; }
const NativeSettings &PresenterModelHost::settings() const { return m_model.m_settings.settings; }

bool PresenterModelHost::sessionAvailable() const { return m_model.m_session.sessionAvailable; }
const std::optional<QUuid> &PresenterModelHost::sessionID() const { return m_model.m_session.sessionID; }
CaptureMode PresenterModelHost::activeMode() const { return m_model.m_session.activeMode; }
// Read from the session record, while settings() above reads the model's general settings; the two
// are stored apart and can differ.
const NativeSettings &PresenterModelHost::activeSettings() const { return m_model.m_session.activeSettings; }
const QString &PresenterModelHost::targetName() const { return m_model.m_session.targetName; }

bool PresenterModelHost::committingDictationContinuation() const
{
    return m_model.m_history.committingDictationContinuation;
}

bool PresenterModelHost::meetingPaused() const { return m_model.m_meetingWork.meetingPaused; }
bool PresenterModelHost::meetingPauseTransition() const { return m_model.m_meetingWork.meetingPauseTransition; }

const std::optional<QString> &PresenterModelHost::meetingAudioWarning() const
{
    return m_model.m_meetingWork.meetingAudioWarning;
}

bool PresenterModelHost::recoverableMeeting() const { return m_model.m_meetingWork.activeRecoverableMeeting; }
bool PresenterModelHost::meetingWorkActive() const { return m_model.m_meetingWork.activeMeetingWork; }
const std::optional<MeetingPrompt> &PresenterModelHost::meetingPrompt() const { return m_model.m_bubble.meetingPrompt; }

const std::optional<QUuid> &PresenterModelHost::checkingMeetingPrompt() const
{
    return m_model.m_bubble.checkingMeetingPrompt;
}

// The three editor dictations are reached by dereferencing the model's pointers unchecked, so
// those objects must exist before the presenter first asks for them.
EditorDictation &PresenterModelHost::voiceDictation() const { return m_model.m_voiceControls->dictation(); }
EditorDictation &PresenterModelHost::notepadDictation() const { return m_model.m_scratchpad->dictation(); }
EditorDictation &PresenterModelHost::thoughtsDictation() const { return *m_model.m_thoughtsDictation; }
void PresenterModelHost::invalidateVoiceControl() { m_model.m_voiceControls->invalidate(); }

DesktopDriver &PresenterModelHost::desktop() const { return m_model.desktop(); }
// A borrowed pointer that is null when the model holds no log, so callers must test it; desktop()
// gives a reference instead.
DiagnosticsLog *PresenterModelHost::diagnostics() const { return m_model.m_diagnostics.get(); }

void PresenterModelHost::setAccountAlertsSuppressed(bool suppressed)
{
    // Inbox and alerts get the same flag in one call, which keeps the two from disagreeing about
    // whether they may show.
    m_model.m_inbox->setSuppressed(suppressed);
    m_model.m_alerts->setSuppressed(suppressed);
}

void PresenterModelHost::presentationPublished(const std::optional<RecordingBubblePresentation> &presentation)
{
    // The callback runs before changed(), so listeners to the signal act after the callback has
    // seen the new presentation. It is tested first because calling an empty std::function throws.
    // An empty presentation is passed on like a full one.
    if (m_model.onRecordingPresentation)
        m_model.onRecordingPresentation(presentation);
    Q_EMIT m_model.changed();
}

void PresenterModelHost::finish() { m_model.finish(); }
void PresenterModelHost::cancel() { m_model.cancel(); }
void PresenterModelHost::revealMeetingNotebook() { m_model.revealMeetingNotebook(); }
void PresenterModelHost::dismissCallEnded(const QUuid &session) { m_model.dismissCallEnded(session); }
// The second argument is fixed here, so the presenter cannot choose it; the model's result goes
// back unchanged.
bool PresenterModelHost::copy(const SavedTranscript &transcript) { return m_model.copy(transcript, false); }
void PresenterModelHost::setError(std::optional<QString> error) { m_model.setError(std::move(error)); }
void PresenterModelHost::selectWorkspacePage(WorkspacePage page) { m_model.selectWorkspacePage(page); }
// AppModel::setPhase refreshes the presenter before it returns, so a presenter calling this is
// entered again through refresh() while its own call is still running.
void PresenterModelHost::setPhase(const QString &phase) { m_model.setPhase(phase); }
void PresenterModelHost::setStatus(QString status) { m_model.setStatus(std::move(status)); }

// ---- The model's members that are the bubble's ---------------------------------------------------

RecordingPresenter &AppModel::recordingPresenter() const { return *m_presenter; }
// Setters must store their value before calling this, because the presenter reads the model back
// through the host and would otherwise work from the old state.
void AppModel::refreshRecordingPresentation() { m_presenter->refresh(); }
void AppModel::clearRecordingPresentation() { m_presenter->clear(); }
int AppModel::presentationRefreshes() const { return m_presenter->refreshes(); }

const std::optional<RecordingBubblePresentation> &AppModel::recordingPresentation() const
{
    // The model keeps no second copy of the presentation; it asks the presenter each time.
    return m_presenter->presentation();
}

std::optional<QString> AppModel::modeCopy(const QUuid &session) const { return m_presenter->modeCopy(session); }
QString AppModel::dictatingStatus() const { return m_presenter->dictatingStatus(); }
bool AppModel::accountAlertsSuppressed() const { return m_presenter->accountAlertsSuppressed(); }
QString AppModel::meetingInterimText() const { return m_presenter->meetingInterimText(); }
void AppModel::finishRecordingBubble(const QUuid &session) { m_presenter->finish(session); }
void AppModel::cancelRecordingBubble(const QUuid &session) { m_presenter->cancel(session); }
void AppModel::dismissRecordingBubble(const QUuid &session) { m_presenter->dismiss(session); }
void AppModel::copyReady(const QUuid &session) { m_presenter->copyReady(session); }

void AppModel::openReady(const QUuid &session, const std::function<void()> &reveal)
{
    m_presenter->openReady(session, reveal);
}

void AppModel::insertReady(const QUuid &session) { m_presenter->insertReady(session); }
QString AppModel::deliveryMessage() const { return m_presenter->deliveryMessage(); }
void AppModel::pasteRestoreFailed() { m_presenter->pasteRestoreFailed(); }

} // namespace quenmar
