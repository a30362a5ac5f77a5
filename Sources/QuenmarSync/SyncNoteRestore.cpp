/*
 * Turns an account note into a local transcript, either as a new record or merged over the one
 * already held. Both paths begin in restoredTranscript, which validates the note and refuses a
 * removed one. The merge then puts local-only details back, and only after that compares the words
 * and voices with the local record. That comparison decides whether the source revision rises or
 * the local cleanup data is kept.
 */
#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncNoteDocument.h"
#include "QuenmarSync/SyncValidation.h"

#include <QHash>

#include <algorithm>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// The turns compared without their channel tags, which only say where the audio came from.
QList<TranscriptSegment> bare(QList<TranscriptSegment> segments)
{
    // The list is taken by value, so clearing the tags leaves the caller's turns as they were.
    for (TranscriptSegment &segment : segments)
        segment.channel.reset();
    return segments;
}

} // namespace

SavedTranscript SyncNoteDocument::restoredTranscript() const
{
    validate();
    if (deletedAt)
        throw NativeIssue(u"This account note was deleted and cannot be restored."_s);

    SavedTranscript transcript;
    transcript.segments.reserve(value.segments.size());
    QStringList texts;
    qint64 longest = 0;
    for (const SyncNoteContent::Segment &segment : value.segments) {
        // Milliseconds become a start and a length in seconds: a turn from 1500 to 4000 gives 1.5
        // and 2.5.
        transcript.segments.append({segment.id, segment.text, double(segment.startMs) / 1000,
                                    double(segment.endMs - segment.startMs) / 1000, segment.channel,
                                    segment.speakerID, segment.formatting, segment.echo});
        texts.append(segment.text);
        // The latest end is tracked over all turns, because the last turn in the list need not be
        // the one that ends last. Without turns the duration stays 0.
        longest = std::max(longest, segment.endMs);
    }
    const QString text = value.finalText.value_or(texts.join(u"\n\n"_s));

    transcript.id = id;
    transcript.createdAt = SyncValidation::date(value.recordedAt);
    // A note without a capture kind, such as the Notepad, becomes a meeting.
    transcript.mode = value.captureKind.value_or(CaptureMode::meeting);
    transcript.title = value.title;
    transcript.text = text;
    // Without raw text the finished text stands in, which may itself be the turns joined by blank
    // lines.
    transcript.rawText = value.rawText.value_or(text);
    transcript.duration = double(longest) / 1000;
    transcript.delivery = u"Restored from your Quenmar account."_s;
    transcript.sourceRevision = value.review ? value.review->sourceRevision : 0;
    transcript.speakers.reserve(value.speakers.size());
    for (const SyncNoteContent::Speaker &speaker : value.speakers)
        transcript.speakers.append({speaker.id, speaker.name, speaker.channel, std::nullopt, speaker.confirmed,
                                    speaker.suggestion});
    transcript.notes = value.personalNotes;
    transcript.notesFormatting = value.personalNotesFormatting;
    transcript.meetingReview = value.review;
    transcript.formatting = value.formatting;
    transcript.dictationSummary = value.dictationSummary;
    transcript.imported = true;
    transcript.pinned = pinned.value_or(false);
    return transcript;
}

SavedTranscript SyncNoteDocument::syncedTranscript(const std::optional<SavedTranscript> &existing) const
{
    SavedTranscript result = restoredTranscript();
    if (!existing)
        return result;
    if (existing->id != id)
        throw NativeIssue(u"A different local recording cannot receive this note."_s);

    // restoredTranscript has marked the note as imported, with its own delivery text and the
    // account's pin. The local values replace these, so a sync does not make a local recording
    // look restored or undo a local pin.
    result.imported = existing->imported;
    result.delivery = existing->delivery;
    result.pinned = existing->pinned;
    result.pinPending = existing->pinPending;
    result.cleanupNotice = existing->cleanupNotice;
    result.meetingPartIDs = existing->meetingPartIDs;
    result.duration = std::max(result.duration, existing->duration);

    // The first local turn or voice of each id.
    QHash<QUuid, const TranscriptSegment *> localTurns;
    // The maps point into existing's own lists, which stay unchanged until this method returns.
    localTurns.reserve(existing->segments.size());
    for (const TranscriptSegment &segment : existing->segments)
        if (!localTurns.contains(segment.id))
            localTurns.insert(segment.id, &segment);
    QHash<QUuid, const MeetingSpeaker *> localVoices;
    for (const MeetingSpeaker &speaker : existing->speakers)
        if (!localVoices.contains(speaker.id))
            localVoices.insert(speaker.id, &speaker);

    for (TranscriptSegment &segment : result.segments) {
        if (segment.channel)
            continue;
        // An id without a local turn yields a null pointer, and the channel then stays absent.
        if (const TranscriptSegment *local = localTurns.value(segment.id))
            segment.channel = local->channel;
    }
    for (MeetingSpeaker &speaker : result.speakers) {
        const MeetingSpeaker *local = localVoices.value(speaker.id);
        if (!local)
            continue;
        // For a known voice the local channel wins even when the account sent one; only the three
        // fields below come from the account. A voice unknown here stays as restored.
        MeetingSpeaker kept = *local; // channel and participant are local knowledge
        kept.label = speaker.label;
        kept.confirmed = speaker.confirmed;
        kept.suggestion = speaker.suggestion;
        speaker = kept;
    }

    // This must follow the merges above, or a participant known only locally would count as a
    // change. Title and notes are left out, so editing them alone does not raise the revision.
    const bool changed = !Json::equivalent(result.text, existing->text) || result.formatting != existing->formatting
                         || !Json::equivalent(result.rawText, existing->rawText)
                         || bare(result.segments) != bare(existing->segments) || result.speakers != existing->speakers;
    if (changed) {
        // The store reads revisions back only up to 2^53 - 1.
        if (existing->sourceRevision >= Json::maximumSafeInteger)
            throw NativeIssue(u"The server returned an invalid revision."_s);
        // A local revision of 4 becomes 5, whatever revision the note's review carried.
        result.sourceRevision = existing->sourceRevision + 1;
    } else {
        result.sourceRevision = existing->sourceRevision;
        // Same words: the readable cleanup and the learning baseline still describe them.
        result.learningBaseline = existing->learningBaseline;
        result.readableSource = existing->readableSource;
        result.readableVersion = existing->readableVersion;
        result.paragraphCache = existing->paragraphCache;
    }
    // The review has to name the revision just chosen, since the number it arrived with belongs to
    // the account's copy.
    if (result.meetingReview)
        result.meetingReview->sourceRevision = result.sourceRevision;
    return result;
}

} // namespace quenmar
