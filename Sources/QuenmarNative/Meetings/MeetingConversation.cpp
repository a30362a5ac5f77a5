/*
 * Turns a saved meeting into the plain values that its transcript, people and summary tabs draw.
 * Transcript turns are sorted once into a list of positions, and RawTurns then builds a turn from
 * its position when it is asked for; rawTurns builds them all through the same class. The other
 * functions derive labels, notices and button names straight from the meeting and change nothing
 * in it.
 */
#include "QuenmarNative/Meetings/MeetingConversation.h"

#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Meetings/MeetingSpeakerIdentity.h"
#include "QuenmarCore/Meetings/MeetingVoices.h"
#include "QuenmarCore/Meetings/SpeakerNameSuggestions.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace quenmar::MeetingConversation {

namespace {

QString upper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// NaN starts sort after every clock time, so the comparison stays a strict weak order.
bool startsBefore(double a, double b)
{
    const bool aNumber = !std::isnan(a);
    const bool bNumber = !std::isnan(b);
    // When just one side is a number, that side comes first. When both are NaN the last line
    // returns false both ways, so they count as equal.
    if (aNumber != bNumber)
        return aNumber;
    return aNumber && a < b;
}

} // namespace

QString turnIdentifier(const QUuid &id)
{
    return u"meeting.segment."_s + upper(id);
}

QString notEchoIdentifier(const QUuid &id)
{
    return u"meeting.segment.not-echo."_s + upper(id);
}

QList<qsizetype> turnPositions(const QList<TranscriptSegment> &segments)
{
    // Sorting the starts alone moves a few bytes a turn instead of whole segments.
    struct Key
    {
        double start;
        qsizetype position;
    };
    std::vector<Key> keys;
    keys.reserve(segments.size());
    for (qsizetype i = 0; i < segments.size(); ++i)
        keys.push_back({segments.at(i).start, i});
    // Stable, so equal starts keep their stored order. Starts of 5, NaN, 2 and 5 give the
    // positions 2, 0, 3, 1.
    std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) { return startsBefore(a.start, b.start); });
    QList<qsizetype> positions;
    positions.reserve(segments.size());
    for (const Key &k : keys)
        positions.append(k.position);
    return positions;
}

QList<TranscriptSegment> turnOrder(const QList<TranscriptSegment> &segments)
{
    QList<TranscriptSegment> order;
    order.reserve(segments.size());
    for (qsizetype position : turnPositions(segments))
        order.append(segments.at(position));
    return order;
}

QString channelSymbol(const std::optional<AudioChannel> &channel)
{
    // A missing channel has its own symbol here, whereas sourceName counts it as meeting audio.
    if (!channel)
        return u"waveform"_s;
    return *channel == AudioChannel::microphone ? u"mic"_s : u"speaker.wave.2"_s;
}

// The voices get all segments and speakers at once, so a speaker's label does not depend on which
// turns have been asked for.
RawTurns::RawTurns(const SavedTranscript &meeting, const std::optional<QUuid> &sourceID)
    : m_voices(meeting.segments, meeting.speakers), m_segments(meeting.segments), m_order(turnPositions(meeting.segments)),
      m_sourceID(sourceID)
{
    if (!sourceID)
        return;
    for (qsizetype i = 0; i < m_order.size(); ++i)
        if (m_segments.at(m_order.at(i)).id == *sourceID) {
            // An index into the sorted order, not into the segments, so it can be passed to at().
            // With a repeated id the first turn in the order wins; if the id is not found, the
            // value stays unset.
            m_highlighted = i;
            return;
        }
}

Turn RawTurns::at(qsizetype index) const
{
    // Two steps: index to stored position, then position to segment. The index must lie between 0
    // and size() - 1; it is not checked here.
    const TranscriptSegment &s = m_segments.at(m_order.at(index));
    Turn turn;
    turn.id = s.id;
    turn.avatar = m_voices.label(s.speakerID, s.channel);
    // The flag is compared with true, so a segment whose flag is unset is no echo.
    turn.echo = s.echo == true;
    turn.label = turn.echo ? turn.avatar + u" · Echo"_s : turn.avatar;
    turn.time = MeetingNotesPolicy::timestamp(s.start);
    turn.symbol = channelSymbol(s.channel);
    turn.text = s.text;
    // Compared by id, so a set source that the meeting lacks highlights nothing.
    turn.highlighted = m_sourceID && *m_sourceID == s.id;
    return turn;
}

