#include "QuenmarCore/Support/JsonValue.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/JsonStringLength.h"
#include "QuenmarCore/Support/JsonWriter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUENMAR_JSON_AVX2 1
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace quenmar::Json {

namespace ondemand = simdjson::ondemand;

static_assert(simdjson::SIMDJSON_PADDING == readPadding);

void failType(const char *expected)
{
    throw DecodingError(DecodingError::Kind::typeMismatch, {}, QStringLiteral("expected ") + QLatin1StringView(expected));
}

// One value of a parsed document. A container is followed by its members (an object's as key and
// value) and knows how many nodes it spans, so that a reader steps over it at once. A text value
// is its bytes in the document, escapes and all: it is unescaped when read, so that the texts of a
// large store are not copied once more on reading.
struct Node
{
    enum class Type : quint8 { null, falseValue, trueValue, integer, number, string, array, object };
    Type type = Type::null;
    bool escaped = false; // a text that holds a backslash escape
    quint32 size = 0;     // a text's bytes
    union {
        qint64 integer;
        double number;
        const char *chars;
        quint64 span; // the container's nodes, its own included
    } payload{};

    bool isContainer() const { return type == Type::array || type == Type::object; }
    const Node *next() const { return isContainer() ? this + payload.span : this + 1; }
    const Node *end() const { return this + payload.span; }
    std::string_view text() const { return {payload.chars, size}; }
};
static_assert(sizeof(Node) == 16);

struct ValueAccess
{
    static const Node *node(const Value &value) { return static_cast<const Node *>(value.m_node); }

    static Value of(const Node *node)
    {
        Value value;
        value.m_node = node;
        return value;
    }

    static const QJsonValue &tree(const Value &value) { return value.tree(); }
};

namespace {

using Type = Node::Type;

[[noreturn]] void failCorrupted(const char *detail)
{
    throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QLatin1StringView(detail));
}

void check(simdjson::error_code error)
{
    if (error)
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QString::fromLatin1(simdjson::error_message(error)));
}

[[noreturn]] void failInteger()
{
    failCorrupted("not a safe integer");
}

qint64 safeInteger(double d)
{
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > double(maximumSafeInteger))
        failInteger();
    return qint64(d);
}

bool keyIs(std::string_view key, QLatin1StringView wanted)
{
    return key.size() == size_t(wanted.size()) && std::memcmp(key.data(), wanted.data(), key.size()) == 0;
}

int hexUnit(const char *at, const char *end)
{
    if (end - at < 4)
        return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = at[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return -1;
        unit = unit << 4 | digit;
    }
    return unit;
}

// Every escape of a text's bytes is one JSON allows, and a surrogate escape comes in a pair.
bool escapesValid(std::string_view bytes)
{
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    while ((at = static_cast<const char *>(std::memchr(at, '\\', size_t(end - at))))) {
        if (end - at < 2)
            return false;
        switch (at[1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            at += 2;
            continue;
        case 'u': {
            const int unit = hexUnit(at + 2, end);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (end - at < 12 || at[6] != '\\' || at[7] != 'u')
                    return false;
                const int low = hexUnit(at + 8, end);
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                at += 12;
                continue;
            }
            if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                return false;
            at += 6;
            continue;
        }
        default:
            return false;
        }
    }
    return true;
}

// A key, which simdjson has unescaped already. QString::fromUtf8 drops a leading byte-order mark,
// but a key may well start with U+FEFF.
QString text(std::string_view utf8)
{
    qsizetype marks = 0;
    while (utf8.starts_with("\xEF\xBB\xBF")) {
        utf8.remove_prefix(3);
        ++marks;
    }
    const QString rest = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    return marks ? QString(marks, QChar(0xFEFF)) + rest : rest;
}

// A text's bytes as they stand in the document, unescaped and decoded in one pass, and the bytes
// the writer gives the text, counted on the way. The document's reading has checked its UTF-8 and
// its escapes, so neither is checked again; a byte-order mark that starts a text is kept, as any
// other character. Each byte gives at most one unit, so the text's byte count bounds its units.
#if defined(QUENMAR_JSON_AVX2)
// The plain run at `at`, thirty-two bytes at a time: the count of bytes before the first one the
// writer would not copy as it stands. All thirty-two are stored, which the caller leaves room for.
__attribute__((target("avx2"))) qsizetype plainRunAvx2(const unsigned char *at, const unsigned char *end, char16_t *out)
{
    const unsigned char *const start = at;
    while (end - at >= 32) {
        const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
        const __m256i special = _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), chunk), // and every byte from 0x80
                                                _mm256_or_si256(_mm256_cmpeq_epi8(chunk, _mm256_set1_epi8('\\')),
                                                                _mm256_cmpeq_epi8(chunk, _mm256_set1_epi8('/'))));
        const unsigned stop = unsigned(_mm256_movemask_epi8(special));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(chunk)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 16), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(chunk, 1)));
        if (!stop) { // a fixed stride, so the next loads need not wait for this one's mask
            at += 32;
            out += 32;
            continue;
        }
        at += __builtin_ctz(stop);
        break;
    }
    return at - start;
}

