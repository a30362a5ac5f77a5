#pragma once

#include "QuenmarAudio/AudioPacket.h"

#include "QuenmarCore/Concurrency/CoroutineResumer.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoroTask>

#include <cmath>
#include <coroutine>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>

namespace quenmar {

class AudioQueueError : public Error
{
public:
    enum class Kind { closed, overflow, invalidDuration, multipleConsumers };

    explicit AudioQueueError(Kind kind)
        : m_kind(kind)
    {}

    Kind kind() const { return m_kind; }
    QString localizedDescription() const override;

private:
    Kind m_kind;
};

// The bounded hand-over between audio producers on any thread (real-time callbacks included) and
// one consumer coroutine. It never drops audio silently: past a bound the whole queue fails, so
// that a recording stops instead of losing words. Producers never wait for the consumer; the lock
// is held only for a few assignments and the consumer is always resumed after it is released.
template<class Element>
class AudioQueue
{
public:
    AudioQueue(double maximumDuration, qsizetype maximumItems)
        : m_maximumDuration(maximumDuration)
        , m_maximumItems(maximumItems)
    {
        // The bounds are the creator's constants; no user input reaches them.
        if (!std::isfinite(maximumDuration) || maximumDuration <= 0 || maximumItems <= 0)
            std::abort();
    }
    AudioQueue(const AudioQueue &) = delete;
    AudioQueue &operator=(const AudioQueue &) = delete;

    // `duration` is the element's length in seconds.
    void offer(Element element, double duration)
    {
        using enum AudioQueueError::Kind;
        if (!std::isfinite(duration) || duration <= 0)
            throw AudioQueueError(invalidDuration);
        Waiter *taken = nullptr;
        std::exception_ptr failure;
        enum { accepted, refused, overflowed } outcome;
        {
            std::lock_guard lock(m_lock);
            if (m_closed) {
                outcome = refused;
            } else if (duration <= m_maximumDuration && m_duration + duration <= m_maximumDuration
                       && qsizetype(m_items.size()) < m_maximumItems) {
                outcome = accepted;
                taken = std::exchange(m_waiting, nullptr);
                if (!taken) {
                    m_items.push_back({std::move(element), duration});
                    m_duration += duration;
                }
            } else {
                outcome = overflowed;
                m_closed = true;
                failure = m_failure = std::make_exception_ptr(AudioQueueError(overflow));
                m_items.clear();
                m_duration = 0;
                taken = std::exchange(m_waiting, nullptr);
            }
        }
        switch (outcome) {
        case accepted:
            if (taken)
                taken->settle(std::move(element));
            return;
        case overflowed:
            if (taken)
                taken->settle(failure);
            throw AudioQueueError(overflow);
        case refused:
            throw AudioQueueError(closed);
        }
    }

    // The consumer's pull: the oldest element, or none once the queue is finished and drained.
    // Suspends while the queue is empty and open; throws the failure of a failed queue. A stop
    // requested during the call fails the queue with CancellationError.
    QCoro::Task<std::optional<Element>> next(std::stop_token stop)
    {
        Waiter waiter;
        std::stop_callback onStop(stop, [this] { fail(std::make_exception_ptr(CancellationError())); });
        co_await Pull{this, &waiter};
        if (waiter.error)
            std::rethrow_exception(waiter.error);
        co_return std::move(waiter.value);
    }

    // End of input: what is queued is still delivered, then next() returns none.
    void finish()
    {
        Waiter *taken = nullptr;
        {
            std::lock_guard lock(m_lock);
            m_closed = true;
            if (m_items.empty())
                taken = std::exchange(m_waiting, nullptr);
        }
        if (taken)
            taken->settle(std::nullopt);
    }

    // Ends the stream with `error`; what is queued is discarded.
    void fail(std::exception_ptr error)
    {
        Waiter *taken = nullptr;
        {
            std::lock_guard lock(m_lock);
            m_closed = true;
            m_failure = error;
            m_items.clear();
            m_duration = 0;
            taken = std::exchange(m_waiting, nullptr);
        }
        if (taken)
            taken->settle(error);
    }

    template<class E>
    void fail(const E &error)
    {
        fail(std::make_exception_ptr(error));
    }

    // For tests and diagnostics.
    double queuedDuration() const
    {
        std::lock_guard lock(m_lock);
        return m_duration;
    }
    qsizetype queuedCount() const
    {
        std::lock_guard lock(m_lock);
        return qsizetype(m_items.size());
    }

private:
    struct Item
    {
        Element element;
        double duration;
    };

    // The one suspended consumer: settled once, by whoever took it out of m_waiting under the
    // lock, and resumed on the consumer's own thread from its event loop.
    struct Waiter
    {
        std::optional<Element> value;
        std::exception_ptr error;
        CoroutineResumer resumer;

        void settle(std::optional<Element> element)
        {
            value = std::move(element);
            resumer.post();
        }
        void settle(std::exception_ptr failure)
        {
            error = std::move(failure);
            resumer.post();
        }
    };

    struct Pull
    {
        AudioQueue *queue;
        Waiter *waiter;

        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> consumer)
        {
            waiter->resumer.prepare(consumer);
            return queue->registerOrTake(*waiter);
        }
        void await_resume() const noexcept {}
    };

    // Decides a pull under the lock: fills `waiter` and returns false when it can be answered now,
    // or keeps it as the waiting consumer and returns true.
    bool registerOrTake(Waiter &waiter)
    {
        std::lock_guard lock(m_lock);
        if (m_failure) {
            waiter.error = m_failure;
            return false;
        }
        if (!m_items.empty()) {
            Item item = std::move(m_items.front());
            m_items.pop_front();
            m_duration = std::max(0.0, m_duration - item.duration);
            waiter.value = std::move(item.element);
            return false;
        }
        if (m_closed)
            return false; // finished and drained: end of stream
        if (m_waiting) {
            waiter.error = std::make_exception_ptr(AudioQueueError(AudioQueueError::Kind::multipleConsumers));
            return false;
        }
        m_waiting = &waiter;
        return true;
    }

    const double m_maximumDuration;
    const qsizetype m_maximumItems;

    mutable std::mutex m_lock;
    std::deque<Item> m_items;
    double m_duration = 0;
    bool m_closed = false;
    std::exception_ptr m_failure;
    Waiter *m_waiting = nullptr;
};

using AudioPacketQueue = AudioQueue<AudioPacket>;

} // namespace quenmar
