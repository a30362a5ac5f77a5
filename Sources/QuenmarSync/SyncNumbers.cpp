/*
 * Converts a JSON number to qint64 and refuses fractions.
 */
#include "QuenmarSync/SyncNumbers.h"

#include <cmath>

namespace quenmar::SyncNumbers {

qint64 wholeNumber(const Json::Value &value)
{
    if (value.kind() != Json::Value::Kind::number)
        Json::failType("integer");
    const double number = value.toDouble();
    // 2^63 is refused too: a double holds it exactly, but qint64 ends one below.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        Json::failType("integer");
    return qint64(number);
}

} // namespace quenmar::SyncNumbers
