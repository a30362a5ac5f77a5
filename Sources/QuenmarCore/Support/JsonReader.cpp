#include "QuenmarCore/Support/JsonValue.h"

#include "QuenmarCore/Support/JsonCoding.h"

#include <QJsonArray>
#include <QJsonObject>

#include <simdjson.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

namespace quenmar::Json {

static_assert(simdjson::SIMDJSON_PADDING == readPadding);
static_assert(sizeof(simdjson::dom::element) == 16 && std::is_trivially_copyable_v<simdjson::dom::element>);

void failType(const char *expected)
{
    throw DecodingError(DecodingError::Kind::typeMismatch, {}, QStringLiteral("expected ") + QLatin1StringView(expected));
}

struct ValueAccess
{
    static simdjson::dom::element element(const Value &value)
    {
        simdjson::dom::element element;
        std::memcpy(static_cast<void *>(&element), value.m_element, sizeof element);
        return element;
    }

    static Value of(const simdjson::dom::element &element)
    {
        Value value;
        std::memcpy(value.m_element, static_cast<const void *>(&element), sizeof element);
        value.m_inDocument = true;
        return value;
    }

    static bool inDocument(const Value &value) { return value.m_inDocument; }
    static const QJsonValue &tree(const Value &value) { return value.m_tree; }
};

namespace {

using simdjson::dom::element_type;

[[noreturn]] void failCorrupted(const char *detail)
{
    throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QLatin1StringView(detail));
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

// QString::fromUtf8 drops a leading byte-order mark, but a text may well start with U+FEFF.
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

QJsonValue treeOf(const simdjson::dom::element &element)
{
    switch (element.type()) {
    case element_type::NULL_VALUE: return QJsonValue::Null;
    case element_type::BOOL: return bool(element.get_bool().value_unsafe());
    case element_type::INT64: return qint64(element.get_int64().value_unsafe());
    case element_type::UINT64: return double(element.get_uint64().value_unsafe());
    case element_type::DOUBLE: return element.get_double().value_unsafe();
    case element_type::STRING: return text(element.get_string().value_unsafe());
    case element_type::ARRAY: {
        const simdjson::dom::array elements = element.get_array().value_unsafe();
        QJsonArray array;
        for (const simdjson::dom::element child : elements)
            array.append(treeOf(child));
        return array;
    }
    case element_type::OBJECT: {
        const simdjson::dom::object members = element.get_object().value_unsafe();
        QJsonObject object;
        for (const simdjson::dom::key_value_pair member : members)
            object.insert(text(member.key), treeOf(member.value));
        return object;
    }
    }
    return QJsonValue::Null;
}

// "-0" is the written form of negative zero, but the parser takes it for the integer 0. When a
// text holds one outside a string, it is read as "-0.0" instead.
bool mayHoldNegativeZero(std::string_view text)
{
    for (size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
        const size_t next = at + 2;
        if (next == text.size() || !std::strchr("0123456789.eE", text[next]))
            return true;
    }
    return false;
}

std::string negativeZerosAsDoubles(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 64);
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        if (c == '-' && i + 1 < text.size() && text[i + 1] == '0'
            && (i + 2 == text.size() || !std::strchr("0123456789.eE", text[i + 2]))) {
            out += "-0.0";
            ++i;
            continue;
        }
        out += c;
    }
    return out;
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

} // namespace

Value::Value(const QJsonValue &tree)
    : m_tree(tree)
{}

Value::Value(const QJsonObject &tree)
    : m_tree(tree)
{}

Value::Value(const QJsonArray &tree)
    : m_tree(tree)
{}

