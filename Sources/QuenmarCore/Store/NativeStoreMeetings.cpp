/*
 * Edits meeting records: names and links speakers, stores notes and reviews, replaces all or part
 * of a transcript, and joins a later recording to an earlier meeting. The store methods give
 * updateMeeting a function that changes the record in place and throws to refuse. Work that
 * started from an older transcript is checked against sourceRevision first; replacing or joining
 * segments raises that number and discards the review made from the old words. Linked speakers
 * share a participantID, which must be held by at least two of them. Joining runs through
 * MeetingCombination::combining, which can reuse earlier results from a memo.
 */
#include "QuenmarCore/Store/NativeStore.h"

#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Store/MeetingCombination.h"
#include "QuenmarCore/Store/StoreValidation.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/EchoTextMatch.h"
#include "QuenmarCore/TextRules/TranscriptCleanup.h"

#include <QHash>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

// Part of what applyMeetingReadableText hashes: another value can change the paragraphs and with
// them the digest, so a digest taken under the old length would be refused.
constexpr qsizetype readableParagraphLength = 500;

const QString changedDuringProcessing = u"This meeting transcript changed during processing. Retry from its current version."_s;

// Returns end() for an unknown id, so callers must compare before they use the result.
QList<MeetingSpeaker>::iterator findSpeaker(QList<MeetingSpeaker> &speakers, const QUuid &id)
{
    return std::find_if(speakers.begin(), speakers.end(), [&](const MeetingSpeaker &speaker) { return speaker.id == id; });
}

// A link always joins at least two speakers.
void dropLonelyLinks(QList<MeetingSpeaker> &speakers)
{
    // Counting needs a full pass before anything is cleared. If P is held by one speaker and Q by
    // two, the second pass clears P and leaves Q.
    QHash<QUuid, int> holders;
    for (const MeetingSpeaker &speaker : std::as_const(speakers)) {
        if (speaker.participantID)
            ++holders[*speaker.participantID];
    }
    for (MeetingSpeaker &speaker : speakers) {
        if (speaker.participantID && holders.value(*speaker.participantID) == 1)
            speaker.participantID.reset();
    }
}

QString joinedTexts(const QString &first, const QString &second)
{
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    return first + u"\n\n"_s + second;
}

QString readableText(const QList<TranscriptSegment> &segments)
{
    return MeetingNotesPolicy::readableText(segments, readableParagraphLength, true);
}

void keepNotesFormatting(SavedTranscript &meeting, const QString &notes)
{
    // The overlay is adapted from the old notes to the new ones, so this has to run while
    // meeting.notes still holds the old text.
    if (meeting.notesFormatting)
        meeting.notesFormatting = meeting.notesFormatting->replacingText(meeting.notes, notes);
    meeting.notes = notes;
}

} // namespace

QCoro::Task<SavedTranscript> NativeStore::renameMeetingSpeaker(QUuid transcriptID, QUuid speakerID, QString label,
                                                               std::optional<QString> ifUnchanged)
{
    return m_actor.run([this, transcriptID, speakerID, label, ifUnchanged] {
        return updateMeeting(transcriptID, [&](SavedTranscript &meeting) {
            const auto speaker = findSpeaker(meeting.speakers, speakerID);
            if (speaker == meeting.speakers.end())
                throw NativeIssue(u"This speaker is no longer in the meeting."_s);
            // Only checked when the caller passes the label it saw; without it the new name is
            // applied whatever the current one is.
            if (ifUnchanged && *ifUnchanged != speaker->label)
                throw NativeIssue(u"This speaker changed while editing. Your proposed name is kept for review."_s);
            SpeakerNameSuggestions::name(meeting.speakers, speakerID, label);
        });
    });
}

QCoro::Task<SavedTranscript> NativeStore::confirmMeetingSpeakerSuggestion(QUuid transcriptID, QUuid speakerID,
                                                                          SpeakerSuggestion expected)
{
    return m_actor.run([this, transcriptID, speakerID, expected] {
        return updateMeeting(transcriptID, [&](SavedTranscript &meeting) {
            SpeakerNameSuggestions::confirm(meeting.speakers, speakerID, expected);
        });
    });
}

