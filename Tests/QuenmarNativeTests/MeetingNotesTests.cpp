/*
 * Checks how the app model makes meeting notes, takes edits to saved meetings, and winds meetings
 * down at quit. NotesRig gives the model a fake summarizer and a fake recorder, stores one
 * two-voice meeting and signs in. Both fakes can be held at a gate, so a test can start an
 * operation, change the store, the settings or the quit request underneath it, and then let it
 * continue. Results are read from the model's work state and from the store, because a refused
 * outcome has to leave the stored meeting as it was.
 */
#include "MeetingFakes.h"

#include "QuenmarNative/Account/AccountController.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Notes made from whatever transcript it is given; it may hold at a gate or fail.
class FakeSummarizer final : public MeetingSummarizing
{
public:
    Gate gate;
    std::optional<QString> failure;
    // The style of each request, noted before the gate. An empty list therefore proves that no
    // summary was even asked for.
    QList<WritingStyle> styles;

    QCoro::Task<MeetingSummaryOutcome> summarizeNamed(SavedTranscript transcript, WritingStyle style) override
    {
        styles.append(style);
        auto passing = gate.pass();
        co_await passing;
        if (failure)
            throw NativeIssue(*failure);
        MeetingSummaryOutcome outcome;
        // Taken from the transcript that was handed in, so notes made before an edit still carry
        // the older revision and can be recognised as outdated.
        outcome.review.sourceRevision = transcript.sourceRevision;
        outcome.review.generatedAt = Date::now();
        outcome.review.model = u"gpt-5-mini"_s;
        MeetingInsight insight;
        insight.id = QUuid::createUuid();
        insight.text = u"The launch moves to 2026-03-02."_s;
        // Links the insight to a real source turn. The transcript needs at least one segment,
        // because first() may not be called on an empty list.
        insight.segmentIDs = {transcript.segments.first().id};
        outcome.review.summary = {insight};
        co_return outcome;
    }
};

// The views' two-voice meeting, made now and titled as a meeting's notes.
SavedTranscript meeting()
{
    SavedTranscript t = twoVoiceMeeting();
    t.createdAt = Date::now();
    t.title = u"Meeting notes"_s;
    t.delivery = u"Saved meeting transcript"_s;
    return t;
}

// The fakes are declared before the model rig, whose setup function hands them to the services, so
// they exist in time and outlive the rig.
struct NotesRig
{
    std::shared_ptr<FakeSummarizer> summarizer = std::make_shared<FakeSummarizer>();
    std::shared_ptr<FakeMeetingRecorder> recorder = std::make_shared<FakeMeetingRecorder>();
    ModelRig rig{[this](Services &s) {
        s.meetingSummarizer = summarizer;
        s.meetingRecorder = recorder;
    }};
    SavedTranscript saved = meeting();

    NotesRig()
    {
        rig.load();
        runUntilDone(model().store()->append(saved, true));
        // The model learns of the stored meeting through this snapshot, so it has to follow the
        // append.
        model().applyStoreSnapshot(runUntilDone(model().store()->snapshot()), false);
        // Signed in from the start, so a test that needs the signed-out state removes the session
        // itself.
        SyncSession session;
        session.user.id = QUuid::createUuid();
        session.user.email = u"ada@example.com"_s;
        session.token = u"token_0123456789abcdefghijklmnopqrstuv"_s;
        model().account().setSession(session);
    }
    AppModel &model() { return *rig.model; }
    const MeetingWorkState &work() { return model().meetingWork(); }
    // True when no meeting work is active any more, whatever its outcome. The callers check the
    // status, the error and the store afterwards.
    bool settled() { return waitFor([this] { return !work().activeMeetingWork; }); }
    // Reads the meeting from the store, so changes that exist in the model alone do not show up
    // here.
    std::optional<SavedTranscript> stored()
    {
        return runUntilDone(model().store()->persistedMeeting(saved.id));
    }
};

} // namespace

