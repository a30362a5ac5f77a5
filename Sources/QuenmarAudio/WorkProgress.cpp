/*
 * Lets any thread read the processor time of a working thread, through that thread's CPU clock
 * while the work runs and from the last stored reading afterwards.
 */
#include "QuenmarAudio/WorkProgress.h"

#include <pthread.h>

namespace quenmar {

WorkProgress::Working::Working(WorkProgress &progress)
    : m_progress(progress)
{
    std::lock_guard lock(progress.m_lock);
    progress.m_running = pthread_getcpuclockid(pthread_self(), &progress.m_clock) == 0;
}

WorkProgress::Working::~Working()
{
    std::lock_guard lock(m_progress.m_lock);
    // The final reading must come before m_running is cleared, since readLocked then stops
    // consulting the clock.
    m_progress.readLocked();
    m_progress.m_running = false;
}

Clock::Duration WorkProgress::used() const
{
    std::lock_guard lock(m_lock);
    return readLocked();
}

Clock::Duration WorkProgress::readLocked() const
{
    timespec now{};
    if (m_running && clock_gettime(m_clock, &now) == 0)
        m_used = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    return m_used;
}

} // namespace quenmar