QList<Turn> rawTurns(const SavedTranscript &meeting, const std::optional<QUuid> &sourceID)
{
    const RawTurns source(meeting, sourceID);
    QList<Turn> turns;
    turns.reserve(source.size());
    for (qsizetype i = 0; i < source.size(); ++i)
        turns.append(source.at(i));
    return turns;
}

QString sourceName(const std::optional<AudioChannel> &channel)
{
    // An unset optional differs from every value, so a missing channel is named as meeting audio.
    return channel == AudioChannel::microphone ? u"Microphone"_s : u"Meeting audio"_s;
}

QList<Person> people(const SavedTranscript &meeting)
{
    QList<Person> rows;
    for (const MeetingSpeaker &speaker : meeting.speakers) {
        Person p;
        p.id = speaker.id;
        p.source = sourceName(speaker.channel);
        p.linked = speaker.participantID.has_value();
        // A suggestion counts until the speaker is confirmed; an unset confirmation counts as not
        // confirmed.
        p.suggested = speaker.confirmed != true && speaker.suggestion.has_value();
        // With label "Speaker 2" and suggestion "Ana" the title is "Ana?", and the confirm button
        // reads "Confirm Ana for Speaker 2".
        p.title = p.suggested ? speaker.suggestion->name + u'?' : speaker.label;
        if (p.suggested)
            p.evidence = SpeakerNameSuggestions::sourceLine(speaker, meeting.speakers, meeting.segments);
        // Uses the stored label even while a suggestion is the title. The source tells apart equal
        // labels on two channels.
        p.renameName = u"Rename "_s + speaker.label + u", "_s + p.source;
        if (p.suggested) {
            p.confirmName = u"Confirm "_s + speaker.suggestion->name + u" for "_s + speaker.label;
            p.otherName = u"Another name for "_s + speaker.label;
        }
        rows.append(std::move(p));
    }
    return rows;
}

QList<Match> matches(const SavedTranscript &meeting)
{
    QList<Match> list;
    for (const QList<MeetingSpeaker> &group : MeetingSpeakerIdentity::matchingGroups(meeting)) {
        // first() below needs at least one speaker.
        if (group.isEmpty())
            continue;
        Match m;
        // The first speaker's label stands for the whole group, while ids carries every member.
        m.name = group.first().label;
        m.text = u"Possible match: "_s + m.name + u" in both audio sources."_s;
        for (const MeetingSpeaker &s : group)
            m.ids.append(s.id);
        list.append(std::move(m));
    }
    return list;
}

bool canCreateReview(const SavedTranscript &meeting, const SummaryInputs &in)
{
    // Being signed out does not block this: createLabel turns the same button into a sign-in, and
    // createNotice explains it.
    return !in.locked && !in.accountBusy && !meeting.segments.isEmpty();
}

QString createLabel(bool signedIn)
{
    return signedIn ? u"Create summary"_s : u"Sign in to create summary"_s;
}

std::optional<QString> createNotice(const SavedTranscript &meeting, bool signedIn)
{
    // Signing in comes first: a signed-out user with an empty transcript sees only this notice,
    // and the one about segments after signing in.
    if (!signedIn)
        return u"Sign in with your Quenmar account. Transcripts and personal notes remain available without signing in."_s;
    if (meeting.segments.isEmpty())
        return u"This transcript has no timed source segments. Generated notes require source evidence."_s;
    return std::nullopt;
}

QString reviewSubtitle(const SavedTranscript &meeting)
{
    return meeting.meetingReview ? u"Generated from the transcript. Check important details against the conversation."_s
                                 : u"Turn the conversation into a summary, decisions, and action items."_s;
}

std::optional<QString> assignee(const MeetingAction &action, const QList<MeetingSpeaker> &speakers)
{
    if (!action.assigneeSpeakerID)
        return std::nullopt;
    for (const MeetingSpeaker &s : speakers) {
        if (s.id == *action.assigneeSpeakerID)
            return s.label;
    }
    // The action names a speaker who is not in the list, so it is shown like one without an
    // assignee.
    return std::nullopt;
}

} // namespace quenmar::MeetingConversation
