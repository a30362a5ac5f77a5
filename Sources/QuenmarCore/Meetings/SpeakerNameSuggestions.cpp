/*
 * Carries a heard name from hint to label. eligible picks the speakers worth asking about, and
 * apply turns the hints that come back into pending suggestions, after merge has dropped those
 * that contradict each other. sourceLine quotes the turn behind a suggestion; confirm then makes
 * the suggestion the label, while name sets a label directly. confirm returns the earlier speaker
 * states, which canUndo and undo need together with the name. Progress is kept in the speaker
 * entries themselves, where isOpen reads whether a voice may still get a suggestion.
 */
#include "QuenmarCore/Meetings/SpeakerNameSuggestions.h"

#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Meetings/MeetingText.h"
#include "QuenmarCore/Meetings/MeetingVoices.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextEquivalence.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace quenmar::SpeakerNameSuggestions {
namespace {

const char *const speakerGone = "This speaker is no longer in the meeting.";
const char *const changedWhileReviewing = "This speaker changed while you were reviewing it. Review the suggestion again.";
const char *const nameStays = "This speaker changed since it was named, so the name stays.";

[[noreturn]] void refuse(const char *sentence)
{
    throw NativeIssue(QString::fromUtf8(sentence));
}

// A key for comparing names only; labels keep the case they came with. " Anna " and "anna" give
// the same key, and NFC makes composed and decomposed accents equal.
QString normalizedName(QStringView name)
{
    return Text::lowercased(Text::nfc(Text::trimmed(name)));
}

// Takes a const or a mutable list. Lookups that only read pass std::as_const, since begin() on a
// shared mutable QList would copy it. Gives end() when the id is absent.
template<typename List>
auto findSpeaker(List &speakers, const QUuid &id)
{
    return std::find_if(speakers.begin(), speakers.end(), [&](const MeetingSpeaker &s) { return s.id == id; });
}

// The speaker and, when it is linked, every speaker of the same participant, in list order.
QList<qsizetype> affected(const QList<MeetingSpeaker> &speakers, qsizetype index)
{
    const std::optional<QUuid> participant = speakers.at(index).participantID;
    if (!participant)
        return {index};
    // With participants P, none, P and index 0 the result is 0 and 2.
    QList<qsizetype> result;
    for (qsizetype i = 0; i < speakers.size(); ++i) {
        if (i == index || speakers.at(i).participantID == participant)
            result.append(i);
    }
    return result;
}

void giveName(MeetingSpeaker &speaker, const QString &name)
{
    speaker.label = Text::trimmed(name);
    speaker.confirmed = true;
    speaker.suggestion.reset();
}

// About 30 characters before the name and 20 after it; the opening of the turn when the name
// is not in it.
QString excerpt(QStringView text, QStringView name)
{
    const QString trimmedText = Text::nfc(Text::trimmed(text));
    const QString needle = Text::nfc(name);
    // Both sides are in NFC, or an accent stored another way would be missed. An empty name would
    // be found at 0, so it is sent to the opening of the turn instead.
    const qsizetype at = needle.isEmpty() ? -1 : trimmedText.indexOf(needle);
    if (at < 0)
        return Text::graphemePrefix(trimmedText, 60);
    const QList<qsizetype> boundaries = Text::graphemeBoundaries(trimmedText);
    // Characters are counted from the boundary at or before the name and at or after its end.
    const auto startIndex = qsizetype(std::upper_bound(boundaries.cbegin(), boundaries.cend(), at) - boundaries.cbegin()) - 1;
    const auto endIndex = qsizetype(std::lower_bound(boundaries.cbegin(), boundaries.cend(), at + needle.size()) - boundaries.cbegin());
    // When each character is one code unit, a 4-letter name at 50 gives 50 - 30 = 20 and 54 + 20 =
    // 74. Both ends are clipped to the text, and cutting at boundaries keeps characters whole.
    const qsizetype from = boundaries.at(std::max<qsizetype>(0, startIndex - 30));
    const qsizetype to = boundaries.at(std::min<qsizetype>(boundaries.size() - 1, endIndex + 20));
    return Text::trimmed(QStringView(trimmedText).mid(from, to - from));
}

} // namespace

bool isOpen(const MeetingSpeaker &speaker)
{
    return speaker.confirmed != true && !speaker.suggestion && MeetingNotesPolicy::isGeneratedSpeakerLabel(speaker.label);
}

