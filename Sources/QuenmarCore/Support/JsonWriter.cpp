#include "QuenmarCore/Support/JsonWriter.h"

#include "QuenmarCore/Support/CodePointOrder.h"
#include "QuenmarCore/Support/JsonNumbers.h"
#include "QuenmarCore/Support/JsonStringLength.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>

#include <algorithm>
#include <cstring>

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

namespace Json {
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

// Two mask bits per unit of the eight at `units`, set for each unit that is not plain ASCII
// copied as it stands (an escape or a longer UTF-8 form); zero when all eight are plain.
#if defined(__SSE2__)
unsigned escapeMask(const char16_t *units)
{
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units));
    const __m128i wide = _mm_cmpeq_epi16(_mm_and_si128(chunk, _mm_set1_epi16(short(0xFF80))), _mm_setzero_si128());
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(chunk, _mm_set1_epi16('"')), _mm_cmpeq_epi16(chunk, _mm_set1_epi16('\\'))),
        _mm_or_si128(_mm_cmpeq_epi16(chunk, _mm_set1_epi16('/')), _mm_cmplt_epi16(chunk, _mm_set1_epi16(0x20))));
    return unsigned(~_mm_movemask_epi8(_mm_andnot_si128(special, wide))) & 0xFFFFu;
}
#endif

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
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(chunk, chunk));
            const unsigned mask = escapeMask(units + i);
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
            // A lone surrogate has no UTF-8 form, and the reader refuses its escape.
            *out++ = char(0xEF);
            *out++ = char(0xBF);
            *out++ = char(0xBD);
        } else {
            *out++ = char(0xE0 | (u >> 12));
            *out++ = char(0x80 | ((u >> 6) & 0x3F));
            *out++ = char(0x80 | (u & 0x3F));
        }
    }
    *out++ = '"';
    bytes.resize(out - bytes.data());
}

// Keys of records are plain ASCII names, copied as they stand; any other goes the long way.
void appendLatin1(QByteArray &bytes, QLatin1StringView text)
{
    for (const char c : text) {
        if (uchar(c) < 0x20 || uchar(c) >= 0x80 || c == '"' || c == '\\' || c == '/') {
            appendString(bytes, QString(text));
            return;
        }
    }
    bytes.reserve(bytes.size() + text.size() + 2);
    bytes.append('"');
    bytes.append(text.data(), text.size());
    bytes.append('"');
}

void writeTree(Writer &w, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        w.null();
        break;
    case QJsonValue::Bool:
        w.boolean(value.toBool());
        break;
    case QJsonValue::Double: {
        // Qt keeps a number either as an integer (any whole double within 2^53 becomes one) or
        // as a double; an integer keeps its exact digits.
        if (value.toVariant().typeId() == QMetaType::LongLong)
            w.integer(value.toInteger());
        else
            w.number(value.toDouble());
        break;
    }
    case QJsonValue::String:
        w.string(value.toString());
        break;
    case QJsonValue::Array:
        w.beginArray();
        for (const QJsonValue &element : value.toArray())
            writeTree(w, element);
        w.endArray();
        break;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) { return codePointLess(a, b); });
        w.beginObject();
        for (const QString &key : std::as_const(keys)) {
            w.key(key);
            writeTree(w, object.value(key));
        }
        w.endObject();
        break;
    }
    }
}

} // namespace

namespace {

// The bytes one unit is written as, and the units it took: a high surrogate followed by a low one
// is one four-byte character; alone, either is written as U+FFFD.
qsizetype encodedUnit(const char16_t *units, qsizetype i, qsizetype n, qsizetype &bytes)
{
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        bytes += 4;
        return 2;
    }
    bytes += encodedUnitLength(u); // a lone surrogate is written as U+FFFD, three bytes too
    return 1;
}

} // namespace

