/*
 * Recursive descent over a byte array builds a QJsonValue tree in a single left-to-right pass. One
 * cursor is shared by all the parsing methods: a value's first byte picks the method, which leaves
 * the cursor just past what it consumed. Containers call back into the value step for their
 * members, carrying a depth count. Strings are decoded to UTF-16 in a scratch buffer before they
 * become a QString. Any error throws at once, so no partial tree reaches the caller.
 */
#include "QuenmarCore/Support/JsonParser.h"

#include "QuenmarCore/Support/Errors.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quenmar::JsonParser {
namespace {

// Holds bare pointers into the caller's bytes, so the QByteArray must outlive the parser and stay
// unmodified while it runs.
class Parser
{
public:
    explicit Parser(const QByteArray &bytes)
        : m_p(reinterpret_cast<const unsigned char *>(bytes.constData()))
        , m_begin(m_p)
        , m_end(m_p + bytes.size())
    {}

    QJsonValue document()
    {
        skipSpace();
        QJsonValue value = parseValue(0);
        skipSpace();
        // A value ends where its own grammar ends, so this is what refuses a second value, as in
        // "1 2".
        if (m_p != m_end)
            fail("unexpected text after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const char *what) const
    {
        // The offset counts bytes from the start of the input to where the cursor stands, which
        // for a bad escape is already past the escape letter.
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            QStringLiteral("%1 at offset %2").arg(QLatin1StringView(what)).arg(m_p - m_begin));
    }

    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    void expectLiteral(const char *literal, qsizetype length)
    {
        // The length is compared first so that memcmp cannot read past the end. Text glued to a
        // literal, as in "truex", passes here and is refused by whoever reads the next byte.
        if (m_end - m_p < length || memcmp(m_p, literal, size_t(length)) != 0)
            fail("invalid literal");
        m_p += length;
    }

    // The caller has skipped white space already. `depth` is the number of containers open around
    // this value.
    QJsonValue parseValue(int depth)
    {
        if (m_p == m_end)
            fail("unexpected end of text");
        switch (*m_p) {
        case '{': return parseObject(depth + 1);
        case '[': return parseArray(depth + 1);
        case '"': return parseString();
        case 't': expectLiteral("true", 4); return true;
        case 'f': expectLiteral("false", 5); return false;
        case 'n': expectLiteral("null", 4); return QJsonValue::Null;
        // Anything else must be a number; a stray letter, a closing bracket or a byte-order mark
        // fails there as an invalid value.
        default: return parseNumber();
        }
    }

    QJsonValue parseObject(int depth)
    {
        // The outermost container arrives with depth 1, so 512 nested levels pass and the 513th is
        // refused, which bounds the recursion on the stack.
        if (depth > maximumDepth)
            fail("nesting too deep");
        ++m_p; // {
        QJsonObject object;
        skipSpace();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return object;
        }
        for (;;) {
            skipSpace();
            if (m_p == m_end || *m_p != '"')
                fail("expected a key");
            // The key is copied out of the scratch buffer here, before the member's value reuses
            // that buffer.
            const QString key = parseString();
            skipSpace();
            if (m_p == m_end || *m_p != ':')
                fail("expected a colon");
            ++m_p;
            skipSpace();
            // Inserting an existing key replaces its value, so of duplicate keys the last one
            // counts.
            object.insert(key, parseValue(depth));
            skipSpace();
            if (m_p == m_end)
                fail("unterminated object");
            if (*m_p == ',') {
                ++m_p;
                // The next round insists on a quote, so a comma before the closing brace is an
                // error.
                continue;
            }
            if (*m_p != '}')
                fail("expected a comma or a closing brace");
            ++m_p;
            return object;
        }
    }

