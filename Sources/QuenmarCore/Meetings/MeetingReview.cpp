#include "QuenmarCore/Meetings/MeetingReview.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

QJsonObject MeetingInsight::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("id"), id)
        .always(QStringLiteral("text"), text)
        .always(QStringLiteral("segmentIDs"), segmentIDs)
        .optional(QStringLiteral("kind"), kind)
        .optional(QStringLiteral("title"), title)
        .object();
}

MeetingInsight MeetingInsight::fromJson(const QJsonValue &value)
{
    const JsonObjectReader r(value);
    return {
        r.required<QUuid>(QStringLiteral("id")),
        r.required<QString>(QStringLiteral("text")),
        r.required<QList<QUuid>>(QStringLiteral("segmentIDs")),
        r.optional<SummaryNoteKind>(QStringLiteral("kind")),
        r.optional<QString>(QStringLiteral("title")),
    };
}

QJsonObject MeetingAction::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("id"), id)
        .always(QStringLiteral("text"), text)
        .always(QStringLiteral("segmentIDs"), segmentIDs)
        .optional(QStringLiteral("assigneeSpeakerID"), assigneeSpeakerID)
        .optional(QStringLiteral("dueText"), dueText)
        .object();
}

MeetingAction MeetingAction::fromJson(const QJsonValue &value)
{
    const JsonObjectReader r(value);
    return {
        r.required<QUuid>(QStringLiteral("id")),
        r.required<QString>(QStringLiteral("text")),
        r.required<QList<QUuid>>(QStringLiteral("segmentIDs")),
        r.optional<QUuid>(QStringLiteral("assigneeSpeakerID")),
        r.optional<QString>(QStringLiteral("dueText")),
    };
}

QJsonObject MeetingReview::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("sourceRevision"), sourceRevision)
        .always(QStringLiteral("generatedAt"), generatedAt)
        .always(QStringLiteral("model"), model)
        .always(QStringLiteral("summary"), summary)
        .always(QStringLiteral("decisions"), decisions)
        .always(QStringLiteral("actions"), actions)
        .object();
}

MeetingReview MeetingReview::fromJson(const QJsonValue &value)
{
    const JsonObjectReader r(value);
    return {
        r.required<qint64>(QStringLiteral("sourceRevision")),
        r.required<Date>(QStringLiteral("generatedAt")),
        r.required<QString>(QStringLiteral("model")),
        r.required<QList<MeetingInsight>>(QStringLiteral("summary")),
        r.required<QList<MeetingInsight>>(QStringLiteral("decisions")),
        r.required<QList<MeetingAction>>(QStringLiteral("actions")),
    };
}

} // namespace quenmar
