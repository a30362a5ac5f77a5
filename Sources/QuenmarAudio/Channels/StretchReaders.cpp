/*
 * Reads stretches of speech on reader threads and publishes their words in the order the stretches
 * were added, whichever reading ends first. add() numbers and queues a stretch, run() reads it
 * with the lock released, and publishReady() passes on the finished numbers that follow without a
 * gap. Both callbacks run with m_lock held. The first failed reading is kept for finish() to
 * rethrow.
 */
#include "QuenmarAudio/Channels/StretchReaders.h"

#include <algorithm>
#include <utility>

namespace quenmar {

// Half the cores, kept between 1 and 2: 1 core gives 1 reader, 16 give 2.
int StretchReaders::readersFor(int cores)
{
    return std::clamp(cores / 2, 1, 2);
}

StretchReaders::StretchReaders(Reading first, MakeReading more, int readers, Publish publish,
                               std::function<void(qint64)> settled, const std::atomic<bool> &stopped)
    : m_publish(std::move(publish))
    , m_settled(std::move(settled))
    , m_stopped(stopped)
    , m_readers(std::max(1, readers))
    , m_more(std::move(more))
{
    m_threads.emplace_back([this, reading = std::move(first)]() mutable { run(std::move(reading)); });
}

StretchReaders::~StretchReaders()
{
    {
        std::lock_guard lock(m_lock);
        m_finished = true;
    }
    // Without a stop or failure, the readers still work through the waiting stretches before the
    // joins return.
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void StretchReaders::add(Stretch stretch)
{
    std::unique_lock lock(m_lock);
    // Each reader has one stretch waiting at most: the finder stays a little ahead, no more.
    m_room.wait(lock, [this] { return m_stopped || m_failure || qint64(m_waiting.size()) < m_readers; });
    if (m_stopped || m_failure)
        return;
    m_unpublished.push_back(stretch.from);
    m_waiting.emplace_back(m_handedOut++, std::move(stretch));
    // Another reader only once a stretch waits with every reader busy: a short track never
    // makes one.
    if (qint64(m_waiting.size()) > qint64(m_threads.size()) - m_busy && qint64(m_threads.size()) < m_readers && m_more)
        m_threads.emplace_back([this] {
            // Made on the new thread, outside the lock; if it is empty the thread ends but still
            // counts in m_threads, so it is not replaced.
            Reading reading = m_more();
            if (reading)
                run(std::move(reading));
        });
    m_wake.notify_one();
}

void StretchReaders::settle(qint64 samples)
{
    std::lock_guard lock(m_lock);
    m_decided = std::max(m_decided, samples);
    reportSettled();
}

void StretchReaders::finish()
{
    std::unique_lock lock(m_lock);
    m_finished = true;
    m_wake.notify_all();
    m_room.wait(lock, [this] {
        return m_busy == 0 && (m_stopped || m_failure || m_published == m_handedOut);
    });
    if (m_failure)
        std::rethrow_exception(m_failure);
}

void StretchReaders::run(Reading reading)
{
    std::unique_lock lock(m_lock);
    while (true) {
        m_wake.wait(lock, [this] { return m_finished || m_stopped || !m_waiting.empty(); });
        if (m_stopped || m_failure) {
            m_waiting.clear();
            m_room.notify_all();
            return;
        }
        if (m_waiting.empty())
            return; // finished
        auto [number, stretch] = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_room.notify_all();
        // Raised before the lock is released, so that even after a stop or failure finish() waits
        // for this reading to end.
        ++m_busy;
        lock.unlock();
        std::optional<SpeechTranscript> words;
        std::exception_ptr failure;
        try {
            words = reading(stretch);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        --m_busy;
        if (failure && !m_failure)
            m_failure = failure;
        // Filed even when the reading failed or gave nothing: a missing number would hold back
        // every later one.
        m_read.emplace(number, std::move(words));
        publishReady();
        m_room.notify_all();
    }
}

void StretchReaders::publishReady()
{
    // If stretch 1 is read before stretch 0, it waits in m_read until 0 arrives, then both go out
    // in turn.
    for (auto next = m_read.find(m_published); next != m_read.end(); next = m_read.find(m_published)) {
        if (next->second && !m_stopped && !m_failure)
            m_publish(std::move(*next->second));
        m_read.erase(next);
        m_unpublished.pop_front();
        ++m_published;
        reportSettled();
    }
}

void StretchReaders::reportSettled()
{
    // With 480000 samples decided and a stretch from 160000 still unpublished, this gives 160000;
    // the front is the earliest only if stretches are added in track order.
    const qint64 settled = m_unpublished.empty() ? m_decided : std::min(m_decided, m_unpublished.front());
    if (settled <= m_lastSettled)
        return;
    m_lastSettled = settled;
    m_settled(settled);
}

} // namespace quenmar
