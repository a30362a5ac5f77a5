/*
 * Passes captured frames from any thread to one consuming coroutine under a single mutex. A frame
 * goes straight to the consumer if it is parked, otherwise into the deque, with running totals of
 * bytes and seconds. The consumer is resumed only after the lock is released, so it can come back
 * for the next frame without meeting a held lock. Breaking a bound ends the queue for good, yet
 * frames already held still come out.
 */
#include "QuenmarAudio/Recording/MeetingWriteQueue.h"

#include "QuenmarCore/Support/Errors.h"

#include <cmath>
#include <utility>

namespace quenmar {

using namespace Qt::StringLiterals;

struct MeetingWriteQueue::Pull
{
    MeetingWriteQueue *queue;
    Waiter *waiter;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> consumer)
    {
        // Prepared before the waiter is registered, since a producer may post to it the moment the
        // lock is released. Returning false carries on without suspending.
        waiter->resumer.prepare(consumer);
        return queue->registerOrTake(*waiter);
    }
    void await_resume() const noexcept {}
};

void MeetingWriteQueue::offer(MeetingFrame frame)
{
    // Measured before the lock, so the critical section stays a few comparisons.
    qint64 bytes = 0;
    // A frame without a buffer keeps both values at zero, fails the test below and ends the queue,
    // just as one that is too large does.
    double seconds = 0;
    if (const PcmBuffer *buffer = frame.input.buffer.get()) {
        for (const PcmBuffer::Plane &plane : buffer->planes)
            bytes += plane.bytes.size();
        seconds = double(buffer->frameLength) / buffer->format.sampleRate;
    }
    Waiter *taken = nullptr;
    bool refused = false;
    {
        std::lock_guard lock(m_lock);
        if (m_ended)
            return;
        // The totals cover only frames still waiting: with 5.5 seconds queued, another 0.6 would
        // pass 6.0 and is refused.
        const bool acceptable = std::isfinite(seconds) && seconds > 0 && seconds <= 1.0 && bytes >= 1 && bytes <= maximumBytes
                                && qsizetype(m_frames.size()) <= maximumItems - 1 && m_bytes + bytes <= maximumBytes
                                && m_duration + seconds <= maximumSeconds;
        if (acceptable) {
            // A consumer parks only when the deque is empty, so handing it the frame directly
            // cannot overtake an older one.
            taken = std::exchange(m_waiting, nullptr);
            if (taken) {
                taken->frame = std::move(frame);
            } else {
                m_frames.push_back({std::move(frame), bytes, seconds});
                m_bytes += bytes;
                m_duration += seconds;
            }
        } else {
            m_ended = true;
            refused = true;
            // Wakes a parked consumer with no frame, which it sees as the end of the queue.
            taken = std::exchange(m_waiting, nullptr);
        }
    }
    if (taken)
        taken->resumer.post();
    if (refused)
        throw NativeIssue(u"Meeting audio could not be saved fast enough. Recording stopped; accepted audio is being retained."_s);
}

bool MeetingWriteQueue::registerOrTake(Waiter &waiter)
{
    std::lock_guard lock(m_lock);
    if (!m_frames.empty()) {
        Entry entry = std::move(m_frames.front());
        m_frames.pop_front();
        m_bytes -= entry.bytes;
        // Repeated adding and subtracting of doubles can leave a tiny negative rest, which the
        // floor of zero removes.
        m_duration = std::max(0.0, m_duration - entry.seconds);
        waiter.frame = std::move(entry.frame);
        return false;
    }
    if (m_ended)
        return false;
    m_waiting = &waiter; // one consumer at a time
    return true;
}

QCoro::Task<std::optional<MeetingFrame>> MeetingWriteQueue::next()
{
    Waiter waiter;
    co_await Pull{this, &waiter};
    co_return std::move(waiter.frame);
}

void MeetingWriteQueue::finish()
{
    Waiter *taken = nullptr;
    {
        std::lock_guard lock(m_lock);
        m_ended = true;
        if (m_frames.empty())
            taken = std::exchange(m_waiting, nullptr);
    }
    if (taken)
        taken->resumer.post();
}

qsizetype MeetingWriteQueue::count() const
{
    std::lock_guard lock(m_lock);
    return qsizetype(m_frames.size());
}

} // namespace quenmar
