// Differential: where both our parser and Qt's accept a document, they must read the same value.
#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonParser.h>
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
        ours = JsonParser::parse(bytes);
    } catch (const DecodingError &) {
        return 0;
    }
    if (error.error != QJsonParseError::NoError || bytes.contains("\\u"))
        return 0; // Qt and we differ on lone surrogates by design; only compare plain documents
    const QJsonValue theirs = qt.isObject() ? QJsonValue(qt.object()) : QJsonValue(qt.array());
    try {
        if (JsonWriter::write(ours) != JsonWriter::write(theirs))
            std::abort();
    } catch (const EncodingError &) {
    }
    return 0;
}
