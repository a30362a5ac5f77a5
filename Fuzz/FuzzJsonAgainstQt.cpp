// Differential: where both our reader and Qt's accept a document, they must read the same value.
#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonValue.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

using namespace quenmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QJsonParseError error;
    const QJsonDocument qt = QJsonDocument::fromJson(bytes, &error);
    QJsonValue ours;
    try {
        ours = Json::parse(bytes).root().toTree();
    } catch (const DecodingError &) {
        return 0;
    }
    // Qt keeps lone surrogate escapes, which we refuse, and reads a leading byte-order mark and
    // "-0" its own way: compare plain documents.
    if (error.error != QJsonParseError::NoError || bytes.contains("\\u") || bytes.startsWith("\xEF\xBB\xBF")
        || bytes.contains("-0"))
        return 0;
    const QJsonValue theirs = qt.isObject() ? QJsonValue(qt.object()) : QJsonValue(qt.array());
    try {
        if (Json::write(ours) != Json::write(theirs))
            std::abort();
    } catch (const EncodingError &) {
    }
    return 0;
}
