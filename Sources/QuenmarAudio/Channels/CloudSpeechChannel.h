#pragma once

#include "QuenmarAudio/Capture/CaptureSeams.h"
#include "QuenmarAudio/Channels/CloudSessionDriving.h"
#include "QuenmarAudio/Channels/SpeechAudioFile.h"
#include "QuenmarCloud/OpenAITranscriptionSession.h"
#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"

#include <QObject>

#include <memory>
#include <optional>

namespace quenmar {

// The channel's own bounds, in seconds, on the continuous clock by default.
struct CloudChannelTiming
{
    double append = 15;
    double finish = 20;
    double cancel = 3;
    const Clock *clock = &Clock::continuous();
};

// The audio side of one cloud transcription: converts the queued audio (or a file) to the cloud
// format and hands it to the realtime session one frame at a time, ends it, and tears the session
// down on cancel. The session delivers the events itself. Main thread, but for receive().
class CloudSpeechChannel final : public CloudCaptureChannel
{
public:
    using FailureAction = std::function<void(std::exception_ptr)>;

    // The production channel over a realtime session made from the options.
    CloudSpeechChannel(CloudSpeechOptions options, AudioChannel channel, ChannelEvents events,
                       RealtimeSessionEnvironment environment = {}, CloudChannelTiming timing = {});
    CloudSpeechChannel(std::shared_ptr<AudioPacketQueue> input, std::shared_ptr<CloudSessionDriving> session,
                       FailureAction onFailure, CloudChannelTiming timing = {});
    ~CloudSpeechChannel() override;

    static constexpr qint64 fileChunkFrames = 4'096;

    QCoro::Task<> connect(std::stop_token stop) override;
    void receive(const AudioPacket &packet) noexcept override;
    void start() override { start(std::shared_ptr<SpeechAudioFile>()); }
    // With a file: reads it as fast as the session takes the audio.
    void start(std::shared_ptr<SpeechAudioFile> file);
    void startFile(const QString &path) override;
    void endInput() override;
    QCoro::Task<> finish(std::stop_token stop) override;
    QCoro::Task<> cancel() override;

    bool isCancelled() const { return m_cancelled; }

private:
    struct Producer
    {
        bool ended = false;
        std::exception_ptr failure;
    };

    void startProducer(std::function<std::shared_ptr<SpeechAudioFile>()> openFile, bool readingFile);
    QCoro::Task<> produce(std::function<std::shared_ptr<SpeechAudioFile>()> openFile, std::stop_token stop);
    QCoro::Task<> produceLive(std::stop_token stop);
    QCoro::Task<> produceFile(std::shared_ptr<SpeechAudioFile> file, std::stop_token stop);
    QCoro::Task<> send(const AudioPacket &packet, std::stop_token stop);
    QCoro::Task<> finishDraining(std::stop_token stop);
    void checkGoing(const std::stop_token &stop) const;

    std::shared_ptr<AudioPacketQueue> m_input;
    std::shared_ptr<CloudSessionDriving> m_session;
    FailureAction m_onFailure;
    CloudChannelTiming m_timing;
    std::shared_ptr<Producer> m_state = std::make_shared<Producer>();
    bool m_connected = false;
    bool m_cancelled = false;
    bool m_readingFile = false;
    bool m_started = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Lives on the channel's thread: reports of receive() are queued to it.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    TaskHandle m_producer;
    std::optional<TaskHandle> m_cleanup;
};

} // namespace quenmar
