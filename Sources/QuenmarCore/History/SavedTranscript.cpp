#include "QuenmarCore/History/SavedTranscript.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

QJsonObject SavedTranscript::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("id"), id)
        .always(QStringLiteral("createdAt"), createdAt)
        .always(QStringLiteral("mode"), mode)
        .always(QStringLiteral("title"), title)
        .always(QStringLiteral("text"), text)
        .always(QStringLiteral("rawText"), rawText)
        .optional(QStringLiteral("formatting"), formatting)
        .optional(QStringLiteral("dictationSummary"), dictationSummary)
        .optional(QStringLiteral("learningBaseline"), learningBaseline)
        .optional(QStringLiteral("readableSource"), readableSource)
        .optional(QStringLiteral("readableVersion"), readableVersion)
        .optional(QStringLiteral("paragraphCache"), paragraphCache)
        .always(QStringLiteral("duration"), duration)
        .always(QStringLiteral("segments"), segments)
        .always(QStringLiteral("delivery"), delivery)
        .optional(QStringLiteral("cleanupNotice"), cleanupNotice)
        .always(QStringLiteral("sourceRevision"), sourceRevision)
        .always(QStringLiteral("meetingPartIDs"), meetingPartIDs)
        .always(QStringLiteral("speakers"), speakers)
        .always(QStringLiteral("notes"), notes)
        .optional(QStringLiteral("notesFormatting"), notesFormatting)
        .optional(QStringLiteral("meetingReview"), meetingReview)
        .always(QStringLiteral("imported"), imported)
        .always(QStringLiteral("pinned"), pinned)
        .always(QStringLiteral("pinPending"), pinPending)
        .object();
}

// Records written before the later fields existed hold only the first nine keys, so every later
// field either defaults or is optional. The checks run once every field is read, the notes overlay
// against `notes` as defaulted.
SavedTranscript SavedTranscript::fromJson(const QJsonValue &value)
{
    const JsonObjectReader r(value);
    SavedTranscript t;
    t.id = r.required<QUuid>(QStringLiteral("id"));
    t.createdAt = r.required<Date>(QStringLiteral("createdAt"));
    t.mode = r.required<CaptureMode>(QStringLiteral("mode"));
    t.title = r.required<QString>(QStringLiteral("title"));
    t.text = r.required<QString>(QStringLiteral("text"));
    t.rawText = r.required<QString>(QStringLiteral("rawText"));
    t.formatting = r.optional<TextFormatting>(QStringLiteral("formatting"));
    t.dictationSummary = r.optional<DictationSummary>(QStringLiteral("dictationSummary"));
    t.learningBaseline = r.optional<QString>(QStringLiteral("learningBaseline"));
    t.readableSource = r.optional<QString>(QStringLiteral("readableSource"));
    t.readableVersion = r.optional<qint64>(QStringLiteral("readableVersion"));
    t.paragraphCache = r.optional<ParagraphCleanupCache>(QStringLiteral("paragraphCache"));
    t.duration = r.required<double>(QStringLiteral("duration"));
    t.segments = r.required<QList<TranscriptSegment>>(QStringLiteral("segments"));
    t.delivery = r.required<QString>(QStringLiteral("delivery"));
    t.cleanupNotice = r.optional<QString>(QStringLiteral("cleanupNotice"));
    t.sourceRevision = r.defaulted<qint64>(QStringLiteral("sourceRevision"), 0);
    t.meetingPartIDs = r.defaulted(QStringLiteral("meetingPartIDs"), QList<QUuid>{});
    t.speakers = r.defaulted(QStringLiteral("speakers"), QList<MeetingSpeaker>{});
    t.notes = r.defaulted(QStringLiteral("notes"), QString());
    t.notesFormatting = r.optional<TextFormatting>(QStringLiteral("notesFormatting"));
    t.meetingReview = r.optional<MeetingReview>(QStringLiteral("meetingReview"));
    t.imported = r.defaulted(QStringLiteral("imported"), false);
    t.pinned = r.optionalOr(QStringLiteral("pinned"), false);
    t.pinPending = r.optionalOr(QStringLiteral("pinPending"), false);

    if (t.dictationSummary)
        t.dictationSummary->validate();
    if (t.formatting)
        t.formatting->validate(t.text);
    if (t.notesFormatting)
        t.notesFormatting->validate(t.notes);
    return t;
}

} // namespace quenmar
