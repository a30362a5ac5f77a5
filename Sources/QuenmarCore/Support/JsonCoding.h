#pragma once

#include "QuenmarCore/Support/CodePointOrder.h"
#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonStringLength.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarCore/Support/JsonWriter.h"
#include "QuenmarCore/Support/StringEnum.h"
#include "QuenmarCore/Support/TextEquivalence.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace quenmar {

// How one C++ type is written to bytes and read from a parsed value. read() throws
// DecodingError (path empty; the enclosing record adds its key).
template<typename T>
struct JsonCodec;

// A record with a codec table (see Json::record below).
template<typename T>
concept JsonRecord = requires(const T &t, Json::Writer &w, const Json::Value &v) {
    t.writeJson(w);
    { T::readJson(v) } -> std::same_as<T>;
};

namespace Json {

QString uuidText(const QUuid &uuid); // 36 characters, upper case
std::optional<QUuid> parseUuid(QStringView text); // either case, hyphenated, no braces

template<typename T>
T decode(const Value &value)
{
    return JsonCodec<T>::read(value);
}

// Parses and decodes in one step.
template<typename T>
T decode(const QByteArray &bytes)
{
    return JsonCodec<T>::read(parse(bytes).root());
}

template<typename T>
    requires(!std::is_convertible_v<const T &, QJsonValue>)
void append(QByteArray &out, const T &value, Style style = Style::compact)
{
    Writer w(out, style);
    JsonCodec<T>::write(w, value);
}

template<typename T>
    requires(!std::is_convertible_v<const T &, QJsonValue>)
QByteArray write(const T &value, Style style = Style::compact)
{
    QByteArray out;
    append(out, value, style);
    return out;
}

} // namespace Json

template<>
struct JsonCodec<bool>
{
    static void write(Json::Writer &w, bool value) { w.boolean(value); }
    static bool read(const Json::Value &value) { return value.toBool(); }
};

template<>
struct JsonCodec<qint64>
{
    static void write(Json::Writer &w, qint64 value) { w.integer(value); }
    static qint64 read(const Json::Value &value) { return value.toInteger(); }
};

template<>
struct JsonCodec<double>
{
    static void write(Json::Writer &w, double value) { w.number(value); }
    static double read(const Json::Value &value) { return value.toDouble(); }
};

template<>
struct JsonCodec<QString>
{
    static void write(Json::Writer &w, const QString &value) { w.string(value); }
    static QString read(const Json::Value &value) { return value.toString(); }
};

template<>
struct JsonCodec<Json::MeasuredText>
{
    static void write(Json::Writer &w, const Json::MeasuredText &value) { w.string(value.text); }
    static Json::MeasuredText read(const Json::Value &value)
    {
        Json::MeasuredText measured;
        measured.text = value.toString(measured.bytes);
        return measured;
    }
};

template<>
struct JsonCodec<QUuid>
{
    static void write(Json::Writer &w, const QUuid &value) { w.string(Json::uuidText(value)); }
    static QUuid read(const Json::Value &value);
};

// Dates are seconds since 2001-01-01 00:00:00 UTC.
template<>
struct JsonCodec<Date>
{
    static void write(Json::Writer &w, const Date &value) { w.number(value.secondsSinceReferenceDate); }
    static Date read(const Json::Value &value) { return {value.toDouble()}; }
};

// Bytes are Base64 text with its padding.
template<>
struct JsonCodec<QByteArray>
{
    static void write(Json::Writer &w, const QByteArray &value) { w.string(QString::fromLatin1(value.toBase64())); }
    static QByteArray read(const Json::Value &value);
};

template<StringEnum E>
struct JsonCodec<E>
{
    static void write(Json::Writer &w, E value) { w.string(rawValue(value)); }
    static E read(const Json::Value &value)
    {
        const auto parsed = fromRawValue<E>(value.toString());
        if (!parsed)
            throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QStringLiteral("unknown value"));
        return *parsed;
    }
};

template<JsonRecord T>
struct JsonCodec<T>
{
    static void write(Json::Writer &w, const T &value) { value.writeJson(w); }
    static T read(const Json::Value &value) { return T::readJson(value); }
};

template<typename T>
struct JsonCodec<QList<T>>
{
    static void write(Json::Writer &w, const QList<T> &list)
    {
        w.beginArray();
        for (const T &element : list)
            JsonCodec<T>::write(w, element);
        w.endArray();
    }
    static QList<T> read(const Json::Value &value)
    {
        QList<T> list;
        value.forEachElement([&](qsizetype index, const Json::Value &element) {
            try {
                list.append(JsonCodec<T>::read(element));
            } catch (const DecodingError &error) {
                throw error.nested(QStringLiteral("[%1]").arg(index));
            }
        });
        return list;
    }
};

