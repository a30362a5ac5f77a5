#include "QuenmarCore/Support/JsonCoding.h"

#include <algorithm>

namespace quenmar {
namespace Json {

// By hand: Qt's text form goes through a lower-case copy and a Unicode case map, which a long
// meeting pays once per turn. (The reading side is beside the reader.)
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

} // namespace Json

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