    QJsonValue parseArray(int depth)
    {
        if (depth > maximumDepth)
            fail("nesting too deep");
        ++m_p; // [
        QJsonArray array;
        skipSpace();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return array;
        }
        for (;;) {
            skipSpace();
            // After a comma a value is required: in "[1,]" the bracket lands in the number step
            // and fails.
            array.append(parseValue(depth));
            skipSpace();
            if (m_p == m_end)
                fail("unterminated array");
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p != ']')
                fail("expected a comma or a closing bracket");
            ++m_p;
            return array;
        }
    }

    static int hexValue(unsigned char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    char16_t parseHexEscape()
    {
        if (m_end - m_p < 4)
            fail("short unicode escape");
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(m_p[i]);
            if (digit < 0)
                fail("invalid unicode escape");
            // For the digits 00e9 the value goes 0, 0, 14, 233, which is U+00E9.
            value = value * 16 + digit;
        }
        m_p += 4;
        return char16_t(value);
    }

    // One UTF-8 sequence starting at a byte >= 0x80, appended as UTF-16; refuses overlong forms,
    // encoded surrogates and scalars above U+10FFFF.
    void decodeMultibyte(char16_t *&out)
    {
        const unsigned char lead = *m_p;
        int length;
        char32_t scalar;
        char32_t minimum;
        // The leads C0 and C1 could only begin overlong forms, and F5 upwards only scalars beyond
        // U+10FFFF, so they match no branch.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, scalar = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, scalar = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, scalar = lead & 0x07, minimum = 0x10000;
        } else {
            fail("invalid UTF-8");
        }
        if (m_end - m_p < length)
            fail("truncated UTF-8");
        for (int i = 1; i < length; ++i) {
            const unsigned char c = m_p[i];
            if ((c & 0xC0) != 0x80)
                fail("invalid UTF-8");
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            scalar = (scalar << 6) | (c & 0x3F);
        }
        // The lead alone does not rule out every bad form: E0 80 80 yields 0, below the minimum
        // 0x800, and ED A0 80 yields the surrogate 0xD800.
        if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
            fail("invalid UTF-8");
        m_p += length;
        // U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten DE00.
        if (scalar >= 0x10000) {
            *out++ = char16_t(0xD800 + ((scalar - 0x10000) >> 10));
            *out++ = char16_t(0xDC00 + ((scalar - 0x10000) & 0x3FF));
        } else {
            *out++ = char16_t(scalar);
        }
    }

    // Makes room for `units` more UTF-16 units in the scratch buffer and returns where to write.
    char16_t *reserve(char16_t *out, size_t units)
    {
        const size_t used = size_t(out - m_buffer.data());
        // Growing may move the buffer, so callers must go on with the returned pointer. The first
        // request for 16 units allocates 272; later ones at least double the size.
        if (used + units > m_buffer.size())
            m_buffer.resize(std::max(m_buffer.size() * 2, used + units + 256));
        return m_buffer.data() + used;
    }

    QString parseString()
    {
        ++m_p; // opening quote
        char16_t *out = reserve(m_buffer.data(), 16);
        for (;;) {
            out = reserve(out, 16);
#if defined(__SSE2__)
            // Sixteen plain ASCII characters at a time: the common case of long dictated text.
            while (m_end - m_p >= 16) {
                const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_p));
                const __m128i special = _mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))),
                    _mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20))); // signed: bytes >= 0x80 count too
                // Widen all sixteen, then keep only the plain ones before the first special byte.
                const __m128i zero = _mm_setzero_si128();
                // Interleaving with zero bytes turns each ASCII byte into one UTF-16 unit. All
                // sixteen units are stored even if few are kept, hence the reserve of 16 before
                // each step.
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(chunk, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(chunk, zero));
                const int mask = _mm_movemask_epi8(special);
                // Bit i of the mask stands for byte i, so the lowest set bit counts the plain
                // bytes before it: a quote after "hello" gives 5. A zero mask needs its own case,
                // since __builtin_ctz is undefined for 0.
                const int plain = mask ? __builtin_ctz(unsigned(mask)) : 16;
                out += plain;
                m_p += plain;
                // The special byte is left to the code below, which takes one character and then
                // returns to the wide step.
                if (mask)
                    break;
                out = reserve(out, 16);
            }
