#pragma once

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Meetings/MeetingVoices.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

// What the meeting detail's tabs show of a meeting, as plain values the widgets draw. Pure.
namespace MeetingConversation {

// ---- Transcript: the raw turns --------------------------------------------------------------
struct Turn
{
    QUuid id;
    QString label;   // the speaker, then " · Echo" for an echo
    QString avatar;  // the speaker alone
    QString time;    // "--:--" for a start that is no clock time
    QString symbol;  // the time chip's: by the turn's channel
    QString text;
    bool echo = false;
    bool highlighted = false;
    friend bool operator==(const Turn &, const Turn &) = default;
};

// The identifier of a turn's card and of its "Not an echo" link.
QString turnIdentifier(const QUuid &id);
QString notEchoIdentifier(const QUuid &id);
// The turns by start, equal starts in stored order; the voices are numbered once for all of them.
QList<Turn> rawTurns(const SavedTranscript &meeting, const std::optional<QUuid> &sourceID);

// The same turns, made one at a time as they are drawn: the order and the voices are taken once,
// so a long meeting's first screen costs only the turns on it.
class RawTurns
{
public:
    RawTurns(const SavedTranscript &meeting, const std::optional<QUuid> &sourceID);
    qsizetype size() const { return m_order.size(); }
    Turn at(qsizetype index) const;
    // Where the highlighted turn is in the order, if the meeting has it.
    std::optional<qsizetype> highlighted() const { return m_highlighted; }

private:
    MeetingVoices m_voices;
    QList<TranscriptSegment> m_segments; // the meeting's, shared
    QList<qsizetype> m_order;            // positions in m_segments, by start
    std::optional<QUuid> m_sourceID;
    std::optional<qsizetype> m_highlighted;
};
QList<TranscriptSegment> turnOrder(const QList<TranscriptSegment> &segments);
// The same order as positions in the meeting's segments.
QList<qsizetype> turnPositions(const QList<TranscriptSegment> &segments);
QString channelSymbol(const std::optional<AudioChannel> &channel);

// ---- People ---------------------------------------------------------------------------------
QString sourceName(const std::optional<AudioChannel> &channel);

struct Person
{
    QUuid id;
    QString title;    // the suggested name with "?" while it waits for an answer, else the label
    std::optional<QString> evidence;
    QString source;
    bool linked = false;
    bool suggested = false; // Confirm and Other… instead of Rename
    QString renameName;     // accessible names of the row's buttons
    QString confirmName;
    QString otherName;
    friend bool operator==(const Person &, const Person &) = default;
};
QList<Person> people(const SavedTranscript &meeting);

struct Match
{
    QString text;
    QList<QUuid> ids;
    QString name;
    friend bool operator==(const Match &, const Match &) = default;
};
QList<Match> matches(const SavedTranscript &meeting);

// ---- Summary --------------------------------------------------------------------------------
struct SummaryInputs
{
    bool locked = false;
    bool signedIn = false;
    bool accountBusy = false;
};
bool canCreateReview(const SavedTranscript &meeting, const SummaryInputs &in);
QString createLabel(bool signedIn);
std::optional<QString> createNotice(const SavedTranscript &meeting, bool signedIn);
QString reviewSubtitle(const SavedTranscript &meeting);
// An action's assignee: the first speaker with that id, if any.
std::optional<QString> assignee(const MeetingAction &action, const QList<MeetingSpeaker> &speakers);

} // namespace MeetingConversation

} // namespace quenmar
