#pragma once

#include "QuenmarCore/Support/JsonForward.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace quenmar {

struct MeetingCountdown;

// The meeting meter of the account's usage document; every other key is ignored.
struct SyncMeetingAllowance
{
    struct Meter
    {
        qint64 used = 0;  // seconds of managed meeting time this period
        qint64 limit = 0; // seconds allowed
        QString resetsAt;
        std::optional<qint64> warnBelow;
        friend bool operator==(const Meter &, const Meter &) = default;
    };
    struct Meters
    {
        Meter meeting;
        friend bool operator==(const Meters &, const Meters &) = default;
    };

    std::optional<Meters> meters;

    // No countdown without meters, with negative use, no limit or an unreadable reset time.
    std::optional<MeetingCountdown> countdown(const QLocale &locale) const;
    // The countdown's line before any meeting time is spent.
    std::optional<QString> line(const QLocale &locale) const;

    static SyncMeetingAllowance readJson(const Json::Value &value);
    friend bool operator==(const SyncMeetingAllowance &, const SyncMeetingAllowance &) = default;
};

// Managed meeting time left, counted down while a meeting records.
struct MeetingCountdown
{
    enum class Notice { none, low, zero };
    struct Reading
    {
        QString line;
        Notice notice = Notice::none;
        friend bool operator==(const Reading &, const Reading &) = default;
    };

    static constexpr qint64 defaultWarnBelow = 600;

    qint64 left = 0; // may be negative: more used than allowed
    qint64 warnBelow = defaultWarnBelow;
    QString resets;  // the reset day in the user's words

    // The line after `active` seconds of this meeting; NaN or negative reads as 0.
    Reading reading(double active) const;
    friend bool operator==(const MeetingCountdown &, const MeetingCountdown &) = default;
};

// Seconds of meeting time while not paused, from the times the caller advances it to.
class MeetingActiveClock
{
public:
    double active() const { return m_active; }
    // Counts the time since the previous advance unless the meeting was paused then; a clock
    // that goes backwards adds nothing.
    void advance(double now, bool paused);
    friend bool operator==(const MeetingActiveClock &, const MeetingActiveClock &) = default;

private:
    double m_active = 0;
    std::optional<double> m_last;
    bool m_paused = false;
};

} // namespace quenmar
