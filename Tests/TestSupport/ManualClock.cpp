/*
 * Keeps sleeping coroutines in a list sorted by deadline and wakes them when the test moves time.
 * sleep() registers a pointer to a wait in its own coroutine frame and suspends; advance() takes
 * due entries off before waking them. A guard in the frame removes a cancelled one.
 */
#include <TestSupport/ManualClock.h>

#include <QuenmarCore/Concurrency/CancellableWait.h>
#include <QuenmarCore/Support/Errors.h>

#include <algorithm>

namespace quenmar {

ManualClock::ManualClock(Instant start)
    : m_now(start)
{}

ManualClock::~ManualClock()
{
    // A sleep still waiting here can never end: the test let its task outlive the clock. A stopped
    // one only has not resumed yet.
    Q_ASSERT_X(std::all_of(m_sleepers->cbegin(), m_sleepers->cend(),
                           [](const Sleeper &sleeper) { return sleeper.stop.stop_requested(); }),
               "ManualClock", "every sleep on the clock ends before the clock goes away");
}

QCoro::Task<> ManualClock::sleep(Duration duration, std::stop_token stop) const
{
    // Checked before the duration, so a stopped sleep throws even when its duration is zero.
    if (stop.stop_requested())
        throw CancellationError();
    if (duration <= Duration::zero())
        co_return;
    CancellableWait wait(stop);
    const Sleeper sleeper{m_now + duration, &wait, stop};
    const std::shared_ptr<QList<Sleeper>> sleepers = m_sleepers;
    // Inserts behind equal deadlines: a new 10 among 5, 10 and 12 goes just before 12.
    const auto later = std::upper_bound(sleepers->begin(), sleepers->end(), sleeper.deadline,
                                        [](Instant deadline, const Sleeper &other) { return deadline < other.deadline; });
    sleepers->insert(later, sleeper);
    // A cancelled sleep leaves the list when it resumes; a woken one has left it already.
    struct Unregister
    {
        // Declared after the wait and so destroyed before it, which removes the entry before its
        // pointer dangles.
        std::shared_ptr<QList<Sleeper>> sleepers;
        CancellableWait *wait;
        ~Unregister()
        {
            sleepers->removeIf([this](const Sleeper &s) { return s.wait == wait; });
        }
    } unregister{sleepers, &wait};
    co_await wait;
}

void ManualClock::advance(Duration duration)
{
    Q_ASSERT_X(duration >= Duration::zero(), "ManualClock::advance", "time only moves forward");
    m_now = m_now + duration;
    const auto firstLater = std::find_if(m_sleepers->cbegin(), m_sleepers->cend(),
                                         [this](const Sleeper &sleeper) { return sleeper.deadline > m_now; });
    // Copied and erased before the first wake, so waking cannot disturb the iteration. From time
    // 10, advance(5) takes deadlines 12 and 15 but leaves 16.
    const QList<Sleeper> due(m_sleepers->cbegin(), firstLater);
    m_sleepers->erase(m_sleepers->cbegin(), firstLater);
    for (const Sleeper &sleeper : due)
        sleeper.wait->wake();
}

QList<Clock::Instant> ManualClock::pendingDeadlines() const
{
    QList<Instant> deadlines;
    for (const Sleeper &sleeper : *m_sleepers) {
        if (!sleeper.stop.stop_requested())
            deadlines.append(sleeper.deadline);
    }
    return deadlines;
}

} // namespace quenmar
