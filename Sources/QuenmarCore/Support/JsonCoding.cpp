#include "QuenmarCore/Support/JsonCoding.h"

#include <algorithm>

namespace quenmar {
namespace Json {

// Both by hand: Qt's text form goes through a lower-case copy and a Unicode case map, which a
// long meeting pays once per turn.
QString uuidText(const QUuid &uuid)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    QString text(36, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    const auto hex = [&out](quint64 value, int count) {
        for (int i = count - 1; i >= 0; --i, value >>= 4)
            out[i] = digits[value & 0xF];
        out += count;
    };
    quint64 node = 0;
    for (int i = 2; i < 8; ++i)
        node = node << 8 | uuid.data4[i];
    hex(uuid.data1, 8);
    *out++ = u'-';
    hex(uuid.data2, 4);
    *out++ = u'-';
    hex(uuid.data3, 4);
    *out++ = u'-';
    hex(quint64(uuid.data4[0]) << 8 | uuid.data4[1], 4);
    *out++ = u'-';
    hex(node, 12);
    return text;
}

std::optional<QUuid> parseUuid(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    quint64 high = 0, low = 0; // the first and last sixteen digits
    int digitsRead = 0;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return std::nullopt;
            continue;
        }
        unsigned value;
        if (c >= u'0' && c <= u'9')
            value = c - u'0';
        else if (c >= u'a' && c <= u'f')
            value = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            value = c - u'A' + 10;
        else
            return std::nullopt;
        quint64 &half = digitsRead++ < 16 ? high : low;
        half = half << 4 | value;
    }
    QUuid uuid;
    uuid.data1 = uint(high >> 32);
    uuid.data2 = ushort(high >> 16);
    uuid.data3 = ushort(high);
    for (int i = 0; i < 8; ++i)
        uuid.data4[i] = uchar(low >> (56 - 8 * i));
    return uuid;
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
