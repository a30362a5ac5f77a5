#pragma once

#include "QuenmarCore/Meetings/MeetingCandidate.h"

#include <QList>
#include <QSet>
#include <QString>

namespace quenmar {

// Notices, while a detected call is recorded, that its applications have been silent long
// enough to say the call has ended. Times are seconds on the caller's monotonic clock.
class CallEndTracker
{
public:
    static constexpr double absence = 20;

    // Tracks the audio calls among the candidates; calendar events never end a recording.
    void begin(const QList<MeetingCandidate> &candidates, double now);
    // True exactly once per tracking, when none of the tracked calls has been seen for `absence`.
    bool observe(const QList<MeetingCandidate> &candidates, double now);
    void reset();

    bool isTracking() const { return !m_tracked.isEmpty(); }

private:
    QSet<QString> m_tracked;
    double m_lastSeen = 0;
    bool m_prompted = false;
};

} // namespace quenmar