// Read while statics are made, perhaps before the processor's features have been: asked for first.
const bool hasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}();
#endif

// The character at `at` that a plain run stopped at (or any other), decoded into `out` (one unit
// or a surrogate pair): their count, with `at` past its bytes and `written` past what the writer
// gives it. A two-byte form reads one byte past itself, which the closing quote makes safe.
[[gnu::always_inline]] inline int decodeOne(const unsigned char *&at, const unsigned char *end, char16_t *out, qsizetype &written)
{
    const auto hex = [&](const unsigned char *digits) {
        return char16_t(hexUnit(reinterpret_cast<const char *>(digits), reinterpret_cast<const char *>(end)));
    };
    const unsigned char c = *at;
    if (c >= 0x80 && c < 0xF0) {
        // Two bytes or three, told apart without a branch: prose mixes accents and dashes.
        const bool three = c >= 0xE0;
        const char16_t two = char16_t((c & 0x1F) << 6 | (at[1] & 0x3F));
        const char16_t long3 = char16_t((c & 0x0F) << 12 | (at[1] & 0x3F) << 6 | (at[2] & 0x3F));
        *out = three ? long3 : two;
        written += 2 + three;
        at += 2 + three;
        return 1;
    }
    if (c == '\\') {
        const char kind = char(at[1]);
        at += 2;
        char16_t unit;
        switch (kind) {
        case 'b': unit = u'\b'; break;
        case 'f': unit = u'\f'; break;
        case 'n': unit = u'\n'; break;
        case 'r': unit = u'\r'; break;
        case 't': unit = u'\t'; break;
        case 'u':
            unit = hex(at);
            at += 4;
            if (unit >= 0xD800 && unit <= 0xDBFF) { // its low half follows, as the reading checked
                out[0] = unit;
                out[1] = hex(at + 2);
                at += 6;
                written += 4;
                return 2;
            }
            break;
        default: unit = char16_t(kind); // '"', '\\' and '/'
        }
        *out = unit;
        written += encodedUnitLength(unit);
        return 1;
    }
    if (c < 0x80) {
        *out = c;
        written += encodedUnitLength(c);
        ++at;
        return 1;
    }
    const char32_t scalar = char32_t(c & 0x07) << 18 | char32_t(at[1] & 0x3F) << 12 | char32_t(at[2] & 0x3F) << 6
                            | char32_t(at[3] & 0x3F);
    out[0] = QChar::highSurrogate(scalar);
    out[1] = QChar::lowSurrogate(scalar);
    written += 4;
    at += 4;
    return 2;
}

QString textOf(const Node *node, qsizetype *writtenBytes = nullptr)
{
    const auto *at = reinterpret_cast<const unsigned char *>(node->payload.chars);
    const auto *const end = at + node->size;
    QString text(qsizetype(node->size), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(text.data());
    char16_t *out = begin;
    qsizetype written = 2;
    while (at < end) {
        bool atSpecial = false;
#if defined(QUENMAR_JSON_AVX2)
        // Prose runs some sixty bytes between accents and line breaks: the wide step covers most,
        // and where it stopped short of the end a byte to decode one by one is next.
        if (hasAvx2 && end - at >= 32) {
            const qsizetype plain = plainRunAvx2(at, end, out);
            at += plain;
            out += plain;
            written += plain;
            atSpecial = end - at >= 32;
        }
#endif
#if defined(__SSE2__)
        // Sixteen bytes at a time while they are ASCII the writer copies as they stand; all sixteen
        // are stored even when fewer are, which the bound above leaves room for.
        while (!atSpecial && end - at >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            const __m128i special = _mm_or_si128(_mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20)), // and every byte from 0x80
                                                 _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\')),
                                                              _mm_cmpeq_epi8(chunk, _mm_set1_epi8('/'))));
            const unsigned stop = unsigned(_mm_movemask_epi8(special));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(chunk, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(chunk, _mm_setzero_si128()));
            const int plain = stop ? __builtin_ctz(stop) : 16;
            at += plain;
            out += plain;
            written += plain;
            if (stop)
                break;
        }
        if (at == end)
            break;
#endif
        out += decodeOne(at, end, out, written);
    }
    text.truncate(out - begin);
    if (writtenBytes)
        *writtenBytes = written;
    return text;
}

#if defined(QUENMAR_JSON_AVX2)
// The character at `at` taken alone and compared with the units at `want`, both moved past it.
[[gnu::always_inline]] inline bool sameCharacter(const unsigned char *&at, const unsigned char *end, const char16_t *&want,
                                                 const char16_t *wantEnd, qsizetype &written)
{
    char16_t decoded[2];
    const int count = decodeOne(at, end, decoded, written);
    if (wantEnd - want < count || want[0] != decoded[0] || (count == 2 && want[1] != decoded[1]))
        return false;
    want += count;
    return true;
}

// For each set of the eight units of a 128-bit lane that end a character: the byte shuffle that
// moves those units to the front, in order, and how many they are.
struct UnitPacking
{
    alignas(16) quint8 shuffle[256][16];
    quint8 count[256];
    quint16 equalBits[256]; // two bits for each of the units moved to the front
};

