#include "QuenmarCore/Support/JsonCoding.h"

#include <algorithm>

namespace quenmar {
namespace Json {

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

} // namespace Json

QUuid JsonCodec<QUuid>::read(const Json::Value &value)
{
    const auto uuid = Json::parseUuid(value.toString());
    if (!uuid)
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QStringLiteral("not a UUID"));
    return *uuid;
}

QByteArray JsonCodec<QByteArray>::read(const Json::Value &value)
{
    const QByteArray text = value.toString().toLatin1();
    // Padding is required: "AAE" is refused, "AAE=" is one way to write two bytes.
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result || text.size() % 4 != 0)
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QStringLiteral("not Base64"));
    return *result;
}

void JsonCodec<QSet<QUuid>>::write(Json::Writer &w, const QSet<QUuid> &set)
{
    QStringList texts;
    texts.reserve(set.size());
    for (const QUuid &uuid : set)
        texts.append(Json::uuidText(uuid));
    std::sort(texts.begin(), texts.end());
    JsonCodec<QList<QString>>::write(w, texts);
}

QSet<QUuid> JsonCodec<QSet<QUuid>>::read(const Json::Value &value)
{
    const QList<QUuid> list = JsonCodec<QList<QUuid>>::read(value);
    return QSet<QUuid>(list.begin(), list.end());
}

} // namespace quenmar
