#include "QuenmarCore/Settings/TextSnippet.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

QJsonObject TextSnippet::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("id"), id)
        .always(QStringLiteral("trigger"), trigger)
        .always(QStringLiteral("text"), text)
        .object();
}

TextSnippet TextSnippet::fromJson(const QJsonValue &value)
{
    JsonObjectReader r(value);
    return {r.required<QUuid>(QStringLiteral("id")), r.required<QString>(QStringLiteral("trigger")),
            r.required<QString>(QStringLiteral("text"))};
}

} // namespace quenmar
