/*
 * Checks meeting data against fixed limits and against its own cross-references, throwing
 * NativeIssue at the first rule that is broken and changing nothing. Checking a transcript starts
 * with overall sizes, moves on to speakers and then turns, and ends with the attached review if
 * there is one. The review check builds on that order: its items cite turns by id and its actions
 * name speakers by id, so both are looked up in the same transcript. One set of item ids runs
 * through the summary, decisions and actions.
 */
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"

#include "QuenmarCore/Meetings/MeetingText.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextEquivalence.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QHash>
#include <QSet>

#include <cmath>

namespace quenmar::MeetingNotesPolicy {
namespace {

const char *const exceedsLimits = "Meeting data exceeds its supported limits.";
const char *const notesOnDictation = "Meeting notes cannot be attached to a dictation.";
const char *const badSpeakerName = "Speaker names must be nonempty, on one line, and at most 80 characters.";
const char *const confirmedSuggestion = "A speaker suggestion must be unconfirmed.";
const char *const repeatedSpeaker = "Meeting speaker identifiers must be unique.";
const char *const badLink = "Linked speaker labels must identify the same named participant.";
const char *const badSegments = "Meeting transcript segments are invalid.";
const char *const badTurnSpeaker = "A transcript turn references an unknown speaker or a different audio source.";
const char *const otherTranscript = "These notes do not match the current meeting transcript.";
const char *const badSummary = "The summary has more than one recap or an invalid title.";
const char *const badReferences = "Generated meeting notes contain invalid or missing source references.";
const char *const unknownAssignee = "An action references an unknown meeting participant.";
const char *const unsupportedDue = "An action deadline is not supported by its cited transcript.";

// It leaves only by throwing, so callers need no return after it and may rely on the refused
// condition being false on the next line.
[[noreturn]] void refuse(const char *sentence)
{
    throw NativeIssue(QString::fromUtf8(sentence));
}

// At most `limit` characters. A text of no more UTF-16 units than that cannot hold more
// characters, so only the rare long text is broken into characters.
bool withinCharacters(QStringView text, qsizetype limit)
{
    // A flag emoji takes four UTF-16 units but counts as one character, so 80 flags are 320 units
    // long and still pass a limit of 80 through the second test.
    return text.size() <= limit || Text::graphemeCount(text) <= limit;
}

bool hasControlCharacter(QStringView text)
{
    // Once set, the flag stays set, so an ordinary character after a control character does not
    // clear it.
    bool found = false;
    Text::forEachScalar(text, [&](char32_t s) { found = found || Text::isControlOrFormat(s); });
    return found;
}

// Not blank, and at most `limit` characters before trimming.
bool filledWithin(QStringView text, qsizetype limit)
{
    return !Text::isBlank(text) && withinCharacters(text, limit);
}

// The due text must be said in a cited turn. Letter case is folded without regard to the
// system's locale, so that changing the locale never makes a stored meeting invalid.
QString foldedForSearch(QStringView text)
{
    // Composing first gives both spellings of an accented letter the same start, and composing
    // again is needed because folding can leave a text that is no longer in composed form.
    return Text::nfc(Text::caseFolded(Text::nfc(text)));
}

// The caller passes the same itemIDs for every kind of item, so an id used by a summary point
// cannot come back on a decision or an action.
void checkItem(const QUuid &id, const QString &text, const QList<QUuid> &segmentIDs, QSet<QUuid> &itemIDs,
               const QSet<QUuid> &transcriptSegments)
{
    if (itemIDs.contains(id) || !filledWithin(text, 4000) || segmentIDs.isEmpty() || segmentIDs.size() > 64)
        refuse(badReferences);
    itemIDs.insert(id);
    // This set starts empty for each item: two items may cite the same turn, but one item may not
    // cite it twice.
    QSet<QUuid> cited;
    for (const QUuid &segment : segmentIDs) {
        if (cited.contains(segment) || !transcriptSegments.contains(segment))
            refuse(badReferences);
        cited.insert(segment);
    }
}

// Runs after checkItem has accepted the action, so its cited ids are known to be turns of this
// transcript. An action without an assignee or a due text is valid.
void checkAction(const MeetingAction &action, const SavedTranscript &transcript)
{
    if (action.assigneeSpeakerID) {
        const bool known = std::any_of(transcript.speakers.cbegin(), transcript.speakers.cend(),
                                       [&](const MeetingSpeaker &s) { return s.id == *action.assigneeSpeakerID; });
        if (!known)
            refuse(unknownAssignee);
    }
    if (!action.dueText)
        return;
    // The blank test has to come before the search, because an empty text would be found in any
    // turn.
    if (!filledWithin(*action.dueText, 120))
        refuse(unsupportedDue);
    const QSet<QUuid> cited(action.segmentIDs.cbegin(), action.segmentIDs.cend());
    const QString due = foldedForSearch(*action.dueText);
    // Each cited turn is searched on its own. A due text "by Friday" is supported by "Send it BY
    // FRIDAY", but not by one cited turn ending in "by" and the next starting with "Friday".
    for (const TranscriptSegment &segment : transcript.segments) {
        if (cited.contains(segment.id) && foldedForSearch(segment.text).contains(due))
            return;
    }
    refuse(unsupportedDue);
}

void checkSpeakers(const QList<MeetingSpeaker> &speakers)
{
    QSet<QUuid> ids;
    for (const MeetingSpeaker &speaker : speakers) {
        validateSpeakerLabel(speaker.label);
        if (speaker.suggestion) {
            validateSpeakerLabel(speaker.suggestion->name);
            // An unset flag counts as unconfirmed, so only an explicit true clashes with a
            // suggestion.
            if (speaker.confirmed == true)
                refuse(confirmedSuggestion);
        }
        if (ids.contains(speaker.id))
            refuse(repeatedSpeaker);
        ids.insert(speaker.id);
    }

    // Every participant is heard under one label, on at least two voices.
    QHash<QUuid, QList<const MeetingSpeaker *>> participants;
    // Keeps participants in the order they first appear, since a QHash has no dependable order of
    // its own. The pointers in the hash stay valid because the speaker list is not changed here.
    QList<QUuid> order;
    for (const MeetingSpeaker &speaker : speakers) {
        if (!speaker.participantID)
            continue;
        auto &members = participants[*speaker.participantID];
        if (members.isEmpty())
            order.append(*speaker.participantID);
        members.append(&speaker);
    }
    for (const QUuid &participant : order) {
        const auto &members = participants.value(participant);
        // A participant id carried by a single voice links nothing, so it is refused.
        if (members.size() < 2)
            refuse(badLink);
        for (const MeetingSpeaker *member : members) {
            // Labels may differ in how an accent is encoded but not in letter case: "Ann Lee" and
            // "ann lee" cannot share a participant.
            if (!Text::canonicallyEquivalent(member->label, members.first()->label))
                refuse(badLink);
        }
    }
}

void checkSegments(const SavedTranscript &transcript)
{
    QHash<QUuid, const MeetingSpeaker *> speakers;
    for (const MeetingSpeaker &speaker : transcript.speakers)
        speakers.insert(speaker.id, &speaker);
    QSet<QUuid> ids;
    qsizetype totalBytes = 0;
    for (const TranscriptSegment &segment : transcript.segments) {
        // The total runs over all turns and counts UTF-8 bytes, while the limit for one turn
        // counts characters. Eight turns of 1,000,000 ASCII letters reach 8,000,000 and pass; one
        // more letter is refused.
        totalBytes += Text::utf8Length(segment.text);
        // The sum is tested as well because two finite numbers can add up to infinity. NaN fails
        // the finite tests.
        const bool timed = std::isfinite(segment.start) && std::isfinite(segment.duration) && segment.start >= 0
            && segment.duration >= 0 && std::isfinite(segment.start + segment.duration);
        if (ids.contains(segment.id) || !withinCharacters(segment.text, 1000000) || totalBytes > 8000000 || !timed)
            refuse(badSegments);
        ids.insert(segment.id);
        if (!segment.speakerID)
            continue;
        // An unknown id yields a null pointer, which is tested first. Channels are compared only
        // when both the speaker and the turn have one, so a missing channel conflicts with
        // nothing.
        const MeetingSpeaker *speaker = speakers.value(*segment.speakerID);
        if (!speaker || (speaker->channel && segment.channel && *speaker->channel != *segment.channel))
            refuse(badTurnSpeaker);
    }
}

} // namespace

// Used for labels and suggested names alike. A line break is a control character, which is how the
// one-line rule is kept.
void validateSpeakerLabel(QStringView label)
{
    if (!filledWithin(label, 80) || hasControlCharacter(label))
        refuse(badSpeakerName);
}

void validate(const SavedTranscript &transcript)
{
    // A repeated part id makes the set smaller than the list: three entries with one repeated give
    // 2 against 3, and the transcript is refused.
    const QSet<QUuid> partIDs(transcript.meetingPartIDs.cbegin(), transcript.meetingPartIDs.cend());
    // The counts are tested before the loops below walk the speakers and turns, which bounds their
    // work.
    if (transcript.sourceRevision < 0 || transcript.sourceRevision > 999999 || !withinCharacters(transcript.notes, 100000)
        || transcript.speakers.size() > 128 || transcript.meetingPartIDs.size() > 1000
        || partIDs.size() != transcript.meetingPartIDs.size() || transcript.segments.size() > maximumSegments)
        refuse(exceedsLimits);
    if (transcript.mode == CaptureMode::dictation
        && (!transcript.speakers.isEmpty() || !transcript.notes.isEmpty() || transcript.meetingReview
            || !transcript.meetingPartIDs.isEmpty()))
        refuse(notesOnDictation);
    checkSpeakers(transcript.speakers);
    checkSegments(transcript);
    if (transcript.meetingReview)
        validate(*transcript.meetingReview, transcript);
}

// Looks at the review alone, so it needs no transcript. The recap counter rises only for recap
// items, and the second one fails. Decisions share their type with summary points but may carry
// neither kind nor title.
bool validStructure(const MeetingReview &review)
{
    qsizetype recaps = 0;
    for (const MeetingInsight &item : review.summary) {
        if (item.kind == SummaryNoteKind::recap && ++recaps > 1)
            return false;
        if (item.title && !filledWithin(*item.title, 120))
            return false;
    }
    return std::none_of(review.decisions.cbegin(), review.decisions.cend(),
                        [](const MeetingInsight &d) { return d.kind || d.title; });
}

void validate(const MeetingReview &review, const SavedTranscript &transcript)
{
    // The limit of 500 is for the three lists together: 200 points, 200 decisions and 100 actions
    // just fit.
    const qsizetype items = review.summary.size() + review.decisions.size() + review.actions.size();
    // Notes made from revision 3 are refused once the transcript stands at revision 4, even if
    // their citations would still resolve.
    if (transcript.mode != CaptureMode::meeting || review.sourceRevision != transcript.sourceRevision
        || !review.generatedAt.isFinite() || review.model.isEmpty() || !withinCharacters(review.model, 200) || items > 500)
        refuse(otherTranscript);
    if (!validStructure(review))
        refuse(badSummary);

    QSet<QUuid> segments;
    segments.reserve(transcript.segments.size());
    for (const TranscriptSegment &segment : transcript.segments)
        segments.insert(segment.id);
    QSet<QUuid> itemIDs;
    for (const MeetingInsight &item : review.summary)
        checkItem(item.id, item.text, item.segmentIDs, itemIDs, segments);
    for (const MeetingInsight &item : review.decisions)
        checkItem(item.id, item.text, item.segmentIDs, itemIDs, segments);
    for (const MeetingAction &action : review.actions)
        checkItem(action.id, action.text, action.segmentIDs, itemIDs, segments);
    // A second pass over the actions, so every citation has been checked before a due text is
    // looked up in the cited turns.
    for (const MeetingAction &action : review.actions)
        checkAction(action, transcript);
}

} // namespace quenmar::MeetingNotesPolicy
