#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

// What a summary point is: the recap of the whole meeting or one topic of it.
enum class SummaryNoteKind { recap, topic };
template<>
struct EnumTable<SummaryNoteKind>
{
    static constexpr std::array cases{
        EnumCase<SummaryNoteKind>{SummaryNoteKind::recap, "recap"},
        EnumCase<SummaryNoteKind>{SummaryNoteKind::topic, "topic"},
    };
};

// One summary point or decision, citing the transcript turns that support it.
struct MeetingInsight
{
    QUuid id;
    QString text;
    QList<QUuid> segmentIDs;
    std::optional<SummaryNoteKind> kind;
    std::optional<QString> title;

    void writeJson(Json::Writer &w) const;
    static MeetingInsight readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
    friend bool operator==(const MeetingInsight &, const MeetingInsight &); // texts by canonical equivalence
};

// One action item, citing its turns and optionally the speaker who takes it.
struct MeetingAction
{
    QUuid id;
    QString text;
    QList<QUuid> segmentIDs;
    std::optional<QUuid> assigneeSpeakerID;
    std::optional<QString> dueText; // the deadline in the meeting's own words, not a date

    void writeJson(Json::Writer &w) const;
    static MeetingAction readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
    friend bool operator==(const MeetingAction &, const MeetingAction &); // texts by canonical equivalence
};

// Generated notes of one meeting, tied to the transcript revision they were made from. Reading
// checks shape only; whether the notes fit their meeting is checked before they are stored.
struct MeetingReview
{
    qint64 sourceRevision = 0;
    Date generatedAt;
    QString model;
    QList<MeetingInsight> summary;
    QList<MeetingInsight> decisions;
    QList<MeetingAction> actions;

    void writeJson(Json::Writer &w) const;
    static MeetingReview readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
    friend bool operator==(const MeetingReview &, const MeetingReview &); // texts by canonical equivalence
};

} // namespace quenmar