// Keys are written in code-point order; of equal keys read, the last one counts.
template<typename T>
struct JsonCodec<QMap<QString, T>>
{
    static void write(Json::Writer &w, const QMap<QString, T> &map)
    {
        QList<typename QMap<QString, T>::const_iterator> order;
        order.reserve(map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            order.append(it);
        std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return codePointLess(a.key(), b.key()); });
        w.beginObject();
        for (const auto &it : std::as_const(order)) {
            w.key(QStringView(it.key()));
            JsonCodec<T>::write(w, it.value());
        }
        w.endObject();
    }
    static QMap<QString, T> read(const Json::Value &value)
    {
        QMap<QString, T> map;
        value.forEachMember([&](const QString &key, const Json::Value &member) {
            try {
                map.insert(key, JsonCodec<T>::read(member));
            } catch (const DecodingError &error) {
                throw error.nested(key);
            }
        });
        return map;
    }
};

// A set is written sorted, so that equal sets always give equal bytes.
template<>
struct JsonCodec<QSet<QUuid>>
{
    static void write(Json::Writer &w, const QSet<QUuid> &set);
    static QSet<QUuid> read(const Json::Value &value);
};

namespace Json {

// Reads one object, stating each key's rule once. Unknown keys are ignored.
class ObjectReader
{
public:
    explicit ObjectReader(const Value &value)
        : m_value(value)
    {
        if (value.kind() != Value::Kind::object)
            failType("object");
    }

    // Absent, null or of the wrong type fails.
    template<typename T>
    T required(QLatin1StringView key) const
    {
        const std::optional<Value> value = m_value.member(key);
        if (!value)
            throw DecodingError(DecodingError::Kind::keyNotFound, QString(key));
        if (value->isNull())
            throw DecodingError(DecodingError::Kind::valueNotFound, QString(key));
        return decodeAt<T>(key, *value);
    }

    // Absent or null is no value; a wrong type still fails.
    template<typename T>
    std::optional<T> optional(QLatin1StringView key) const
    {
        const std::optional<Value> value = m_value.member(key);
        if (!value || value->isNull())
            return std::nullopt;
        return decodeAt<T>(key, *value);
    }

    // Absent or null takes the fallback; a wrong type still fails.
    template<typename T>
    T optionalOr(QLatin1StringView key, T fallback) const
    {
        auto value = optional<T>(key);
        return value ? std::move(*value) : std::move(fallback);
    }

    // Absent takes the fallback; null or a wrong type fails.
    template<typename T>
    T defaulted(QLatin1StringView key, T fallback) const
    {
        const std::optional<Value> value = m_value.member(key);
        if (!value)
            return fallback;
        if (value->isNull())
            throw DecodingError(DecodingError::Kind::valueNotFound, QString(key));
        return decodeAt<T>(key, *value);
    }

    // A required array read one element at a time, each handed to fn(T &&) as it is decoded,
    // failures reported at the same paths as a whole list's.
    template<typename T, typename F>
    void requiredEach(QLatin1StringView key, F &&fn) const
    {
        const std::optional<Value> value = m_value.member(key);
        if (!value)
            throw DecodingError(DecodingError::Kind::keyNotFound, QString(key));
        if (value->isNull())
            throw DecodingError(DecodingError::Kind::valueNotFound, QString(key));
        try {
            value->forEachElement([&](qsizetype index, const Value &element) {
                std::optional<T> decoded;
                try {
                    decoded.emplace(JsonCodec<T>::read(element));
                } catch (const DecodingError &error) {
                    throw error.nested(QStringLiteral("[%1]").arg(index));
                }
                fn(std::move(*decoded));
            });
        } catch (const DecodingError &error) {
            throw error.nested(QString(key));
        }
    }

