/*
 * Declares the adapter that lets the recording presenter work against an interface instead of the
 * whole application model. Its const members read state, the references and commands change it,
 * and the source file forwards them all to one AppModel that the adapter does not own.
 */
#pragma once

#include "QuenmarNative/Dictation/RecordingPresenterHost.h"

namespace quenmar {

// A forward declaration is enough because only a reference is held here; the bodies that need the
// full type are in the source file.
class AppModel;

// The model's side of the recording bubble: its records and operations, as the presenter sees them.
class PresenterModelHost final : public RecordingPresenterHost
{
public:
    // Only binds the reference, so the host may be built while the model is still under
    // construction, as long as nothing is called on it before the members it reads exist.
    explicit PresenterModelHost(AppModel &model) : m_model(model) {}

    DictationSessionState &sessionState() override;
    LiveSessionState &live() override;
    TaskHandle &sessionOperation() override;

    const QString &phase() const override;
    bool hidden() const override;
    double level() const override;
    double elapsed() const override;
    bool liveCaptions() const override;
    const std::optional<QUuid> &callEndedSession() const override;
    const QString &status() const override;
    bool shutdownRequested() const override;
    bool updateInstallationPending() const override;
    const NativeSettings &settings() const override;

    bool sessionAvailable() const override;
    const std::optional<QUuid> &sessionID() const override;
    CaptureMode activeMode() const override;
    const NativeSettings &activeSettings() const override;
    const QString &targetName() const override;
    bool committingDictationContinuation() const override;

    bool meetingPaused() const override;
    bool meetingPauseTransition() const override;
    const std::optional<QString> &meetingAudioWarning() const override;
    bool recoverableMeeting() const override;
    bool meetingWorkActive() const override;
    const std::optional<MeetingPrompt> &meetingPrompt() const override;
    const std::optional<QUuid> &checkingMeetingPrompt() const override;

    // const covers the host alone: the object returned is mutable, because constness does not pass
    // through the reference to the model.
    EditorDictation &voiceDictation() const override;
    EditorDictation &notepadDictation() const override;
    EditorDictation &thoughtsDictation() const override;
    void invalidateVoiceControl() override;

    DesktopDriver &desktop() const override;
    DiagnosticsLog *diagnostics() const override;

    void setAccountAlertsSuppressed(bool suppressed) override;
    void presentationPublished(const std::optional<RecordingBubblePresentation> &presentation) override;
    void finish() override;
    void cancel() override;
    void revealMeetingNotebook() override;
    void dismissCallEnded(const QUuid &session) override;
    bool copy(const SavedTranscript &transcript) override;
    void setError(std::optional<QString> error) override;
    void selectWorkspacePage(WorkspacePage page) override;
    void setPhase(const QString &phase) override;
    void setStatus(QString status) override;

private:
    // Not owned: the model must outlive this host. A reference member also means the host cannot
    // be assigned or pointed at another model.
    AppModel &m_model;
};

} // namespace quenmar
