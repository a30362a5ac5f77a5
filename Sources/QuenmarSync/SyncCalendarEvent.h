#pragma once

#include "QuenmarCore/Meetings/MeetingCandidate.h"
#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/Support/JsonForward.h"

#include <QString>

#include <optional>

namespace quenmar {

// One event of the user's connected calendar, as the account service reads it.
struct SyncCalendarEvent
{
    static constexpr qsizetype maximumEvents = 250;

    QString id;    // the calendar provider's identifier
    QString title; // may be empty
    QString start; // a timestamp, or yyyy-MM-dd for an all-day event
    QString end;
    bool allDay = false;

    void validate() const;
    // An offer to record the event when it starts about now (two minutes before to five after,
    // and not yet over); its id is stable for one owner and one reading of the event.
    std::optional<MeetingCandidate> candidate(const QString &owner, Date at) const;

    void writeJson(Json::Writer &w) const;
    static SyncCalendarEvent readJson(const Json::Value &value);
    friend bool operator==(const SyncCalendarEvent &, const SyncCalendarEvent &) = default;
};

} // namespace quenmar
