#pragma once

#include "QuenmarNative/Dictation/DictationSessionHost.h"

namespace quenmar {

class AppModel;

// The model's side of the dictation session: its records and operations, as the session sees them.
class DictationModelHost final : public DictationSessionHost
{
public:
    explicit DictationModelHost(AppModel &model) : m_model(model) {}

    LiveSessionState &live() override;
    DictationSessionState &sessionState() override;
    SessionServices &services() override;
    TaskHandle &clock() override;
    const Clock *continuousClock() const override;

    std::optional<QUuid> sessionID() const override;
    CaptureMode activeMode() const override;
    const NativeSettings &activeSettings() const override;
    const QString &phase() const override;
    bool recoverableMeeting() const override;
    bool sessionAvailable() const override;
    CaptureMode mode() const override;
    DiagnosticsLog *diagnostics() const override;

    QList<TranscriptSegment> &segments() override;
    const QString &partial() const override;
    void setPartial(QString partial) override;
    void setLevel(double level) override;
    void setElapsed(double elapsed) override;
    void setStatus(QString status) override;
    std::optional<double> liveSegmentStart() const override;

    const QStringList &locales() const override;
    bool targetIsSecure() const override;
    const std::optional<LanguageDetection::Suggestion> &languageSuggestion() const override;
    void setLanguageSuggestion(std::optional<LanguageDetection::Suggestion> suggestion) override;
    void dropLanguageSuggestion() override;
    const NativeSettings &settings() const override;
    void saveSettingsEdit(NativeSettings edited) override;

    void startRecording(CaptureMode mode, std::optional<SavedTranscript> continuing) override;
    bool finishBusyEditorDictation() override;
    void endRewriteForRecording() override;
    void finish() override;
    void cancel() override;
    void recover(const QString &message, QUuid session) override;
    void refreshRecordingPresentation() override;
    void endMeetingCountdown() override;

private:
    AppModel &m_model;
};

} // namespace quenmar