// Counts the turns of each speaker, drops those that are not open, have no turn or are labelled
// "You", and returns the rest by turn count, at most maximumRequested.
QList<QUuid> eligible(const QList<MeetingSpeaker> &speakers, const QList<TranscriptSegment> &segments)
{
    QHash<QUuid, qsizetype> turns;
    for (const TranscriptSegment &segment : segments) {
        if (segment.echo != true && segment.speakerID)
            ++turns[*segment.speakerID];
    }
    const MeetingVoices voices(segments, speakers);
    struct Candidate
    {
        QUuid id;
        qsizetype turns;
        QString idText;
    };
    QList<Candidate> candidates;
    for (const MeetingSpeaker &speaker : speakers) {
        const qsizetype count = turns.value(speaker.id);
        if (!isOpen(speaker) || count == 0)
            continue;
        // A speaker without a channel is taken as system audio here, so it cannot come out as
        // "You".
        if (voices.label(speaker.id, speaker.channel.value_or(AudioChannel::system)) == u"You")
            continue;
        candidates.append({speaker.id, count, MeetingText::uuidText(speaker.id)});
    }
    // Equal counts fall back to the id text, so the order, and who is cut off at the limit, does
    // not depend on the order of the speaker list.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.turns != b.turns ? a.turns > b.turns : a.idText < b.idText;
    });
    QList<QUuid> result;
    for (qsizetype i = 0; i < candidates.size() && i < maximumRequested; ++i)
        result.append(candidates.at(i).id);
    return result;
}

QList<QUuid> eligible(const SavedTranscript &transcript)
{
    return eligible(transcript.speakers, transcript.segments);
}

// Hints "Anna" and "anna" for one speaker agree, and the first is kept as written; "Anna" and
// "Ann" disagree, and the speaker gets none.
QList<SpeakerNameHint> merge(const QList<SpeakerNameHint> &hints)
{
    QHash<QUuid, QSet<QString>> names;
    for (const SpeakerNameHint &hint : hints)
        names[hint.speakerID].insert(normalizedName(hint.name));
    QList<SpeakerNameHint> agreed;
    QSet<QUuid> taken;
    for (const SpeakerNameHint &hint : hints) {
        if (names.value(hint.speakerID).size() == 1 && !taken.contains(hint.speakerID)) {
            taken.insert(hint.speakerID);
            agreed.append(hint);
        }
    }
    return agreed;
}

// Works in two passes. The first gathers usable hints and counts each pair of source and name; the
// second writes suggestions, because a clash is known only once every hint has been counted.
// Unusable hints are skipped without an error.
qsizetype apply(const QList<SpeakerNameHint> &hints, QList<MeetingSpeaker> &speakers,
                const QList<TranscriptSegment> &segments)
{
    QSet<QUuid> segmentIDs;
    for (const TranscriptSegment &segment : segments)
        segmentIDs.insert(segment.id);

    struct Candidate
    {
        qsizetype index; // of the speaker
        SpeakerNameHint hint;
        QString name;    // normalised
        QString key;     // source and name
    };
    QList<Candidate> candidates;
    QHash<QString, qsizetype> keyCounts;
    for (const SpeakerNameHint &hint : merge(hints)) {
        const auto speaker = findSpeaker(std::as_const(speakers), hint.speakerID);
        // The hint must point to a turn in this list, or sourceLine could not quote it later.
        if (speaker == speakers.cend() || !isOpen(*speaker) || !segmentIDs.contains(hint.segmentID))
            continue;
        try {
            MeetingNotesPolicy::validateSpeakerLabel(hint.name);
        } catch (const NativeIssue &) {
            continue; // a name the store would refuse is no suggestion
        }
        const QString name = normalizedName(hint.name);
        // Two system voices both called "anna" share a key and reach a count of 2; the same name
        // on the microphone has another key and does not clash.
        const QString key = (speaker->channel ? rawValue(*speaker->channel) : QString()) + u'|' + name;
        ++keyCounts[key];
        candidates.append({qsizetype(speaker - speakers.cbegin()), hint, name, key});
    }

    qsizetype set = 0;
    for (const Candidate &candidate : candidates) {
        // One name proposed for two voices of one source is no evidence for either.
        if (keyCounts.value(candidate.key) != 1)
            continue;
        const MeetingSpeaker &speaker = speakers.at(candidate.index);
        // Only confirmed names on the same source block a suggestion, so those set earlier in this
        // loop have no effect on later candidates.
        const bool alreadyNamed = std::any_of(speakers.cbegin(), speakers.cend(), [&](const MeetingSpeaker &other) {
            return other.id != speaker.id && other.channel == speaker.channel && other.confirmed == true
                && normalizedName(other.label) == candidate.name;
        });
        if (alreadyNamed)
            continue;
        speakers[candidate.index].suggestion
            = SpeakerSuggestion{Text::trimmed(candidate.hint.name), SpeakerSuggestion::Source::spoken, candidate.hint.segmentID};
        ++set;
    }
    return set;
}

