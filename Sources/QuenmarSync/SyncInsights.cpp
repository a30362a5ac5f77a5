/*
 * Reads, writes and checks the account's activity summary: totals, cloud recognition, a run of
 * daily rows and storage. Reading settles only structure and number types, so a summary fresh from
 * readJson still has to go through validate with the time zone that was asked for. validate works
 * out which calendar day generatedAt falls on in that zone, then rebuilds the expected dates
 * backwards from it and compares them with the rows. Errors while reading are decoding errors that
 * carry a path, while validate throws sentences meant for the user.
 */
#include "QuenmarSync/SyncInsights.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncNumbers.h"
#include "QuenmarSync/SyncValidation.h"

#include <unicode/ucal.h>
#include <unicode/udat.h>

#include <cmath>
#include <memory>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// Views the string's own UTF-16 storage without copying, so the pointer is good only while `text`
// lives unchanged.
const UChar *units(const QString &text)
{
    return reinterpret_cast<const UChar *>(text.utf16());
}

// These deleters let unique_ptr close the ICU handles on every way out, including the exceptions
// thrown by refuse.
struct CalendarClose
{
    void operator()(UCalendar *calendar) const { ucal_close(calendar); }
};
struct FormatClose
{
    void operator()(UDateFormat *format) const { udat_close(format); }
};

[[noreturn]] void refuse(const char16_t *sentence)
{
    throw NativeIssue(QString::fromUtf16(sentence));
}

// Midnight UTC of the Gregorian day that `millis` falls on in `zone`.
std::optional<UDate> anchorDay(const QString &zone, UDate millis)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCalendar, CalendarClose> local(
        ucal_open(units(zone), int32_t(zone.size()), "en_US_POSIX", UCAL_GREGORIAN, &status));
    if (U_FAILURE(status))
        return std::nullopt;
    // ICU calls do nothing when `status` already holds a failure, so this run of calls needs just
    // one test, after the second calendar is opened.
    ucal_setMillis(local.get(), millis, &status);
    // The era is carried over because ICU counts years within an era; the year number alone would
    // not fix the date.
    const int32_t era = ucal_get(local.get(), UCAL_ERA, &status);
    const int32_t year = ucal_get(local.get(), UCAL_YEAR, &status);
    // ICU months start at 0. The value goes back into ICU as it is, so no adjustment is needed.
    const int32_t month = ucal_get(local.get(), UCAL_MONTH, &status);
    const int32_t day = ucal_get(local.get(), UCAL_DATE, &status);
    std::unique_ptr<UCalendar, CalendarClose> utc(ucal_open(u"UTC", 3, "en_US_POSIX", UCAL_GREGORIAN, &status));
    if (U_FAILURE(status))
        return std::nullopt;
    // With leniency off, fields that do not form a real date cause a failure instead of rolling
    // over into another day.
    ucal_setAttribute(utc.get(), UCAL_LENIENT, 0);
    // A new calendar holds the current time, and ucal_setDateTime leaves the milliseconds alone.
    // Without this the anchor would miss midnight by a varying fraction of a second. It must come
    // before the era is set, or it would erase it.
    ucal_clear(utc.get());
    ucal_set(utc.get(), UCAL_ERA, era);
    // An example: 02:00 UTC on 1 March 2024 is 21:00 on 29 February in New York, so the anchor
    // becomes midnight UTC of 29 February.
    ucal_setDateTime(utc.get(), year, month, day, 0, 0, 0, &status);
    const UDate anchor = ucal_getMillis(utc.get(), &status);
    if (U_FAILURE(status) || !std::isfinite(anchor))
        return std::nullopt;
    return anchor;
}

// Only an absent key is reported as missing here; a null that is present goes on to wholeNumber
// like any other value.
qint64 countAt(const Json::ObjectReader &, const Json::Value &object, QLatin1StringView key)
{
    const std::optional<Json::Value> member = object.member(key);
    if (!member)
        throw DecodingError(DecodingError::Kind::keyNotFound, QString(key));
    try {
        return SyncNumbers::wholeNumber(*member);
    } catch (const DecodingError &error) {
        throw error.nested(QString(key));
    }
}

