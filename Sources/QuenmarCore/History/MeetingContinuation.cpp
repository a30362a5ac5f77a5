#include "QuenmarCore/History/MeetingContinuation.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/History/SavedTranscript.h"

#include <algorithm>

namespace quenmar {

using namespace Qt::StringLiterals;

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

struct MeetingContinuation::Coding
{
    static constexpr auto fields = Json::record(
        Json::required("transcriptID"_L1, &MeetingContinuation::m_transcriptID),
        Json::required("sourceRevision"_L1, &MeetingContinuation::m_sourceRevision),
        Json::required("durationOffset"_L1, &MeetingContinuation::m_durationOffset));
};

void MeetingContinuation::writeJson(Json::Writer &w) const
{
    Json::writeRecord<Coding::fields>(w, *this);
}

MeetingContinuation MeetingContinuation::readJson(const Json::Value &value)
{
    return Json::readRecord<Coding::fields>(value);
}

QList<Json::KeyRule> MeetingContinuation::jsonKeys()
{
    return Json::keyRules<Coding::fields>();
}

} // namespace quenmar
