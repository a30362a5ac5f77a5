#pragma once

#include "QuenmarAudio/RecognizingChannel.h"
#include "QuenmarAudio/SourceDelivery.h"

#include "QuenmarCloud/CloudSpeechOptions.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// What the capture coordinator reaches through its factories: the audio sources, the speech
// channels and the segments of a long cloud dictation. Each has a real implementation and can be
// replaced, so every rule of a capture runs in tests against substitutes.
namespace quenmar {

// The one microphone of a coordinator, reused by every capture. Main thread; `prepare` and
// `start` throw the source's sentence.
class MicrophoneCapturing
{
public:
    virtual ~MicrophoneCapturing() = default;
    // Makes the input ready for a capture with or without noise suppression.
    virtual void prepare(bool suppressNoise) = 0;
    // Starts delivering on the capture thread, stamped from `origin` (host clock seconds).
    virtual void start(double origin, SourceEvents events) = 0;
    // Ends delivery: once it returns no callback runs any more. Never throws.
    virtual void stop() = 0;
};

// The system's audio output for one start of a meeting's sources. Main thread.
class SystemAudioCapturing
{
public:
    virtual ~SystemAudioCapturing() = default;
    virtual QCoro::Task<> start(std::stop_token stop) = 0;
    // Bounded by the source itself; once it ends, nothing is delivered any more.
    virtual QCoro::Task<> stop() = 0;
};

// A channel that can read an audio file itself instead of receiving packets.
// How far a channel has read a file: the seconds of it done, of its length.
struct FileProgress
{
    double doneSeconds = 0;
    double totalSeconds = 0;
    friend bool operator==(const FileProgress &, const FileProgress &) = default;
};
// How far a file's transcription has come, on the main thread, each time it moves.
using FileProgressCallback = std::function<void(FileProgress)>;

class FileReadingChannel : public RecognizingChannel
{
public:
    virtual void startFile(const QString &path) = 0;
    // Any thread may ask; a channel that cannot tell reports nothing done.
    virtual FileProgress fileProgress() const { return {}; }
};

// A cloud channel: connected before it starts.
class CloudCaptureChannel : public FileReadingChannel
{
public:
    virtual QCoro::Task<> connect(std::stop_token stop) = 0;
};

// A recogniser made ready ahead of a dictation; the dictation that takes it makes its channel.
class PreparedOnDeviceSpeech
{
public:
    virtual ~PreparedOnDeviceSpeech() = default;
    virtual std::shared_ptr<RecognizingChannel> makeChannel(AudioChannel channel, ChannelEvents events) = 0;
};

// The on-device recogniser's engine.
struct OnDeviceSpeech
{
    std::function<bool()> available;
    // Identifiers of the languages it recognises, in any order.
    std::function<QStringList()> supportedLocales;
    // Resolves an identifier to a supported locale, installing its model when allowed.
    std::function<QCoro::Task<QString>(QString identifier, bool allowDownload, std::stop_token)> prepare;
    // A ready recogniser for a resolved locale.
    std::function<QCoro::Task<std::shared_ptr<PreparedOnDeviceSpeech>>(QString locale, std::stop_token)> warm;
    // A fresh channel for a resolved locale: a meeting's channels, a file.
    std::function<QCoro::Task<std::shared_ptr<FileReadingChannel>>(QString locale, AudioChannel, ChannelEvents,
                                                                   std::stop_token)>
        makeChannel;

    // No engine: reports itself unavailable and refuses every request.
    static OnDeviceSpeech unavailable();
};

// A long cloud dictation run through rotating segments, each one cloud channel.
class SegmentedDictation
{
public:
    // What the coordinator gives the segments when it makes them.
    struct Setup
    {
        std::function<std::shared_ptr<CloudCaptureChannel>(ChannelEvents)> makeChannel;
        std::function<void(std::shared_ptr<RecognizingChannel>)> registerChannel;
        std::function<void(const SpeechEvent &)> emit;
        std::function<void(std::exception_ptr)> fail;
        std::function<double()> now;
        std::function<void()> limit;
        std::function<void()> interrupted;
    };

    virtual ~SegmentedDictation() = default;
    virtual QCoro::Task<> openFirst(std::stop_token stop) = 0;
    // Starts routing the dictation's queue into the segments.
    virtual void run(std::shared_ptr<AudioPacketQueue> input) = 0;
    // Waits until the router has handed on everything queued.
    virtual QCoro::Task<> drain(std::stop_token stop) = 0;
    // Waits for the finishing of every superseded segment, in order; never fails.
    virtual QCoro::Task<> awaitSuperseded(std::stop_token stop) = 0;
    // The segment that takes audio now, if any.
    virtual std::shared_ptr<RecognizingChannel> currentChannel() const = 0;
    // The audio was loud now (resets the silence a rotation waits for).
    virtual void markLoud() = 0;
    // Stops routing and opening; the coordinator cancels the channels itself.
    virtual void cancel() = 0;
    // Seconds of the dictation before the live segment.
    virtual std::optional<double> liveStart() const = 0;
};

using SegmentsFactory = std::function<std::shared_ptr<SegmentedDictation>(SegmentedDictation::Setup)>;
using CloudChannelFactory =
    std::function<std::shared_ptr<CloudCaptureChannel>(CloudSpeechOptions, AudioChannel, ChannelEvents)>;

} // namespace quenmar