QCoro::Task<SavedTranscript> NativeStore::undoMeetingSpeakerConfirmation(QUuid transcriptID, QList<MeetingSpeaker> previous,
                                                                         QString confirmedName)
{
    return m_actor.run([this, transcriptID, previous, confirmedName] {
        return updateMeeting(transcriptID, [&](SavedTranscript &meeting) {
            SpeakerNameSuggestions::undo(meeting.speakers, previous, confirmedName);
        });
    });
}

QCoro::Task<SavedTranscript> NativeStore::linkMeetingSpeakers(QUuid transcriptID, QSet<QUuid> speakerIDs, QString label,
                                                              std::optional<QList<MeetingSpeaker>> ifUnchanged)
{
    return m_actor.run([this, transcriptID, speakerIDs, label, ifUnchanged] {
        return updateMeeting(transcriptID, [&](SavedTranscript &meeting) {
            // Compares the complete list, so a change to a speaker outside the selection also
            // sends the user back to look again.
            if (ifUnchanged && !(*ifUnchanged == meeting.speakers))
                throw NativeIssue(u"The meeting\u2019s people changed while editing. Review them before linking."_s);
            MeetingNotesPolicy::validateSpeakerLabel(label);
            const bool allHere = std::all_of(speakerIDs.cbegin(), speakerIDs.cend(), [&](const QUuid &id) {
                return findSpeaker(meeting.speakers, id) != meeting.speakers.end();
            });
            // The ids form a set, so choosing one speaker twice counts once and is refused.
            if (speakerIDs.size() < 2 || !allHere)
                throw NativeIssue(u"Choose at least two speakers from this meeting to link."_s);
            // A selected speaker's existing group joins whole.
            QSet<QUuid> groups;
            for (const MeetingSpeaker &speaker : std::as_const(meeting.speakers)) {
                // Collects the groups the selection touches. If A shares a link with B, and the
                // user selects A and C, then B is drawn in and all three end up linked.
                if (speakerIDs.contains(speaker.id) && speaker.participantID)
                    groups.insert(*speaker.participantID);
            }
            // A fresh id replaces the old ones, which merges several earlier groups into one
            // without having to pick a survivor.
            const QUuid participant = QUuid::createUuid();
            const QString name = Text::trimmed(label);
            for (MeetingSpeaker &speaker : meeting.speakers) {
                if (!speakerIDs.contains(speaker.id) && !(speaker.participantID && groups.contains(*speaker.participantID)))
                    continue;
                speaker.participantID = participant;
                speaker.label = name;
                speaker.confirmed = true;
                // The user has just settled the name, so a pending suggestion for this speaker no
                // longer applies.
                speaker.suggestion.reset();
            }
        });
    });
}

QCoro::Task<SavedTranscript> NativeStore::unlinkMeetingSpeaker(QUuid transcriptID, QUuid speakerID)
{
    return m_actor.run([this, transcriptID, speakerID] {
        return updateMeeting(transcriptID, [&](SavedTranscript &meeting) {
            const auto speaker = findSpeaker(meeting.speakers, speakerID);
            if (speaker == meeting.speakers.end() || !speaker->participantID)
                throw NativeIssue(u"This speaker is not linked to another source."_s);
            // Copied out first, because the reset on the next line clears the value it is read
            // from.
            const QUuid participant = *speaker->participantID;
            speaker->participantID.reset();
            // A pair comes apart; a larger group stays linked without this speaker.
            const auto holders = std::count_if(meeting.speakers.cbegin(), meeting.speakers.cend(),
                                               [&](const MeetingSpeaker &other) { return other.participantID == participant; });
            // Counted after this speaker has left. A pair now has one holder, who is cleared too;
            // a group of three has two left and stays linked.
            if (holders == 1) {
                for (MeetingSpeaker &other : meeting.speakers) {
                    if (other.participantID == participant)
                        other.participantID.reset();
                }
            }
        });
    });
}

QCoro::Task<SavedTranscript> NativeStore::saveMeetingNotes(QUuid transcriptID, QString notes, std::optional<QString> ifUnchanged)
{
    return m_actor.run([this, transcriptID, notes, ifUnchanged] {
        return updateMeeting(transcriptID, [&](SavedTranscript &meeting) {
            // The caller's earlier notes, if given, must still be the stored ones; otherwise a
            // newer edit would be overwritten.
            if (ifUnchanged && *ifUnchanged != meeting.notes)
                throw NativeIssue(
                    u"These notes changed while editing. Copy your draft and review the latest version before saving."_s);
            keepNotesFormatting(meeting, notes);
        });
    });
}

