/*
 * Maps a timed transcript segment to and from JSON and compares segments, all through one field
 * table. No member is checked against another on the way.
 */
#include "QuenmarCore/History/TranscriptSegment.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// The last four members may be absent. For echo that absence carries meaning: unset, false and
// true are three different states, so it must not be turned into a plain bool with a default.
constexpr auto segmentFields = Json::record(
    Json::required("id"_L1, &TranscriptSegment::id),
    Json::required("text"_L1, &TranscriptSegment::text),
    Json::required("start"_L1, &TranscriptSegment::start),
    Json::required("duration"_L1, &TranscriptSegment::duration),
    Json::optional("channel"_L1, &TranscriptSegment::channel),
    Json::optional("speakerID"_L1, &TranscriptSegment::speakerID),
    Json::optional("formatting"_L1, &TranscriptSegment::formatting),
    Json::optional("echo"_L1, &TranscriptSegment::echo));

} // namespace

void TranscriptSegment::writeJson(Json::Writer &w) const
{
    Json::writeRecord<segmentFields>(w, *this);
}

TranscriptSegment TranscriptSegment::readJson(const Json::Value &value)
{
    return Json::readRecord<segmentFields>(value);
}

QList<Json::KeyRule> TranscriptSegment::jsonKeys()
{
    return Json::keyRules<segmentFields>();
}

bool operator==(const TranscriptSegment &a, const TranscriptSegment &b)
{
    return Json::sameRecord<segmentFields>(a, b);
}

} // namespace quenmar
