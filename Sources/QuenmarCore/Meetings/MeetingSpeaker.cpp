/*
 * Converts meeting speakers and their suggested names to and from JSON and compares them. One
 * constant table per type drives writing, reading, key rules and equality, so the four cannot
 * disagree about the fields. A speaker's table includes its suggestion, which goes through the
 * conversions defined first.
 */
#include "QuenmarCore/Meetings/MeetingSpeaker.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// The turn id is optional, so a suggestion that points to no turn can still be stored.
constexpr auto suggestionFields = Json::record(
    Json::required("name"_L1, &SpeakerSuggestion::name),
    Json::required("source"_L1, &SpeakerSuggestion::source),
    Json::optional("segmentID"_L1, &SpeakerSuggestion::segmentID));

} // namespace

void SpeakerSuggestion::writeJson(Json::Writer &w) const
{
    Json::writeRecord<suggestionFields>(w, *this);
}

SpeakerSuggestion SpeakerSuggestion::readJson(const Json::Value &value)
{
    return Json::readRecord<suggestionFields>(value);
}

QList<Json::KeyRule> SpeakerSuggestion::jsonKeys()
{
    return Json::keyRules<suggestionFields>();
}

bool operator==(const SpeakerSuggestion &a, const SpeakerSuggestion &b)
{
    return Json::sameRecord<suggestionFields>(a, b);
}

namespace {

// Only the id and label are required. An unset "confirmed" is a state of its own beside true and
// false, and equality goes through this same table.
constexpr auto speakerFields = Json::record(
    Json::required("id"_L1, &MeetingSpeaker::id),
    Json::required("label"_L1, &MeetingSpeaker::label),
    Json::optional("channel"_L1, &MeetingSpeaker::channel),
    Json::optional("participantID"_L1, &MeetingSpeaker::participantID),
    Json::optional("confirmed"_L1, &MeetingSpeaker::confirmed),
    Json::optional("suggestion"_L1, &MeetingSpeaker::suggestion));

} // namespace

void MeetingSpeaker::writeJson(Json::Writer &w) const
{
    Json::writeRecord<speakerFields>(w, *this);
}

MeetingSpeaker MeetingSpeaker::readJson(const Json::Value &value)
{
    return Json::readRecord<speakerFields>(value);
}

QList<Json::KeyRule> MeetingSpeaker::jsonKeys()
{
    return Json::keyRules<speakerFields>();
}

bool operator==(const MeetingSpeaker &a, const MeetingSpeaker &b)
{
    return Json::sameRecord<speakerFields>(a, b);
}

} // namespace quenmar
