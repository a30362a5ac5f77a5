/*
 * Turns one dictionary entry into a JSON object and back; both directions must use the same keys,
 * or written entries no longer read back.
 */
#include "PhraseCorrection.h"

#include "JsonCoding.h"

namespace quenmar {

QJsonObject PhraseCorrection::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("id"), id)
        .always(QStringLiteral("spoken"), spoken)
        .always(QStringLiteral("written"), written)
        .object();
}

PhraseCorrection PhraseCorrection::fromJson(const QJsonValue &value)
{
    const JsonObjectReader reader(value);
    // The values follow the field order; swapping the two strings would still compile.
    return {reader.required<QUuid>(QStringLiteral("id")), reader.required<QString>(QStringLiteral("spoken")),
            reader.required<QString>(QStringLiteral("written"))};
}

} // namespace quenmar