constexpr UnitPacking makeUnitPacking()
{
    UnitPacking packing{};
    for (int mask = 0; mask < 256; ++mask) {
        int n = 0;
        for (int unit = 0; unit < 8; ++unit) {
            if (mask & (1 << unit)) {
                packing.shuffle[mask][2 * n] = quint8(2 * unit);
                packing.shuffle[mask][2 * n + 1] = quint8(2 * unit + 1);
                ++n;
            }
        }
        for (int byte = 2 * n; byte < 16; ++byte)
            packing.shuffle[mask][byte] = 0x80;
        packing.count[mask] = quint8(n);
        packing.equalBits[mask] = quint16((1u << (2 * n)) - 1);
    }
    return packing;
}

constexpr UnitPacking unitPacking = makeUnitPacking();

// The text's bytes compared with the units at `want`, thirty-two bytes a step at a fixed stride.
// Prose has an accent or a dash every sixty bytes or so: each step decodes every one- to three-byte
// character that ends in it at once, without a branch per character, and compares those units in
// order. A character cut by a step's end is decoded by the next step from the bytes carried over.
// Only an escape, a slash (the writer escapes it), a control character or a four-byte form stops
// a step, to be taken alone.
__attribute__((target("avx2,popcnt"))) bool sameTextAvx2(const unsigned char *at, const unsigned char *end,
                                                          const char16_t *want, const char16_t *wantEnd,
                                                          qsizetype &writtenBytes)
{
    qsizetype written = 2;
    __m256i previous = _mm256_setzero_si256(); // the bytes before `at`, where a character may have begun
    // A step reads one byte past itself (to see whether its last character ends there) and at most
    // thirty-two units.
    while (end - at > 32 && wantEnd - want >= 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
        // Signed, control characters are 0 to 31 and four-byte leads -16 to -1.
        const __m256i special = _mm256_or_si256(
            _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-17)), _mm256_cmpgt_epi8(_mm256_set1_epi8(32), bytes)),
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\')), _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('/'))));
        const quint32 stops = quint32(_mm256_movemask_epi8(special));
        const __m256i following = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 1));
        const __m256i carried = _mm256_permute2x128_si256(previous, bytes, 0x21);
        const __m256i before1 = _mm256_alignr_epi8(bytes, carried, 15);
        const __m256i before2 = _mm256_alignr_epi8(bytes, carried, 14);
        // A character ends where the next byte is no continuation byte (0x80 to 0xBF: -128 to -65).
        quint32 ends = ~quint32(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(-64), following)));
        const int plain = stops ? __builtin_ctz(stops) : 32;
        if (plain < 32)
            ends &= (quint32(1) << plain) - 1;

        // Each unit where its character ends: an ASCII byte as it is; else the low byte from the
        // last two bytes and the high byte from the lead's bits of a two- or three-byte form.
        const __m256i six = _mm256_set1_epi8(0x3F);
        const __m256i low = _mm256_blendv_epi8(
            bytes,
            _mm256_or_si256(_mm256_and_si256(bytes, six), _mm256_slli_epi16(_mm256_and_si256(before1, _mm256_set1_epi8(0x03)), 6)),
            bytes);
        const __m256i threeByte = _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), before1); // the byte before is a continuation
        const __m256i high = _mm256_and_si256(
            _mm256_cmpgt_epi8(_mm256_setzero_si256(), bytes),
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(before1, 2), _mm256_set1_epi8(0x0F)),
                            _mm256_and_si256(threeByte, _mm256_slli_epi16(_mm256_and_si256(before2, _mm256_set1_epi8(0x0F)), 4))));
        // Units 0-7 and 16-23, then 8-15 and 24-31: one group of eight to each 128-bit lane.
        const __m256i units0 = _mm256_unpacklo_epi8(low, high);
        const __m256i units1 = _mm256_unpackhi_epi8(low, high);
        const unsigned m0 = ends & 0xFF, m1 = (ends >> 8) & 0xFF, m2 = (ends >> 16) & 0xFF, m3 = ends >> 24;
        const auto shuffleOf = [](unsigned mask) {
            return _mm_load_si128(reinterpret_cast<const __m128i *>(unitPacking.shuffle[mask]));
        };
        const __m256i packed0 = _mm256_shuffle_epi8(units0, _mm256_set_m128i(shuffleOf(m2), shuffleOf(m0)));
        const __m256i packed1 = _mm256_shuffle_epi8(units1, _mm256_set_m128i(shuffleOf(m3), shuffleOf(m1)));
        const unsigned c0 = unitPacking.count[m0], c1 = unitPacking.count[m1], c2 = unitPacking.count[m2];
        const unsigned o1 = c0, o2 = o1 + c1, o3 = o2 + c2;
        // (A lambda would not take this function's instruction set.)
        const __m256i want02 = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(want + o2)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i *>(want)));
        const __m256i want13 = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i *>(want + o3)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i *>(want + o1)));
        const quint32 equal02 = quint32(_mm256_movemask_epi8(_mm256_cmpeq_epi16(packed0, want02)));
        const quint32 equal13 = quint32(_mm256_movemask_epi8(_mm256_cmpeq_epi16(packed1, want13)));
        const quint32 needed02 = unitPacking.equalBits[m0] | quint32(unitPacking.equalBits[m2]) << 16;
        const quint32 needed13 = unitPacking.equalBits[m1] | quint32(unitPacking.equalBits[m3]) << 16;
        if ((needed02 & ~equal02) | (needed13 & ~equal13))
            return false;
        want += _mm_popcnt_u32(ends);
        if (plain == 32) {
            at += 32;
            written += 32;
            previous = bytes;
            continue;
        }
        // The step stopped at a character to take alone; the bytes before it are all whole.
        at += plain;
        written += plain;
        if (!sameCharacter(at, end, want, wantEnd, written))
            return false;
        previous = _mm256_setzero_si256();
    }
    // A character the last step cut is taken whole from its first byte.
    while ((*at & 0xC0) == 0x80) {
        --at;
        --written;
    }
    while (at < end) {
        if (!sameCharacter(at, end, want, wantEnd, written))
            return false;
    }
    if (want != wantEnd)
        return false;
    writtenBytes = written;
    return true;
}
#endif

