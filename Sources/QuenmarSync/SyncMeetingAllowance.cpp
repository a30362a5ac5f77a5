/*
 * Reads the meeting meter from the account's usage reply and turns it into a line that tells how
 * much managed meeting time is left. The allowance yields a countdown that holds the time left at
 * the start, and each reading subtracts the meeting's active seconds from that fixed figure.
 * Callers therefore pass the total so far, as MeetingActiveClock adds it up, and not the seconds
 * since the last reading.
 */
#include "QuenmarSync/SyncMeetingAllowance.h"

#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Support/InternetDateTime.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncNumbers.h"

#include <cmath>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// Unlike the reader for invitation counters, this tells a missing member from a null one. Nested
// calls each add their key to an error, so a bad "used" is reported with the path through "meters"
// and "meeting".
template<typename F>
auto at(const Json::Value &object, QLatin1StringView key, F read)
{
    const std::optional<Json::Value> member = object.member(key);
    if (!member)
        throw DecodingError(DecodingError::Kind::keyNotFound, QString(key));
    if (member->isNull())
        throw DecodingError(DecodingError::Kind::valueNotFound, QString(key));
    try {
        return read(*member);
    } catch (const DecodingError &error) {
        throw error.nested(QString(key));
    }
}

} // namespace

SyncMeetingAllowance SyncMeetingAllowance::readJson(const Json::Value &value)
{
    const Json::ObjectReader reader(value);
    SyncMeetingAllowance allowance;
    const std::optional<Json::Value> meters = value.member("meters"_L1);
    // A reply without meters is valid and gives an allowance without a countdown. Once meters are
    // present, a missing "meeting" throws.
    if (!meters || meters->isNull())
        return allowance;
    allowance.meters = at(value, "meters"_L1, [](const Json::Value &m) {
        const Json::ObjectReader metersReader(m);
        return Meters{at(m, "meeting"_L1, [](const Json::Value &v) {
            const Json::ObjectReader meter(v);
            Meter read;
            read.used = at(v, "used"_L1, SyncNumbers::wholeNumber);
            read.limit = at(v, "limit"_L1, SyncNumbers::wholeNumber);
            read.resetsAt = meter.required<QString>("resetsAt"_L1);
            const std::optional<Json::Value> warn = v.member("warnBelow"_L1);
            if (warn && !warn->isNull())
                read.warnBelow = at(v, "warnBelow"_L1, SyncNumbers::wholeNumber);
            return read;
        })};
    });
    return allowance;
}

std::optional<MeetingCountdown> SyncMeetingAllowance::countdown(const QLocale &locale) const
{
    if (!meters)
        return std::nullopt;
    const Meter &meter = meters->meeting;
    // Use equal to the limit, or above it, still gives a countdown, which then reads as no time
    // left.
    if (meter.used < 0 || meter.limit <= 0)
        return std::nullopt;
    const std::optional<Date> resets = InternetDateTime::parse(meter.resetsAt);
    if (!resets)
        return std::nullopt;
    // With a limit of 3600 and 4000 used, the time left is -400. The subtraction cannot overflow,
    // because use is at least 0 and the limit is above 0.
    return MeetingCountdown{meter.limit - meter.used, meter.warnBelow.value_or(MeetingCountdown::defaultWarnBelow),
                            UsageLimitReached::resetText(*resets, locale)};
}

std::optional<QString> SyncMeetingAllowance::line(const QLocale &locale) const
{
    const std::optional<MeetingCountdown> counted = countdown(locale);
    if (!counted)
        return std::nullopt;
    return counted->reading(0).line;
}

MeetingCountdown::Reading MeetingCountdown::reading(double active) const
{
    // Clamped before it becomes an integer: NaN and negatives are no time, a huge value is all of it.
    qint64 remaining = 0;
    bool none = false;
    // Written as a negation because every comparison with NaN is false; a test for "at most 0"
    // would let NaN through to the integer conversion.
    if (!(active > 0)) {
        remaining = left;
    } else if (active >= 9.0e18) {
        // The bound lies below the largest qint64, about 9.22e18, so the conversion in the next
        // branch fits.
        none = true;
    } else if (__builtin_sub_overflow(left, qint64(std::floor(active)), &remaining)) {
        // The subtraction overflows only when the time left is far below zero already, so nothing
        // remains.
        none = true;
    }
    if (none || remaining <= 0)
        return {u"No managed meeting time left this month · resets "_s + resets, Notice::zero};
    // The warning level itself counts as low: with a level of 600, exactly 600 seconds left gives
    // the notice.
    const Notice notice = warnBelow >= remaining ? Notice::low : Notice::none;
    // Minutes are rounded down. With 3600 left and 90.7 active seconds, 3510 remain and the line
    // says 58 min.
    if (remaining >= 60)
        return {QString::number(remaining / 60) + u" min of managed meeting time left · resets "_s + resets, notice};
    return {u"Less than 1 min of managed meeting time left · resets "_s + resets, notice};
}

void MeetingActiveClock::advance(double now, bool paused)
{
    // The stored flag describes the stretch that ends now, so it is tested before the new one
    // replaces it. Advancing to 10 running, 25 paused, 40 running and 45 running counts 15, then
    // 0, then 5, which makes 20.
    if (m_last && !m_paused) {
        const double elapsed = now - *m_last;
        if (elapsed > 0) // NaN and a clock gone backwards add nothing
            m_active += elapsed;
    }
    // Stored even when the clock went back, so counting goes on from the new time.
    m_last = now;
    m_paused = paused;
}

QCoro::Task<SyncMeetingAllowance> SyncClient::meetingAllowance(QString token, std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    co_return co_await self.decoded<SyncMeetingAllowance>(u"usage"_s, u"GET"_s, std::nullopt, token, {}, stop);
}

} // namespace quenmar
