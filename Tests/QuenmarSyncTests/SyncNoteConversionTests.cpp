/*
 * Checks the conversions between local records and account notes in both directions. Drafts and
 * transcripts become SyncNoteContent, documentOf wraps that as a note held by the account, and the
 * document is turned back into a transcript by restoredTranscript or merged with an existing one
 * by syncedTranscript. Times are the delicate part, since seconds held as doubles become whole
 * milliseconds on the way out. The merge depends on whether the words or labels changed: if not,
 * local knowledge stays, and if so, the source revision rises and derived data is dropped.
 */
#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/History/ScratchpadDraft.h"
#include "SyncDocumentTesting.h"
#include "TestSupport/RecordFixtures.h"

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

const QString unsupported = u"This meeting contains an unsupported timestamp."_s;

// Ids follow the order of the input, starting at 1, so a test can see where sorting moved each
// turn. The review is removed because the turns it was made for are replaced, and citations of
// missing turns would be refused.
SavedTranscript meetingWithTurns(QList<std::pair<double, double>> times)
{
    SavedTranscript meeting = RecordFixtures::meetingTranscript();
    meeting.meetingReview.reset();
    meeting.segments.clear();
    int n = 0;
    // Braced initialisation evaluates from left to right, so the increment in the first field
    // happens before the text reads the counter, and turn 1 is labelled 1. With a parenthesised
    // call that order would not be guaranteed.
    for (const auto &[start, duration] : times)
        meeting.segments.append(TranscriptSegment{id(++n), u"Turn %1"_s.arg(n), start, duration, std::nullopt,
                                                  std::nullopt, std::nullopt, std::nullopt});
    return meeting;
}

// The dates are valid and the revision is an ordinary one, so a refusal in a test comes from what
// that test altered. Revision 4 belongs to the account document and is separate from the
// transcript's source revision.
SyncNoteDocument documentOf(const SyncNoteContent &content, const QUuid &noteID)
{
    SyncNoteDocument document;
    document.id = noteID;
    document.revision = 4;
    document.value = content;
    document.createdAt = u"2026-01-12T10:00:00Z"_s;
    document.updatedAt = u"2026-01-12T10:00:00Z"_s;
    return document;
}

} // namespace