#endif
            if (m_p == m_end)
                fail("unterminated string");
            const unsigned char c = *m_p;
            if (c == '"') {
                ++m_p;
                break;
            }
            if (c < 0x20)
                fail("control character in a string");
            if (c < 0x80 && c != '\\') {
                *out++ = c;
                ++m_p;
            } else if (c == '\\') {
                ++m_p;
                if (m_p == m_end)
                    fail("unterminated escape");
                // Steps past the escape letter, so that a unicode escape starts reading at its
                // first digit.
                const unsigned char e = *m_p++;
                switch (e) {
                case '"': *out++ = u'"'; break;
                case '\\': *out++ = u'\\'; break;
                case '/': *out++ = u'/'; break;
                case 'b': *out++ = u'\b'; break;
                case 'f': *out++ = u'\f'; break;
                case 'n': *out++ = u'\n'; break;
                case 'r': *out++ = u'\r'; break;
                case 't': *out++ = u'\t'; break;
                // A surrogate pair written as two escapes takes two rounds, and its halves end up
                // side by side in the buffer.
                case 'u': *out++ = parseHexEscape(); break; // a lone surrogate is kept as it is
                default: fail("invalid escape");
                }
            } else {
                decodeMultibyte(out);
            }
        }
        // The QString takes its own copy, leaving the buffer free for the next string.
        return QString(reinterpret_cast<const QChar *>(m_buffer.data()), out - m_buffer.data());
    }

    // The JSON grammar is walked by hand first, because std::from_chars also accepts forms JSON
    // forbids, such as "inf" or leading zeros.
    QJsonValue parseNumber()
    {
        const unsigned char *start = m_p;
        bool integral = true;
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        if (m_p == m_end || !(*m_p >= '0' && *m_p <= '9'))
            fail("invalid value");
        // A leading zero stands alone: "01" stops after the 0, and the leftover digit is refused
        // by the caller.
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        if (m_p != m_end && *m_p == '.') {
            integral = false;
            ++m_p;
            if (m_p == m_end || !(*m_p >= '0' && *m_p <= '9'))
                fail("invalid number");
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            integral = false;
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !(*m_p >= '0' && *m_p <= '9'))
                fail("invalid number");
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        const char *first = reinterpret_cast<const char *>(start);
        const char *last = reinterpret_cast<const char *>(m_p);
        // Whole numbers stay 64-bit integers, so 9007199254740993 keeps its last digit, which a
        // double would lose. One too large for qint64, such as 9223372036854775808, falls through
        // and is read as a double.
        if (integral) {
            qint64 whole = 0;
            const auto [end, error] = std::from_chars(first, last, whole);
            if (error == std::errc() && end == last)
                return whole;
        }
        double value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        // std::from_chars reports the same error for too small and too large and leaves `value`
        // untouched, so strtod tells them apart: 1e-400 becomes 0, while 1e400 becomes infinity
        // and fails the check below.
        if (error == std::errc::result_out_of_range) {
            // Too small reads as the nearest double (zero at worst); too large has no JSON meaning.
            value = std::strtod(std::string(first, last).c_str(), nullptr);
        } else if (error != std::errc() || end != last) {
            fail("invalid number");
        }
        if (!std::isfinite(value))
            fail("number out of range");
        return value;
    }

    // Never passes m_end; each read through it follows a check that enough bytes remain, so the
    // text needs no terminator.
    const unsigned char *m_p;
    const unsigned char *m_begin;
    const unsigned char *m_end;
    std::vector<char16_t> m_buffer; // one string at a time, reused
};

} // namespace

QJsonValue parse(const QByteArray &bytes)
{
    return Parser(bytes).document();
}

} // namespace quenmar::JsonParser
