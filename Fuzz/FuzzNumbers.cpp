// Doubles and integers through the number writer. The first eight bytes are a double's bits, the
// next eight an integer's, and any text after them is read as a decimal number, so that both the
// whole binary range and the decimal values people type are reached. A double must read back to
// the same bits, take the plain or the exponent form by its magnitude, and carry the fewest
// digits that read back, the nearer of two such texts (glibc's exact printf is the witness).
#include <QuenmarCore/Support/JsonNumbers.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

using namespace quenmar;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The significant digits of a decimal text (no leading or trailing zeros) and the exponent of the
// first of them, so that two texts of one value compare equal whatever their layout.
struct Decimal
{
    std::string digits;
    int exponent = 0;
    friend bool operator==(const Decimal &, const Decimal &) = default;
};

Decimal decimalOf(const std::string &text)
{
    Decimal d;
    int point = -1;
    std::size_t i = text[0] == '-' ? 1 : 0;
    std::string all;
    for (; i < text.size() && text[i] != 'e'; ++i) {
        if (text[i] == '.')
            point = int(all.size());
        else
            all += text[i];
    }
    if (point < 0)
        point = int(all.size());
    int exponent = 0;
    if (i < text.size())
        exponent = std::atoi(text.c_str() + i + 1);
    const std::size_t first = all.find_first_not_of('0');
    if (first == std::string::npos)
        return d;
    const std::size_t last = all.find_last_not_of('0');
    d.digits = all.substr(first, last - first + 1);
    d.exponent = point - int(first) - 1 + exponent;
    return d;
}

// The exact decimal expansion of a finite, non-zero magnitude (a double has at most 767
// significant digits, so glibc prints it without rounding at this precision).
Decimal exactDecimal(double magnitude)
{
    static char buffer[900];
    const int n = std::snprintf(buffer, sizeof buffer, "%.800e", magnitude);
    return decimalOf(std::string(buffer, std::size_t(n)));
}

// The k-digit decimals just below and just above an exact expansion.
std::pair<Decimal, Decimal> neighbours(const Decimal &exact, std::size_t k)
{
    Decimal below{exact.digits.substr(0, k), exact.exponent};
    below.digits.resize(k, '0');
    Decimal above = below;
    std::size_t i = k;
    while (i > 0 && above.digits[i - 1] == '9')
        above.digits[--i] = '0';
    if (i == 0) {
        above.digits.insert(above.digits.begin(), '1');
        above.digits.pop_back();
        ++above.exponent;
    } else {
        ++above.digits[i - 1];
    }
    return {below, above};
}

std::string textOf(const Decimal &d)
{
    return d.digits + "e" + std::to_string(d.exponent - int(d.digits.size()) + 1);
}

bool readsBack(const std::string &text, double value)
{
    double back = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    return result.ec == std::errc() && result.ptr == text.data() + text.size()
           && std::memcmp(&back, &value, sizeof back) == 0;
}

void checkDouble(double value)
{
    QByteArray out("x");
    if (!std::isfinite(value)) {
        bool refused = false;
        try {
            JsonNumbers::appendDouble(out, value);
        } catch (const EncodingError &) {
            refused = true;
        }
        check(refused && out == "x");
        return;
    }
    JsonNumbers::appendDouble(out, value);
    check(out.size() - 1 <= qsizetype(JsonNumbers::maximumDoubleLength));
    const std::string text(out.constData() + 1, std::size_t(out.size() - 1));
    check(readsBack(text, value));

    // The form: -?int[.frac] in the plain range, -?d[.ddd]e±XX otherwise.
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    std::size_t i = text[0] == '-' ? 1 : 0;
    check(std::signbit(value) == (i == 1));
    check(i < text.size() && isDigit(text[i]));
    const std::size_t point = text.find('.');
    const std::size_t e = text.find('e');
    if (point != std::string::npos)
        check(point > i && point + 1 < std::min(e, text.size()) && text[std::min(e, text.size()) - 1] != '0');
    if (plain) {
        check(e == std::string::npos);
        check(text[i] != '0' || i + 1 == text.size() || text[i + 1] == '.'); // no leading zeros
        check((point == std::string::npos) == (std::trunc(value) == value));
    } else {
        // one leading digit, then the fraction if any
        check(e != std::string::npos && text[i] != '0' && (point == std::string::npos ? e == i + 1 : point == i + 1));
        check(e + 4 <= text.size() && e + 5 >= text.size());
        check(text[e + 1] == (magnitude >= 1 ? '+' : '-'));
        const std::string exponentDigits = text.substr(e + 2);
        check(exponentDigits.size() == 2 || exponentDigits[0] != '0');
        for (const char c : exponentDigits)
            check(isDigit(c));
    }
    for (std::size_t k = i; k < text.size(); ++k)
        check(isDigit(text[k]) || k == point || k == e || (e != std::string::npos && k == e + 1));

    // The fewest digits that read back, and of two such texts with as many digits the nearer
    // (an exact tie may go either way).
    if (magnitude == 0)
        return;
    const Decimal written = decimalOf(text);
    const std::size_t n = written.digits.size();
    check(n >= 1 && n <= 17);
    const Decimal exact = exactDecimal(magnitude);
    if (n > 1) {
        const auto [below, above] = neighbours(exact, n - 1);
        check(!readsBack(textOf(below), magnitude) && !readsBack(textOf(above), magnitude));
    }
    auto [below, above] = neighbours(exact, n);
    const bool belowReads = readsBack(textOf(below), magnitude);
    const bool aboveReads = readsBack(textOf(above), magnitude);
    const auto trimmed = [](Decimal d) { d.digits.erase(d.digits.find_last_not_of('0') + 1); return d; };
    const bool isBelow = trimmed(below) == written;
    const bool isAbove = trimmed(above) == written;
    check(isBelow || isAbove);
    if (belowReads && aboveReads && exact.digits.size() > n) {
        // The digits after the n-th against one half.
        const std::string rest = exact.digits.substr(n);
        const bool exactlyHalf = rest == "5";
        if (!exactlyHalf)
            check(isBelow == (rest[0] < '5'));
    }
}

void checkInteger(qint64 value)
{
    QByteArray out;
    JsonNumbers::appendInteger(out, value);
    check(out.size() <= qsizetype(JsonNumbers::maximumIntegerLength));
    qint64 back = 0;
    const auto result = std::from_chars(out.constData(), out.constData() + out.size(), back);
    check(result.ec == std::errc() && result.ptr == out.constData() + out.size() && back == value);
    const qsizetype first = out.startsWith('-') ? 1 : 0;
    check(out.at(first) != '0' || out == "0");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= 8) {
        double value;
        std::memcpy(&value, data, sizeof value);
        checkDouble(value);
    }
    if (size >= 16) {
        qint64 value;
        std::memcpy(&value, data + 8, sizeof value);
        checkInteger(value);
    }
    if (size > 16) {
        const char *text = reinterpret_cast<const char *>(data + 16);
        double value = 0;
        const auto result = std::from_chars(text, text + (size - 16), value);
        if (result.ec == std::errc())
            checkDouble(value);
    }
    return 0;
}
