#include "QuenmarCore/Support/JsonCoding.h"

#include "QuenmarCore/Support/JsonParser.h"

#include <algorithm>
#include <cmath>

namespace quenmar {
namespace Json {

void failType(const char *expected)
{
    throw DecodingError(DecodingError::Kind::typeMismatch, {}, QStringLiteral("expected ") + QLatin1StringView(expected));
}

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (hyphen ? c != u'-' : !hex)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

QJsonValue parse(const QByteArray &bytes)
{
    return JsonParser::parse(bytes);
}

} // namespace Json

bool JsonCodec<bool>::decode(const QJsonValue &value)
{
    if (!value.isBool())
        Json::failType("boolean");
    return value.toBool();
}

qint64 JsonCodec<qint64>::decode(const QJsonValue &value)
{
    if (!value.isDouble())
        Json::failType("integer");
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > double(Json::maximumSafeInteger))
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QStringLiteral("not a safe integer"));
    const qint64 exact = value.toInteger(qint64(d));
    if (exact > Json::maximumSafeInteger || exact < -Json::maximumSafeInteger)
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QStringLiteral("not a safe integer"));
    return exact;
}

double JsonCodec<double>::decode(const QJsonValue &value)
{
    if (!value.isDouble())
        Json::failType("number");
    return value.toDouble();
}

QString JsonCodec<QString>::decode(const QJsonValue &value)
{
    if (!value.isString())
        Json::failType("string");
    return value.toString();
}

QUuid JsonCodec<QUuid>::decode(const QJsonValue &value)
{
    const auto uuid = Json::parseUuid(JsonCodec<QString>::decode(value));
    if (!uuid)
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QStringLiteral("not a UUID"));
    return *uuid;
}

QByteArray JsonCodec<QByteArray>::decode(const QJsonValue &value)
{
    const QByteArray text = JsonCodec<QString>::decode(value).toLatin1();
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QStringLiteral("not Base64"));
    return *result;
}

QJsonValue JsonCodec<QSet<QUuid>>::encode(const QSet<QUuid> &set)
{
    QStringList texts;
    texts.reserve(set.size());
    for (const QUuid &uuid : set)
        texts.append(Json::uuidText(uuid));
    std::sort(texts.begin(), texts.end());
    return QJsonArray::fromStringList(texts);
}

QSet<QUuid> JsonCodec<QSet<QUuid>>::decode(const QJsonValue &value)
{
    const QList<QUuid> list = JsonCodec<QList<QUuid>>::decode(value);
    return QSet<QUuid>(list.begin(), list.end());
}

JsonObjectReader::JsonObjectReader(const QJsonValue &value)
{
    if (!value.isObject())
        Json::failType("object");
    m_object = value.toObject();
}

} // namespace quenmar