// Runs `read` on a required member and adds the key to a decoding error on its way out. The path
// grows level by level: a bad "meetings" in the third row gains "meetings", then "[2]", then
// "last30Days".
template<typename F>
auto nestedAt(const Json::Value &object, QLatin1StringView key, F read)
{
    const std::optional<Json::Value> member = object.member(key);
    if (!member)
        throw DecodingError(DecodingError::Kind::keyNotFound, QString(key));
    try {
        return read(*member);
    } catch (const DecodingError &error) {
        throw error.nested(QString(key));
    }
}

} // namespace

bool SyncInsights::knownTimeZone(const QString &identifier)
{
    if (identifier.isEmpty() || Text::utf8Length(identifier) > 64)
        return false;
    UChar canonical[128];
    UBool system = false;
    UErrorCode status = U_ZERO_ERROR;
    ucal_getCanonicalTimeZoneID(units(identifier), int32_t(identifier.size()), canonical, 128, &system, &status);
    // Only the flag matters; the canonical name is written because the call needs a buffer for it.
    // ICU also accepts custom offsets such as "GMT+05:00", but does not flag them as system zones,
    // so they are refused.
    return U_SUCCESS(status) && system;
}

SyncInsights SyncInsights::readJson(const Json::Value &value)
{
    const Json::ObjectReader reader(value);
    SyncInsights insights;
    insights.timeZone = reader.required<QString>("timeZone"_L1);
    insights.generatedAt = reader.required<QString>("generatedAt"_L1);
    insights.totals = nestedAt(value, "totals"_L1, [](const Json::Value &v) {
        const Json::ObjectReader r(v);
        // The counts are matched to members by position and share one type, so swapping two of
        // them would still compile and silently mix up the figures. The same holds for the other
        // groups below.
        return Totals{countAt(r, v, "dictations"_L1), countAt(r, v, "dictatedWords"_L1), countAt(r, v, "meetings"_L1),
                      countAt(r, v, "meetingSeconds"_L1)};
    });
    insights.cloudRecognition = nestedAt(value, "cloudRecognition"_L1, [](const Json::Value &v) {
        const Json::ObjectReader r(v);
        return Cloud{countAt(r, v, "sessions"_L1), countAt(r, v, "audioSeconds"_L1)};
    });
    insights.last30Days = nestedAt(value, "last30Days"_L1, [](const Json::Value &v) {
        QList<Day> list;
        if (v.kind() != Json::Value::Kind::array)
            Json::failType("array");
        v.forEachElement([&](qsizetype index, const Json::Value &element) {
            try {
                const Json::ObjectReader r(element);
                list.append(Day{r.required<QString>("date"_L1), countAt(r, element, "dictations"_L1),
                                countAt(r, element, "dictatedWords"_L1), countAt(r, element, "meetings"_L1),
                                countAt(r, element, "recordedSeconds"_L1)});
            } catch (const DecodingError &error) {
                throw error.nested(QStringLiteral("[%1]").arg(index));
            }
        });
        return list;
    });
    insights.storage = nestedAt(value, "storage"_L1, [](const Json::Value &v) {
        const Json::ObjectReader r(v);
        return Storage{countAt(r, v, "noteCount"_L1), countAt(r, v, "storedBytes"_L1), countAt(r, v, "noteLimit"_L1),
                       countAt(r, v, "byteLimit"_L1)};
    });
    return insights;
}