    template<typename T>
    static T decodeAt(QLatin1StringView key, const Value &value)
    {
        try {
            return JsonCodec<T>::read(value);
        } catch (const DecodingError &error) {
            throw error.nested(QString(key));
        }
    }

private:
    Value m_value; // a document's value still needs its Document alive
};

// How a record's field is read. A field whose member is a std::optional is written only when it
// holds a value (never as null); every other field is always written.
enum class Rule {
    required,  // absent, null or a wrong value fails
    optional,  // absent or null is no value (the member is a std::optional)
    defaulted, // absent keeps the record's default (files written before the field existed); null fails
    lenient,   // absent or null keeps the record's default
};

template<typename R, typename M>
struct Field
{
    using Record = R;
    using Member = M;
    QLatin1StringView key;
    M R::*member;
    Rule rule;
};

template<typename T>
inline constexpr bool isOptional = false;
template<typename T>
inline constexpr bool isOptional<std::optional<T>> = true;
template<typename T>
inline constexpr bool isList = false;
template<typename T>
inline constexpr bool isList<QList<T>> = true;

template<typename R, typename M>
constexpr Field<R, M> required(QLatin1StringView key, M R::*member)
{
    static_assert(!isOptional<M>, "a required field is not optional");
    return {key, member, Rule::required};
}

template<typename R, typename M>
constexpr Field<R, M> optional(QLatin1StringView key, M R::*member)
{
    static_assert(isOptional<M>, "an optional field holds a std::optional");
    return {key, member, Rule::optional};
}

template<typename R, typename M>
constexpr Field<R, M> defaulted(QLatin1StringView key, M R::*member)
{
    return {key, member, Rule::defaulted};
}

template<typename R, typename M>
constexpr Field<R, M> lenient(QLatin1StringView key, M R::*member)
{
    return {key, member, Rule::lenient};
}

// The codec table of one record: every field once, in declaration order. Encoding, decoding,
// equality and merging walk it; its keys are written in code-point order.
template<typename R, typename... M>
struct RecordTable
{
    using Record = R;
    static constexpr std::size_t size = sizeof...(M);
    std::tuple<Field<R, M>...> fields;
};

template<typename R, typename... M>
constexpr RecordTable<R, M...> record(Field<R, M>... fields)
{
    return {{fields...}};
}

// Texts compare by canonical equivalence, containers element by element, anything else by ==.
template<typename T>
bool equivalent(const T &a, const T &b)
{
    if constexpr (std::is_same_v<T, QString>) {
        return Text::canonicallyEquivalent(a, b);
    } else if constexpr (isOptional<T>) {
        return a.has_value() == b.has_value() && (!a || equivalent(*a, *b));
    } else if constexpr (isList<T>) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto &x, const auto &y) { return equivalent(x, y); });
    } else if constexpr (requires { a.firstKey(); }) {
        if (a.size() != b.size())
            return false;
        for (auto x = a.cbegin(), y = b.cbegin(); x != a.cend(); ++x, ++y) {
            if (x.key() != y.key() || !equivalent(x.value(), y.value()))
                return false;
        }
        return true;
    } else {
        return a == b;
    }
}

namespace Detail {

template<std::size_t N, typename R>
void bindsEveryField(const R &r);

template<typename Table>
constexpr auto keyOrder(const Table &table)
{
    std::array<std::string_view, Table::size> keys{};
    std::apply([&](const auto &...field) {
        std::size_t i = 0;
        ((keys[i++] = std::string_view(field.key.data(), std::size_t(field.key.size()))), ...);
    }, table.fields);
    std::array<std::size_t, Table::size> order{};
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (std::size_t i = 1; i < order.size(); ++i) {
        for (std::size_t j = i; j > 0 && keys[order[j]] < keys[order[j - 1]]; --j)
            std::swap(order[j], order[j - 1]);
    }
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (keys[order[i]] == keys[order[i - 1]])
            throw "a key is stated twice"; // not a constant expression: stops the build
    }
    return order;
}

template<typename R, typename M>
void writeField(Writer &w, const Field<R, M> &field, const R &record)
{
    const M &value = record.*field.member;
    if constexpr (isOptional<M>) {
        if (value) {
            w.key(field.key);
            JsonCodec<typename M::value_type>::write(w, *value);
        }
    } else {
        w.key(field.key);
        JsonCodec<M>::write(w, value);
    }
}

template<typename R, typename M>
void readField(const Value &object, const Field<R, M> &field, R &record)
{
    using Stored = std::conditional_t<isOptional<M>, typename std::optional<M>::value_type, M>;
    const std::optional<Value> value = object.member(field.key);
    M &target = record.*field.member;
    if (!value) {
        if (field.rule == Rule::required)
            throw DecodingError(DecodingError::Kind::keyNotFound, QString(field.key));
        return;
    }
    if (value->isNull()) {
        if (field.rule == Rule::required || field.rule == Rule::defaulted)
            throw DecodingError(DecodingError::Kind::valueNotFound, QString(field.key));
        if constexpr (isOptional<M>)
            target.reset();
        return;
    }
    if constexpr (isOptional<M>)
        target = ObjectReader::decodeAt<typename M::value_type>(field.key, *value);
    else
        target = ObjectReader::decodeAt<Stored>(field.key, *value);
}

} // namespace Detail

