// Arbitrary bytes as store.json, through the checks the store makes when it opens a profile.
// A refused file is refused with a sentence; an accepted one encodes, whole or in pieces, to the
// same bytes, and reads back to a document that encodes to them again.
#include <QuenmarCore/Store/StoreDocument.h>
#include <QuenmarCore/Store/StoreValidation.h>
#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonValue.h>

#include <cstdlib>

using namespace quenmar;

namespace {

StoreDocument opened(const QByteArray &bytes)
{
    const Json::Document parsed = Json::parse(bytes);
    StoreDocument document = StoreDocument::decode(parsed.root(), Date{800000000});
    StoreFile::checkSupported(document.version, document.history, QStringLiteral("Unsupported or duplicate history data."));
    StoreFile::upgradeHistory(document.history, document.version, document.backup);
    StoreValidation::validate(document.settings);
    document.backup.validate();
    document.learning.validate();
    document.scratchpad.validate();
    for (const SavedTranscript &record : std::as_const(document.history))
        StoreValidation::validate(record);
    return document;
}

QByteArray joined(const QList<QByteArray> &pieces)
{
    QByteArray all;
    for (const QByteArray &piece : pieces)
        all += piece;
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    StoreDocument document;
    try {
        document = opened(bytes);
    } catch (const Error &error) {
        if (error.localizedDescription().isEmpty())
            std::abort();
        return 0;
    }
    QByteArray encoded;
    try {
        encoded = document.encode();
    } catch (const NativeIssue &) {
        return 0; // past the storage limit
    }
    RecordEncodingCache cache;
    if (joined(document.encodePieces(cache)) != encoded || joined(document.encodePieces(cache)) != encoded)
        std::abort();
    try {
        if (opened(encoded).encode() != encoded)
            std::abort();
    } catch (const Error &) {
        std::abort(); // what the store wrote, it must read
    }
    return 0;
}
