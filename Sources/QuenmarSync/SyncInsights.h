#pragma once

#include "QuenmarCore/Support/JsonForward.h"

#include <QList>
#include <QString>

namespace quenmar {

// Account-wide usage figures the service computes for one time zone, with the last 30 days
// oldest first. Counts decode as whole 64-bit numbers so that the range check gives its own
// sentence.
struct SyncInsights
{
    struct Totals
    {
        qint64 dictations = 0;
        qint64 dictatedWords = 0;
        qint64 meetings = 0;
        qint64 meetingSeconds = 0;
        friend bool operator==(const Totals &, const Totals &) = default;
    };
    struct Cloud
    {
        qint64 sessions = 0;
        qint64 audioSeconds = 0;
        friend bool operator==(const Cloud &, const Cloud &) = default;
    };
    struct Storage
    {
        qint64 noteCount = 0;
        qint64 storedBytes = 0;
        qint64 noteLimit = 0;
        qint64 byteLimit = 0;
        friend bool operator==(const Storage &, const Storage &) = default;
    };
    struct Day
    {
        QString date; // yyyy-MM-dd
        qint64 dictations = 0;
        qint64 dictatedWords = 0;
        qint64 meetings = 0;
        qint64 recordedSeconds = 0;
        friend bool operator==(const Day &, const Day &) = default;
    };

    static constexpr qsizetype days = 30;

    QString timeZone;
    QString generatedAt;
    Totals totals;
    Cloud cloudRecognition;
    QList<Day> last30Days;
    Storage storage;

    // The window, the timestamp, the days ending on the local day of `generatedAt`, the counts.
    void validate(const QString &requestedTimeZone) const;

    // A time-zone identifier of at most 64 bytes that the time-zone data knows.
    static bool knownTimeZone(const QString &identifier);

    void writeJson(Json::Writer &w) const;
    static SyncInsights readJson(const Json::Value &value);
    friend bool operator==(const SyncInsights &, const SyncInsights &) = default;
};

} // namespace quenmar
