#include "QuenmarCore/Settings/AppWritingStyle.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

QJsonObject AppWritingStyle::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("id"), id)
        .always(QStringLiteral("appName"), appName)
        .always(QStringLiteral("style"), style)
        .object();
}

AppWritingStyle AppWritingStyle::fromJson(const QJsonValue &value)
{
    JsonObjectReader r(value);
    return {r.required<QString>(QStringLiteral("id")), r.required<QString>(QStringLiteral("appName")),
            r.required<WritingStyle>(QStringLiteral("style"))};
}

} // namespace quenmar
