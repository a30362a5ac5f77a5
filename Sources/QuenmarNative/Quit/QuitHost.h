#pragma once

#include "QuenmarNative/Quit/QuitState.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace quenmar {

class KeptTask;
class NativeStore;
class UpdateHost;

// The model as the quit sequence and the update guard see it: the state they read and the few
// things they may change. Main thread only.
class QuitHost
{
public:
    virtual ~QuitHost() = default;

    // What the model shows.
    virtual const QuitState &quitState() const = 0;
    virtual bool hidden() const = 0;
    virtual bool sessionAvailable() const = 0;
    // What brings a hidden Quenmar back on this desktop: its key, or the command to run.
    virtual QString restoreWay() const = 0;
    virtual const QString &phase() const = 0;
    virtual std::optional<QUuid> sessionID() const = 0;
    virtual bool localSettingsLoaded() const = 0;
    virtual const std::shared_ptr<NativeStore> &store() const = 0;
    virtual bool panelOrEditorOpen() const = 0;
    virtual bool pendingPersistence() const = 0;
    virtual bool hasPendingNotebookEdits() const = 0;
    virtual bool summarizing() const = 0;
    virtual bool meetingQuestionBusy() const = 0;
    virtual std::optional<QString> thoughtsSaveError() const = 0;
    // A meeting recorded with its recovery, any other meeting work, and the meeting's own transitions.
    virtual bool recoverableMeetingActive() const = 0;
    virtual bool meetingWorkActive() const = 0;
    virtual bool meetingSettling() const = 0;
    virtual bool settingsSaving() const = 0;
    virtual bool settingsMutationActive() const = 0;
    virtual bool settingsSaveFailed() const = 0;
    virtual std::shared_ptr<KeptTask> settingsSaveTask() const = 0;
    virtual std::shared_ptr<KeptTask> retranscribeTask() const = 0;

    // What the quit changes.
    virtual void setError(std::optional<QString> error) = 0;
    virtual void setPhase(const QString &phase) = 0;
    virtual void setShutdownRequested(bool requested) = 0;
    virtual void setUpdateInstallationPending(bool pending) = 0;
    virtual void setUpdatePrivateReviewNeeded(bool needed) = 0;
    virtual void refreshRecordingPresentation() = 0;
    virtual void saveSettings() = 0;
    virtual void dismissHideReminder() = 0;
    virtual void cancelDictationSummary() = 0;
    virtual void endMeetingQuestion() = 0;
    virtual double displayedElapsed() const = 0;
    virtual void setDisplayedElapsed(double seconds) = 0;
    // The session is gone without a save: its id and its cloud connection.
    virtual void forgetSession() = 0;

    // The dictation session's running parts.
    virtual void stopSessionClock() = 0;
    virtual void cancelSessionOperation() = 0;
    virtual QCoro::Task<> sessionOperationFinished() = 0;
    virtual std::shared_ptr<KeptTask> sessionRecovery() const = 0;
    virtual std::shared_ptr<KeptTask> finishingRecovery() const = 0;
    virtual void discardLiveClip() = 0;
    virtual std::optional<QUuid> liveArchiveID() const = 0;
    virtual QCoro::Task<> discardLiveArchive(QUuid archive) = 0;
    virtual double sessionTime() const = 0;

    // The updater's own view of the model.
    virtual std::shared_ptr<UpdateHost> makeUpdateHost() = 0;
};

} // namespace quenmar
