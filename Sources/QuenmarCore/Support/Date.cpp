/*
 * Converts Date to and from QDateTime through Unix milliseconds; toDateTime rounds to the nearest
 * one, as truncation could lose a millisecond.
 */
#include "QuenmarCore/Support/Date.h"

namespace quenmar {

Date Date::fromDateTime(const QDateTime &dateTime)
{
    return fromUnixSeconds(double(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

Date Date::now()
{
    return fromDateTime(QDateTime::currentDateTimeUtc());
}

QDateTime Date::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(unixSeconds() * 1000.0)), Qt::UTC);
}

} // namespace quenmar