// Keys are written in alphabetical order at each level. readJson looks them up by name, so it does
// not depend on that order.
void SyncInsights::writeJson(Json::Writer &w) const
{
    const auto count = [&](QLatin1StringView key, qint64 n) {
        w.key(key);
        w.integer(n);
    };
    w.beginObject();
    w.key("cloudRecognition"_L1);
    w.beginObject();
    count("audioSeconds"_L1, cloudRecognition.audioSeconds);
    count("sessions"_L1, cloudRecognition.sessions);
    w.endObject();
    w.key("generatedAt"_L1);
    w.string(generatedAt);
    w.key("last30Days"_L1);
    w.beginArray();
    for (const Day &day : last30Days) {
        w.beginObject();
        w.key("date"_L1);
        w.string(day.date);
        count("dictatedWords"_L1, day.dictatedWords);
        count("dictations"_L1, day.dictations);
        count("meetings"_L1, day.meetings);
        count("recordedSeconds"_L1, day.recordedSeconds);
        w.endObject();
    }
    w.endArray();
    w.key("storage"_L1);
    w.beginObject();
    count("byteLimit"_L1, storage.byteLimit);
    count("noteCount"_L1, storage.noteCount);
    count("noteLimit"_L1, storage.noteLimit);
    count("storedBytes"_L1, storage.storedBytes);
    w.endObject();
    w.key("timeZone"_L1);
    w.string(timeZone);
    w.key("totals"_L1);
    w.beginObject();
    count("dictatedWords"_L1, totals.dictatedWords);
    count("dictations"_L1, totals.dictations);
    count("meetingSeconds"_L1, totals.meetingSeconds);
    count("meetings"_L1, totals.meetings);
    w.endObject();
    w.endObject();
}

void SyncInsights::validate(const QString &requestedTimeZone) const
{
    // The row count has to be settled here because the loop below indexes last30Days up to `days`
    // without another test.
    if (timeZone != requestedTimeZone || !knownTimeZone(timeZone) || last30Days.size() != days)
        refuse(u"The activity response has an invalid calendar window.");
    const Date generated = SyncValidation::date(generatedAt);
    // ICU counts time in milliseconds, hence the factor of 1000. The window ends on the day the
    // summary was generated, not on the day it is checked.
    const std::optional<UDate> anchor = anchorDay(timeZone, generated.unixSeconds() * 1000);
    if (!anchor)
        refuse(u"The activity date is invalid.");

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UDateFormat, FormatClose> format(
        udat_open(UDAT_PATTERN, UDAT_PATTERN, "en_US_POSIX", u"UTC", 3, u"yyyy-MM-dd", 10, &status));
    if (U_FAILURE(status))
        refuse(u"The activity date is invalid.");
    std::unique_ptr<UCalendar, CalendarClose> gregorian(ucal_open(u"UTC", 3, "en_US_POSIX", UCAL_GREGORIAN, &status));
    if (U_FAILURE(status))
        refuse(u"The activity date is invalid.");
    udat_setCalendar(format.get(), gregorian.get());
    for (qsizetype i = 0; i < days; ++i) {
        UChar text[64];
        status = U_ZERO_ERROR;
        // Rows run from oldest to newest: the last has offset 0 and is the anchor day, the one
        // before it lies 86,400,000 ms earlier. The fixed step works because the anchor is in UTC,
        // which has no daylight saving; local midnights can be 23 or 25 hours apart.
        const UDate day = *anchor - double(days - 1 - i) * 86'400'000.0;
        const int32_t length = udat_format(format.get(), day, text, 64, nullptr, &status);
        // The text must match exactly, so a gap, a repeated day, a shifted window or an unpadded
        // date such as "2024-3-1" is refused.
        if (U_FAILURE(status) || last30Days[i].date != QStringView(reinterpret_cast<const char16_t *>(text), length))
            refuse(u"The activity days are missing or out of order.");
    }

    // Zero is a valid count. The limits must also be at least 1, but usage is not compared with
    // them, so a noteCount above noteLimit still passes.
    const auto counted = [](qint64 n) { return n >= 0 && n <= Json::maximumSafeInteger; };
    bool valid = counted(totals.dictations) && counted(totals.dictatedWords) && counted(totals.meetings)
                 && counted(totals.meetingSeconds) && counted(cloudRecognition.sessions)
                 && counted(cloudRecognition.audioSeconds) && counted(storage.noteCount)
                 && counted(storage.storedBytes) && counted(storage.noteLimit) && counted(storage.byteLimit)
                 && storage.noteLimit >= 1 && storage.byteLimit >= 1;
    for (const Day &day : last30Days)
        valid = valid && counted(day.dictations) && counted(day.dictatedWords) && counted(day.meetings)
                && counted(day.recordedSeconds);
    if (!valid)
        refuse(u"The activity counts are invalid.");
}

} // namespace quenmar
