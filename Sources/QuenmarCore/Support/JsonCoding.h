#pragma once

#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

// How one C++ type becomes a JSON value and back. decode() throws DecodingError (path empty;
// the object reader adds the key). Records provide `QJsonObject toJson() const` and
// `static T fromJson(const QJsonValue &)`; string enumerations are coded through their table.
template<typename T>
struct JsonCodec;

namespace Json {

// Integers taken from JSON: finite, whole, at most 2^53 - 1 in magnitude.
inline constexpr qint64 maximumSafeInteger = 9007199254740991;

[[noreturn]] void failType(const char *expected);
QString uuidText(const QUuid &uuid); // 36 characters, upper case
std::optional<QUuid> parseUuid(QStringView text); // either case, hyphenated, no braces

// Parses bytes into a JSON value; malformed text throws DecodingError(dataCorrupted).
QJsonValue parse(const QByteArray &bytes);

template<typename T>
QJsonValue encode(const T &value)
{
    return JsonCodec<T>::encode(value);
}

template<typename T>
T decode(const QJsonValue &value)
{
    return JsonCodec<T>::decode(value);
}

} // namespace Json

template<typename T>
concept JsonRecord = requires(const T &t, const QJsonValue &v) {
    { t.toJson() } -> std::convertible_to<QJsonObject>;
    { T::fromJson(v) } -> std::same_as<T>;
};

template<>
struct JsonCodec<bool>
{
    static QJsonValue encode(bool value) { return value; }
    static bool decode(const QJsonValue &value);
};

template<>
struct JsonCodec<qint64>
{
    static QJsonValue encode(qint64 value) { return value; }
    static qint64 decode(const QJsonValue &value);
};

template<>
struct JsonCodec<double>
{
    static QJsonValue encode(double value) { return value; }
    static double decode(const QJsonValue &value);
};

template<>
struct JsonCodec<QString>
{
    static QJsonValue encode(const QString &value) { return value; }
    static QString decode(const QJsonValue &value);
};

template<>
struct JsonCodec<QUuid>
{
    static QJsonValue encode(const QUuid &value) { return Json::uuidText(value); }
    static QUuid decode(const QJsonValue &value);
};

// Dates are seconds since 2001-01-01 00:00:00 UTC.
template<>
struct JsonCodec<Date>
{
    static QJsonValue encode(const Date &value) { return value.secondsSinceReferenceDate; }
    static Date decode(const QJsonValue &value) { return {JsonCodec<double>::decode(value)}; }
};

// Bytes are Base64 text.
template<>
struct JsonCodec<QByteArray>
{
    static QJsonValue encode(const QByteArray &value) { return QString::fromLatin1(value.toBase64()); }
    static QByteArray decode(const QJsonValue &value);
};

template<StringEnum E>
struct JsonCodec<E>
{
    static QJsonValue encode(E value) { return rawValue(value); }
    static E decode(const QJsonValue &value)
    {
        const auto parsed = fromRawValue<E>(JsonCodec<QString>::decode(value));
        if (!parsed)
            throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QStringLiteral("unknown value"));
        return *parsed;
    }
};

template<JsonRecord T>
struct JsonCodec<T>
{
    static QJsonValue encode(const T &value) { return value.toJson(); }
    static T decode(const QJsonValue &value) { return T::fromJson(value); }
};

template<typename T>
struct JsonCodec<QList<T>>
{
    static QJsonValue encode(const QList<T> &list)
    {
        QJsonArray array;
        for (const T &element : list)
            array.append(JsonCodec<T>::encode(element));
        return array;
    }
    static QList<T> decode(const QJsonValue &value)
    {
        if (!value.isArray())
            Json::failType("array");
        const QJsonArray array = value.toArray();
        QList<T> list;
        list.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            try {
                list.append(JsonCodec<T>::decode(array.at(i)));
            } catch (const DecodingError &error) {
                throw error.nested(QStringLiteral("[%1]").arg(i));
            }
        }
        return list;
    }
};

template<typename T>
struct JsonCodec<QMap<QString, T>>
{
    static QJsonValue encode(const QMap<QString, T> &map)
    {
        QJsonObject object;
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), JsonCodec<T>::encode(it.value()));
        return object;
    }
    static QMap<QString, T> decode(const QJsonValue &value)
    {
        if (!value.isObject())
            Json::failType("object");
        const QJsonObject object = value.toObject();
        QMap<QString, T> map;
        for (auto it = object.begin(); it != object.end(); ++it) {
            try {
                map.insert(it.key(), JsonCodec<T>::decode(it.value()));
            } catch (const DecodingError &error) {
                throw error.nested(it.key());
            }
        }
        return map;
    }
};

// A set is written sorted, so that equal sets always give equal bytes.
template<>
struct JsonCodec<QSet<QUuid>>
{
    static QJsonValue encode(const QSet<QUuid> &set);
    static QSet<QUuid> decode(const QJsonValue &value);
};

// Reads one JSON object, stating each key's rule once. Unknown keys are ignored.
class JsonObjectReader
{
public:
    explicit JsonObjectReader(const QJsonValue &value);

    const QJsonObject &object() const { return m_object; }
    bool contains(const QString &key) const { return m_object.contains(key); }

    // Absent, null or of the wrong type fails.
    template<typename T>
    T required(const QString &key) const
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined())
            throw DecodingError(DecodingError::Kind::keyNotFound, key);
        if (value.isNull())
            throw DecodingError(DecodingError::Kind::valueNotFound, key);
        return decodeAt<T>(key, value);
    }

    // Absent or null is no value; a wrong type still fails.
    template<typename T>
    std::optional<T> optional(const QString &key) const
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return decodeAt<T>(key, value);
    }

    // Absent or null takes the fallback; a wrong type still fails.
    template<typename T>
    T optionalOr(const QString &key, T fallback) const
    {
        auto value = optional<T>(key);
        return value ? std::move(*value) : std::move(fallback);
    }

    // Absent takes the default; null or a wrong type fails.
    template<typename T>
    T defaulted(const QString &key, T fallback) const
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined())
            return fallback;
        if (value.isNull())
            throw DecodingError(DecodingError::Kind::valueNotFound, key);
        return decodeAt<T>(key, value);
    }

private:
    template<typename T>
    static T decodeAt(const QString &key, const QJsonValue &value)
    {
        try {
            return JsonCodec<T>::decode(value);
        } catch (const DecodingError &error) {
            throw error.nested(key);
        }
    }

    QJsonObject m_object;
};

// Builds one JSON object: `always` keys are written in every case, `optional` ones only with a
// value (never null).
class JsonObjectWriter
{
public:
    template<typename T>
    JsonObjectWriter &always(const QString &key, const T &value)
    {
        m_object.insert(key, JsonCodec<T>::encode(value));
        return *this;
    }

    template<typename T>
    JsonObjectWriter &optional(const QString &key, const std::optional<T> &value)
    {
        if (value)
            m_object.insert(key, JsonCodec<T>::encode(*value));
        return *this;
    }

    QJsonObject object() const { return m_object; }

private:
    QJsonObject m_object;
};

} // namespace quenmar
