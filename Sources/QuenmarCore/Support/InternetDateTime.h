#pragma once

#include "QuenmarCore/Support/Date.h"

#include <QStringView>

#include <optional>

namespace quenmar::InternetDateTime {

// An RFC 3339 date-time: "2024-12-21T21:00:00Z", "2024-12-21T22:00:00.250+01:00". Strict: dashes,
// "T", colons, and "Z" or an offset with a colon are required; fractional seconds are optional and
// kept to the millisecond. Anything else, a date or time alone included, gives no value.
std::optional<Date> parse(QStringView text);

} // namespace quenmar::InternetDateTime
