/*
 * Converts generated meeting notes to and from JSON and compares them. Each of the three types has
 * one constant field table, and writing, reading, key rules and equality are all driven by that
 * table. A review holds lists of the other two types, so its table relies on their conversions.
 */
#include "QuenmarCore/Meetings/MeetingReview.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// Each entry ties a JSON key to a member. A member added to the struct but not here would be
// neither written, read nor compared, and a changed key would no longer match JSON written
// earlier. The table is constexpr because it is passed as a template argument.
constexpr auto insightFields = Json::record(
    Json::required("id"_L1, &MeetingInsight::id),
    Json::required("text"_L1, &MeetingInsight::text),
    Json::required("segmentIDs"_L1, &MeetingInsight::segmentIDs),
    Json::optional("kind"_L1, &MeetingInsight::kind),
    Json::optional("title"_L1, &MeetingInsight::title));

} // namespace

void MeetingInsight::writeJson(Json::Writer &w) const
{
    Json::writeRecord<insightFields>(w, *this);
}

MeetingInsight MeetingInsight::readJson(const Json::Value &value)
{
    return Json::readRecord<insightFields>(value);
}

QList<Json::KeyRule> MeetingInsight::jsonKeys()
{
    return Json::keyRules<insightFields>();
}

bool operator==(const MeetingInsight &a, const MeetingInsight &b)
{
    return Json::sameRecord<insightFields>(a, b);
}

namespace {

// The two optional entries are std::optional members, so an action without an assignee or a
// deadline is still a complete record.
constexpr auto actionFields = Json::record(
    Json::required("id"_L1, &MeetingAction::id),
    Json::required("text"_L1, &MeetingAction::text),
    Json::required("segmentIDs"_L1, &MeetingAction::segmentIDs),
    Json::optional("assigneeSpeakerID"_L1, &MeetingAction::assigneeSpeakerID),
    Json::optional("dueText"_L1, &MeetingAction::dueText));

} // namespace

void MeetingAction::writeJson(Json::Writer &w) const
{
    Json::writeRecord<actionFields>(w, *this);
}

MeetingAction MeetingAction::readJson(const Json::Value &value)
{
    return Json::readRecord<actionFields>(value);
}

QList<Json::KeyRule> MeetingAction::jsonKeys()
{
    return Json::keyRules<actionFields>();
}

bool operator==(const MeetingAction &a, const MeetingAction &b)
{
    return Json::sameRecord<actionFields>(a, b);
}

namespace {

// Every entry is required, the three lists included: a review without decisions still needs its
// "decisions" key.
constexpr auto reviewFields = Json::record(
    Json::required("sourceRevision"_L1, &MeetingReview::sourceRevision),
    Json::required("generatedAt"_L1, &MeetingReview::generatedAt),
    Json::required("model"_L1, &MeetingReview::model),
    Json::required("summary"_L1, &MeetingReview::summary),
    Json::required("decisions"_L1, &MeetingReview::decisions),
    Json::required("actions"_L1, &MeetingReview::actions));

} // namespace

void MeetingReview::writeJson(Json::Writer &w) const
{
    Json::writeRecord<reviewFields>(w, *this);
}

// The revision and the citations are taken as they come, since no transcript is at hand to compare
// them with.
MeetingReview MeetingReview::readJson(const Json::Value &value)
{
    return Json::readRecord<reviewFields>(value);
}

QList<Json::KeyRule> MeetingReview::jsonKeys()
{
    return Json::keyRules<reviewFields>();
}

bool operator==(const MeetingReview &a, const MeetingReview &b)
{
    return Json::sameRecord<reviewFields>(a, b);
}

} // namespace quenmar
