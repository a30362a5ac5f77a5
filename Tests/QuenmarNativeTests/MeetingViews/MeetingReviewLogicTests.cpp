/*
 * Checks the rules that turn stored recordings and transcripts into what the meeting pages show,
 * without creating a widget. The inputs are plain values: two builders make sources and
 * recordings, and twoVoiceMeeting() supplies a transcript that each test alters for itself.
 * MeetingRecordingPresentation answers single questions about a recording, and
 * MeetingRecordingRow::of() joins such answers with history, sign-in and progress into one row.
 * The later tests cover the opening tab, the busy locks, the transcript turns, the people rows and
 * the layout of cleaned text. The tests share no changing state.
 */
#include "MeetingViewsFixture.h"

#include "QuenmarNative/Shared/MeetingCleanView.h"
#include "QuenmarNative/Meetings/MeetingConversation.h"
#include "QuenmarNative/Meetings/Views/MeetingDetailNavigation.h"
#include "QuenmarNative/Meetings/Views/MeetingRecordingPresentation.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// The defaults describe audio that was never submitted. The arguments are positional: source(job,
// true) is a job already cleaned up at the provider, and source(job, false, true) one whose
// submission is uncertain.
MeetingRecordingSource source(std::optional<QString> job = std::nullopt, bool cleaned = false, bool uncertain = false,
                              std::optional<QString> failure = std::nullopt)
{
    MeetingRecordingSource s;
    s.providerJobID = std::move(job);
    s.remoteCleanupCompleted = cleaned;
    s.submissionUncertain = uncertain;
    s.providerJobFailure = std::move(failure);
    return s;
}

// Every recording gets a new id but the same date and duration, so cases differ only in what they
// pass in. The sorting test relies on the equal dates.
MeetingRecording recording(MeetingRecordingState state, bool completed, MeetingTranscriptionProvider provider,
                           QList<MeetingRecordingSource> sources)
{
    MeetingRecording r;
    r.id = QUuid::createUuid();
    r.createdAt = Date::fromUnixSeconds(1767225600);
    r.state = state;
    r.transcriptionCompleted = completed;
    r.provider = provider;
    r.sources = std::move(sources);
    r.duration = 3725;
    return r;
}

using S = MeetingRecordingState;
using P = MeetingTranscriptionProvider;

} // namespace