QCoro::Task<SavedTranscript> NativeStore::applyMeetingReview(QUuid transcriptID, qint64 expectedSourceRevision,
                                                             MeetingReview review, QList<SpeakerNameHint> speakerNames)
{
    return m_actor.run([this, transcriptID, expectedSourceRevision, review, speakerNames] {
        return updateMeeting(transcriptID, [&](SavedTranscript &meeting) {
            // Generating notes takes time, and a review of an older transcript must not be
            // attached to the new words.
            if (meeting.sourceRevision != expectedSourceRevision)
                throw NativeIssue(u"The transcript changed while its notes were being generated. Generate notes again."_s);
            meeting.meetingReview = review;
            // Runs on the meeting's own speakers and segments, which the revision check has just
            // shown to be those the review was made from.
            SpeakerNameSuggestions::apply(speakerNames, meeting.speakers, meeting.segments);
        });
    });
}

QCoro::Task<SavedTranscript> NativeStore::applyMeetingReadableText(QUuid transcriptID, qint64 expectedSourceRevision,
                                                                   QString sourceDigest, std::optional<QString> text,
                                                                   std::optional<ParagraphCleanupCache> paragraphCache)
{
    return m_actor.run([this, transcriptID, expectedSourceRevision, sourceDigest, text, paragraphCache] {
        return updateMeeting(transcriptID, [&](SavedTranscript &meeting) {
            // Beyond the revision, the digest ties the corrected text to the segments it was made
            // from. Absent text is allowed, but text that is present and blank is refused, so it
            // cannot replace a readable transcript.
            if (meeting.sourceRevision != expectedSourceRevision
                || sourceDigest != DictationSummary::digest(readableText(meeting.segments)) || (text && Text::isBlank(*text)))
                throw NativeIssue(u"This meeting changed while its transcript was being corrected."_s);
            if (text) {
                meeting.text = *text;
                // Records which segment text this version was made from. Without new text the mark
                // is cleared and meeting.text stays as it is.
                meeting.readableSource = sourceDigest;
            } else {
                meeting.readableSource.reset();
            }
            meeting.readableVersion = 2;
            // Assigned in both cases, so passing no cache removes the one stored before.
            meeting.paragraphCache = paragraphCache;
        });
    });
}

QCoro::Task<SavedTranscript> NativeStore::replaceMeetingTranscript(QUuid transcriptID, qint64 expectedSourceRevision,
                                                                   QString text, QString rawText, double duration,
                                                                   QList<TranscriptSegment> segments,
                                                                   QList<MeetingSpeaker> speakers)
{
    return m_actor.run([this, transcriptID, expectedSourceRevision, text, rawText, duration, segments, speakers] {
        return updateMeeting(transcriptID, [&](SavedTranscript &meeting) {
            if (meeting.sourceRevision != expectedSourceRevision)
                throw NativeIssue(changedDuringProcessing);
            // Taken from the old list before it is replaced, so names and links can be carried
            // over by speaker id.
            QHash<QUuid, MeetingSpeaker> known;
            for (const MeetingSpeaker &speaker : std::as_const(meeting.speakers))
                known.insert(speaker.id, speaker);
            QSet<QUuid> segmentIDs;
            // Suggestions can point at a segment. These ids tell which of those segments still
            // exist in the new transcript.
            for (const TranscriptSegment &segment : segments)
                segmentIDs.insert(segment.id);

            meeting.text = text;
            meeting.rawText = rawText;
            meeting.duration = duration;
            // Echo flags are worked out again for the new segments, since flags depend on the
            // transcript they were found in.
            meeting.segments = EchoTextMatch::flag(segments);
            QList<MeetingSpeaker> updated;
            updated.reserve(speakers.size());
            // The incoming list decides who remains: a known speaker missing from it is dropped,
            // and one present in both keeps what the meeting already stored.
            for (MeetingSpeaker speaker : speakers) {
                const auto found = known.constFind(speaker.id);
                if (found == known.cend()) {
                    // Links are the user's: processing never brings one.
                    speaker.participantID.reset();
                } else {
                    // A name the meeting already had wins over the new one.
                    speaker.label = found->label;
                    speaker.participantID = found->participantID;
                    speaker.confirmed = found->confirmed;
                    const std::optional<SpeakerSuggestion> &suggestion = found->suggestion;
                    // A confirmed speaker needs no suggestion. Otherwise the meeting's own
                    // suggestion is kept, unless it names a segment that is gone: one based on
                    // segment S survives only if S is among the new ids. An incoming suggestion
                    // for a known speaker is not used.
                    if (found->confirmed == true)
                        speaker.suggestion.reset();
                    else if (!suggestion || !suggestion->segmentID || segmentIDs.contains(*suggestion->segmentID))
                        speaker.suggestion = suggestion;
                    else
                        speaker.suggestion.reset();
                }
                updated.append(std::move(speaker));
            }
            // A linked partner may be missing from the new list, which would leave a link with a
            // single holder.
            dropLonelyLinks(updated);
            meeting.speakers = std::move(updated);
            meeting.sourceRevision = expectedSourceRevision + 1;
            meeting.meetingReview.reset();
        });
    });
}