// Unit for unit the rules of appendString, which the tests hold it to.
qsizetype encodedStringLength(QStringView text)
{
    const qsizetype n = text.size();
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    qsizetype bytes = 2 + n; // a byte per unit, and each unit's extra bytes added below
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight units a step, each lane counting its units' extra bytes: one for a two-byte form or a
    // short escape, two for a three-byte form, five for a six-byte escape. A step that holds a
    // surrogate is counted unit by unit, since a pair may cross into the next step.
    const auto lanes = [](__m128i sum) {
        const __m128i pairs = _mm_madd_epi16(sum, _mm_set1_epi16(1));
        const __m128i folded = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(1, 0, 3, 2)));
        return qsizetype(_mm_cvtsi128_si32(_mm_add_epi32(folded, _mm_shuffle_epi32(folded, _MM_SHUFFLE(2, 3, 0, 1)))));
    };
    const __m128i flip = _mm_set1_epi16(short(0x8000));
    const auto below = [](unsigned limit) { return _mm_set1_epi16(short(limit ^ 0x8000)); };
    __m128i extra = _mm_setzero_si128();
    int steps = 0;
    qsizetype unitwise = 0; // bytes of the units counted one by one, beyond the byte per unit
    while (n - i >= 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
        const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(chunk, _mm_set1_epi16(short(0xF800))),
                                                  _mm_set1_epi16(short(0xD800)));
        if (_mm_movemask_epi8(surrogate)) {
            const qsizetype stop = i + 8;
            qsizetype counted = 0;
            const qsizetype from = i;
            while (i < stop)
                i += encodedUnit(units, i, n, counted);
            unitwise += counted - (i - from);
            continue;
        }
        const __m128i s = _mm_xor_si128(chunk, flip); // so that signed comparisons order the units
        // Comparisons give -1 per lane: subtracting them adds one. Added up apart from the running
        // sum, which each step then changes once.
        __m128i step = _mm_add_epi16(_mm_cmpgt_epi16(s, below(0x7F)), _mm_cmpgt_epi16(s, below(0x7FF)));
        const __m128i control = _mm_cmplt_epi16(s, below(0x20));
        const __m128i quoted = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi16(chunk, _mm_set1_epi16('"')), _mm_cmpeq_epi16(chunk, _mm_set1_epi16('\\'))),
            _mm_cmpeq_epi16(chunk, _mm_set1_epi16('/')));
        if (_mm_movemask_epi8(_mm_or_si128(control, quoted))) { // rare in dictated text
            const __m128i shortControl = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi16(chunk, _mm_set1_epi16('\b')), _mm_cmpeq_epi16(chunk, _mm_set1_epi16('\t'))),
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(chunk, _mm_set1_epi16('\n')), _mm_cmpeq_epi16(chunk, _mm_set1_epi16('\f'))),
                             _mm_cmpeq_epi16(chunk, _mm_set1_epi16('\r'))));
            step = _mm_add_epi16(step, quoted);
            step = _mm_sub_epi16(step, _mm_and_si128(control, _mm_set1_epi16(5)));
            step = _mm_add_epi16(step, _mm_and_si128(shortControl, _mm_set1_epi16(4)));
        }
        extra = _mm_sub_epi16(extra, step);
        i += 8;
        // At most five a lane a step: summed before a lane could pass what madd takes as signed.
        if (++steps == 4096) {
            unitwise += lanes(extra);
            extra = _mm_setzero_si128();
            steps = 0;
        }
    }
    bytes += unitwise + lanes(extra);
#endif
    qsizetype tail = 0;
    const qsizetype from = i;
    while (i < n)
        i += encodedUnit(units, i, n, tail);
    return bytes + tail - (i - from);
}

void Writer::beforeItem()
{
    if (m_open.back() & 1)
        m_out.append(',');
    m_open.back() |= 1;
    if (m_style == Style::pretty) {
        m_out.append('\n');
        m_out.append(QByteArray(m_open.size() * 2, ' '));
    }
}

void Writer::beforeValue()
{
    if (m_afterKey)
        m_afterKey = false;
    else if (!m_open.isEmpty() && (m_open.back() & 2))
        beforeItem();
}

void Writer::end(char close)
{
    const bool hadItems = m_open.back() & 1;
    m_open.removeLast();
    if (hadItems && m_style == Style::pretty) {
        m_out.append('\n');
        m_out.append(QByteArray(m_open.size() * 2, ' '));
    }
    m_out.append(close);
}

void Writer::null()
{
    beforeValue();
    m_out.append("null", 4);
}

void Writer::boolean(bool value)
{
    beforeValue();
    if (value)
        m_out.append("true", 4);
    else
        m_out.append("false", 5);
}

void Writer::number(double value)
{
    beforeValue();
    JsonNumbers::appendDouble(m_out, value);
}

void Writer::integer(qint64 value)
{
    beforeValue();
    JsonNumbers::appendInteger(m_out, value);
}

void Writer::string(QStringView value)
{
    beforeValue();
    appendString(m_out, value);
}

void Writer::beginObject()
{
    beforeValue();
    m_out.append('{');
    m_open.append(0);
}

void Writer::key(QLatin1StringView key)
{
    beforeItem();
    const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
        return uchar(c) >= 0x20 && uchar(c) < 0x80 && c != '"' && c != '\\' && c != '/';
    });
    if (plain && m_style == Style::compact) {
        // A record's key and its colon in one step: a long meeting writes a hundred thousand.
        const qsizetype start = m_out.size();
        m_out.resize(start + key.size() + 3);
        char *out = m_out.data() + start;
        *out++ = '"';
        std::memcpy(out, key.data(), size_t(key.size()));
        out += key.size();
        *out++ = '"';
        *out = ':';
        m_afterKey = true;
        return;
    }
    appendLatin1(m_out, key);
    if (m_style == Style::pretty)
        m_out.append(" : ", 3);
    else
        m_out.append(':');
    m_afterKey = true;
}

void Writer::key(QStringView key)
{
    beforeItem();
    appendString(m_out, key);
    if (m_style == Style::pretty)
        m_out.append(" : ", 3);
    else
        m_out.append(':');
    m_afterKey = true;
}

void Writer::endObject()
{
    end('}');
}

void Writer::beginArray()
{
    beforeValue();
    m_out.append('[');
    m_open.append(2);
}

void Writer::endArray()
{
    end(']');
}

void Writer::tree(const QJsonValue &value)
{
    writeTree(*this, value);
}

QByteArray write(const QJsonValue &tree, Style style)
{
    QByteArray out;
    Writer w(out, style);
    writeTree(w, tree);
    return out;
}

} // namespace Json
} // namespace quenmar