TEST(MeetingRecordingPresentation, StatusActionChipAndTrashFollowTheFirstMatchingRow)
{
    // The transcript flag is passed in rather than looked up. The trash value is the expected
    // canTrash() answer when its second argument is false; with true the answer is no in every
    // case.
    struct Case
    {
        const char *name;
        MeetingRecording r;
        bool transcript;
        QString detail;
        std::optional<QString> action;
        QString chip;
        bool trash;
    };
    const QString failed = u"The provider rejected the audio."_s;
    // The online cases follow a job through its life. Without a job the action is "Transcribe with
    // Deepgram" and the audio can be trashed. With job-1 open it is "Resume processing" and
    // trashing is off. After completion it is "Retry remote cleanup" until the source is marked as
    // cleaned; then no action is left and the audio can be trashed again.
    const QList<Case> cases{
        {"recording", recording(S::recording, false, P::onDevice, {source()}), false, u"Recording in progress."_s,
         std::nullopt, u"Recording"_s, false},
        {"recorded on device", recording(S::recorded, false, P::onDevice, {source()}), false,
         u"Recording saved. Ready to process."_s, u"Transcribe on device"_s, u"Pending"_s, true},
        {"recorded online", recording(S::recorded, false, P::online, {source()}), false,
         u"Recording saved. Ready to process."_s, u"Transcribe with Deepgram"_s, u"Pending"_s, true},
        {"submitted job", recording(S::interrupted, false, P::online, {source(u"job-1"_s)}), false,
         u"Interrupted recording retained. Available audio can be recovered."_s, u"Resume processing"_s,
         u"Interrupted"_s, false},
        {"completed, remote job left", recording(S::recorded, true, P::online, {source(u"job-1"_s)}), true,
         u"Transcript available. Original audio retained."_s, u"Retry remote cleanup"_s, u"Completed"_s, false},
        {"completed and clean", recording(S::recorded, true, P::online, {source(u"job-1"_s, true)}), true,
         u"Transcript available. Original audio retained."_s, std::nullopt, u"Completed"_s, true},
        {"transcript deleted", recording(S::recorded, true, P::onDevice, {source()}), false,
         u"The transcript is missing from History. Original audio is available for recovery."_s, std::nullopt,
         u"Recovery"_s, true},
        {"uncertain submission", recording(S::recorded, false, P::online, {source(u"job-1"_s, false, true)}), false,
         u"Recording saved. Ready to process."_s, std::nullopt, u"Unconfirmed"_s, false},
        // The failure wins over an uncertain submission on the other source.
        {"failed job beside an uncertain one",
         recording(S::recorded, false, P::online, {source(u"job-1"_s, false, false, failed), source(u"job-2"_s, false, true)}),
         false, u"Recording saved. Ready to process."_s, std::nullopt, u"Failed"_s, false},
        {"no sources", recording(S::interrupted, false, P::online, {}), false,
         u"Interrupted recording retained. Available audio can be recovered."_s, u"Transcribe with Deepgram"_s,
         u"Interrupted"_s, true},
    };
    // The answers are checked one by one because they do not move together: the uncertain
    // submission still reads "Ready to process", yet it has no action and its chip says
    // "Unconfirmed".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeetingRecordingPresentation::detail(c.r, c.transcript), c.detail);
        EXPECT_EQ(MeetingRecordingPresentation::action(c.r, c.transcript), c.action);
        EXPECT_EQ(MeetingRecordingPresentation::statusChip(c.r, c.transcript).text, c.chip);
        EXPECT_EQ(MeetingRecordingPresentation::canTrash(c.r, false), c.trash);
        EXPECT_FALSE(MeetingRecordingPresentation::canTrash(c.r, true));
    }
    // Index 8 is the failed job beside an uncertain one, counted from zero. A case inserted before
    // it would shift the index.
    const MeetingRecording withFailure = cases[8].r;
    EXPECT_EQ(MeetingRecordingPresentation::providerJobFailure(withFailure), failed);
    MeetingRecording completed = withFailure;
    // The source still carries its failure text, but a completed recording no longer reports it.
    completed.transcriptionCompleted = true;
    EXPECT_EQ(MeetingRecordingPresentation::providerJobFailure(completed), std::nullopt);
    const MeetingRecordingRow row = MeetingRecordingRow::of(withFailure, {});
    EXPECT_TRUE(row.failure);
    EXPECT_FALSE(row.uncertainWarning) << "the failure replaces the uncertain warning";
}

// The row of the recording being processed says how far it is; the others keep their detail.
TEST(MeetingRecordingPresentation, TheProcessedRowSaysHowFarItIs)
{
    // The two recordings differ only in their ids, so the progress text can only come from the
    // match with the processing id.
    const MeetingRecording processed = recording(S::recorded, false, P::onDevice, {source()});
    const MeetingRecording waiting = recording(S::recorded, false, P::onDevice, {source()});
    MeetingRecordingRowInputs in;
    in.processing = processed.id;
    in.processingTitle = u"Transcribing… 40 % · about 3 min left"_s;
    EXPECT_EQ(MeetingRecordingRow::of(processed, in).detail, u"Transcribing… 40 % · about 3 min left"_s);
    EXPECT_EQ(MeetingRecordingRow::of(waiting, in).detail, u"Recording saved. Ready to process."_s);
}