Value::Kind Value::kind() const
{
    if (!m_inDocument) {
        switch (m_tree.type()) {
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
    switch (ValueAccess::element(*this).type()) {
    case element_type::NULL_VALUE: return Kind::null;
    case element_type::BOOL: return Kind::boolean;
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return Kind::number;
    case element_type::STRING: return Kind::string;
    case element_type::ARRAY: return Kind::array;
    case element_type::OBJECT: return Kind::object;
    }
    return Kind::null;
}

bool Value::toBool() const
{
    if (!m_inDocument) {
        if (!m_tree.isBool())
            failType("boolean");
        return m_tree.toBool();
    }
    bool value;
    if (ValueAccess::element(*this).get_bool().get(value))
        failType("boolean");
    return value;
}

double Value::toDouble() const
{
    if (!m_inDocument) {
        if (!m_tree.isDouble())
            failType("number");
        return m_tree.toDouble();
    }
    const simdjson::dom::element element = ValueAccess::element(*this);
    switch (element.type()) {
    case element_type::DOUBLE: return element.get_double().value_unsafe();
    case element_type::INT64: return double(element.get_int64().value_unsafe());
    case element_type::UINT64: return double(element.get_uint64().value_unsafe());
    default: failType("number");
    }
}

qint64 Value::toInteger() const
{
    if (!m_inDocument) {
        if (!m_tree.isDouble())
            failType("integer");
        const qint64 whole = safeInteger(m_tree.toDouble());
        // A tree keeps integers beyond a double exactly; the rule is checked on that value.
        const qint64 exact = m_tree.toInteger(whole);
        if (exact > maximumSafeInteger || exact < -maximumSafeInteger)
            failInteger();
        return exact;
    }
    const simdjson::dom::element element = ValueAccess::element(*this);
    switch (element.type()) {
    case element_type::INT64: {
        const qint64 value = element.get_int64().value_unsafe();
        if (value > maximumSafeInteger || value < -maximumSafeInteger)
            failInteger();
        return value;
    }
    case element_type::UINT64: failInteger();
    case element_type::DOUBLE: return safeInteger(element.get_double().value_unsafe());
    default: failType("integer");
    }
}

QString Value::toString() const
{
    if (!m_inDocument) {
        if (!m_tree.isString())
            failType("string");
        return m_tree.toString();
    }
    std::string_view value;
    if (ValueAccess::element(*this).get_string().get(value))
        failType("string");
    return text(value);
}

std::optional<Value> Value::member(QLatin1StringView key) const
{
    if (!m_inDocument) {
        if (!m_tree.isObject())
            failType("object");
        const QJsonValue value = m_tree.toObject().value(key);
        if (value.isUndefined())
            return std::nullopt;
        return Value(value);
    }
    simdjson::dom::object object;
    if (ValueAccess::element(*this).get_object().get(object))
        failType("object");
    std::optional<Value> found;
    for (const simdjson::dom::key_value_pair member : object) {
        if (keyIs(member.key, key))
            found = ValueAccess::of(member.value);
    }
    return found;
}

void Value::visitElements(ElementVisitor visitor, void *context) const
{
    if (!m_inDocument) {
        if (!m_tree.isArray())
            failType("array");
        const QJsonArray array = m_tree.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            visitor(context, i, Value(array.at(i)));
        return;
    }
    simdjson::dom::array array;
    if (ValueAccess::element(*this).get_array().get(array))
        failType("array");
    qsizetype index = 0;
    for (const simdjson::dom::element element : array)
        visitor(context, index++, ValueAccess::of(element));
}

void Value::visitMembers(MemberVisitor visitor, void *context) const
{
    if (!m_inDocument) {
        if (!m_tree.isObject())
            failType("object");
        const QJsonObject object = m_tree.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            visitor(context, it.key(), Value(it.value()));
        return;
    }
    simdjson::dom::object object;
    if (ValueAccess::element(*this).get_object().get(object))
        failType("object");
    for (const simdjson::dom::key_value_pair member : object)
        visitor(context, text(member.key), ValueAccess::of(member.value));
}

QJsonValue Value::toTree() const
{
    return m_inDocument ? treeOf(ValueAccess::element(*this)) : m_tree;
}

// A parser's buffers grow with the largest text it has read. Each thread keeps one spare parser
// for texts up to this size, so that small replies and protocol lines reuse its buffers; a larger
// text's buffers are given back as soon as its document goes.
constexpr size_t sparedCapacity = 1 << 20;
thread_local std::unique_ptr<simdjson::dom::parser> spareParser;

struct Document::Parse
{
    QByteArray kept;               // the caller's bytes, read in place
    simdjson::padded_string copy; // or the padded copy the parser reads
    std::unique_ptr<simdjson::dom::parser> parser =
        spareParser ? std::move(spareParser) : std::make_unique<simdjson::dom::parser>();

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
    if (mayHoldNegativeZero(text)) {
        p.copy = simdjson::padded_string(negativeZerosAsDoubles(text));
        text = p.copy;
    } else if (bytes.capacity() - bytes.size() >= readPadding) {
        p.kept = bytes;
    } else {
        p.copy = simdjson::padded_string(text);
        text = p.copy;
    }
    if (p.parser->capacity() < text.size() || p.parser->max_depth() != size_t(maximumDepth)) {
        if (p.parser->allocate(std::max<size_t>(text.size(), 1), maximumDepth) != simdjson::SUCCESS)
            failCorrupted("the text is too large to read");
    }
    simdjson::dom::element root;
    if (const auto error = p.parser->parse(text.data(), text.size(), false).get(root))
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QString::fromLatin1(simdjson::error_message(error)));
    document.m_root = ValueAccess::of(root);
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
    if (Json::ValueAccess::inDocument(value)) {
        std::string_view bytes;
        if (Json::ValueAccess::element(value).get_string().get(bytes))
            Json::failType("string");
        uuid = Json::uuidFrom(bytes.data(), bytes.size());
    } else {
        uuid = Json::parseUuid(value.toString());
    }
    if (!uuid)
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QStringLiteral("not a UUID"));
    return *uuid;
}

} // namespace quenmar
