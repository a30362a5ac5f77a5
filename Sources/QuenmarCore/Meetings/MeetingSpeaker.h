#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

// A name proposed for one voice of a meeting, waiting for the user to accept it.
struct SpeakerSuggestion
{
    // Where the proposed name came from.
    enum class Source { calendar, spoken };

    QString name;
    Source source = Source::calendar;
    std::optional<QUuid> segmentID; // the turn in which the name was heard

    void writeJson(Json::Writer &w) const;
    static SpeakerSuggestion readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
    friend bool operator==(const SpeakerSuggestion &, const SpeakerSuggestion &); // texts by canonical equivalence
};

template<>
struct EnumTable<SpeakerSuggestion::Source>
{
    static constexpr std::array cases{
        EnumCase<SpeakerSuggestion::Source>{SpeakerSuggestion::Source::calendar, "calendar"},
        EnumCase<SpeakerSuggestion::Source>{SpeakerSuggestion::Source::spoken, "spoken"},
    };
};

// One voice heard in a saved meeting; transcript turns and action items name it by `id`.
// Bounds on the label and suggestion are checked before a meeting is stored, never on reading.
struct MeetingSpeaker
{
    QUuid id;
    QString label;
    std::optional<AudioChannel> channel;
    std::optional<QUuid> participantID; // shared by every label linked to the same person
    std::optional<bool> confirmed;
    std::optional<SpeakerSuggestion> suggestion;

    void writeJson(Json::Writer &w) const;
    static MeetingSpeaker readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
    friend bool operator==(const MeetingSpeaker &, const MeetingSpeaker &); // texts by canonical equivalence
};

} // namespace quenmar
