// Arbitrary bytes through the JSON reader and writer: reading never crashes, the writer's
// output is a fixed point of read-then-write, and every text read compares equal where it stands
// to its own decoding, measuring what the writer gives it, and unequal to it one unit longer.
#include <QuenmarCore/Support/JsonStringLength.h>
#include <QuenmarCore/Support/JsonValue.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cstdlib>

using namespace quenmar;

namespace {

void checkTexts(const Json::Value &value)
{
    switch (value.kind()) {
    case Json::Value::Kind::string: {
        qsizetype written = -1;
        const QString text = value.toString();
        if (!value.isText(text, written) || written != Json::encodedStringLength(text))
            std::abort();
        if (value.isText(QString(text + u'a'), written) || (!text.isEmpty() && value.isText(text.chopped(1), written)))
            std::abort();
        break;
    }
    case Json::Value::Kind::array:
        value.forEachElement([](qsizetype, const Json::Value &element) { checkTexts(element); });
        break;
    case Json::Value::Kind::object:
        value.forEachMember([](const QString &, const Json::Value &member) { checkTexts(member); });
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QJsonValue value;
    try {
        const Json::Document document = Json::parse(bytes);
        checkTexts(document.root());
        value = document.root().toTree();
    } catch (const DecodingError &) {
        return 0;
    }
    QByteArray once;
    try {
        once = Json::write(value);
    } catch (const EncodingError &) {
        return 0;
    }
    if (Json::write(Json::parse(once).root().toTree()) != once)
        std::abort();
    return 0;
}
