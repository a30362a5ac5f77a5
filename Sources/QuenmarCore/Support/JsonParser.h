#pragma once

#include <QByteArray>
#include <QJsonValue>

namespace quenmar::JsonParser {

// Strict JSON text (RFC 8259) into a QJsonValue, any value at the top level. Malformed text,
// invalid UTF-8, numbers beyond a double and nesting deeper than `maximumDepth` throw
// DecodingError(dataCorrupted). Qt's own parser falls back to one character at a time for
// every string with an escape, and the store escapes every "/" and line break, so the store file
// is read through this one.
inline constexpr int maximumDepth = 512;

QJsonValue parse(const QByteArray &bytes);

} // namespace quenmar::JsonParser
