/*
 * Implements CaptureDriver with a single piece of state, the model folder given at construction.
 * Preparing and listing locales look into that folder, starting and transcribing fail through
 * their tasks, and the calls that would control a recording finish at once because none can be
 * running. No call changes the object, so they need no particular order.
 */
#pragma once

#include "QuenmarAudio/Capture/CaptureCoordinator.h"

namespace quenmar {

// The capture of this build until recording lands: preparing checks that the on-device speech
// model is installed for the language; starting a recording is refused with a sentence.
class UnstartedCapture final : public CaptureDriver
{
public:
    explicit UnstartedCapture(QString modelDirectory = defaultModelDirectory());

    static QString defaultModelDirectory();

    QCoro::Task<> prepare(QString localeIdentifier, bool allowDownload, bool suppressNoise,
                          std::optional<CloudSpeechOptions> cloud, std::stop_token stop) override;
    QCoro::Task<> start(CaptureMode mode, QString localeIdentifier, bool suppressNoise, AllowPrompt allowPermissionPrompt,
                        std::optional<CloudSpeechOptions> cloud, AudioSink audioSink, EventRelay::Callback onEvent,
                        std::stop_token stop) override;
    // These finish without suspending, so stopping or cancelling after a refused start succeeds.
    QCoro::Task<> stop(std::stop_token) override { co_return; }
    QCoro::Task<> cancel() override { co_return; }
    QCoro::Task<> pauseMeeting(std::stop_token) override { co_return; }
    QCoro::Task<> resumeMeeting(AllowPrompt, std::stop_token) override { co_return; }
    QCoro::Task<> transcribeFile(QString path, QString localeIdentifier, std::optional<CloudSpeechOptions> cloud,
                                 EventRelay::Callback onEvent, std::stop_token stop) override;
    std::optional<double> liveSegmentStart() const override { return std::nullopt; }
    // The handlers are dropped, not stored: without a recording there is nothing to report to
    // them.
    void setRecordingLimitHandler(std::function<void()>) override {}
    void setSegmentInterruptedHandler(std::function<void()>) override {}
    QCoro::Task<QStringList> supportedLocales();

private:
    bool modelInstalled() const;

    QString m_modelDirectory;
};

} // namespace quenmar
