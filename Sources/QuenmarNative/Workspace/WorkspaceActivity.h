#pragma once

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Support/Date.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <memory>
#include <optional>

#include <unicode/brkiter.h>
#include <unicode/calendar.h>

namespace quenmar {

struct SyncInsights;

// Words of each record, counted once per record and kept while its id, revision and text stay the
// same, so that a redraw of the Analytics page does not word-break the history again.
class WorkspaceWordCounts
{
public:
    WorkspaceWordCounts();
    ~WorkspaceWordCounts();
    qint64 count(const SavedTranscript &record);
    // The words of a text: one per word boundary the root locale's word rules give a status other
    // than "none" to; white space and punctuation are not words.
    qint64 count(const QString &text);

private:
    struct Entry
    {
        qint64 revision = 0;
        QString text;
        qint64 words = 0;
    };
    QHash<QUuid, Entry> m_entries;
    std::unique_ptr<icu::BreakIterator> m_words;
};

// The activity figures of the history kept on this computer, for the Analytics page and the share
// card when no account insights are available.
struct WorkspaceActivity
{
    struct Day
    {
        Date date; // the start of the day in the calendar used
        qint64 words = 0;

        // The last seven of the insights' days, oldest first, read in the insights' time zone.
        static QList<Day> week(const SyncInsights &insights);
        friend bool operator==(const Day &a, const Day &b)
        {
            return a.date.secondsSinceReferenceDate == b.date.secondsSinceReferenceDate && a.words == b.words;
        }
    };

    qint64 dictations = 0;
    qint64 words = 0;
    double recordingSeconds = 0;
    std::optional<qint64> wordsPerMinute;
    qint64 meetings = 0;
    QList<Day> days;

    static constexpr double longestTimedDictation = 14400; // four hours

    // `calendar` carries the time zone of the days; `counts` keeps word counts between calls.
    WorkspaceActivity(const QList<SavedTranscript> &history, Date now, const icu::Calendar &calendar,
                      WorkspaceWordCounts &counts);
    static qint64 wordCount(const QString &text);
    // A Gregorian calendar in the device's zone (`QTimeZone::systemTimeZoneId()`).
    static std::unique_ptr<icu::Calendar> deviceCalendar();
};

} // namespace quenmar
