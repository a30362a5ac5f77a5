#include "QuenmarCore/History/TranscriptSegment.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

QJsonObject TranscriptSegment::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("id"), id)
        .always(QStringLiteral("text"), text)
        .always(QStringLiteral("start"), start)
        .always(QStringLiteral("duration"), duration)
        .optional(QStringLiteral("channel"), channel)
        .optional(QStringLiteral("speakerID"), speakerID)
        .optional(QStringLiteral("formatting"), formatting)
        .optional(QStringLiteral("echo"), echo)
        .object();
}

TranscriptSegment TranscriptSegment::fromJson(const QJsonValue &value)
{
    const JsonObjectReader r(value);
    return {
        r.required<QUuid>(QStringLiteral("id")),
        r.required<QString>(QStringLiteral("text")),
        r.required<double>(QStringLiteral("start")),
        r.required<double>(QStringLiteral("duration")),
        r.optional<AudioChannel>(QStringLiteral("channel")),
        r.optional<QUuid>(QStringLiteral("speakerID")),
        r.optional<TextFormatting>(QStringLiteral("formatting")),
        r.optional<bool>(QStringLiteral("echo")),
    };
}

} // namespace quenmar