QCoro::Task<SavedTranscript> NativeStore::replaceMeetingTurns(QUuid transcriptID, double fromOffset, std::optional<double> until,
                                                              qint64 expectedSourceRevision, SavedTranscript replacement)
{
    return m_actor.run([this, transcriptID, fromOffset, until, expectedSourceRevision, replacement] {
        // Finiteness is tested first because comparisons with NaN are false, so a NaN would slip
        // past the range tests. An end equal to the start is accepted.
        if (!std::isfinite(fromOffset) || fromOffset < 0 || (until && (!std::isfinite(*until) || *until < fromOffset)))
            throw NativeIssue(u"Invalid meeting offset."_s);
        return updateMeeting(transcriptID, [&](SavedTranscript &meeting) {
            if (meeting.sourceRevision != expectedSourceRevision)
                throw NativeIssue(changedDuringProcessing);
            // Asked before anything is edited: it must describe the old text and segments, and it
            // decides below whether the text is rebuilt.
            const bool presentsSegments = TranscriptCleanup::presentsSegmentsOnly(meeting);
            QHash<QUuid, MeetingSpeaker> current;
            for (const MeetingSpeaker &speaker : std::as_const(meeting.speakers)) {
                // The first entry wins if an id occurs twice, whereas a plain insert would keep
                // the last.
                if (!current.contains(speaker.id))
                    current.insert(speaker.id, speaker);
            }

            QList<TranscriptSegment> before;
            QList<TranscriptSegment> after;
            for (const TranscriptSegment &segment : std::as_const(meeting.segments)) {
                // Only a segment's start decides. From 60 until 120, a segment starting at 59
                // stays even if it runs past 60, those starting at 60 up to just under 120 are
                // replaced, and one at 120 stays. Without an end, everything from 60 on is
                // replaced.
                if (segment.start < fromOffset)
                    before.append(segment);
                else if (until && segment.start >= *until)
                    after.append(segment);
            }
            // Speakers still heard outside the replaced range. They are carried over as the
            // meeting has them, while a speaker heard only inside it must come back with the
            // replacement.
            QSet<QUuid> kept;
            for (const QList<TranscriptSegment> *part : {&before, &after}) {
                for (const TranscriptSegment &segment : *part) {
                    if (segment.speakerID)
                        kept.insert(*segment.speakerID);
                }
            }

            QList<MeetingSpeaker> speakers;
            for (const MeetingSpeaker &speaker : std::as_const(meeting.speakers)) {
                if (kept.contains(speaker.id))
                    speakers.append(speaker);
            }
            for (MeetingSpeaker speaker : replacement.speakers) {
                // Already carried over from the meeting; adding the replacement's entry would list
                // the same id twice.
                if (kept.contains(speaker.id))
                    continue;
                const auto known = current.constFind(speaker.id);
                if (known != current.cend()) {
                    // Known to the meeting but heard only in the replaced range: the name and link
                    // stored before outlast the new processing.
                    speaker.label = known->label;
                    speaker.participantID = known->participantID;
                }
                speakers.append(std::move(speaker));
            }
            // Dropping speakers can leave a former partner alone in its group, so links are
            // checked once the list is complete.
            dropLonelyLinks(speakers);

            QList<TranscriptSegment> segments = before;
            for (TranscriptSegment segment : replacement.segments) {
                // Replacement times count from the start of the range. With a range from 60 to
                // 120, a segment at 5 lands at 65, while one at 61 lands at 121 and is left out,
                // since the kept segments take over at 120.
                segment.start += fromOffset;
                if (!until || segment.start < *until)
                    segments.append(std::move(segment));
            }
            segments.append(after);
            // Stable, so segments with the same start keep the order in which they were added:
            // before, replacement, after.
            std::stable_sort(segments.begin(), segments.end(),
                             [](const TranscriptSegment &a, const TranscriptSegment &b) { return a.start < b.start; });
            // Flagged over the whole list and not just the new turns, because new turns can change
            // what counts as an echo among the old ones.
            segments = EchoTextMatch::flag(segments);

            QStringList texts;
            texts.reserve(segments.size());
            for (const TranscriptSegment &segment : std::as_const(segments))
                texts.append(segment.text);
            meeting.rawText = texts.join(u'\n');
            // Text that did not merely present the segments is left alone. Otherwise it is
            // rebuilt, and an empty result keeps the previous text.
            if (presentsSegments) {
                QString readable = readableText(segments);
                if (!readable.isEmpty())
                    meeting.text = std::move(readable);
            }
            // The segments are moved away here, so the raw and readable text must have been built
            // from them by now.
            meeting.segments = std::move(segments);
            meeting.speakers = std::move(speakers);
            // The meeting never gets shorter. With 300 stored, new turns from 60 lasting 30 leave
            // 300; with 80 stored they give 90.
            meeting.duration = std::max(meeting.duration, fromOffset + replacement.duration);
            // The stored digest described the old segments, so the mark must go along with them.
            meeting.readableSource.reset();
            meeting.sourceRevision = expectedSourceRevision + 1;
            meeting.meetingReview.reset();
        });
    });
}

