#pragma once

#include "QuenmarCore/Support/Date.h"

#include <QList>
#include <QString>

#include <optional>

namespace quenmar {

// What one process is doing with audio, as the desktop layer reads it.
struct MeetingAudioActivity
{
    QString bundleID;
    bool input = false;
    bool output = false;

    friend bool operator==(const MeetingAudioActivity &, const MeetingAudioActivity &) = default;
};

// A call that could be recorded: a call application using audio both ways, or a calendar event.
struct MeetingCandidate
{
    QString id; // the call application's identifier, or the caller's identifier of an event
    QString appName;
    std::optional<Date> scheduledStart; // only for calendar events

    // One candidate per known call application that has input and output running in its own
    // process or its helpers, in the order of the application table.
    static QList<MeetingCandidate> from(const QList<MeetingAudioActivity> &activities);

    friend bool operator==(const MeetingCandidate &, const MeetingCandidate &) = default;
};

} // namespace quenmar
