#pragma once

#include <QDateTime>

#include <cmath>

namespace quenmar {

// A point in time as the store file keeps it: seconds since 2001-01-01 00:00:00 UTC. Kept as a
// double so that a stored value round-trips exactly and a non-finite one can be detected.
struct Date
{
    double secondsSinceReferenceDate = 0;

    static constexpr qint64 referenceDateUnixSeconds = 978307200;

    static Date fromDateTime(const QDateTime &dateTime);
    static Date fromUnixSeconds(double seconds) { return {seconds - double(referenceDateUnixSeconds)}; }
    static Date now();

    QDateTime toDateTime() const;
    double unixSeconds() const { return secondsSinceReferenceDate + double(referenceDateUnixSeconds); }
    bool isFinite() const { return std::isfinite(secondsSinceReferenceDate); }

    Date addingSeconds(double seconds) const { return {secondsSinceReferenceDate + seconds}; }

    friend bool operator==(const Date &, const Date &) = default;
    friend auto operator<=>(const Date &, const Date &) = default;
};

} // namespace quenmar