TEST(MeetingNotes, TheAutomaticSummaryRunsOnlyForAFreshSignedInMeeting)
{
    struct Case
    {
        const char *name;
        std::function<void(NotesRig &)> arrange;
        bool starts;
    };
    const QList<Case> cases{
        {"fresh", [](NotesRig &) {}, true},
        {"signed out", [](NotesRig &r) { r.model().account().setSession(std::nullopt); }, false},
        {"a transcript waits to be saved",
         [](NotesRig &r) {
             // A transcript with an id of its own: a different meeting that waits to be saved is
             // enough to hold the automatic summary back.
             SavedTranscript t;
             t.id = QUuid::createUuid();
             r.model().setPendingPersistence(t);
         },
         false},
        {"other work runs", [](NotesRig &r) { r.model().beginMeetingWork(u"Transcribing meeting…"_s); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NotesRig r;
        // Closed before the start, so that a summary that does begin is still running when its
        // title and ids are checked.
        r.summarizer->gate.close();
        c.arrange(r);
        // In the "other work runs" row this is already true, so the check below asks for an
        // unchanged value and not for false.
        const bool before = r.work().activeMeetingWork;
        r.model().autoSummarizeMeeting(r.saved.id);
        EXPECT_EQ(r.model().notebook().meetingSummaryAutoStarted.has_value(), c.starts);
        if (!c.starts) {
            EXPECT_EQ(r.work().activeMeetingWork, before);
            EXPECT_TRUE(r.summarizer->styles.isEmpty());
            continue;
        }
        EXPECT_EQ(r.model().availability().meetingWorkTitle, u"Creating the meeting summary…"_s);
        // An automatic summary is ordinary meeting work whose id is noted a second time. That mark
        // is gone again once the work has ended.
        EXPECT_EQ(r.work().automaticSummaryWorkID, r.work().meetingWorkID);
        EXPECT_FALSE(r.model().blockingMeetingWork()) << "the summary held a new meeting back";
        r.summarizer->gate.open();
        ASSERT_TRUE(r.settled());
        EXPECT_EQ(r.work().meetingStatus, u"Meeting notes saved. Review the linked source turns for accuracy."_s);
        ASSERT_TRUE(r.stored()->meetingReview);
        EXPECT_FALSE(r.work().automaticSummaryWorkID);
        // Notes present now: a second automatic run does nothing at all.
        r.model().autoSummarizeMeeting(r.saved.id);
        EXPECT_FALSE(r.work().activeMeetingWork);
    }
}

// Runs the same conflict twice, once for requested notes and once for automatic ones. Both drop
// the outdated result, but they differ in how loudly they report it.
TEST(MeetingNotes, NotesForAnEditedTranscriptAreDroppedAndAutomaticFailuresStayQuiet)
{
    for (const bool automatic : {false, true}) {
        SCOPED_TRACE(automatic);
        NotesRig r;
        // A marker: the automatic run must leave this status line as it found it.
        r.model().setStatus(u"Earlier."_s);
        r.summarizer->gate.close();
        NativeSettings s = r.model().settings();
        s.defaultWritingStyle = WritingStyle::formal;
        r.model().setSettings(s);
        if (automatic)
            r.model().autoSummarizeMeeting(r.saved.id);
        else
            r.model().generateMeetingReview(r.saved, false);
        s.defaultWritingStyle = WritingStyle::casual; // changed during the run: the request's style holds
        r.model().setSettings(s);
        ASSERT_TRUE(r.work().activeMeetingWork);
        EXPECT_EQ(r.model().availability().meetingWorkTitle,
                  automatic ? u"Creating the meeting summary…"_s : u"Generating source-linked meeting notes…"_s);
        // The transcript changes while its notes are made.
        runUntilDone(r.model().store()->replaceMeetingTranscript(r.saved.id, 0, r.saved.text, r.saved.rawText,
                                                                 r.saved.duration, r.saved.segments, r.saved.speakers));
        // Opened after the stored transcript was replaced, so the notes come back carrying the
        // revision from before the change.
        r.summarizer->gate.open();
        ASSERT_TRUE(r.settled());
        // One call, made in the formal style that was set when the request began, although the
        // setting was casual by the time the notes were returned.
        EXPECT_EQ(r.summarizer->styles, QList<WritingStyle>{WritingStyle::formal});
        EXPECT_FALSE(r.stored()->meetingReview) << "notes of an older transcript were stored";
        const QString changed = u"The transcript changed while its notes were being generated. Generate notes again."_s;
        EXPECT_EQ(r.work().meetingWorkError, changed);
        // The work error is set in both cases. Automatic notes leave the status and the general
        // error alone, while requested ones raise the error and say that existing notes were kept.
        if (automatic) {
            EXPECT_EQ(r.model().status(), u"Earlier."_s);
            EXPECT_FALSE(r.model().error());
        } else {
            EXPECT_EQ(r.work().meetingStatus, u"Existing notes preserved."_s);
            EXPECT_EQ(r.model().error(), changed);
        }
    }
}

TEST(MeetingEdits, EditsWaitForAnIdleModelAndShowTheStoresSentence)
{
    NotesRig r;
    AppModel &m = r.model();
    const MeetingSpeaker first = r.saved.speakers[0];
    // In a busy phase an edit is turned away without an error, so the caller learns of it through
    // the false result alone.
    m.setPhase(u"processing"_s);
    EXPECT_FALSE(runUntilDone(m.renameMeetingSpeaker(r.saved.id, first.id, u"Priya"_s, std::nullopt)));
    EXPECT_FALSE(m.error());
    m.setPhase(u"idle"_s);

    // Running work refuses linking and unlinking, but lets a rename through.
    m.beginMeetingWork(u"Transcribing meeting…"_s);
    EXPECT_FALSE(runUntilDone(m.linkMeetingSpeakers(r.saved.id, {first.id, r.saved.speakers[1].id}, u"Priya"_s,
                                                    std::nullopt)))
        << "speakers were linked under running work";
    EXPECT_FALSE(runUntilDone(m.unlinkMeetingSpeaker(r.saved.id, first.id)));
    EXPECT_FALSE(m.error());
    // The last argument is the label the editor started from. It matches the stored one, so the
    // rename is accepted and the model's history follows.
    EXPECT_TRUE(runUntilDone(m.renameMeetingSpeaker(r.saved.id, first.id, u"Priya"_s, first.label)))
        << "a rename was refused under running work";
    EXPECT_EQ(r.stored()->speakers[0].label, u"Priya"_s);
    EXPECT_EQ(m.historyState().history.first().speakers[0].label, u"Priya"_s) << "the history was not adopted";

    // Starts from the old label although the store now says "Priya", so the rename is refused with
    // a sentence and the stored name stays.
    EXPECT_FALSE(runUntilDone(m.renameMeetingSpeaker(r.saved.id, first.id, u"Pri"_s, first.label)));
    EXPECT_EQ(m.error(), u"This speaker changed while editing. Your proposed name is kept for review."_s);
    EXPECT_EQ(r.stored()->speakers[0].label, u"Priya"_s);

    EXPECT_FALSE(runUntilDone(m.confirmMeetingSpeakerSuggestion(r.saved.id, first))) << "no suggestion to confirm";

    // No earlier notes are expected and none are stored, so this save passes. The next one expects
    // "Something else", finds the printer note, and is refused.
    EXPECT_TRUE(runUntilDone(m.saveMeetingNotes(r.saved.id, u"Call the printer – 3 quotes."_s, std::nullopt)));
    EXPECT_FALSE(runUntilDone(m.saveMeetingNotes(r.saved.id, u"Mine"_s, u"Something else"_s)));
    EXPECT_EQ(m.error(), u"These notes changed while editing. Copy your draft and review the latest version before "
                         u"saving."_s);
    EXPECT_EQ(r.stored()->notes, u"Call the printer – 3 quotes."_s);
}

// Quitting stops a recording that is listening and cancels one that is still starting. If the stop
// fails, the answer is no and the quit is withdrawn.
TEST(MeetingQuit, TheQuitStopsTheRecordingKeepsItsFolderAndNeverProcessesIt)
{
    struct Case
    {
        const char *name;
        bool listening;
        std::optional<QString> stopFailure;
        bool answer;
        int stops;
        int cancels;
    };
    const QList<Case> cases{
        {"listening", true, std::nullopt, true, 1, 0},
        {"preparing", false, std::nullopt, true, 0, 1},
        {"the stop fails", true, u"The recorder stopped answering."_s, false, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NotesRig r;
        AppModel &m = r.model();
        QList<MeetingRecording> processed;
        // Takes the place of the hand-off that starts processing, so any recording passed on
        // during the quit would show up in the list.
        m.meetingHandOff.startMeetingProcessing = [&](const MeetingRecording &rec) {
            processed.append(rec);
            return true;
        };
        NativeSettings s = m.settings();
        s.meetingRecordingMode = MeetingRecordingMode::recoverable;
        m.setSettings(s);
        // Holds the recorder in its start, so the quit arrives before the meeting is listening and
        // has to cancel instead of stop.
        if (!c.listening)
            r.recorder->startGate.close();
        m.startMeetingFromPill();
        if (c.listening) {
            ASSERT_TRUE(waitFor([&] { return m.display().phase == u"listening"_s; }));
        }
        r.recorder->stopFailure = c.stopFailure;
        m.setShutdownRequested(true);
        EXPECT_EQ(runUntilDone(m.shutdownMeeting()), c.answer);
        // Lets a start that is still held run to its end after the quit. For the rows that were
        // listening it changes nothing.
        r.recorder->startGate.open();
        EXPECT_EQ(r.recorder->stops, c.stops);
        EXPECT_EQ(r.recorder->cancels, c.cancels);
        EXPECT_TRUE(processed.isEmpty()) << "a quit started processing";
        EXPECT_EQ(m.display().phase, u"idle"_s);
        EXPECT_FALSE(m.meetingWork().activeRecoverableMeeting);
        EXPECT_FALSE(m.meetingWork().meetingStopping);
        if (c.answer) {
            EXPECT_FALSE(m.availability().meetingWorkTitle);
        } else {
            // The quit request is taken back and the failure is shown, so the user can look at the
            // kept audio first.
            EXPECT_FALSE(m.quitState().shutdownRequested);
            EXPECT_EQ(m.status(), u"Recording stopped. Review retained audio before quitting."_s);
            EXPECT_EQ(m.meetingWork().meetingStatus, u"Recording stopped. Review retained audio before quitting."_s);
            EXPECT_EQ(m.error(), *c.stopFailure);
        }
    }

    NotesRig idle; // nothing runs: the answer is yes and only the title goes
    EXPECT_TRUE(runUntilDone(idle.model().shutdownMeeting()));
}

TEST(MeetingQuit, TrackedWorkIsCancelledWithoutAnOutcome)
{
    NotesRig r;
    // Keeps the summary unfinished until the quit has begun.
    r.summarizer->gate.close();
    r.model().generateMeetingReview(r.saved, false);
    ASSERT_TRUE(r.work().activeMeetingWork);
    r.model().setShutdownRequested(true);
    // A QCoro task starts running when it is called, so the shutdown is already under way when the
    // gate opens on the next line. Waiting first would leave the summary held.
    auto quitting = r.model().shutdownMeeting();
    r.summarizer->gate.open();
    EXPECT_TRUE(runUntilDone(quitting));
    EXPECT_FALSE(r.work().activeMeetingWork);
    EXPECT_FALSE(r.work().meetingWorkID);
    // The summary could have finished once its gate was open, yet neither a status nor a review
    // may come from work cancelled by the quit.
    EXPECT_FALSE(r.work().meetingStatus) << "cancelled work showed an outcome at quit";
    EXPECT_FALSE(r.stored()->meetingReview);
}