// Whether the text's bytes decode to `candidate`, compared where they stand without decoding them
// into a string; the bytes the writer gives the text are counted on the way, as textOf counts.
bool sameText(const Node *node, QStringView candidate, qsizetype &writtenBytes)
{
    if (candidate.size() > qsizetype(node->size)) // each byte gives at most one unit
        return false;
    // As many units as bytes: the text is the same only if each byte is ASCII with no escape, and
    // is its unit. Names, phrases and shortcuts are short and mostly so.
    if (candidate.size() == qsizetype(node->size) && candidate.size() < 64) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(node->payload.chars);
        const char16_t *units = candidate.utf16();
        unsigned differ = 0;
        qsizetype slashes = 0;
        for (qsizetype i = 0; i < candidate.size(); ++i) {
            const unsigned char c = bytes[i];
            differ |= (c ^ units[i]) | (c & 0x80) | unsigned(c == '\\');
            slashes += c == '/';
        }
        if (differ)
            return false;
        writtenBytes = 2 + candidate.size() + slashes; // the writer escapes a slash
        return true;
    }
#if defined(QUENMAR_JSON_AVX2)
    if (hasAvx2) {
        const auto *at = reinterpret_cast<const unsigned char *>(node->payload.chars);
        return sameTextAvx2(at, at + node->size, candidate.utf16(), candidate.utf16() + candidate.size(), writtenBytes);
    }
#endif
    // Without the wide step, decoding and comparing is as quick.
    const QString text = textOf(node, &writtenBytes);
    return text == candidate;
}

// The tokens of the text become nodes in one pass; every value is read, so every value is checked.
class Builder
{
public:
    std::vector<Node> nodes;

    void value(ondemand::value &source, int depth)
    {
        ondemand::json_type type{};
        check(source.type().get(type));
        if (type == ondemand::json_type::array) {
            ondemand::array array;
            check(source.get_array().get(array));
            const size_t at = open(Type::array, depth);
            for (auto element : array) {
                ondemand::value child;
                check(std::move(element).get(child));
                value(child, depth + 1);
            }
            close(at);
        } else if (type == ondemand::json_type::object) {
            ondemand::object object;
            check(source.get_object().get(object));
            const size_t at = open(Type::object, depth);
            for (auto member : object) {
                ondemand::field field;
                check(std::move(member).get(field));
                std::string_view key;
                check(field.unescaped_key().get(key));
                string(key);
                ondemand::value child = field.value();
                value(child, depth + 1);
            }
            close(at);
        } else {
            scalar(source, type);
        }
    }

    // A value or the document itself, when its root is not a container.
    template<typename Source>
    void scalar(Source &source, ondemand::json_type type)
    {
        switch (type) {
        case ondemand::json_type::string:
            stringValue(source);
            return;
        case ondemand::json_type::boolean: {
            bool truth = false;
            check(source.get_bool().get(truth));
            nodes.push_back({truth ? Type::trueValue : Type::falseValue});
            return;
        }
        case ondemand::json_type::null: {
            bool isNull = false;
            check(source.is_null().get(isNull));
            if (!isNull)
                failCorrupted("not a value");
            nodes.push_back({Type::null});
            return;
        }
        case ondemand::json_type::number:
            number(source);
            return;
        default:
            failCorrupted("not a value");
        }
    }

private:
    // The token runs from the opening quote to the next structural character: the closing quote is
    // its last byte but white space.
    template<typename Source>
    void stringValue(Source &source)
    {
        const std::string_view token = Builder::token(source);
        ondemand::raw_json_string raw;
        check(source.get_raw_json_string().get(raw));
        size_t end = token.size();
        while (end > 0 && (token[end - 1] == ' ' || token[end - 1] == '\t' || token[end - 1] == '\n' || token[end - 1] == '\r'))
            --end;
        if (end < 2 || token[end - 1] != '"' || raw.raw() != token.data() + 1)
            failCorrupted("an unterminated text");
        const std::string_view content = token.substr(1, end - 2);
        const char *slash = static_cast<const char *>(std::memchr(content.data(), '\\', content.size()));
        Node node{Type::string, slash != nullptr, quint32(content.size())};
        node.payload.chars = content.data();
        if (slash && !escapesValid(content.substr(size_t(slash - content.data()))))
            check(simdjson::STRING_ERROR);
        nodes.push_back(node);
    }

