/*
 * Pulls the single answer text out of a model reply's items and throws for every other shape.
 * outputText walks items and their parts through the small readers below, which either hand back a
 * value of the expected type or throw. No state is kept between calls, so a caller gets the whole
 * text or an exception.
 */
#include "QuenmarCloud/ResponsesReply.h"

#include "QuenmarCore/Support/Errors.h"

namespace quenmar::ResponsesReply {

using namespace Qt::StringLiterals;

namespace {

// Being noreturn, it lets callers dereference an optional right after the check that calls it.
[[noreturn]] void invalid(const QString &detail)
{
    throw DecodingError(DecodingError::Kind::dataCorrupted, u"output"_s, detail);
}

} // namespace

std::optional<Json::Value> present(const Json::Value &object, QLatin1StringView key)
{
    std::optional<Json::Value> value = object.member(key);
    if (value && value->isNull())
        return std::nullopt;
    return value;
}

std::optional<QString> optionalString(const Json::Value &object, QLatin1StringView key)
{
    // An empty string is still a value here; only an absent or null member gives none.
    const std::optional<Json::Value> value = present(object, key);
    return value ? std::optional(value->toString()) : std::nullopt; // toString throws for another type
}

QString requiredString(const Json::Value &object, QLatin1StringView key)
{
    const std::optional<QString> value = optionalString(object, key);
    if (!value)
        invalid(QString(key) + u" is missing"_s);
    return *value;
}

QList<Json::Value> elements(const Json::Value &value)
{
    if (value.kind() != Json::Value::Kind::array)
        Json::failType("array");
    QList<Json::Value> list;
    value.forEachElement([&list](qsizetype, const Json::Value &element) { list.append(element); });
    return list;
}

QString outputText(const QList<Json::Value> &items)
{
    std::optional<QString> found;
    for (const Json::Value &item : items) {
        if (item.kind() != Json::Value::Kind::object)
            Json::failType("object");
        const QString type = requiredString(item, "type"_L1);
        const std::optional<QString> role = optionalString(item, "role"_L1);
        const std::optional<QString> itemStatus = optionalString(item, "status"_L1);
        const std::optional<Json::Value> content = present(item, "content"_L1);
        // Read before the type is looked at, so a reasoning item whose content is not an array
        // throws too. Absent or null content becomes an empty list, which a message is refused for
        // below.
        const QList<Json::Value> parts = content ? elements(*content) : QList<Json::Value>();
        if (type == u"reasoning") {
            if (itemStatus && *itemStatus != u"completed")
                invalid(u"unfinished reasoning"_s);
            continue;
        }
        // An absent role or status compares unequal to the wanted word, so it is refused like a
        // wrong one.
        if (type != u"message" || role != u"assistant" || itemStatus != u"completed" || parts.isEmpty())
            invalid(u"not a completed assistant message"_s);
        for (const Json::Value &part : parts) {
            if (part.kind() != Json::Value::Kind::object)
                Json::failType("object");
            const QString partType = requiredString(part, "type"_L1);
            const std::optional<QString> text = optionalString(part, "text"_L1);
            const std::optional<QString> refusal = optionalString(part, "refusal"_L1);
            // `found` spans all items: two messages with one text part each are refused just like
            // one message with two. An empty text also fills it and counts as the answer.
            if (partType != u"output_text" || refusal || !text || found)
                invalid(u"not one output text"_s);
            found = text;
        }
    }
    if (!found)
        invalid(u"no output text"_s);
    return *found;
}

} // namespace quenmar::ResponsesReply
