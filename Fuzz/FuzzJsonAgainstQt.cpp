// Differential: where both our reader and Qt's accept a document, they must read the same value.
#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonValue.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cstdlib>

using namespace quenmar;

namespace {

// Qt keeps a whole number that fits 64 bits as an integer ("-1e18" included) where we keep what
// the text wrote; the two read the same value, so numbers are compared as doubles.
QJsonValue numbersAsDoubles(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &element : value.toArray())
            array.append(numbersAsDoubles(element));
        return array;
    }
    if (value.isObject()) {
        // A fresh object: assigning through an iterator of an object Qt's reader built can store
        // null in place of a nested object.
        const QJsonObject object = value.toObject();
        QJsonObject converted;
        for (auto it = object.begin(); it != object.end(); ++it)
            converted.insert(it.key(), numbersAsDoubles(it.value()));
        return converted;
    }
    return value;
}

// Of equal keys our reader keeps the last, where Qt's need not: such objects are no common ground.
bool hasEqualKeys(const Json::Value &value)
{
    bool equal = false;
    if (value.kind() == Json::Value::Kind::array) {
        value.forEachElement([&](qsizetype, const Json::Value &element) { equal = equal || hasEqualKeys(element); });
    } else if (value.kind() == Json::Value::Kind::object) {
        QSet<QString> keys;
        value.forEachMember([&](const QString &key, const Json::Value &member) {
            if (equal)
                return;
            if (keys.contains(key))
                equal = true;
            keys.insert(key);
            equal = equal || hasEqualKeys(member);
        });
    }
    return equal;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QJsonParseError error;
    const QJsonDocument qt = QJsonDocument::fromJson(bytes, &error);
    QJsonValue ours;
    try {
        const Json::Document document = Json::parse(bytes);
        if (hasEqualKeys(document.root()))
            return 0;
        ours = document.root().toTree();
    } catch (const DecodingError &) {
        return 0;
    }
    // Qt keeps lone surrogate escapes, which we refuse, drops U+FEFF at the start of a text, which
    // we keep, and reads "-0" as an integer: compare plain documents.
    if (error.error != QJsonParseError::NoError || bytes.contains("\\u") || bytes.contains("\xEF\xBB\xBF")
        || bytes.contains("-0"))
        return 0;
    const QJsonValue theirs = qt.isObject() ? QJsonValue(qt.object()) : QJsonValue(qt.array());
    try {
        if (Json::write(numbersAsDoubles(ours)) != Json::write(numbersAsDoubles(theirs)))
            std::abort();
    } catch (const EncodingError &) {
    }
    return 0;
}
