/*
 * Remembers the ids of unscheduled candidates at begin, then measures how long observe has seen
 * none of them.
 */
#include "QuenmarCore/Meetings/CallEndTracker.h"

#include <algorithm>

namespace quenmar {

void CallEndTracker::begin(const QList<MeetingCandidate> &candidates, double now)
{
    m_tracked.clear();
    for (const MeetingCandidate &candidate : candidates) {
        if (!candidate.scheduledStart)
            m_tracked.insert(candidate.id);
    }
    m_lastSeen = now;
    m_prompted = false;
}

bool CallEndTracker::observe(const QList<MeetingCandidate> &candidates, double now)
{
    if (m_tracked.isEmpty() || m_prompted)
        return false;
    // One tracked call still present is enough to restart the wait: last seen at 100, the prompt
    // comes with the first observation from 120 on.
    if (std::any_of(candidates.cbegin(), candidates.cend(), [&](const MeetingCandidate &c) { return m_tracked.contains(c.id); })) {
        m_lastSeen = now;
        return false;
    }
    if (now - m_lastSeen >= absence) {
        m_prompted = true;
        return true;
    }
    return false;
}

void CallEndTracker::reset()
{
    m_tracked.clear();
    m_prompted = false;
}

} // namespace quenmar
