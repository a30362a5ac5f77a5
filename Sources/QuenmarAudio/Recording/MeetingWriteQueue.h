#pragma once

#include "QuenmarAudio/AudioPacket.h"
#include "QuenmarCore/Concurrency/CoroutineResumer.h"
#include "QuenmarCore/History/CaptureMode.h"

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <mutex>
#include <optional>

namespace quenmar {

// One captured buffer of one meeting source.
struct MeetingFrame
{
    AudioPacket input;
    AudioChannel channel = AudioChannel::microphone;
};

// The hand-over from the capture threads to a recording's one writer. Capture threads never wait
// and never touch files; past a bound the queue ends itself and the offer fails, while everything
// it accepted before still reaches the writer.
class MeetingWriteQueue
{
public:
    static constexpr qsizetype maximumItems = 512;
    static constexpr qint64 maximumBytes = 16777216;
    static constexpr double maximumSeconds = 6.0;

    MeetingWriteQueue() = default;
    MeetingWriteQueue(const MeetingWriteQueue &) = delete;
    MeetingWriteQueue &operator=(const MeetingWriteQueue &) = delete;

    // From any thread; throws NativeIssue when the frame cannot be taken. Ignored once ended.
    void offer(MeetingFrame frame);
    // The one consumer: the oldest frame, or none once the queue has ended and is drained.
    QCoro::Task<std::optional<MeetingFrame>> next();
    // Ends the queue; what is queued is still delivered.
    void finish();

    qsizetype count() const;

private:
    struct Entry
    {
        MeetingFrame frame;
        qint64 bytes;
        double seconds;
    };
    struct Waiter
    {
        std::optional<MeetingFrame> frame;
        CoroutineResumer resumer;
    };
    struct Pull;

    bool registerOrTake(Waiter &waiter);

    mutable std::mutex m_lock;
    std::deque<Entry> m_frames;
    qint64 m_bytes = 0;
    double m_duration = 0;
    bool m_ended = false;
    Waiter *m_waiting = nullptr;
};

} // namespace quenmar
