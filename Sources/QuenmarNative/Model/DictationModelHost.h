/*
 * Declares the adapter through which the dictation session works on the model without knowing
 * AppModel itself. It keeps no state of its own: reads show the model as it is at that moment, and
 * writes land in the model's records. Many getters return references into those records, so what
 * the caller holds can change under it with a later setter.
 */
#pragma once

#include "QuenmarNative/Dictation/DictationSessionHost.h"

namespace quenmar {

// A forward declaration is enough, as only a reference to the model is held here. The source file
// includes the full type.
class AppModel;

// The model's side of the dictation session: its records and operations, as the session sees them.
class DictationModelHost final : public DictationSessionHost
{
public:
    // Only binds the reference and calls nothing on the model, so the host can be made while the
    // model is still being constructed.
    explicit DictationModelHost(AppModel &model) : m_model(model) {}

    DictationSessionState &sessionState() override;
    SessionServices &services() override;
    const Clock *continuousClock() const override;
    CaptureDriver &capture() override;
    DesktopDriver &desktop() override;
    EditorDictation &thoughtsDictation() override;

    std::optional<QUuid> sessionID() const override;
    void setSessionID(std::optional<QUuid> session) override;
    CaptureMode activeMode() const override;
    const NativeSettings &activeSettings() const override;
    // This refers to the live phase string. Copy it first if the old phase is needed after
    // setPhase.
    const QString &phase() const override;
    void setPhase(const QString &phase) override;
    void setActiveCloudRefiner(std::shared_ptr<CloudTextRefining> refiner) override;
    void setActiveMode(CaptureMode mode) override;
    void setActiveSettings(NativeSettings settings) override;
    void setActiveStyle(WritingStyle style) override;
    void setTargetName(QString name) override;
    bool recoverableMeeting() const override;
    bool meetingWorkActive() const override;
    bool committingContinuation() const override;
    bool sessionAvailable() const override;
    SessionPause sessionPause() const override;
    bool canStartRecording(CaptureMode mode) const override;
    bool modelReady() const override;
    void markModelUnready() override;
    QString startRefusalSentence() const override;
    bool retranscribing() const override;
    bool hidden() const override;
    // May throw when the settings do not validate, so a caller must be ready for both an exception
    // and an empty result.
    std::optional<CloudSpeechOptions> cloudOptions(const NativeSettings &settings, CaptureMode mode,
                                                   const std::optional<QString> &context) override;
    std::shared_ptr<CloudTextRefining> cloudRefiner() const override;
    CaptureMode mode() const override;
    // A borrowed pointer that the model owns. It is null when the model has no log, so test it
    // before use and never delete it.
    DiagnosticsLog *diagnostics() const override;

    QList<TranscriptSegment> &segments() override;
    const QString &partial() const override;
    void setPartial(QString partial) override;
    void setLevel(double level) override;
    double elapsed() const override;
    void setElapsed(double elapsed) override;
    void storeElapsed(double elapsed) override;
    void storeLevel(double level) override;
    const QString &status() const override;
    void setStatus(QString status) override;
    void setError(std::optional<QString> error) override;
    std::optional<double> liveSegmentStart() const override;
    void setMeetingAudioWarning(std::optional<QString> warning) override;
    void setMeetingPaused(bool paused) override;
    void clearShownTranscript() override;
    void publishTranscriptReset() override;

    Date now() const override;
    std::shared_ptr<NativeStore> store() const override;
    void applyStoreSnapshot(const StoreSnapshot &snapshot, bool scheduleBackup) override;
    QList<SavedTranscript> &history() override;
    // Refers to the model's own optional, which publishTranscriptReset empties. Copy the
    // transcript before a reset if it is needed afterwards.
    const std::optional<SavedTranscript> &lastTranscript() const override;
    const std::optional<SavedTranscript> &pendingPersistence() const override;
    void setPendingPersistence(std::optional<SavedTranscript> transcript) override;
    QString meetingFolder() const override;
    QString keptAudioDirectory() const override;
    void clearDictationAudioNotice() override;
    void setNotebookNotice(std::optional<QString> notice) override;

    const QStringList &locales() const override;
    bool targetIsSecure() const override;
    const std::optional<LanguageDetection::Suggestion> &languageSuggestion() const override;
    void setLanguageSuggestion(std::optional<LanguageDetection::Suggestion> suggestion) override;
    void dropLanguageSuggestion() override;
    const NativeSettings &settings() const override;
    // Takes a whole settings value, not a single change. Copy settings(), edit the copy and pass
    // it in, since fields left at their defaults would overwrite the user's.
    void saveSettingsEdit(NativeSettings edited) override;

    bool canContinueDictation() const override;
    void showDictationPage() override;
    // True means an editor dictation was told to finish, so the key press has been used up and
    // should not also start a session.
    bool finishBusyEditorDictation() override;
    void endRewriteForRecording() override;
    void refreshRecordingPresentation() override;
    void clearRecordingPresentation() override;
    QString dictatingStatus() const override;
    void endMeetingCountdown() override;

private:
    // Not owned, and it cannot be pointed elsewhere. The model must outlive the host and every
    // reference obtained through it.
    AppModel &m_model;
};

} // namespace quenmar