    size_t open(Type type, int depth)
    {
        if (depth >= maximumDepth)
            failCorrupted("the document is nested too deeply");
        nodes.push_back({type});
        return nodes.size() - 1;
    }

    void close(size_t at) { nodes[at].payload.span = nodes.size() - at; }

    void string(std::string_view bytes)
    {
        Node node{Type::string, false, quint32(bytes.size())};
        node.payload.chars = bytes.data();
        nodes.push_back(node);
    }

    void pushNumber(double value)
    {
        Node node{Type::number};
        node.payload.number = value;
        nodes.push_back(node);
    }

    // Decided from the number's own text: "-0" is negative zero, not the integer 0, and a whole
    // number beyond 64 bits is read as the double it is.
    template<typename Source>
    void number(Source &source)
    {
        ondemand::number_type type{};
        check(source.get_number_type().get(type));
        if (type == ondemand::number_type::signed_integer) {
            int64_t value = 0;
            if (!source.get_int64().get(value)) {
                if (value == 0 && token(source).starts_with('-')) {
                    pushNumber(-0.0);
                    return;
                }
                Node node{Type::integer};
                node.payload.integer = value;
                nodes.push_back(node);
                return;
            }
        } else if (type == ondemand::number_type::unsigned_integer) {
            uint64_t value = 0;
            if (!source.get_uint64().get(value)) {
                pushNumber(double(value));
                return;
            }
        }
        double value = 0;
        check(source.get_double().get(value));
        pushNumber(moreThanNineteenDigits(token(source)) ? exactly(token(source)) : value);
    }

    // simdjson's fast path takes at most nineteen digits and misjudges some longer fractions
    // ("0.0000719…" with eighty digits); those are read again by the standard library, which is exact.
    static bool moreThanNineteenDigits(std::string_view number)
    {
        int digits = 0;
        for (const char c : number) {
            if (c == 'e' || c == 'E')
                break;
            digits += c >= '0' && c <= '9';
        }
        return digits > 19;
    }

    static double exactly(std::string_view number)
    {
        double value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error == std::errc::result_out_of_range && belowOne(number))
            return number.starts_with('-') ? -0.0 : 0.0; // below the smallest double
        if (error != std::errc() || end == number.data())
            failCorrupted("a number beyond a double");
        return value;
    }

    // Whether the number's first significant digit stands below the units place, its exponent counted.
    static bool belowOne(std::string_view number)
    {
        size_t i = number.starts_with('-') ? 1 : 0;
        const size_t wholeStart = i;
        while (i < number.size() && number[i] >= '0' && number[i] <= '9')
            ++i;
        const qint64 wholeDigits = qint64(i - wholeStart);
        std::optional<qint64> place; // of the first significant digit, 0 for the units
        for (size_t k = wholeStart; k < i && !place; ++k) {
            if (number[k] != '0')
                place = wholeDigits - 1 - qint64(k - wholeStart);
        }
        if (i < number.size() && number[i] == '.') {
            for (qint64 j = 1; ++i < number.size() && number[i] >= '0' && number[i] <= '9'; ++j) {
                if (!place && number[i] != '0')
                    place = -j;
            }
        }
        if (!place)
            return true;
        qint64 exponent = 0;
        bool negative = false;
        if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
            ++i;
            if (i < number.size() && (number[i] == '-' || number[i] == '+'))
                negative = number[i++] == '-';
            for (; i < number.size() && number[i] >= '0' && number[i] <= '9' && exponent < 100000; ++i)
                exponent = exponent * 10 + (number[i] - '0');
        }
        return *place + (negative ? -exponent : exponent) < 0;
    }

    static std::string_view token(ondemand::value &source) { return source.raw_json_token(); }
    static std::string_view token(ondemand::document &source)
    {
        std::string_view text;
        check(source.raw_json_token().get(text));
        return text;
    }
};

QJsonValue treeOf(const Node *node)
{
    switch (node->type) {
    case Type::null: return QJsonValue::Null;
    case Type::falseValue: return false;
    case Type::trueValue: return true;
    case Type::integer: return qint64(node->payload.integer);
    case Type::number: return node->payload.number;
    case Type::string: return textOf(node);
    case Type::array: {
        QJsonArray array;
        for (const Node *child = node + 1; child < node->end(); child = child->next())
            array.append(treeOf(child));
        return array;
    }
    case Type::object: {
        // Inserted in the object's own key order, each key lands at the end: no member moves.
        struct Member
        {
            QString key;
            const Node *value;
        };
        std::vector<Member> members;
        for (const Node *key = node + 1; key < node->end(); key = key[1].next())
            members.push_back({text(key->text()), key + 1});
        std::stable_sort(members.begin(), members.end(), [](const Member &a, const Member &b) { return a.key < b.key; });
        QJsonObject object;
        for (size_t i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size() && members[i + 1].key == members[i].key)
                continue; // of equal keys the last counts
            object.insert(members[i].key, treeOf(members[i].value));
        }
        return object;
    }
    }
    return QJsonValue::Null;
}

