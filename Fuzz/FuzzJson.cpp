// Arbitrary bytes through the JSON reader and writer: reading never crashes, and the writer's
// output is a fixed point of read-then-write.
#include <QuenmarCore/Support/JsonValue.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <cstdlib>

using namespace quenmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QJsonValue value;
    try {
        value = Json::parse(bytes).root().toTree();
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