TEST(MeetingRecordingPresentation, DisclosureNamesKnownJobs)
{
    // The wording depends on whether a source already has a job id. Without one all audio counts
    // as new; with one the job resumes where it was, and Deepgram is named only for audio that
    // still needs a job.
    const auto fresh = recording(S::recorded, false, P::online, {source()});
    const auto known = recording(S::recorded, false, P::online, {source(u"job"_s)});
    // Begins with a space because it is appended directly to either first sentence.
    const QString tail = u" Stopping local processing does not cancel work already accepted by the transcription service."_s;
    EXPECT_EQ(MeetingRecordingPresentation::processingDisclosure(fresh), u"New audio is processed by Deepgram in the EU."_s + tail);
    EXPECT_EQ(MeetingRecordingPresentation::processingDisclosure(known),
              u"Known jobs resume with their original transcription service. Audio needing a new job uses Deepgram in the EU."_s
                  + tail);
}

TEST(MeetingRecordingPresentation, ContinuationsCountOnlyWhenTheParentListsThem)
{
    SavedTranscript parent = twoVoiceMeeting();
    MeetingRecording part = recording(S::recorded, true, P::onDevice, {source()});
    part.continuation = MeetingContinuation(parent.id, 1, 60);
    // The list copies the parent as it is now, so adding the part's id to the parent afterwards
    // leaves this history without it. The second list is built after that change and holds the
    // link.
    const QList<SavedTranscript> unlisted{parent};
    EXPECT_FALSE(MeetingRecordingPresentation::hasTranscript(part, unlisted));
    parent.meetingPartIDs = {part.id};
    const QList<SavedTranscript> listed{parent};
    EXPECT_TRUE(MeetingRecordingPresentation::hasTranscript(part, listed));

    // Listed: "View transcript" opens the parent; unlisted, the recover button stays off.
    MeetingRecordingRowInputs in;
    // The inputs keep a pointer to the history, so the list must be a named object that outlives
    // them; a temporary would leave the pointer dangling.
    in.history = &unlisted;
    const MeetingRecordingRow missing = MeetingRecordingRow::of(part, in);
    ASSERT_EQ(missing.buttons.first().label, u"Recover transcript…"_s);
    EXPECT_FALSE(missing.buttons.first().enabled);
    EXPECT_FALSE(missing.recoverEnabled);
    // Without the continuation the unlisted parent is no longer a reason to refuse recovery. What
    // remains is that history saving is off, which has its own hint.
    part.continuation.reset();
    MeetingRecordingRowInputs noHistory;
    noHistory.history = &unlisted;
    noHistory.saveHistory = false;
    const MeetingRecordingRow off = MeetingRecordingRow::of(part, noHistory);
    EXPECT_EQ(off.saveHistoryHint, u"Turn on Save local history before recovering this transcript."_s);
    EXPECT_FALSE(off.recoverEnabled);
}

TEST(MeetingRecordingPresentation, OnlineProcessingWaitsForASignIn)
{
    // The source already has a job, which gives the label "Resume processing". Signing in changes
    // whether the button is enabled and whether the hint appears.
    const MeetingRecording r = recording(S::recorded, false, P::online, {source(u"job"_s)});
    MeetingRecordingRowInputs in;
    const MeetingRecordingRow out = MeetingRecordingRow::of(r, in);
    // Found by prefix, because the rest of the identifier depends on the recording's random id.
    const auto process = std::find_if(out.buttons.cbegin(), out.buttons.cend(),
                                      [](const auto &b) { return b.identifier.startsWith(u"meeting.process."_s); });
    // Has to stop the test on failure, since the lines below dereference the iterator and the end
    // iterator must not be dereferenced.
    ASSERT_NE(process, out.buttons.cend());
    EXPECT_EQ(process->label, u"Resume processing"_s);
    EXPECT_FALSE(process->enabled);
    EXPECT_EQ(out.signInHint, u"Sign in to Quenmar to continue."_s);
    in.signedIn = true;
    const MeetingRecordingRow signedIn = MeetingRecordingRow::of(r, in);
    EXPECT_TRUE(std::find_if(signedIn.buttons.cbegin(), signedIn.buttons.cend(), [](const auto &b) {
                    return b.identifier.startsWith(u"meeting.process."_s);
                })->enabled);
    EXPECT_FALSE(signedIn.signInHint);
}