void writeNode(Writer &w, const Node *node)
{
    switch (node->type) {
    case Type::null: w.null(); return;
    case Type::falseValue: w.boolean(false); return;
    case Type::trueValue: w.boolean(true); return;
    case Type::integer: w.integer(node->payload.integer); return;
    case Type::number: w.number(node->payload.number); return;
    case Type::string: w.string(textOf(node)); return;
    case Type::array:
        w.beginArray();
        for (const Node *child = node + 1; child < node->end(); child = child->next())
            writeNode(w, child);
        w.endArray();
        return;
    case Type::object: {
        // UTF-8 byte order is code-point order.
        std::vector<const Node *> keys;
        for (const Node *key = node + 1; key < node->end(); key = key[1].next())
            keys.push_back(key);
        std::stable_sort(keys.begin(), keys.end(), [](const Node *a, const Node *b) { return a->text() < b->text(); });
        w.beginObject();
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i + 1 < keys.size() && keys[i + 1]->text() == keys[i]->text())
                continue;
            w.key(text(keys[i]->text()));
            writeNode(w, keys[i] + 1);
        }
        w.endObject();
        return;
    }
    }
}

// The 36-character hyphenated form, either case, from UTF-16 units or UTF-8 bytes alike: any
// other unit, a brace or a misplaced hyphen gives none. Digits go through a table, with no branch
// per digit: random hexadecimal defeats a branch predictor.
template<typename Unit>
std::optional<QUuid> uuidFrom(const Unit *units, size_t count)
{
    static constexpr auto digitValues = [] {
        std::array<quint8, 256> values{};
        values.fill(0xFF);
        for (int c = 0; c < 10; ++c)
            values['0' + c] = quint8(c);
        for (int c = 0; c < 6; ++c)
            values['a' + c] = values['A' + c] = quint8(10 + c);
        return values;
    }();
    if (count != 36 || units[8] != '-' || units[13] != '-' || units[18] != '-' || units[23] != '-')
        return std::nullopt;
    static constexpr std::array<quint8, 32> digitAt{0,  1,  2,  3,  4,  5,  6,  7,  9,  10, 11,
                                                    12, 14, 15, 16, 17, 19, 20, 21, 22, 24, 25,
                                                    26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
    unsigned invalid = 0;
    const auto digits = [&](int from) { // sixteen digits from the from-th, in registers
        quint64 half = 0;
        for (int k = from; k < from + 16; ++k) {
            const auto unit = std::make_unsigned_t<Unit>(units[digitAt[k]]);
            const unsigned value = unit < 256 ? digitValues[unit] : 0xFF;
            invalid |= value;
            half = half << 4 | (value & 0xF);
        }
        return half;
    };
    const quint64 high = digits(0), low = digits(16);
    if (invalid & 0xF0)
        return std::nullopt;
    QUuid uuid;
    uuid.data1 = uint(high >> 32);
    uuid.data2 = ushort(high >> 16);
    uuid.data3 = ushort(high);
    for (int i = 0; i < 8; ++i)
        uuid.data4[i] = uchar(low >> (56 - 8 * i));
    return uuid;
}


#if defined(QUENMAR_JSON_AVX2)
// The same from a document's 36 bytes, all digits at once: gathered past the hyphens into two
// rows of sixteen, checked and turned into nibbles lane by lane, and paired into the 16 bytes.
__attribute__((target("avx2"))) std::optional<QUuid> uuidFromBytesAvx2(const char *bytes)
{
    if (bytes[8] != '-' || bytes[13] != '-' || bytes[18] != '-' || bytes[23] != '-')
        return std::nullopt;
    const __m128i from0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    const __m128i from16 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 16));
    const __m128i from20 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 20));
    constexpr char none = char(0x80);
    // Digits 0-15 stand at bytes 0-7, 9-12 and 14-17; digits 16-31 at 19-22 and 24-35.
    const __m128i first = _mm_or_si128(
        _mm_shuffle_epi8(from0, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 14, 15, none, none)),
        _mm_shuffle_epi8(from16, _mm_setr_epi8(none, none, none, none, none, none, none, none, none, none, none, none,
                                               none, none, 0, 1)));
    const __m128i second = _mm_or_si128(
        _mm_shuffle_epi8(from16, _mm_setr_epi8(3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, none, none, none, none)),
        _mm_shuffle_epi8(from20, _mm_setr_epi8(none, none, none, none, none, none, none, none, none, none, none, none,
                                               12, 13, 14, 15)));
    const __m256i digits = _mm256_set_m128i(second, first);
    // Unsigned: a digit is 0-9 from '0', a letter 0-5 from 'a' once lower-cased.
    const __m256i decimal = _mm256_sub_epi8(digits, _mm256_set1_epi8('0'));
    const __m256i letter = _mm256_sub_epi8(_mm256_or_si256(digits, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
    const __m256i isDecimal = _mm256_cmpeq_epi8(_mm256_min_epu8(decimal, _mm256_set1_epi8(9)), decimal);
    const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
    if (unsigned(_mm256_movemask_epi8(_mm256_or_si256(isDecimal, isLetter))) != 0xFFFFFFFFu)
        return std::nullopt;
    const __m256i nibbles = _mm256_blendv_epi8(_mm256_add_epi8(letter, _mm256_set1_epi8(10)), decimal, isDecimal);
    // Each pair of nibbles into one byte: the first times sixteen plus the second.
    const __m256i pairs = _mm256_maddubs_epi16(nibbles, _mm256_set1_epi16(0x0110));
    const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    alignas(16) uchar rfc[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(rfc), packed);
    QUuid uuid;
    uuid.data1 = uint(rfc[0]) << 24 | uint(rfc[1]) << 16 | uint(rfc[2]) << 8 | rfc[3];
    uuid.data2 = ushort(rfc[4] << 8 | rfc[5]);
    uuid.data3 = ushort(rfc[6] << 8 | rfc[7]);
    std::memcpy(uuid.data4, rfc + 8, 8);
    return uuid;
}
#endif

} // namespace