QCoro::Task<SavedTranscript> NativeStore::appendMeetingPart(SavedTranscript part, MeetingContinuation continuation,
                                                            std::optional<QString> notes)
{
    return m_actor.run([this, part, continuation, notes] {
        // The part is validated before the meeting is looked up, so an invalid recording is
        // refused whatever state the meeting is in.
        StoreValidation::validate(part);
        return updateMeeting(continuation.transcriptID(), [&](SavedTranscript &meeting) {
            if (part.mode != CaptureMode::meeting || part.id == meeting.id)
                throw NativeIssue(u"Invalid meeting continuation."_s);
            // Makes a repeated save harmless. It has to precede the revision check: the first join
            // raised the revision, so a retry with the old continuation would otherwise be refused
            // although its words are already in.
            if (meeting.meetingPartIDs.contains(part.id))
                return; // joined before
            // The offset is worked out again from the meeting as it is now. If its end has moved,
            // the part's segments would be placed at the wrong time.
            if (meeting.sourceRevision != continuation.sourceRevision()
                || continuation.durationOffset() != MeetingContinuation(meeting).durationOffset())
                throw NativeIssue(
                    u"This meeting changed before its new recording was saved. The new recording is retained for recovery."_s);
            // combining takes its notes from the part, so the notes to keep are prepared on a copy
            // first and put back afterwards. Without new notes the meeting's own are used.
            SavedTranscript withNotes = meeting;
            keepNotesFormatting(withNotes, notes.value_or(meeting.notes));
            meeting = combiningMeeting(meeting, part, continuation.durationOffset());
            meeting.notes = withNotes.notes;
            meeting.notesFormatting = withNotes.notesFormatting;
        });
    });
}

SavedTranscript NativeStore::combiningMeeting(const SavedTranscript &meeting, const SavedTranscript &part, double offset)
{
    // Works without a memo, so flags and readable text are computed afresh on each call.
    return MeetingCombination::combining(meeting, part, offset, nullptr);
}

