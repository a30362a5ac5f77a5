#include "QuenmarCore/Settings/PhraseCorrection.h"

#include "QuenmarCore/Support/JsonCoding.h"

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
    JsonObjectReader r(value);
    return {r.required<QUuid>(QStringLiteral("id")), r.required<QString>(QStringLiteral("spoken")),
            r.required<QString>(QStringLiteral("written"))};
}

} // namespace quenmar
