/*
 * Turns saved transcripts into totals, a speaking rate and words per day for the last seven days.
 * The WorkspaceActivity constructor makes one pass over the history for the totals, then sorts the
 * counted dictations into calendar days. Word counts come from an ICU word iterator behind a cache
 * that the caller owns and passes in, so it can outlive a single computation. Day::week builds the
 * same kind of day list from ready-made insights instead, without counting words.
 */
#include "QuenmarNative/Workspace/WorkspaceActivity.h"

#include "QuenmarSync/SyncInsights.h"

#include <QDate>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

#include <unicode/brkiter.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/utext.h>

namespace quenmar {

namespace {

constexpr double millisecondsPerSecond = 1000;

// ICU's UDate is in milliseconds since the Unix epoch, while Date deals in seconds.
UDate icuDate(Date date)
{
    return date.unixSeconds() * millisecondsPerSecond;
}

Date fromICU(UDate date)
{
    return Date::fromUnixSeconds(date / millisecondsPerSecond);
}

// ICU answers an unrecognised zone name with its "unknown" zone rather than null, so both are
// tested before falling back to the default zone. The calendar adopts the zone released to it. The
// result is null when ICU cannot build the calendar, and callers have to check for that.
std::unique_ptr<icu::Calendar> gregorian(const QByteArray &zone)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.constData())));
    if (!tz || *tz == icu::TimeZone::getUnknown())
        tz.reset(icu::TimeZone::createDefault());
    auto calendar = std::make_unique<icu::GregorianCalendar>(tz.release(), icu::Locale::getRoot(), status);
    return U_SUCCESS(status) ? std::move(calendar) : nullptr;
}

// Lets week() test a name before gregorian() does, so that an unknown one is replaced by Qt's
// system zone and not by ICU's default.
bool knownZone(const QString &zone)
{
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString(
        reinterpret_cast<const UChar *>(zone.utf16()), int32_t(zone.size()))));
    return tz && *tz != icu::TimeZone::getUnknown();
}

// The start of the calendar day that holds `date`, moved by `days` whole days.
std::optional<UDate> dayStart(icu::Calendar &calendar, UDate date, int days)
{
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(date, status);
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    // Adding to the date field moves by calendar days, not by 24 hours, so the result is still the
    // start of a day when a clock change makes a day 23 or 25 hours long.
    if (days != 0)
        calendar.add(UCAL_DATE, days, status);
    const UDate start = calendar.getTime(status);
    return U_SUCCESS(status) ? std::optional(start) : std::nullopt;
}

} // namespace

// When ICU cannot supply the iterator, m_words stays null and count() returns 0 for each text.
WorkspaceWordCounts::WorkspaceWordCounts()
{
    UErrorCode status = U_ZERO_ERROR;
    m_words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        m_words.reset();
}

WorkspaceWordCounts::~WorkspaceWordCounts() = default;

// The id finds the entry, but the revision and the text must both match too. A changed record is
// counted again and replaces its old entry, so there is at most one entry per id.
qint64 WorkspaceWordCounts::count(const SavedTranscript &record)
{
    auto found = m_entries.find(record.id);
    if (found != m_entries.end() && found->revision == record.sourceRevision && found->text == record.text)
        return found->words;
    const qint64 words = count(record.text);
    m_entries.insert(record.id, {record.sourceRevision, record.text, words});
    return words;
}

qint64 WorkspaceWordCounts::count(const QString &text)
{
    if (!m_words || text.isEmpty())
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the string's own UTF-16 buffer without copying it, so `text` must stay
    // unchanged until the iterator has let go of it below.
    UText *utext = utext_openUChars(nullptr, reinterpret_cast<const UChar *>(text.utf16()), text.size(), &status);
    if (U_FAILURE(status))
        return 0;
    m_words->setText(utext, status);
    qint64 words = 0;
    if (U_SUCCESS(status)) {
        m_words->first();
        // Each boundary ends a segment, and the rule status describes that segment. "Hello, world"
        // gives four segments, "Hello", ",", " " and "world"; the comma and the space fall in the
        // "none" range, so the count is 2.
        while (m_words->next() != icu::BreakIterator::DONE) {
            const int32_t rule = m_words->getRuleStatus();
            if (rule < UBRK_WORD_NONE || rule >= UBRK_WORD_NONE_LIMIT)
                ++words;
        }
    }
    // The iterator must not keep the text it no longer owns.
    m_words->setText(icu::UnicodeString());
    utext_close(utext);
    return words;
}