TEST(SyncNoteConversion, NotepadBecomesAnUntypedNote)
{
    const ScratchpadDraft draft = RecordFixtures::scratchpad(); // created at ...000.5 seconds
    const SyncNoteContent content = SyncNoteContent::fromScratchpad(draft);
    EXPECT_EQ(content.title, u"Notepad"_s);
    EXPECT_EQ(content.source, u"desktop"_s);
    EXPECT_EQ(content.personalNotes, draft.text);
    EXPECT_EQ(content.personalNotesFormatting, draft.formatting);
    EXPECT_FALSE(content.captureKind);
    // The half second of the creation time is dropped, as the note's time is written in whole
    // seconds here.
    EXPECT_EQ(content.recordedAt, u"2026-01-12T08:40:00Z"_s);

    ScratchpadDraft tooLong = draft;
    tooLong.text = QString(100'001, u'a');
    // The formatting goes so that the length, one character over 100,000, is the only thing left
    // to refuse.
    tooLong.formatting.reset();
    EXPECT_EQ(issueOf([&] { SyncNoteContent::fromScratchpad(tooLong); }),
              u"The draft supports up to 100,000 characters. Copy a section before adding more."_s);
}

TEST(SyncNoteConversion, MeetingTurnsSortedAndTimed)
{
    // The starts are 5, 1, 5 and 0.0005 seconds for ids 1 to 4, so sorting gives 4, 2, 1, 3. Ids 1
    // and 3 start together, and 1 stays ahead as in the input.
    const SyncNoteContent sorted = SyncNoteContent::fromMeeting(meetingWithTurns({{5, 1}, {1, 1}, {5, 2}, {0.0005, 0}}));
    QList<QUuid> order;
    for (const auto &segment : sorted.segments)
        order.append(segment.id);
    EXPECT_EQ(order, (QList<QUuid>{id(4), id(2), id(1), id(3)}));
    EXPECT_EQ(sorted.segments[0].startMs, 1); // half away from zero
    // The last turn starts at 5 seconds and lasts 2, so it ends at 7,000 ms.
    EXPECT_EQ(sorted.segments[3].endMs, 7000);
    EXPECT_FALSE(sorted.captureKind);

    struct Case
    {
        double start;
        double duration;
        QString sentence;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The sum of start and duration is what meets the four-hour limit: 14,399.5 + 0.5 is exactly
    // 14,400 seconds and passes, while + 0.6 does not. Zero duration is allowed. NaN needs its own
    // check, because every ordered comparison with it is false: it would slip past tests such as
    // start < 0 and would also break the ordering a sort relies on.
    for (const Case &c : std::vector<Case>{{14'399.5, 0.6, unsupported},
                                           {14'399.5, 0.5, u""_s},
                                           {-0.001, 1, unsupported},
                                           {1, -0.001, unsupported},
                                           {1, 0, u""_s},
                                           {nan, 1, unsupported},
                                           {1, std::numeric_limits<double>::infinity(), unsupported}}) {
        EXPECT_EQ(issueOf([&] { SyncNoteContent::fromMeeting(meetingWithTurns({{2, 1}, {c.start, c.duration}})); }),
                  c.sentence)
            << c.start << "+" << c.duration;
    }
    // 0.4 ms rounds down to 0, the other side of the 0.5 ms case above.
    EXPECT_EQ(SyncNoteContent::fromMeeting(meetingWithTurns({{0.0004, 0}})).segments[0].startMs, 0);
}

TEST(SyncNoteConversion, DictationsThroughTheTranscriptConstructor)
{
    SavedTranscript dictation = RecordFixtures::dictationTranscript();
    // fromMeeting accepts meetings alone, while fromTranscript takes this dictation as well.
    EXPECT_EQ(issueOf([&] { SyncNoteContent::fromMeeting(dictation); }), u"Only saved meetings can be uploaded here."_s);
    const SyncNoteContent content = SyncNoteContent::fromTranscript(dictation);
    EXPECT_EQ(content.captureKind, CaptureMode::dictation);
    EXPECT_EQ(content.finalText, dictation.text);
    EXPECT_EQ(content.formatting, dictation.formatting);
    EXPECT_EQ(content.dictationSummary, dictation.dictationSummary);
    // The conversion also validates its result, so a blank title stops it before anything could be
    // uploaded.
    dictation.title = u" "_s;
    EXPECT_EQ(issueOf([&] { SyncNoteContent::fromTranscript(dictation); }),
              u"This meeting exceeds the supported note limits. The local meeting is unchanged."_s);
}

TEST(SyncNoteConversion, TranscriptRoundTripKeepsEveryCarriedField)
{
    SavedTranscript meeting = RecordFixtures::meetingTranscript();
    // The start and the end are rounded, not the duration. 1.2345 s becomes 1,235 ms, the end at
    // 3.235 s becomes 3,235 ms, and the difference is 2,000 ms. Rounding the duration of 2.0005 s
    // by itself would have given 2,001.
    meeting.segments[0].start = 1.2345;
    meeting.segments[0].duration = 2.0005;
    const SyncNoteContent content = SyncNoteContent::fromTranscript(meeting);
    // Going through written JSON and back means a field lost in either step shows up in the
    // comparisons below.
    const SyncNoteDocument document = decoded<SyncNoteDocument>(Json::write(documentOf(content, meeting.id)));
    const SavedTranscript restored = document.restoredTranscript();

    EXPECT_EQ(restored.id, meeting.id);
    EXPECT_EQ(restored.createdAt, Date{789912000}); // whole seconds
    EXPECT_EQ(restored.mode, CaptureMode::meeting);
    EXPECT_EQ(restored.title, meeting.title);
    EXPECT_EQ(restored.text, meeting.text);
    EXPECT_EQ(restored.rawText, meeting.rawText);
    EXPECT_EQ(restored.notes, meeting.notes);
    EXPECT_EQ(restored.notesFormatting, meeting.notesFormatting);
    EXPECT_EQ(restored.meetingReview, meeting.meetingReview);
    EXPECT_EQ(restored.sourceRevision, meeting.meetingReview->sourceRevision);
    ASSERT_EQ(restored.segments.size(), meeting.segments.size());
    EXPECT_DOUBLE_EQ(restored.segments[0].start, 1.235);
    EXPECT_DOUBLE_EQ(restored.segments[0].duration, 2.0);
    for (qsizetype i = 0; i < restored.segments.size(); ++i) {
        const TranscriptSegment &a = restored.segments[i];
        const TranscriptSegment &b = meeting.segments[i];
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.channel, b.channel);
        EXPECT_EQ(a.speakerID, b.speakerID);
        EXPECT_EQ(a.formatting, b.formatting);
        EXPECT_EQ(a.echo, b.echo);
        // The first turn was given fractions of a millisecond that cannot survive, so its start is
        // checked separately above.
        if (i > 0) {
            EXPECT_DOUBLE_EQ(a.start, b.start);
        }
    }
    ASSERT_EQ(restored.speakers.size(), 2);
    EXPECT_FALSE(restored.speakers[0].participantID); // local knowledge only
    EXPECT_EQ(restored.speakers[1].suggestion, meeting.speakers[1].suggestion);
    EXPECT_EQ(restored.delivery, u"Restored from your Quenmar account."_s);
    EXPECT_TRUE(restored.imported);
    EXPECT_FALSE(restored.pinned);
    EXPECT_FALSE(restored.readableSource);
    EXPECT_DOUBLE_EQ(restored.duration, 6.25);
}

TEST(SyncNoteConversion, RestoringDefaultsAndRefusals)
{
    SyncNoteContent content = meetingNote();
    // A note without a capture kind is restored as a meeting. Its text is built from the turns
    // with a blank line between them, and the raw text is the same.
    content.captureKind.reset();
    SyncNoteDocument document = documentOf(content, id(5));
    document.pinned = true;
    const SavedTranscript restored = document.restoredTranscript();
    EXPECT_EQ(restored.mode, CaptureMode::meeting);
    EXPECT_EQ(restored.text, u"Hello all.\n\nHi Ada."_s);
    EXPECT_EQ(restored.rawText, restored.text);
    EXPECT_EQ(restored.sourceRevision, 0);
    EXPECT_TRUE(restored.pinned);

    content.review = reviewOf(content);
    content.review->sourceRevision = 7;
    // A new document is needed because the earlier one holds its own copy of the content, made
    // before the review was added. The revision comes from the review, and is 0 when there is
    // none.
    EXPECT_EQ(documentOf(content, id(5)).restoredTranscript().sourceRevision, 7);

    document.deletedAt = u"2026-01-13T10:00:00Z"_s;
    // A deletion date is valid in a document, so validate accepts it and restoring has to make its
    // own check.
    EXPECT_EQ(issueOf([&] { document.validate(); }), u""_s);
    EXPECT_EQ(issueOf([&] { document.restoredTranscript(); }), u"This account note was deleted and cannot be restored."_s);
}

TEST(SyncNoteConversion, SyncedTranscriptKeepsLocalKnowledge)
{
    SavedTranscript local = RecordFixtures::meetingTranscript();
    // The document is built before the local record is edited below. The baseline and the duration
    // are not compared with the account's words, so those edits do not count as a change.
    const SyncNoteDocument same = documentOf(SyncNoteContent::fromTranscript(local), local.id);
    EXPECT_EQ(same.syncedTranscript(std::nullopt), same.restoredTranscript());

    // Nothing changed: the revision, the readable cleanup and the local-only fields stay.
    local.learningBaseline = u"baseline"_s;
    local.duration = 120.5;
    const SavedTranscript kept = same.syncedTranscript(local);
    EXPECT_EQ(kept.sourceRevision, local.sourceRevision);
    EXPECT_EQ(kept.meetingReview->sourceRevision, local.sourceRevision);
    EXPECT_EQ(kept.readableSource, local.readableSource);
    EXPECT_EQ(kept.readableVersion, local.readableVersion);
    EXPECT_EQ(kept.paragraphCache, local.paragraphCache);
    EXPECT_EQ(kept.learningBaseline, local.learningBaseline);
    EXPECT_EQ(kept.delivery, local.delivery);
    EXPECT_EQ(kept.cleanupNotice, local.cleanupNotice);
    EXPECT_EQ(kept.meetingPartIDs, local.meetingPartIDs);
    // The document leaves its own pin unset, which restores as unpinned, yet the local pin stays
    // on and stays pending.
    EXPECT_TRUE(kept.pinned);
    EXPECT_TRUE(kept.pinPending);
    EXPECT_FALSE(kept.imported);
    EXPECT_DOUBLE_EQ(kept.duration, 120.5);
    EXPECT_EQ(kept.speakers, local.speakers); // channel and participant from the local voices

    // A renamed title alone is no change of the words.
    SyncNoteContent renamed = SyncNoteContent::fromTranscript(local);
    renamed.title = u"Renamed in the account"_s;
    const SavedTranscript retitled = documentOf(renamed, local.id).syncedTranscript(local);
    EXPECT_EQ(retitled.title, u"Renamed in the account"_s);
    EXPECT_EQ(retitled.sourceRevision, local.sourceRevision);
    EXPECT_EQ(retitled.learningBaseline, local.learningBaseline);

    // Received turns without tags take the local ones and are no change.
    SyncNoteContent untagged = SyncNoteContent::fromTranscript(local);
    // The tags are removed from the note alone. The local record still has them, which is where
    // the merge finds the microphone tag for the first turn.
    for (auto &segment : untagged.segments)
        segment.channel.reset();
    const SavedTranscript tagged = documentOf(untagged, local.id).syncedTranscript(local);
    EXPECT_EQ(tagged.sourceRevision, local.sourceRevision);
    EXPECT_EQ(tagged.segments[0].channel, AudioChannel::microphone);

    // A new label is a change: the revision rises, the readable cleanup goes.
    SyncNoteContent relabelled = SyncNoteContent::fromTranscript(local);
    relabelled.speakers[1].name = u"Grace"_s;
    const SavedTranscript changed = documentOf(relabelled, local.id).syncedTranscript(local);
    EXPECT_EQ(changed.sourceRevision, local.sourceRevision + 1);
    // The review has to carry the same number as the transcript, or it would look as if it were
    // made from older words.
    EXPECT_EQ(changed.meetingReview->sourceRevision, local.sourceRevision + 1);
    EXPECT_EQ(changed.speakers[1].label, u"Grace"_s);
    EXPECT_EQ(changed.speakers[1].channel, AudioChannel::system);
    EXPECT_EQ(changed.speakers[0].participantID, local.speakers[0].participantID);
    EXPECT_FALSE(changed.readableSource);
    EXPECT_FALSE(changed.paragraphCache);
    EXPECT_FALSE(changed.learningBaseline);

    SavedTranscript top = local;
    // The new label calls for one more revision, and there is no room above the maximum, so the
    // merge is refused. Starting one lower, it lands exactly on the maximum and succeeds.
    top.sourceRevision = Json::maximumSafeInteger;
    EXPECT_EQ(issueOf([&] { documentOf(relabelled, local.id).syncedTranscript(top); }),
              u"The server returned an invalid revision."_s);
    top.sourceRevision = Json::maximumSafeInteger - 1;
    EXPECT_EQ(documentOf(relabelled, local.id).syncedTranscript(top).sourceRevision, Json::maximumSafeInteger);

    SavedTranscript other = local;
    // The ids must match before anything is merged, or the words of one recording would overwrite
    // another's.
    other.id = id(77);
    EXPECT_EQ(issueOf([&] { same.syncedTranscript(other); }), u"A different local recording cannot receive this note."_s);
}
