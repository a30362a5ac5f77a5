#include "QuenmarCore/Support/JsonNumbers.h"

#include "QuenmarCore/Support/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quenmar::JsonNumbers {
namespace {

// Below this the plain form would start with "0.0000"; at and above it a double no longer holds
// every integer, so whole digits there would claim a precision the value does not have.
constexpr double smallestPlain = 1e-4;
constexpr double firstExponentWhole = 9007199254740992.0; // 2^53

char *writeExponent(char *out, int exponent)
{
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const unsigned magnitude = unsigned(exponent < 0 ? -exponent : exponent);
    if (magnitude >= 100)
        *out++ = char('0' + magnitude / 100);
    *out++ = char('0' + magnitude / 10 % 10);
    *out++ = char('0' + magnitude % 10);
    return out;
}

} // namespace

char *writeDouble(char *out, double value)
{
    if (!std::isfinite(value))
        throw EncodingError(QStringLiteral("a number is not finite"));
    if (std::signbit(value))
        *out++ = '-';
    const double magnitude = std::fabs(value);
    if (magnitude == 0) {
        *out++ = '0';
        return out;
    }

    // The shortest round-trip digits, read off the scientific form "d[.ddd]e±XX".
    char scientific[32];
    const auto result = std::to_chars(scientific, scientific + sizeof scientific, magnitude, std::chars_format::scientific);
    char digits[17];
    int count = 0;
    const char *p = scientific;
    for (; *p != 'e'; ++p) {
        if (*p != '.')
            digits[count++] = *p;
    }
    int exponent = 0;
    std::from_chars(p + (p[1] == '+' ? 2 : 1), result.ptr, exponent);

    if (magnitude < smallestPlain || magnitude >= firstExponentWhole) {
        *out++ = digits[0];
        if (count > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, std::size_t(count - 1));
            out += count - 1;
        }
        return writeExponent(out, exponent);
    }

    if (exponent < 0) {
        // 0.000ddd: at most three zeros after the point, as smallestPlain allows.
        *out++ = '0';
        *out++ = '.';
        for (int i = -1; i > exponent; --i)
            *out++ = '0';
        std::memcpy(out, digits, std::size_t(count));
        return out + count;
    }
    const int whole = exponent + 1;
    if (count <= whole) {
        std::memcpy(out, digits, std::size_t(count));
        out += count;
        for (int i = count; i < whole; ++i)
            *out++ = '0';
        return out;
    }
    std::memcpy(out, digits, std::size_t(whole));
    out += whole;
    *out++ = '.';
    std::memcpy(out, digits + whole, std::size_t(count - whole));
    return out + (count - whole);
}

char *writeInteger(char *out, qint64 value)
{
    return std::to_chars(out, out + maximumIntegerLength, value).ptr;
}

void appendDouble(QByteArray &out, double value)
{
    char buffer[maximumDoubleLength];
    out.append(buffer, writeDouble(buffer, value) - buffer);
}

void appendInteger(QByteArray &out, qint64 value)
{
    char buffer[maximumIntegerLength];
    out.append(buffer, writeInteger(buffer, value) - buffer);
}

} // namespace quenmar::JsonNumbers
