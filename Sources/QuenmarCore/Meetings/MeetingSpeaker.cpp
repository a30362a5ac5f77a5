#include "QuenmarCore/Meetings/MeetingSpeaker.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

QJsonObject SpeakerSuggestion::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("name"), name)
        .always(QStringLiteral("source"), source)
        .optional(QStringLiteral("segmentID"), segmentID)
        .object();
}

SpeakerSuggestion SpeakerSuggestion::fromJson(const QJsonValue &value)
{
    const JsonObjectReader r(value);
    return {
        r.required<QString>(QStringLiteral("name")),
        r.required<Source>(QStringLiteral("source")),
        r.optional<QUuid>(QStringLiteral("segmentID")),
    };
}

QJsonObject MeetingSpeaker::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("id"), id)
        .always(QStringLiteral("label"), label)
        .optional(QStringLiteral("channel"), channel)
        .optional(QStringLiteral("participantID"), participantID)
        .optional(QStringLiteral("confirmed"), confirmed)
        .optional(QStringLiteral("suggestion"), suggestion)
        .object();
}

MeetingSpeaker MeetingSpeaker::fromJson(const QJsonValue &value)
{
    const JsonObjectReader r(value);
    return {
        r.required<QUuid>(QStringLiteral("id")),
        r.required<QString>(QStringLiteral("label")),
        r.optional<AudioChannel>(QStringLiteral("channel")),
        r.optional<QUuid>(QStringLiteral("participantID")),
        r.optional<bool>(QStringLiteral("confirmed")),
        r.optional<SpeakerSuggestion>(QStringLiteral("suggestion")),
    };
}

} // namespace quenmar
