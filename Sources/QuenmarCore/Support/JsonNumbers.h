#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>

namespace quenmar {

// Numbers in the stored form that fingerprints and peers compare byte for byte. A double is
// written with the fewest digits that read back to the same value: plain decimal when
// 1e-4 <= |x| < 2^53 (a whole value without a fraction, "-0" for negative zero), otherwise in
// exponent form with a sign and at least two exponent digits ("1e-05", "1.5e+17"). An integer
// field is written as its exact digits, never through a double.
namespace JsonNumbers {

// Room for the longest form of any double ("-1.2345678901234567e-308" is 24 bytes).
inline constexpr std::size_t maximumDoubleLength = 24;
// Room for the longest integer ("-9223372036854775808").
inline constexpr std::size_t maximumIntegerLength = 20;

// Writes into `out`, which has room for maximumDoubleLength bytes, and returns the end.
// Throws EncodingError for NaN and infinity, which JSON cannot hold.
char *writeDouble(char *out, double value);
char *writeInteger(char *out, qint64 value);

void appendDouble(QByteArray &out, double value);
void appendInteger(QByteArray &out, qint64 value);

} // namespace JsonNumbers
} // namespace quenmar