// Uses a counter of its own for a single text, so nothing is cached between calls.
qint64 WorkspaceActivity::wordCount(const QString &text)
{
    WorkspaceWordCounts counts;
    return counts.count(text);
}

std::unique_ptr<icu::Calendar> WorkspaceActivity::deviceCalendar()
{
    return gregorian(QTimeZone::systemTimeZoneId());
}

WorkspaceActivity::WorkspaceActivity(const QList<SavedTranscript> &history, Date now, const icu::Calendar &calendar,
                                     WorkspaceWordCounts &counts)
{
    struct Counted
    {
        double createdAt;
        qint64 words;
    };
    QList<Counted> counted;
    qint64 timedWords = 0;
    for (const SavedTranscript &record : history) {
        // Imported records and records dated after now count nowhere; a record without a real
        // date cannot be placed either.
        if (record.imported || !(record.createdAt.secondsSinceReferenceDate <= now.secondsSinceReferenceDate))
            continue;
        // Meetings are counted before the text is looked at, so one with an empty transcript still
        // counts. Their words and duration enter no other figure.
        if (record.mode == CaptureMode::meeting) {
            ++meetings;
            continue;
        }
        if (record.text.trimmed().isEmpty())
            continue;
        const qint64 n = counts.count(record);
        ++dictations;
        words += n;
        counted.append({record.createdAt.secondsSinceReferenceDate, n});
        // A dictation with a missing, non-finite or overlong duration still adds to the dictations
        // and words, but stays out of the rate. Seconds and timed words grow together here so that
        // the rate divides matching sums.
        if (std::isfinite(record.duration) && record.duration > 0 && record.duration <= longestTimedDictation) {
            recordingSeconds += record.duration;
            timedWords += n;
        }
    }
    // Under one second in total the rate stays unset, which also rules out a division by zero. For
    // example, 30 words in 15 seconds give 30 * 60 / 15 = 120 words per minute.
    if (recordingSeconds >= 1.0)
        wordsPerMinute = std::llround(double(timedWords) * 60 / recordingSeconds);

    // dayStart() changes the calendar it is given, so it works on a clone of the caller's const
    // one.
    std::unique_ptr<icu::Calendar> cal(calendar.clone());
    // Runs from six days ago to today, oldest first. Each day reaches from its own start up to,
    // but not including, the start of the next, so a dictation at exactly midnight belongs to the
    // day that begins then. Days without dictations are kept with 0 words.
    for (int offset = -6; offset <= 0; ++offset) {
        const std::optional<UDate> start = dayStart(*cal, icuDate(now), offset);
        const std::optional<UDate> end = start ? dayStart(*cal, *start, 1) : std::nullopt;
        if (!start || !end)
            continue;
        const Date first = fromICU(*start), next = fromICU(*end);
        Day day{first, 0};
        for (const Counted &c : counted)
            if (first.secondsSinceReferenceDate <= c.createdAt && c.createdAt < next.secondsSinceReferenceDate)
                day.words += c.words;
        days.append(day);
    }
}

QList<WorkspaceActivity::Day> WorkspaceActivity::Day::week(const SyncInsights &insights)
{
    const QByteArray zone = knownZone(insights.timeZone) ? insights.timeZone.toUtf8() : QTimeZone::systemTimeZoneId();
    std::unique_ptr<icu::Calendar> calendar = gregorian(zone);
    QList<Day> week;
    if (!calendar)
        return week;
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    // With 30 days the loop covers indexes 23 to 29; with 5 the subtraction gives -2 and the start
    // is held at 0. Entries skipped below are not made up for by earlier ones, so the week can be
    // shorter than seven days.
    const qsizetype first = std::max<qsizetype>(0, insights.last30Days.size() - 7);
    for (qsizetype i = first; i < insights.last30Days.size(); ++i) {
        const SyncInsights::Day &entry = insights.last30Days[i];
        const QRegularExpressionMatch m = pattern.match(entry.date);
        if (!m.hasMatch())
            continue;
        // The pattern only checks digits. QDate turns away dates such as 2024-02-30, which a
        // lenient ICU calendar would roll over to 1 March.
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (!date.isValid())
            continue;
        UErrorCode status = U_ZERO_ERROR;
        // set() below leaves the milliseconds alone, so clearing first keeps the current time or
        // the previous entry from leaking into this day's start. ICU counts months from 0, hence
        // the month minus one.
        calendar->clear();
        calendar->set(date.year(), date.month() - 1, date.day(), 0, 0, 0);
        const UDate start = calendar->getTime(status);
        if (U_SUCCESS(status))
            week.append({fromICU(start), entry.dictatedWords});
    }
    return week;
}

} // namespace quenmar
