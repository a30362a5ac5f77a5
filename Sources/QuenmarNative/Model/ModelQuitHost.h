/*
 * Declares the adapter through which the quit controller reads and changes the app model without
 * depending on the model's type. The const methods report state, and the others change it, stop
 * running work or hand out tasks to await. The object keeps no state beyond its reference to the
 * model, so two reads around a wait can differ.
 */
#pragma once

#include "QuenmarNative/Quit/QuitHost.h"

namespace quenmar {

// A forward declaration is enough for the reference held below; the bodies that reach into the
// model include its full header themselves.
class AppModel;

// The model as the quit controller sees it; owned by the model, so it never outlives it.
class ModelQuitHost final : public QuitHost
{
public:
    // Only binds the reference and reads nothing from the model.
    explicit ModelQuitHost(AppModel &model) : m_model(model) {}

    const QuitState &quitState() const override;
    bool hidden() const override;
    bool sessionAvailable() const override;
    QString restoreWay() const override;
    const QString &phase() const override;
    std::optional<QUuid> sessionID() const override;
    bool localSettingsLoaded() const override;
    const std::shared_ptr<NativeStore> &store() const override;
    bool panelOrEditorOpen() const override;
    bool pendingPersistence() const override;
    bool hasPendingNotebookEdits() const override;
    bool summarizing() const override;
    bool meetingQuestionBusy() const override;
    std::optional<QString> thoughtsSaveError() const override;
    bool recoverableMeetingActive() const override;
    bool meetingWorkActive() const override;
    bool meetingSettling() const override;
    bool settingsSaving() const override;
    bool settingsMutationActive() const override;
    bool settingsSaveFailed() const override;
    std::shared_ptr<KeptTask> settingsSaveTask() const override;
    std::shared_ptr<KeptTask> retranscribeTask() const override;

    void setError(std::optional<QString> error) override;
    void setPhase(const QString &phase) override;
    void setShutdownRequested(bool requested) override;
    void setUpdateInstallationPending(bool pending) override;
    void setUpdatePrivateReviewNeeded(bool needed) override;
    void refreshRecordingPresentation() override;
    void saveSettings() override;
    void dismissHideReminder() override;
    void cancelDictationSummary() override;
    void endMeetingQuestion() override;
    double displayedElapsed() const override;
    void setDisplayedElapsed(double seconds) override;
    void forgetSession() override;

    void stopSessionClock() override;
    void cancelSessionOperation() override;
    QCoro::Task<> sessionOperationFinished() override;
    std::shared_ptr<KeptTask> sessionRecovery() const override;
    // May be null, when no finisher exists or it has no recovery to offer.
    std::shared_ptr<KeptTask> finishingRecovery() const override;
    void discardLiveClip() override;
    std::optional<QUuid> liveArchiveID() const override;
    QCoro::Task<> discardLiveArchive(QUuid archive) override;
    double sessionTime() const override;

    std::shared_ptr<UpdateHost> makeUpdateHost() override;

private:
    // Never null and never rebound, so the methods use it unchecked; that relies on the model
    // owning this object.
    AppModel &m_model;
};

} // namespace quenmar
