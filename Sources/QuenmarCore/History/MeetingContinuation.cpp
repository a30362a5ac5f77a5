#include "QuenmarCore/History/MeetingContinuation.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/History/SavedTranscript.h"

#include <algorithm>

namespace quenmar {

// The saved duration can fall short of the last segment's end (and the reverse), so the offset
// takes whichever reaches further; a new part must never overlap the saved one.
MeetingContinuation::MeetingContinuation(const SavedTranscript &transcript)
    : m_transcriptID(transcript.id), m_sourceRevision(transcript.sourceRevision)
{
    const auto &segments = transcript.segments;
    double segmentsEnd = segments.isEmpty() ? 0 : segments.first().end();
    for (const TranscriptSegment &segment : segments)
        segmentsEnd = std::max(segmentsEnd, segment.end());
    m_durationOffset = std::max(segmentsEnd, transcript.duration);
}

QJsonObject MeetingContinuation::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("transcriptID"), m_transcriptID)
        .always(QStringLiteral("sourceRevision"), m_sourceRevision)
        .always(QStringLiteral("durationOffset"), m_durationOffset)
        .object();
}

MeetingContinuation MeetingContinuation::fromJson(const QJsonValue &value)
{
    const JsonObjectReader r(value);
    const QUuid transcriptID = r.required<QUuid>(QStringLiteral("transcriptID"));
    const qint64 sourceRevision = r.required<qint64>(QStringLiteral("sourceRevision"));
    const double durationOffset = r.required<double>(QStringLiteral("durationOffset"));
    return {transcriptID, sourceRevision, durationOffset};
}

} // namespace quenmar
