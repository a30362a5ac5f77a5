#include "QuenmarCore/Support/JsonWriter.h"

#include "QuenmarCore/Support/CodePointOrder.h"
#include "QuenmarCore/Support/JsonNumbers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

char *writeHexEscape(char *out, char16_t unit)
{
    static const char digits[] = "0123456789abcdef";
    *out++ = '\\';
    *out++ = 'u';
    *out++ = digits[(unit >> 12) & 0xF];
    *out++ = digits[(unit >> 8) & 0xF];
    *out++ = digits[(unit >> 4) & 0xF];
    *out++ = digits[unit & 0xF];
    return out;
}

// Writes straight into a buffer sized for the worst case (six bytes per unit, "\uXXXX"), then
// trims it: appending byte by byte to a QByteArray costs more than the escaping itself.
void appendString(QByteArray &bytes, QStringView text)
{
    const qsizetype n = text.size();
    const qsizetype start = bytes.size();
    bytes.resize(start + n * 6 + 2);
    char *out = bytes.data() + start;
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    *out++ = '"';
    for (qsizetype i = 0; i < n; ++i) {
#if defined(__SSE2__)
        // Eight plain ASCII units at a time, narrowed to bytes: the common case of dictated text.
        while (n - i >= 8) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
            const __m128i wide = _mm_cmpeq_epi16(_mm_and_si128(chunk, _mm_set1_epi16(short(0xFF80))), _mm_setzero_si128());
            const __m128i special = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi16(chunk, _mm_set1_epi16('"')), _mm_cmpeq_epi16(chunk, _mm_set1_epi16('\\'))),
                _mm_or_si128(_mm_cmpeq_epi16(chunk, _mm_set1_epi16('/')), _mm_cmplt_epi16(chunk, _mm_set1_epi16(0x20))));
            const __m128i plain = _mm_andnot_si128(special, wide);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(chunk, chunk));
            const unsigned mask = unsigned(~_mm_movemask_epi8(plain)) & 0xFFFFu;
            const qsizetype count = mask ? __builtin_ctz(mask) / 2 : 8;
            out += count;
            i += count;
            if (mask)
                break;
        }
        if (i == n)
            break;
#endif
        const char16_t u = units[i];
        if (u < 0x80) {
            switch (u) {
            case u'"': *out++ = '\\'; *out++ = '"'; break;
            case u'\\': *out++ = '\\'; *out++ = '\\'; break;
            case u'/': *out++ = '\\'; *out++ = '/'; break;
            case u'\b': *out++ = '\\'; *out++ = 'b'; break;
            case u'\f': *out++ = '\\'; *out++ = 'f'; break;
            case u'\n': *out++ = '\\'; *out++ = 'n'; break;
            case u'\r': *out++ = '\\'; *out++ = 'r'; break;
            case u'\t': *out++ = '\\'; *out++ = 't'; break;
            default:
                if (u < 0x20)
                    out = writeHexEscape(out, u);
                else
                    *out++ = char(u);
            }
        } else if (u < 0x800) {
            *out++ = char(0xC0 | (u >> 6));
            *out++ = char(0x80 | (u & 0x3F));
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            const char32_t scalar = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
            *out++ = char(0xF0 | (scalar >> 18));
            *out++ = char(0x80 | ((scalar >> 12) & 0x3F));
            *out++ = char(0x80 | ((scalar >> 6) & 0x3F));
            *out++ = char(0x80 | (scalar & 0x3F));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A lone surrogate has no UTF-8 form; the escape keeps it exactly.
            out = writeHexEscape(out, u);
        } else {
            *out++ = char(0xE0 | (u >> 12));
            *out++ = char(0x80 | ((u >> 6) & 0x3F));
            *out++ = char(0x80 | (u & 0x3F));
        }
    }
    *out++ = '"';
    bytes.resize(out - bytes.data());
}

// Qt keeps a number either as an integer (any whole double within 2^53 becomes one) or as a
// double; an integer keeps its exact digits.
void appendNumber(QByteArray &out, const QJsonValue &value)
{
    if (value.toVariant().typeId() == QMetaType::LongLong)
        JsonNumbers::appendInteger(out, value.toInteger());
    else
        JsonNumbers::appendDouble(out, value.toDouble());
}

void appendIndent(QByteArray &out, int depth)
{
    out.append('\n');
    out.append(QByteArray(depth * 2, ' '));
}

void appendValue(QByteArray &out, const QJsonValue &value, Style style, int depth);

void appendObject(QByteArray &out, const QJsonObject &object, Style style, int depth)
{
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
