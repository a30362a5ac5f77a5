#pragma once

#include "QuenmarCore/Concurrency/Clock.h"

#include <mutex>

#include <time.h>

namespace quenmar {

// The processor time one thread has spent on a piece of work, readable from any thread while the
// work runs and after: how a wait tells work going slowly on a busy computer, which still gets
// some processor time, from work that has stopped.
class WorkProgress
{
public:
    // Held on the working thread for the length of the work.
    class Working
    {
    public:
        explicit Working(WorkProgress &progress);
        ~Working();
        Working(const Working &) = delete;
        Working &operator=(const Working &) = delete;

    private:
        WorkProgress &m_progress;
    };

    // The processor time the work has used so far: none before it began, its whole time once it
    // has ended.
    Clock::Duration used() const;

private:
    // The thread's clock is read only while the thread is known to be in the work.
    Clock::Duration readLocked() const;

    mutable std::mutex m_lock;
    clockid_t m_clock{};
    bool m_running = false;
    mutable Clock::Duration m_used{};
};

} // namespace quenmar