// Builds the joined record from two const inputs. A memo carries two results between calls:
// whether the meeting's text merely presents its segments, and the flagged segments with their
// readable text. Each is reused only while the inputs it was made from are the same.
SavedTranscript MeetingCombination::combining(const SavedTranscript &meeting, const SavedTranscript &part, double offset,
                                              MeetingCombinationMemo *memo)
{
    // Compares buffer address and size instead of contents, which stays cheap for long meetings.
    // The memo's own copies keep those buffers alive, and Qt's implicit sharing gives a writer a
    // new buffer, so an equal address means equal contents. Equal contents in another buffer
    // merely cost a recomputation.
    const auto same = [](const auto &a, const auto &b) { return a.size() == b.size() && a.constData() == b.constData(); };
    bool presentsSegments = false;
    if (memo && memo->judged && same(memo->judgedMeeting.segments, meeting.segments)
        && same(memo->judgedMeeting.text, meeting.text) && same(memo->judgedMeeting.speakers, meeting.speakers)
        && memo->judgedMeeting.readableSource == meeting.readableSource) {
        presentsSegments = memo->meetingPresentsSegments;
    } else {
        presentsSegments = TranscriptCleanup::presentsSegmentsOnly(meeting);
        if (memo) {
            // These copies share the meeting's buffers, which is what lets the next call recognise
            // them by address.
            memo->judgedMeeting.segments = meeting.segments;
            memo->judgedMeeting.text = meeting.text;
            memo->judgedMeeting.speakers = meeting.speakers;
            memo->judgedMeeting.readableSource = meeting.readableSource;
            memo->meetingPresentsSegments = presentsSegments;
            memo->judged = true;
        }
    }
    SavedTranscript joined = meeting;
    const QString saved = u"Saved"_s;
    // A part marked "Saved", or with the meeting's own delivery, adds nothing. Otherwise the
    // remaining notes are joined: "Saved" with "X" gives "X", and "Y" with "X" gives both on
    // separate lines.
    if (part.delivery != saved && part.delivery != meeting.delivery) {
        QStringList deliveries;
        for (const QString &delivery : {meeting.delivery, part.delivery}) {
            if (!delivery.isEmpty() && delivery != saved)
                deliveries.append(delivery);
        }
        joined.delivery = deliveries.join(u'\n');
    }
    // A plain join, used as it stands unless the text presents segments; then the readable text
    // below replaces it.
    joined.text = joinedTexts(meeting.text, part.text);
    joined.rawText = joinedTexts(meeting.rawText, part.rawText);
    joined.duration = part.duration + offset;
    // presentsSegments belongs to the key because readable text is stored only when it is true.
    // Reusing an entry filled under false could supply text that was never built for these
    // segments.
    if (memo && memo->filled && same(memo->meetingSegments, meeting.segments) && same(memo->partSegments, part.segments)
        && memo->offset == offset && memo->presentsSegments == presentsSegments) {
        joined.segments = memo->segments;
    } else {
        for (TranscriptSegment segment : part.segments) {
            // joined began as a copy of the meeting, so its segments are already there and only
            // the part's are shifted. With an offset of 60, a segment at 5 goes to 65.
            segment.start += offset;
            joined.segments.append(std::move(segment));
        }
        // Runs over both recordings together, so the flags reflect the joined transcript and not
        // each half alone.
        joined.segments = EchoTextMatch::flag(joined.segments, memo ? &memo->words : nullptr);
        if (memo) {
            memo->words.endPass();
            memo->meetingSegments = meeting.segments;
            memo->partSegments = part.segments;
            memo->offset = offset;
            memo->presentsSegments = presentsSegments;
            memo->segments = joined.segments;
            if (presentsSegments) {
                memo->readable = MeetingNotesPolicy::readableText(joined.segments, readableParagraphLength, true, &memo->tidied);
                memo->tidied.endPass();
            }
            // Set last, once the inputs and results are all stored. A throw on the first fill
            // leaves the memo unfilled instead of half valid.
            memo->filled = true;
        }
    }
    if (presentsSegments) {
        // Valid on both paths: either just computed above or left from the call that filled the
        // memo with the same inputs.
        QString readable = memo ? memo->readable : readableText(joined.segments);
        if (!readable.isEmpty())
            joined.text = std::move(readable);
        // The joined text no longer comes from the source this digest described.
        joined.readableSource.reset();
    }
    joined.speakers.append(part.speakers);
    // The part's notes replace the meeting's here. A caller that wants to keep the earlier ones
    // must put them back, as appendMeetingPart does.
    joined.notes = part.notes;
    joined.notesFormatting = part.notesFormatting;
    joined.sourceRevision = meeting.sourceRevision + 1;
    joined.meetingReview.reset();
    // This entry is how appendMeetingPart recognises a part it has already joined.
    joined.meetingPartIDs.append(part.id);
    return joined;
}

} // namespace quenmar