// A record's bytes: its fields' keys in code-point order, each stated once in the table.
template<const auto &Table>
void writeRecord(Writer &w, const typename std::remove_cvref_t<decltype(Table)>::Record &record)
{
    using T = std::remove_cvref_t<decltype(Table)>;
    static constexpr auto order = Detail::keyOrder(Table);
    if constexpr (std::is_aggregate_v<typename T::Record>)
        Detail::bindsEveryField<T::size>(record);
    w.beginObject();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (Detail::writeField(w, std::get<order[I]>(Table.fields), record), ...);
    }(std::make_index_sequence<T::size>{});
    w.endObject();
}

// A record from a parsed object; fields not read keep the default-constructed record's values.
template<const auto &Table>
auto readRecord(const Value &value)
{
    using T = std::remove_cvref_t<decltype(Table)>;
    if (value.kind() != Value::Kind::object)
        failType("object");
    typename T::Record record{};
    std::apply([&](const auto &...field) { (Detail::readField(value, field, record), ...); }, Table.fields);
    return record;
}

// Field by field, texts by canonical equivalence.
template<const auto &Table>
bool sameRecord(const typename std::remove_cvref_t<decltype(Table)>::Record &a,
                const typename std::remove_cvref_t<decltype(Table)>::Record &b)
{
    return std::apply([&](const auto &...field) { return (equivalent(a.*field.member, b.*field.member) && ...); },
                      Table.fields);
}

// Calls fn(field) for every row of the table.
template<const auto &Table, typename F>
void forEachField(F &&fn)
{
    std::apply([&](const auto &...field) { (fn(field), ...); }, Table.fields);
}

// One row of a table as the key tests see it.
struct KeyRule
{
    QLatin1StringView key;
    Rule rule;
    bool writtenOnlyWithAValue; // the member is a std::optional
};

template<const auto &Table>
QList<KeyRule> keyRules()
{
    QList<KeyRule> rules;
    forEachField<Table>([&](const auto &field) {
        rules.append({field.key, field.rule, isOptional<typename std::remove_cvref_t<decltype(field)>::Member>});
    });
    return rules;
}

namespace Detail {

// Binding every member by position stops compiling once a record gains or loses a field, so a
// field cannot be left out of its table and silently go unsaved, unread and uncompared.
template<std::size_t N, typename R>
void bindsEveryField(const R &r)
{
    // clang-format off
    if constexpr (N == 1) { [[maybe_unused]] const auto &[a] = r; }
    else if constexpr (N == 2) { [[maybe_unused]] const auto &[a, b] = r; }
    else if constexpr (N == 3) { [[maybe_unused]] const auto &[a, b, c] = r; }
    else if constexpr (N == 4) { [[maybe_unused]] const auto &[a, b, c, d] = r; }
    else if constexpr (N == 5) { [[maybe_unused]] const auto &[a, b, c, d, e] = r; }
    else if constexpr (N == 6) { [[maybe_unused]] const auto &[a, b, c, d, e, f] = r; }
    else if constexpr (N == 7) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g] = r; }
    else if constexpr (N == 8) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h] = r; }
    else if constexpr (N == 9) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i] = r; }
    else if constexpr (N == 10) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j] = r; }
    else if constexpr (N == 11) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k] = r; }
    else if constexpr (N == 12) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l] = r; }
    else if constexpr (N == 13) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m] = r; }
    else if constexpr (N == 14) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n] = r; }
    else if constexpr (N == 15) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o] = r; }
    else if constexpr (N == 16) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p] = r; }
    else if constexpr (N == 17) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q] = r; }
    else if constexpr (N == 18) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, s] = r; }
    else if constexpr (N == 19) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, s, t] = r; }
    else if constexpr (N == 20) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, s, t, u] = r; }
    else if constexpr (N == 21) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, s, t, u, v] = r; }
    else if constexpr (N == 22) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, s, t, u, v, w] = r; }
    else if constexpr (N == 23) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, s, t, u, v, w, x] = r; }
    else if constexpr (N == 24) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, s, t, u, v, w, x, y] = r; }
    else if constexpr (N == 25) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, s, t, u, v, w, x, y, z] = r; }
    else if constexpr (N == 26) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, s, t, u, v, w, x, y, z, a1] = r; }
    else if constexpr (N == 27) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, s, t, u, v, w, x, y, z, a1, a2] = r; }
    else if constexpr (N == 28) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, s, t, u, v, w, x, y, z, a1, a2, a3] = r; }
    else if constexpr (N == 29) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, s, t, u, v, w, x, y, z, a1, a2, a3, a4] = r; }
    else if constexpr (N == 30) { [[maybe_unused]] const auto &[a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, s, t, u, v, w, x, y, z, a1, a2, a3, a4, a5] = r; }
    else static_assert(N <= 30, "extend bindsEveryField for a record this large");
    // clang-format on
}

} // namespace Detail
} // namespace Json
} // namespace quenmar
