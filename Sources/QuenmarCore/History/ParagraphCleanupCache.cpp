#include "QuenmarCore/History/ParagraphCleanupCache.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

QJsonObject ParagraphCleanupCache::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("fingerprint"), fingerprint)
        .always(QStringLiteral("entries"), entries)
        .object();
}

ParagraphCleanupCache ParagraphCleanupCache::fromJson(const QJsonValue &value)
{
    const JsonObjectReader r(value);
    return {
        r.required<QString>(QStringLiteral("fingerprint")),
        r.required<QMap<QString, QString>>(QStringLiteral("entries")),
    };
}

} // namespace quenmar
