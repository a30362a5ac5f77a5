#pragma once

#include "QuenmarAudio/Capture/CaptureSeams.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"

#include <QList>

#include <memory>
#include <optional>
#include <vector>

namespace quenmar {

// A long cloud dictation split into consecutive segments, each its own cloud channel and session.
// Packets go to exactly one segment, the current one; the next segment connects in the background
// and takes over at a pause or at a hard limit, while the superseded one drains and delivers its
// final text. Events pass on unchanged; text is joined by the listener. Main thread.
class DictationSegments final : public SegmentedDictation
{
public:
    static constexpr double hardLimitSeconds = 900;
    static constexpr double pauseRotationAudio = 300;
    static constexpr double pauseSeconds = 0.7;
    static constexpr double retryWaitSeconds = 30;
    static constexpr double recordingLimitSeconds = 3000;
    static constexpr double queueSeconds = 30.0;
    static constexpr qsizetype queuePackets = 8'192;

    explicit DictationSegments(Setup setup);
    ~DictationSegments() override;

    QCoro::Task<> openFirst(std::stop_token stop) override;
    void run(std::shared_ptr<AudioPacketQueue> input) override;
    QCoro::Task<> drain(std::stop_token stop) override;
    QCoro::Task<> awaitSuperseded(std::stop_token stop) override;
    std::shared_ptr<RecognizingChannel> currentChannel() const override;
    void markLoud() override;
    void cancel() override;
    std::optional<double> liveStart() const override { return m_liveStart; }

    int segmentCount() const { return m_segmentCount; }

private:
    struct Segment
    {
        std::shared_ptr<AudioPacketQueue> queue;
        std::shared_ptr<CloudCaptureChannel> channel;
        double audioSeconds = 0;
        double readyAt = 0;
        std::optional<SpeechTranscript> lastPartial;
        TaskHandle finishing;
        bool failed = false;
    };

    std::shared_ptr<Segment> makeSegment();
    QCoro::Task<> route(std::shared_ptr<AudioPacketQueue> input, std::stop_token stop);
    void openNextIfDue();
    QCoro::Task<> openNext(std::shared_ptr<Segment> segment, std::stop_token stop);
    void handOver(std::shared_ptr<Segment> next);
    QCoro::Task<> finishSuperseded(std::weak_ptr<Segment> segment, std::stop_token stop);
    void failed(const std::shared_ptr<Segment> &segment, std::exception_ptr error);
    void salvage(const std::shared_ptr<Segment> &segment);
    void discard(std::shared_ptr<CloudCaptureChannel> channel);
    double now() const { return m_setup.now(); }

    Setup m_setup;
    std::shared_ptr<Segment> m_current;
    std::shared_ptr<Segment> m_opening;
    std::shared_ptr<Segment> m_ready;
    QList<std::shared_ptr<Segment>> m_superseded;
    std::optional<double> m_lastLoud;
    double m_retryNotBefore = 0;
    bool m_cancelled = false;
    bool m_interruptedRaised = false;
    bool m_limitRaised = false;
    bool m_routing = false;
    std::optional<double> m_liveStart;
    int m_segmentCount = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Last: stopped before the state above goes.
    std::vector<TaskHandle> m_discards;
    TaskHandle m_openingTask;
    TaskHandle m_router;
};

} // namespace quenmar