qsizetype apply(const QList<SpeakerNameHint> &hints, SavedTranscript &transcript)
{
    return apply(hints, transcript.speakers, transcript.segments);
}

// Gives nullopt when there is no suggestion, when it names no turn, or when that turn is not in
// segments. The wording depends on whether this speaker or someone else spoke the turn.
std::optional<QString> sourceLine(const MeetingSpeaker &speaker, const QList<MeetingSpeaker> &speakers,
                                  const QList<TranscriptSegment> &segments)
{
    if (!speaker.suggestion || !speaker.suggestion->segmentID)
        return std::nullopt;
    const auto segment = std::find_if(segments.cbegin(), segments.cend(),
                                      [&](const TranscriptSegment &s) { return s.id == *speaker.suggestion->segmentID; });
    if (segment == segments.cend())
        return std::nullopt;
    const QString quote = excerpt(segment->text, speaker.suggestion->name);
    if (segment->speakerID == speaker.id)
        return QString(QStringLiteral("Heard: “") + quote + QStringLiteral("” in this speaker’s turn"));

    // Stays in use when the turn has no speaker or its speaker is not in the list.
    QString other = QStringLiteral("Another speaker");
    if (segment->speakerID) {
        const auto heard = findSpeaker(speakers, *segment->speakerID);
        if (heard != speakers.cend())
            other = MeetingVoices(segments, speakers).label(heard->id, heard->channel.value_or(AudioChannel::system));
    }
    return QString(QStringLiteral("Heard: “") + quote + QStringLiteral("” (") + other
                   + QStringLiteral("), then this speaker replied"));
}

std::optional<QString> sourceLine(const MeetingSpeaker &speaker, const SavedTranscript &transcript)
{
    return sourceLine(speaker, transcript.speakers, transcript.segments);
}

// The label is validated and the speaker found before the first write, so a refusal leaves the
// whole linked group as it was.
void name(QList<MeetingSpeaker> &speakers, const QUuid &id, const QString &label)
{
    MeetingNotesPolicy::validateSpeakerLabel(label);
    const auto speaker = findSpeaker(std::as_const(speakers), id);
    if (speaker == speakers.cend())
        refuse(speakerGone);
    for (const qsizetype i : affected(speakers, speaker - speakers.cbegin()))
        giveName(speakers[i], label);
}

QList<MeetingSpeaker> confirm(QList<MeetingSpeaker> &speakers, const QUuid &id, const SpeakerSuggestion &expected)
{
    const auto speaker = findSpeaker(std::as_const(speakers), id);
    if (speaker == speakers.cend())
        refuse(speakerGone);
    // The suggestion must still equal the one the user saw; a different one, or a name confirmed
    // meanwhile, is refused.
    if (speaker->confirmed == true || speaker->suggestion != expected)
        refuse(changedWhileReviewing);
    // A copy is needed, because giveName clears the suggestion this name is read from.
    const QString suggested = speaker->suggestion->name;
    MeetingNotesPolicy::validateSpeakerLabel(suggested);
    QList<MeetingSpeaker> previous;
    for (const qsizetype i : affected(speakers, speaker - speakers.cbegin())) {
        // Saved before giveName overwrites it, so undo can put back label, suggestion and
        // confirmation.
        previous.append(speakers.at(i));
        giveName(speakers[i], suggested);
    }
    return previous;
}

// Every changed speaker must still exist, be confirmed under this name and have the same
// participant. giveName stores labels trimmed, so name must be trimmed too. An empty previous
// gives true.
bool canUndo(const QList<MeetingSpeaker> &previous, const QString &name, const QList<MeetingSpeaker> &speakers)
{
    return std::all_of(previous.cbegin(), previous.cend(), [&](const MeetingSpeaker &earlier) {
        const auto current = findSpeaker(speakers, earlier.id);
        return current != speakers.cend() && current->confirmed == true && Text::canonicallyEquivalent(current->label, name)
            && current->participantID == earlier.participantID;
    });
}

void undo(QList<MeetingSpeaker> &speakers, const QList<MeetingSpeaker> &previous, const QString &name)
{
    if (!canUndo(previous, name, speakers))
        refuse(nameStays);
    // canUndo has found each of these ids, so the iterator is not end().
    for (const MeetingSpeaker &earlier : previous)
        *findSpeaker(speakers, earlier.id) = earlier;
}

} // namespace quenmar::SpeakerNameSuggestions