Value::Value(const QJsonValue &tree)
    : m_tree(tree)
{}

Value::Value(const QJsonObject &tree)
    : m_tree(QJsonValue(tree))
{}

Value::Value(const QJsonArray &tree)
    : m_tree(QJsonValue(tree))
{}

const QJsonValue &Value::tree() const
{
    static const QJsonValue null;
    return m_tree ? *m_tree : null;
}

Value::Kind Value::kind() const
{
    const Node *node = ValueAccess::node(*this);
    if (!node) {
        switch (tree().type()) {
        case QJsonValue::Bool: return Kind::boolean;
        case QJsonValue::Double: return Kind::number;
        case QJsonValue::String: return Kind::string;
        case QJsonValue::Array: return Kind::array;
        case QJsonValue::Object: return Kind::object;
        case QJsonValue::Null:
        case QJsonValue::Undefined: return Kind::null;
        }
        return Kind::null;
    }
    switch (node->type) {
    case Type::null: return Kind::null;
    case Type::falseValue:
    case Type::trueValue: return Kind::boolean;
    case Type::integer:
    case Type::number: return Kind::number;
    case Type::string: return Kind::string;
    case Type::array: return Kind::array;
    case Type::object: return Kind::object;
    }
    return Kind::null;
}

bool Value::toBool() const
{
    const Node *node = ValueAccess::node(*this);
    if (!node) {
        if (!tree().isBool())
            failType("boolean");
        return tree().toBool();
    }
    if (node->type != Type::trueValue && node->type != Type::falseValue)
        failType("boolean");
    return node->type == Type::trueValue;
}

double Value::toDouble() const
{
    const Node *node = ValueAccess::node(*this);
    if (!node) {
        if (!tree().isDouble())
            failType("number");
        return tree().toDouble();
    }
    switch (node->type) {
    case Type::number: return node->payload.number;
    case Type::integer: return double(node->payload.integer);
    default: failType("number");
    }
}

qint64 Value::toInteger() const
{
    const Node *node = ValueAccess::node(*this);
    if (!node) {
        if (!tree().isDouble())
            failType("integer");
        const qint64 whole = safeInteger(tree().toDouble());
        // A tree keeps integers beyond a double exactly; the rule is checked on that value.
        const qint64 exact = tree().toInteger(whole);
        if (exact > maximumSafeInteger || exact < -maximumSafeInteger)
            failInteger();
        return exact;
    }
    switch (node->type) {
    case Type::integer: {
        const qint64 value = node->payload.integer;
        if (value > maximumSafeInteger || value < -maximumSafeInteger)
            failInteger();
        return value;
    }
    case Type::number: return safeInteger(node->payload.number);
    default: failType("integer");
    }
}

QString Value::toString() const
{
    const Node *node = ValueAccess::node(*this);
    if (!node) {
        if (!tree().isString())
            failType("string");
        return tree().toString();
    }
    if (node->type != Type::string)
        failType("string");
    return textOf(node);
}

QString Value::toString(qsizetype &writtenBytes) const
{
    const Node *node = ValueAccess::node(*this);
    if (!node) {
        QString text = toString();
        writtenBytes = encodedStringLength(text);
        return text;
    }
    if (node->type != Type::string)
        failType("string");
    return textOf(node, &writtenBytes);
}

bool Value::isText(QStringView candidate, qsizetype &writtenBytes) const
{
    const Node *node = ValueAccess::node(*this);
    if (!node) {
        const QString text = toString();
        if (text != candidate)
            return false;
        writtenBytes = encodedStringLength(text);
        return true;
    }
    if (node->type != Type::string)
        failType("string");
    return sameText(node, candidate, writtenBytes);
}

std::optional<Value> Value::member(QLatin1StringView key) const
{
    const Node *node = ValueAccess::node(*this);
    if (!node) {
        if (!tree().isObject())
            failType("object");
        const QJsonValue value = tree().toObject().value(key);
        if (value.isUndefined())
            return std::nullopt;
        return Value(value);
    }
    if (node->type != Type::object)
        failType("object");
    std::optional<Value> found;
    for (const Node *member = node + 1; member < node->end(); member = member[1].next()) {
        if (keyIs(member->text(), key))
            found = ValueAccess::of(member + 1);
    }
    return found;
}

