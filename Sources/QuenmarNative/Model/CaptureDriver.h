/*
 * Declares the abstract interface through which speech is captured or a file is transcribed, with
 * recognition results delivered through callbacks. Its operations are coroutines, so a caller has
 * to await one before relying on its effect. Audio packets go to a sink of their own, separate
 * from the speech events.
 */
#pragma once

#include "QuenmarAudio/AudioPacket.h"
#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/Speech/SpeechEvent.h"

#include <QCoroTask>
#include <QStringList>

#include <functional>
#include <optional>

namespace quenmar {

// One speech capture at a time, dictation or meeting. Events of a capture reach its onEvent
// handler on the main thread, and only that capture's.
class CaptureDriver
{
public:
    using AudioSink = std::function<void(const AudioPacket &, AudioChannel)>;
    using EventHandler = std::function<void(const SpeechEvent &)>;

    // Virtual, so an implementation can be destroyed through a pointer to this interface.
    virtual ~CaptureDriver() = default;

    virtual QCoro::Task<> prepare(QString localeIdentifier, bool allowDownload, bool suppressNoise,
                                  std::optional<CloudSpeechOptions> cloud) = 0;
    // The permission question is a function instead of a plain bool, so the answer can reflect the
    // state at the moment it is asked. An empty cloud value means no cloud options are supplied.
    virtual QCoro::Task<> start(CaptureMode mode, QString localeIdentifier, bool suppressNoise,
                                std::function<bool()> allowPermissionPrompt, std::optional<CloudSpeechOptions> cloud,
                                AudioSink audioSink, EventHandler onEvent) = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> cancel() = 0;
    virtual QCoro::Task<> pauseMeeting() = 0;
    virtual QCoro::Task<> resumeMeeting(std::function<bool()> allowPermissionPrompt) = 0;
    virtual QCoro::Task<> transcribeFile(QString path, QString localeIdentifier,
                                         std::optional<CloudSpeechOptions> cloud, EventHandler onEvent) = 0;
    // An empty result is distinct from 0.0, which is a valid number, so test the optional and not
    // its value.
    virtual std::optional<double> liveSegmentStart() const = 0;
    // This handler and the next receive no arguments, so the receiver must find out from its own
    // state which capture is meant.
    virtual void setRecordingLimitHandler(std::function<void()> handler) = 0;
    virtual void setSegmentInterruptedHandler(std::function<void()> handler) = 0;

    // The languages the on-device recogniser speaks.
    virtual QCoro::Task<QStringList> supportedLocales() = 0;
};

} // namespace quenmar