TEST(MeetingRecordingPresentation, NewestFirstKeepingTheArchiveOrderForEqualDates)
{
    auto a = recording(S::recorded, false, P::onDevice, {});
    auto b = recording(S::recorded, false, P::onDevice, {});
    auto c = recording(S::recorded, false, P::onDevice, {});
    // An hour newer than the other two, whose dates are equal. The expected order is c, a, b; a
    // sort that is not stable could also return c, b, a.
    c.createdAt = Date::fromUnixSeconds(1767229200);
    const QList<MeetingRecording> out = MeetingRecordingPresentation::sorted({a, b, c});
    EXPECT_EQ(out[0].id, c.id);
    EXPECT_EQ(out[1].id, a.id);
    EXPECT_EQ(out[2].id, b.id);
}

TEST(MeetingDetailNavigation, TabsByExactLabelAndTheFirstTabFollowsTheReview)
{
    // The raw value is the full label, compared with case: "your notes" and "Notes" both give no
    // tab. Rewording a label therefore also changes which text can be turned back into that tab.
    EXPECT_EQ(fromRawValue<MeetingDetailTab>(u"Your notes"), MeetingDetailTab::notes);
    EXPECT_EQ(fromRawValue<MeetingDetailTab>(u"your notes"), std::nullopt);
    EXPECT_EQ(fromRawValue<MeetingDetailTab>(u"Notes"), std::nullopt);
    // List equality compares position by position, so this fixes the order of the tabs as well as
    // their number.
    EXPECT_EQ(allCases<MeetingDetailTab>(),
              (QList<MeetingDetailTab>{MeetingDetailTab::summary, MeetingDetailTab::transcript, MeetingDetailTab::notes,
                                       MeetingDetailTab::people}));
    SavedTranscript meeting = twoVoiceMeeting();
    EXPECT_EQ(MeetingDetailNavigation::initial(meeting).tab, MeetingDetailTab::transcript);
    // An empty review is enough, because the opening tab depends on whether a review exists and
    // not on what it contains.
    meeting.meetingReview = MeetingReview{};
    const MeetingDetailNavigation withReview = MeetingDetailNavigation::initial(meeting);
    EXPECT_EQ(withReview.tab, MeetingDetailTab::summary);
    EXPECT_FALSE(withReview.sourceID);
    EXPECT_FALSE(withReview.showRaw);

    meeting.title.clear();
    EXPECT_EQ(MeetingDetailRules::title(meeting), u"Meeting notes"_s);
    // "Saved" and an empty text both mean that there is nothing to tell, so no delivery line is
    // shown; the longer sentence below is passed on unchanged.
    for (const QString &quiet : {u"Saved"_s, QString()}) {
        meeting.delivery = quiet;
        EXPECT_EQ(MeetingDetailRules::delivery(meeting), std::nullopt);
    }
    meeting.delivery = u"Saved locally; the account copy waits."_s;
    EXPECT_EQ(MeetingDetailRules::delivery(meeting), meeting.delivery);
}

