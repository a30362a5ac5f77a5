/*
 * Answers the quit controller's questions from the live state of the app model and carries its
 * orders back into that model. Reads are taken from the model's state groups at the moment of the
 * call, with nothing cached here; a few combine several fields or allow for an object that may be
 * absent. Orders mostly go through the model's own methods, while some write a field directly. The
 * end of the file runs the other way: the model's quit and update members pass their calls on to
 * the controller.
 */
#include "QuenmarNative/Model/ModelQuitHost.h"

#include "QuenmarNative/Finishing/TranscriptFinisher.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Model/FinishingCleanupHost.h"
#include "QuenmarNative/Model/ModelUpdateHost.h"
#include "QuenmarNative/Quit/QuitController.h"

#include "QuenmarDesktop/Portal/DesktopWays.h"

namespace quenmar {

// A reference into the model and not a snapshot, so a caller that keeps it sees later changes,
// such as shutdownRequested turning true.
const QuitState &ModelQuitHost::quitState() const { return m_model.m_quit; }
bool ModelQuitHost::hidden() const { return m_model.m_display.hidden; }
bool ModelQuitHost::sessionAvailable() const { return m_model.m_session.sessionAvailable; }

// On Wayland without a key the desktop gave, only the command brings a hidden Quenmar back.
QString ModelQuitHost::restoreWay() const
{
    const QString key = m_model.hideKeyLabel();
    return key.isEmpty() ? desktopHideCommand() : key;
}
const QString &ModelQuitHost::phase() const { return m_model.m_display.phase; }
std::optional<QUuid> ModelQuitHost::sessionID() const { return m_model.m_session.sessionID; }
bool ModelQuitHost::localSettingsLoaded() const { return m_model.m_bubble.localSettingsLoaded; }
// This refers to the model's own pointer, which can be replaced while a coroutine waits. Code that
// uses the store across a wait needs its own copy of the shared_ptr, as AppModel::setPinned()
// takes.
const std::shared_ptr<NativeStore> &ModelQuitHost::store() const { return m_model.m_store; }
// One open sync editor is enough, even with no active panel; both must be gone before this turns
// false.
bool ModelQuitHost::panelOrEditorOpen() const { return m_model.activePanel() || !m_model.m_syncEditors.isEmpty(); }
bool ModelQuitHost::pendingPersistence() const { return m_model.m_notebook.pendingPersistence.has_value(); }
bool ModelQuitHost::hasPendingNotebookEdits() const { return m_model.hasPendingNotebookEdits(); }
// The running state is a stored id and not a flag: a summary counts as running for as long as the
// id is set.
bool ModelQuitHost::summarizing() const { return m_model.m_savedItems.summarizingDictationID.has_value(); }
bool ModelQuitHost::meetingQuestionBusy() const { return m_model.m_notebook.meetingQuestionBusy; }
std::optional<QString> ModelQuitHost::thoughtsSaveError() const { return m_model.m_notebook.thoughtsSaveError; }
bool ModelQuitHost::recoverableMeetingActive() const { return m_model.m_meetingWork.activeRecoverableMeeting; }
bool ModelQuitHost::meetingWorkActive() const { return m_model.m_meetingWork.activeMeetingWork; }

bool ModelQuitHost::meetingSettling() const
{
    // One of the three states is enough: a meeting in a pause transition gives true with no
    // maintenance or stop under way. meetingWorkActive() reads a separate flag, so neither answer
    // implies the other.
    const MeetingWorkState &meeting = m_model.m_meetingWork;
    return meeting.meetingMaintenanceActive || meeting.meetingPauseTransition || meeting.meetingStopping;
}

bool ModelQuitHost::settingsSaving() const { return m_model.m_settings.settingsSaving; }
bool ModelQuitHost::settingsMutationActive() const { return m_model.m_settings.settingsMutationActive; }
// Derived from the stored error, so it stays true until that error is cleared, even when no save
// is running.
bool ModelQuitHost::settingsSaveFailed() const { return m_model.m_settings.settingsSaveError.has_value(); }
// Returns a shared copy, so the task object stays alive for the caller even if the model replaces
// its own pointer meanwhile.
std::shared_ptr<KeptTask> ModelQuitHost::settingsSaveTask() const { return m_model.m_settingsSaveTask; }
std::shared_ptr<KeptTask> ModelQuitHost::retranscribeTask() const { return m_model.m_retranscribeTask; }

void ModelQuitHost::setError(std::optional<QString> error) { m_model.setError(std::move(error)); }
void ModelQuitHost::setPhase(const QString &phase) { m_model.setPhase(phase); }
void ModelQuitHost::setShutdownRequested(bool requested) { m_model.setShutdownRequested(requested); }
void ModelQuitHost::setUpdateInstallationPending(bool pending) { m_model.setUpdateInstallationPending(pending); }

void ModelQuitHost::setUpdatePrivateReviewNeeded(bool needed)
{
    // Written straight to the state, because the model's method of the same name forwards to the
    // quit controller and would lead back there.
    m_model.m_quit.updatePrivateReviewNeeded = needed;
    // Emitted after the write so that listeners read the new value, and also when the value did
    // not change.
    Q_EMIT m_model.changed();
}

void ModelQuitHost::refreshRecordingPresentation() { m_model.refreshRecordingPresentation(); }
void ModelQuitHost::saveSettings() { m_model.saveSettings(false); }
void ModelQuitHost::dismissHideReminder() { m_model.dismissHideReminder(); }

void ModelQuitHost::cancelDictationSummary()
{
    // The pointer may be empty. Cancelling does not itself clear the id that summarizing() reads.
    if (m_model.m_dictationSummaryTask)
        m_model.m_dictationSummaryTask->cancel();
}

void ModelQuitHost::endMeetingQuestion() { m_model.m_notebook.meetingQuestionBusy = false; }
double ModelQuitHost::displayedElapsed() const { return m_model.m_display.elapsed; }
// Writes only the field and emits no changed() of its own.
void ModelQuitHost::setDisplayedElapsed(double seconds) { m_model.m_display.elapsed = seconds; }

void ModelQuitHost::forgetSession()
{
    // Both are dropped together; otherwise sessionID() would report no session while the dictation
    // state still held its activeCloud.
    m_model.m_session.sessionID.reset();
    m_model.m_dictationSession.activeCloud.reset();
}

void ModelQuitHost::stopSessionClock() { m_model.m_clock.cancel(); }
void ModelQuitHost::cancelSessionOperation() { m_model.m_sessionOperation.cancel(); }
// Hands over the task unawaited. cancelSessionOperation() waits for nothing, so a caller that
// needs the operation to be over awaits this after it.
QCoro::Task<> ModelQuitHost::sessionOperationFinished() { return m_model.m_sessionOperation.finished(); }
std::shared_ptr<KeptTask> ModelQuitHost::sessionRecovery() const { return m_model.m_recovery; }
std::shared_ptr<KeptTask> ModelQuitHost::finishingRecovery() const
{
    const TranscriptFinisher *finisher = FinishingCleanupHost::made(m_model);
    // Without a finisher the result is null, so a caller has to test it before waiting on it.
    return finisher ? finisher->finishingRecovery() : nullptr;
}
void ModelQuitHost::discardLiveClip() { m_model.discardLiveClip(std::nullopt); }
std::optional<QUuid> ModelQuitHost::liveArchiveID() const { return m_model.m_live.liveArchiveID; }
QCoro::Task<> ModelQuitHost::discardLiveArchive(QUuid archive) { return m_model.discardLiveArchive(archive); }
double ModelQuitHost::sessionTime() const { return m_model.sessionTime(); }

// The shared result may outlive the model, so it is given a pointer that it can track, unlike the
// plain reference held here.
std::shared_ptr<UpdateHost> ModelQuitHost::makeUpdateHost() { return std::make_shared<ModelUpdateHost>(&m_model); }

// The model's quit and update members, as the quit controller runs them.

QCoro::Task<bool> AppModel::shutdown() { return m_quitController->shutdown(); }
const QStringList &AppModel::shutdownTrace() const { return m_quitController->shutdownTrace(); }
void AppModel::installSessionShutdown() { m_quitController->installSessionShutdown(); }

QCoro::Task<> AppModel::awaitClipWritersIdle(QList<std::shared_ptr<DictationClipWriter>> writers)
{
    return QuitController::awaitClipWritersIdle(std::move(writers));
}

bool AppModel::updateInteractionAllowed() const { return m_quitController->updateInteractionAllowed(); }
std::optional<QString> AppModel::updateInstallBlocker() const { return m_quitController->updateInstallBlocker(); }

QCoro::Task<bool> AppModel::reserveUpdateInstallation(bool discardPrivateHistory)
{
    // Passes on the controller's task without awaiting it; the answer reaches whoever awaits the
    // returned task, such as ModelUpdateHost.
    return m_quitController->reserveUpdateInstallation(discardPrivateHistory);
}

void AppModel::releaseUpdateInstallation() { m_quitController->releaseUpdateInstallation(); }
bool AppModel::updateTerminationInProgress() const { return m_quitController->updateTerminationInProgress(); }
void AppModel::setUpdateTerminationInProgress(bool on) { m_quitController->setUpdateTerminationInProgress(on); }
bool AppModel::updateInstallationAborted() const { return m_quitController->updateInstallationAborted(); }
void AppModel::setUpdateInstallationAborted(bool on) { m_quitController->setUpdateInstallationAborted(on); }
void AppModel::setUpdatePrivateReviewNeeded(bool needed) { m_quitController->setUpdatePrivateReviewNeeded(needed); }
AppUpdater &AppModel::updates() { return m_quitController->updates(); }
QVariantMap AppModel::buildInfo() { return QuitController::buildInfo(); }

} // namespace quenmar
