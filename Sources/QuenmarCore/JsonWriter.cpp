/*
 * Serialises a QJsonValue tree to UTF-8 JSON in a compact or an indented style. append() hands the
 * root to appendValue(), which picks a writer by type and recurses through appendObject() and
 * appendArray(), everything going into one shared buffer. Keys are sorted, so the order of members
 * is settled here. A number that is not finite throws EncodingError, and bytes appended before
 * that stay in the caller's buffer.
 */
#include "JsonWriter.h"

#include "CodePointOrder.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quenmar {

EncodingError::EncodingError(QString detail)
    : m_detail(std::move(detail))
{}

QString EncodingError::localizedDescription() const
{
    return QStringLiteral("The data couldn’t be written because it isn’t in the correct format. (")
           + m_detail + QStringLiteral(")");
}

namespace JsonWriter {
namespace {

void appendHexEscape(QByteArray &out, char16_t unit)
{
    static const char digits[] = "0123456789abcdef";
    out.append("\\u", 2);
    out.append(digits[(unit >> 12) & 0xF]);
    out.append(digits[(unit >> 8) & 0xF]);
    out.append(digits[(unit >> 4) & 0xF]);
    out.append(digits[unit & 0xF]);
}

// Expects a scalar of 0x80 or more, since there is no one-byte branch; appendString() writes ASCII
// itself. U+00E9 gives C3 A9, and U+20AC gives E2 82 AC.
void appendUtf8(QByteArray &out, char32_t scalar)
{
    if (scalar < 0x800) {
        out.append(char(0xC0 | (scalar >> 6)));
        out.append(char(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.append(char(0xE0 | (scalar >> 12)));
        out.append(char(0x80 | ((scalar >> 6) & 0x3F)));
        out.append(char(0x80 | (scalar & 0x3F)));
    } else {
        out.append(char(0xF0 | (scalar >> 18)));
        out.append(char(0x80 | ((scalar >> 12) & 0x3F)));
        out.append(char(0x80 | ((scalar >> 6) & 0x3F)));
        out.append(char(0x80 | (scalar & 0x3F)));
    }
}

void appendString(QByteArray &out, QStringView text)
{
    out.append('"');
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = units[i];
        if (u < 0x80) {
            switch (u) {
            case u'"': out.append("\\\"", 2); break;
            case u'\\': out.append("\\\\", 2); break;
            // JSON allows a slash bare or escaped, and both read back the same. Dropping the
            // escape would change the bytes, not the value.
            case u'/': out.append("\\/", 2); break;
            case u'\b': out.append("\\b", 2); break;
            case u'\f': out.append("\\f", 2); break;
            case u'\n': out.append("\\n", 2); break;
            case u'\r': out.append("\\r", 2); break;
            case u'\t': out.append("\\t", 2); break;
            default:
                if (u < 0x20)
                    appendHexEscape(out, u);
                else
                    out.append(char(u));
            }
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each half carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            // Skips the second half, which would otherwise be written again as a lone surrogate.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A lone surrogate has no UTF-8 form; the escape keeps it exactly.
            appendHexEscape(out, u);
        } else {
            appendUtf8(out, u);
        }
    }
    out.append('"');
}

// Whole numbers are printed without a fraction, so 3.0 becomes 3; others get the shortest digits
// that read back to the same double.
void appendNumber(QByteArray &out, const QJsonValue &value)
{
    const double d = value.toDouble();
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(d))
        throw EncodingError(QStringLiteral("a number is not finite"));
    char buffer[32];
    std::to_chars_result result;
    // The bound stays below 2^63, so the cast to qint64 is defined. toInteger() reads a stored
    // integer directly: 9007199254740993 keeps its last digit, which the double d would lose.
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18)
        result = std::to_chars(buffer, buffer + sizeof buffer, value.toInteger(qint64(d)));
    else
        result = std::to_chars(buffer, buffer + sizeof buffer, d);
    // to_chars adds no terminator, so the length comes from the returned end pointer.
    out.append(buffer, result.ptr - buffer);
}

void appendIndent(QByteArray &out, int depth)
{
    out.append('\n');
    out.append(QByteArray(depth * 2, ' '));
}

void appendValue(QByteArray &out, const QJsonValue &value, Style style, int depth);

void appendObject(QByteArray &out, const QJsonObject &object, Style style, int depth)
{
    // An empty object stays on one line in either style.
    if (object.isEmpty()) {
        out.append("{}", 2);
        return;
    }
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) { return codePointLess(a, b); });
    out.append('{');
    bool first = true;
    for (const QString &key : std::as_const(keys)) {
        if (!first)
            out.append(',');
        first = false;
        // Members sit one level deeper than the braces. Pretty output of one member is an opening
        // brace, a line with two spaces and "a" : 1, then the closing brace on its own line.
        if (style == Style::pretty)
            appendIndent(out, depth + 1);
        appendString(out, key);
        if (style == Style::pretty)
            out.append(" : ", 3);
        else
            out.append(':');
        appendValue(out, object.value(key), style, depth + 1);
    }
    if (style == Style::pretty)
        appendIndent(out, depth);
    out.append('}');
}

void appendArray(QByteArray &out, const QJsonArray &array, Style style, int depth)
{
    if (array.isEmpty()) {
        out.append("[]", 2);
        return;
    }
    out.append('[');
    bool first = true;
    for (const QJsonValue &element : array) {
        if (!first)
            out.append(',');
        first = false;
        if (style == Style::pretty)
            appendIndent(out, depth + 1);
        appendValue(out, element, style, depth + 1);
    }
    if (style == Style::pretty)
        appendIndent(out, depth);
    out.append(']');
}

void appendValue(QByteArray &out, const QJsonValue &value, Style style, int depth)
{
    switch (value.type()) {
    case QJsonValue::Null:
    // An undefined value has no JSON form and is written as null, so a key or array slot never
    // lacks a value.
    case QJsonValue::Undefined:
        out.append("null", 4);
        break;
    case QJsonValue::Bool:
        if (value.toBool())
            out.append("true", 4);
        else
            out.append("false", 5);
        break;
    case QJsonValue::Double:
        appendNumber(out, value);
        break;
    case QJsonValue::String:
        appendString(out, value.toString());
        break;
    case QJsonValue::Array:
        appendArray(out, value.toArray(), style, depth);
        break;
    case QJsonValue::Object:
        appendObject(out, value.toObject(), style, depth);
        break;
    }
}

} // namespace

// Adds after whatever the buffer already holds; indentation still counts from column zero.
void append(QByteArray &out, const QJsonValue &value, Style style)
{
    appendValue(out, value, style, 0);
}

QByteArray write(const QJsonValue &value, Style style)
{
    QByteArray out;
    append(out, value, style);
    return out;
}

} // namespace JsonWriter
} // namespace quenmar
