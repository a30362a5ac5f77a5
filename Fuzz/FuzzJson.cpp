// Arbitrary bytes through the JSON reader and writer: parsing never crashes, and the writer's
// output is a fixed point of parse-then-write.
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <cstdlib>

using namespace quenmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QJsonValue value;
    try {
        value = Json::parse(bytes);
    } catch (const DecodingError &) {
        return 0;
    }
    QByteArray once;
    try {
        once = JsonWriter::write(value);
    } catch (const EncodingError &) {
        return 0;
    }
    if (JsonWriter::write(Json::parse(once)) != once)
        std::abort();
    return 0;
}
