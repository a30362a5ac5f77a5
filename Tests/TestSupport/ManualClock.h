#pragma once

#include <QuenmarCore/Concurrency/Clock.h>

#include <QList>

#include <memory>
#include <stop_token>

namespace quenmar {

class CancellableWait;

// A clock for tests: its time moves only when the test advances it, and a sleep on it ends once
// the clock has been advanced to or past the sleep's deadline. Use it on one thread.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(Instant start = {});
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;
    ~ManualClock() override;

    Instant now() const override { return m_now; }
    QCoro::Task<> sleep(Duration duration, std::stop_token stop) const override;

    // Moves time forward and wakes the sleeps that are due, earliest deadline first. They resume
    // from the event loop, as on the real clock.
    void advance(Duration duration);

    // The deadlines of the sleeps neither woken by advance() nor stopped, earliest first.
    QList<Instant> pendingDeadlines() const;

private:
    struct Sleeper
    {
        Instant deadline;
        CancellableWait *wait = nullptr;
        std::stop_token stop;
    };

    Instant m_now;
    // Kept in deadline order; sleeps with the same deadline in the order they began. Shared with
    // the sleeps: a stopped sleep leaves the list only when it resumes from the event loop, which
    // may be after the clock itself is gone.
    std::shared_ptr<QList<Sleeper>> m_sleepers = std::make_shared<QList<Sleeper>>();
};

} // namespace quenmar