void Value::visitElements(ElementVisitor visitor, void *context) const
{
    const Node *node = ValueAccess::node(*this);
    if (!node) {
        if (!tree().isArray())
            failType("array");
        const QJsonArray array = tree().toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            visitor(context, i, Value(array.at(i)));
        return;
    }
    if (node->type != Type::array)
        failType("array");
    qsizetype index = 0;
    for (const Node *element = node + 1; element < node->end(); element = element->next())
        visitor(context, index++, ValueAccess::of(element));
}

void Value::visitMembers(MemberVisitor visitor, void *context) const
{
    const Node *node = ValueAccess::node(*this);
    if (!node) {
        if (!tree().isObject())
            failType("object");
        const QJsonObject object = tree().toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            visitor(context, it.key(), Value(it.value()));
        return;
    }
    if (node->type != Type::object)
        failType("object");
    for (const Node *member = node + 1; member < node->end(); member = member[1].next())
        visitor(context, text(member->text()), ValueAccess::of(member + 1));
}

QJsonValue Value::toTree() const
{
    const Node *node = ValueAccess::node(*this);
    return node ? treeOf(node) : tree();
}

void Value::write(Writer &w) const
{
    if (const Node *node = ValueAccess::node(*this))
        writeNode(w, node);
    else
        w.tree(tree());
}

// A parser's buffers grow with the largest text it has read. Each thread keeps one spare parser
// for texts up to this size, so that small replies and protocol lines reuse its buffers; a larger
// text's buffers are given back as soon as its document goes.
constexpr size_t sparedCapacity = 1 << 20;
thread_local std::unique_ptr<ondemand::parser> spareParser;

struct Document::Parse
{
    QByteArray kept;               // the caller's bytes, read in place
    simdjson::padded_string copy; // or the padded copy the parser reads
    std::unique_ptr<ondemand::parser> parser = spareParser ? std::move(spareParser) : std::make_unique<ondemand::parser>();
    std::vector<Node> nodes;       // their strings are in the parser's buffer

    ~Parse()
    {
        if (!spareParser && parser->capacity() <= sparedCapacity)
            spareParser = std::move(parser);
    }
};

Document::Document()
    : m_parse(std::make_unique<Parse>())
{}
Document::Document(Document &&) noexcept = default;
Document &Document::operator=(Document &&) noexcept = default;
Document::~Document() = default;

Document parse(const QByteArray &bytes)
{
    Document document;
    Document::Parse &p = *document.m_parse;
    std::string_view text(bytes.constData(), size_t(bytes.size()));
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    size_t allocated = text.size() + readPadding;
    if (bytes.capacity() - bytes.size() >= readPadding) {
        p.kept = bytes;
        allocated = size_t(bytes.capacity()) - size_t(text.data() - bytes.constData());
    } else {
        p.copy = simdjson::padded_string(text);
        text = p.copy;
    }
    if (p.parser->capacity() < text.size() && p.parser->allocate(std::max<size_t>(text.size(), 1)) != simdjson::SUCCESS)
        failCorrupted("the text is too large to read");
    ondemand::document parsed;
    check(p.parser->iterate(text.data(), text.size(), allocated).get(parsed));
    ondemand::json_type type{};
    check(parsed.type().get(type));
    Builder builder;
    builder.nodes.reserve(std::min<size_t>(text.size() / 8 + 16, size_t(1) << 20));
    if (type == ondemand::json_type::array || type == ondemand::json_type::object) {
        ondemand::value root;
        check(parsed.get_value().get(root));
        builder.value(root, 0);
    } else {
        builder.scalar(parsed, type);
    }
    if (parsed.current_location().error() != simdjson::OUT_OF_BOUNDS)
        failCorrupted("text after the value");
    p.nodes = std::move(builder.nodes);
    document.m_root = ValueAccess::of(p.nodes.data());
    return document;
}

std::optional<QUuid> parseUuid(QStringView text)
{
    return uuidFrom(text.utf16(), size_t(text.size()));
}

} // namespace quenmar::Json

namespace quenmar {

// A document's identifier is read from its bytes: no text is made for it first.
QUuid JsonCodec<QUuid>::read(const Json::Value &value)
{
    std::optional<QUuid> uuid;
    if (const Json::Node *node = Json::ValueAccess::node(value)) {
        if (node->type != Json::Node::Type::string)
            Json::failType("string");
        if (node->escaped)
            uuid = Json::parseUuid(Json::textOf(node));
#if defined(QUENMAR_JSON_AVX2)
        else if (Json::hasAvx2 && node->size == 36)
            uuid = Json::uuidFromBytesAvx2(node->payload.chars);
#endif
        else
            uuid = Json::uuidFrom(node->payload.chars, node->size);
    } else {
        uuid = Json::parseUuid(value.toString());
    }
    if (!uuid)
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QStringLiteral("not a UUID"));
    return *uuid;
}

} // namespace quenmar