TEST(MeetingDetailNavigation, LocksReadEveryBusyState)
{
    struct Case
    {
        const char *name;
        std::function<void(MeetingLockInputs &)> set;
        bool review;
        bool maintenance;
    };
    // Each case after the first switches on a single input, so a lock that ignores it is exposed.
    // Quitting and a waiting update lock maintenance but leave the review open, while the other
    // busy states lock both.
    const QList<Case> cases{
        {"idle", [](MeetingLockInputs &) {}, false, false},
        {"dictating", [](MeetingLockInputs &in) { in.phase = u"listening"_s; }, true, true},
        {"hidden", [](MeetingLockInputs &in) { in.hidden = true; }, true, true},
        {"meeting work", [](MeetingLockInputs &in) { in.activeMeetingWork = true; }, true, true},
        {"maintenance", [](MeetingLockInputs &in) { in.meetingMaintenanceActive = true; }, true, true},
        {"quitting", [](MeetingLockInputs &in) { in.shutdownRequested = true; }, false, true},
        {"update waiting", [](MeetingLockInputs &in) { in.updateInstallationPending = true; }, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that no flag carries over from the one before.
        MeetingLockInputs in;
        c.set(in);
        EXPECT_EQ(in.reviewLocked(), c.review);
        EXPECT_EQ(in.maintenanceLocked(), c.maintenance);
    }
}

TEST(MeetingConversation, RawTurnsSortStablyAndSurviveUnknownSpeakersAndNaN)
{
    SavedTranscript meeting = twoVoiceMeeting();
    // A copy of the first segment with the same start but its own id and text, so only the stored
    // order can decide which of the two comes first.
    TranscriptSegment same = meeting.segments[0];
    same.id = QUuid::createUuid();
    same.text = u"Same start, stored later."_s;
    same.echo = true;
    TranscriptSegment stray = meeting.segments[1];
    stray.id = QUuid::createUuid();
    stray.speakerID = QUuid::createUuid(); // no such speaker
    stray.channel.reset();
    // NaN compares false with every number, so a plain less-than on the start would not give a
    // valid sort order. Such a segment needs its own rule, and the checks below expect it at the
    // end.
    stray.start = std::nan("");
    // Stored as stray, second, first, same; the turns must come out as first, same, second, stray.
    meeting.segments = {stray, meeting.segments[1], meeting.segments[0], same};
    const QList<MeetingConversation::Turn> turns = MeetingConversation::rawTurns(meeting, same.id);
    ASSERT_EQ(turns.size(), 4);
    // The indexes refer to the rearranged list: segments[2] is what used to be the first segment,
    // and segments[1] is still the second.
    EXPECT_EQ(turns[0].id, meeting.segments[2].id);
    EXPECT_EQ(turns[1].id, same.id) << "equal starts keep their stored order";
    EXPECT_EQ(turns[2].id, meeting.segments[1].id);
    // The stray segment has neither a usable start nor a channel, so it gets dashes for the time
    // and the waveform instead of the microphone or loudspeaker symbol.
    EXPECT_EQ(turns[3].time, u"--:--"_s);
    EXPECT_EQ(turns[3].symbol, u"waveform"_s);
    EXPECT_TRUE(turns[1].echo);
    EXPECT_TRUE(turns[1].label.endsWith(u" · Echo"_s));
    EXPECT_FALSE(turns[0].label.endsWith(u" · Echo"_s));
    EXPECT_TRUE(turns[1].highlighted);
    // Counts over all turns, so that a highlight chosen by start time, which would also mark the
    // turn sharing that start, is noticed.
    EXPECT_EQ(std::count_if(turns.cbegin(), turns.cend(), [](const auto &t) { return t.highlighted; }), 1);
    EXPECT_EQ(turns[0].symbol, u"mic"_s);
    EXPECT_EQ(turns[2].symbol, u"speaker.wave.2"_s);
    // An id that belongs to no segment must highlight nothing, not fall back to some other turn.
    const QList<MeetingConversation::Turn> unmarked = MeetingConversation::rawTurns(meeting, QUuid::createUuid());
    EXPECT_TRUE(std::none_of(unmarked.cbegin(), unmarked.cend(), [](const auto &t) { return t.highlighted; }));
    EXPECT_EQ(MeetingConversation::notEchoIdentifier(same.id),
              u"meeting.segment.not-echo."_s + same.id.toString(QUuid::WithoutBraces).toUpper());
}

TEST(MeetingConversation, PeopleRowsShowSuggestionsSourcesAndLinks)
{
    SavedTranscript meeting = twoVoiceMeeting();
    // The first speaker gets an unconfirmed suggestion with a segment as evidence; the second
    // loses its channel and gains a participant. Each row thus tests its own set of rules.
    meeting.speakers[0].suggestion = SpeakerSuggestion{u"Priya Shah"_s, SpeakerSuggestion::Source::spoken, meeting.segments[0].id};
    meeting.speakers[1].channel.reset();
    meeting.speakers[1].participantID = QUuid::createUuid();
    QList<MeetingConversation::Person> rows = MeetingConversation::people(meeting);
    ASSERT_EQ(rows.size(), 2);
    // The question mark shows that the name is only suggested. The confirm and rename texts keep
    // the speaker's label beside it, so it stays clear which voice is meant.
    EXPECT_EQ(rows[0].title, u"Priya Shah?"_s);
    EXPECT_TRUE(rows[0].suggested);
    EXPECT_EQ(rows[0].confirmName, u"Confirm Priya Shah for Microphone · Speaker 0"_s);
    EXPECT_EQ(rows[0].otherName, u"Another name for Microphone · Speaker 0"_s);
    // With no channel to tell microphone from loudspeaker, the source takes the general name.
    EXPECT_EQ(rows[1].source, u"Meeting audio"_s);
    EXPECT_EQ(rows[1].renameName, u"Rename Meeting audio · Speaker 1, Meeting audio"_s);
    EXPECT_TRUE(rows[1].linked);
    // The suggestion is still stored, but confirming the speaker overrides it: the title returns
    // to the label and the evidence disappears. The rows are values computed earlier, so they have
    // to be built again to show this.
    meeting.speakers[0].confirmed = true;
    rows = MeetingConversation::people(meeting);
    EXPECT_EQ(rows[0].title, u"Microphone · Speaker 0"_s);
    EXPECT_FALSE(rows[0].suggested);
    EXPECT_FALSE(rows[0].evidence);
}

TEST(MeetingConversation, CreatingASummaryNeedsSegmentsAQuietAccountAndNoLock)
{
    SavedTranscript meeting = twoVoiceMeeting();
    // The flags are positional. Creation is allowed with only the second one set; adding either
    // the first or the third is enough to refuse it.
    EXPECT_TRUE(MeetingConversation::canCreateReview(meeting, {false, true, false}));
    EXPECT_FALSE(MeetingConversation::canCreateReview(meeting, {true, true, false}));
    EXPECT_FALSE(MeetingConversation::canCreateReview(meeting, {false, true, true}));
    meeting.segments.clear();
    EXPECT_FALSE(MeetingConversation::canCreateReview(meeting, {false, false, false}));
    EXPECT_EQ(MeetingConversation::createLabel(false), u"Sign in to create summary"_s);
    // Signed out, the sign-in notice comes before the missing segments.
    EXPECT_EQ(MeetingConversation::createNotice(meeting, false),
              u"Sign in with your Quenmar account. Transcripts and personal notes remain available without signing in."_s);
    EXPECT_EQ(MeetingConversation::createNotice(meeting, true),
              u"This transcript has no timed source segments. Generated notes require source evidence."_s);
    MeetingAction action;
    // An id that matches no speaker gives no assignee rather than a made-up name, while the id of
    // a listed speaker gives that speaker's label.
    action.assigneeSpeakerID = QUuid::createUuid();
    EXPECT_EQ(MeetingConversation::assignee(action, meeting.speakers), std::nullopt);
    action.assigneeSpeakerID = meeting.speakers[1].id;
    EXPECT_EQ(MeetingConversation::assignee(action, meeting.speakers), meeting.speakers[1].label);
}

TEST(MeetingCleanLayout, BlockLinesAreBulletNumberAndParagraph)
{
    // Lines are counted from zero within their block, so block 3 yields 3.0, 3.1 and 3.2. The dash
    // becomes a bullet, "2." is kept as written although no "1." comes before it, and a plain line
    // has an empty marker.
    const QList<MeetingCleanLine> lines = MeetingCleanLayout::lines(u"- Ship\n2. Test\nDone"_s, MeetingCleanLayout::blockIdentifier(3));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], (MeetingCleanLine{u"meeting.transcript.text.3.0"_s, u"•"_s, u"Ship"_s}));
    EXPECT_EQ(lines[1], (MeetingCleanLine{u"meeting.transcript.text.3.1"_s, u"2."_s, u"Test"_s}));
    EXPECT_EQ(lines[2], (MeetingCleanLine{u"meeting.transcript.text.3.2"_s, QString(), u"Done"_s}));
}
