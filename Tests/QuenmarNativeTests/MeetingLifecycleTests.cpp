/*
 * Drives AppModel through meeting work and recoverable recordings against a scripted recorder and
 * diarizer, and checks the phases, sentences, errors and hand-offs that come out. The tests build
 * a fresh LifecycleRig, which loads a model, switches it to recoverable mode and replaces the two
 * hand-off hooks with ones that note their arguments. Gates on the fake recorder hold a start,
 * stop or cancel half done: a test closes the gate before the call, checks the state in between,
 * opens it and waits for listening or idle. The first tests cover the bookkeeping of meeting work
 * by identifier, the later ones whole recordings from start to hand-off, failure or cancel.
 */
#include "MeetingFakes.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Expected after a cancel in both the meeting status and the model's status, also when a recorder
// failure set the cancel off. Starts and stops that fail end with other sentences.
const QString stopped = u"Stopped. Local audio and known cloud jobs are retained for recovery."_s;

// A loaded model recording meetings in the recoverable mode through a scripted recorder; the
// recordings the Stop hands on and the list refreshes are kept.
struct LifecycleRig
{
    // Must stay above rig, as must recorder and diarizer: the lambda in rig's initializer reads
    // all three through this, and members are initialised in declaration order.
    const bool withRecorder; // false: a computer that cannot record meetings
    // Shared with the model's services, so a test can script the fake before a call and read its
    // counters afterwards.
    std::shared_ptr<FakeMeetingRecorder> recorder = std::make_shared<FakeMeetingRecorder>();
    std::shared_ptr<FakeDiarizer> diarizer = std::make_shared<FakeDiarizer>();
    ModelRig rig{[this](Services &s) {
        // Without a recorder the fake still exists but is not attached, so its counters can be
        // read and stay at zero.
        if (withRecorder)
            s.meetingRecorder = recorder;
        s.meetingDiarizer = diarizer;
    }};
    QList<MeetingRecording> processed;
    QList<std::optional<QUuid>> refreshes;
    // Runs inside the refresh hook when set, which lets a test read the model's state at that very
    // moment.
    std::function<void()> duringRefresh;

    // The limit is in seconds and goes unchanged into the settings, from where it must reach the
    // recorder as its maximum.
    explicit LifecycleRig(double limit = 3600, bool recording = true)
        : withRecorder(recording)
    {
        // Loading comes first, because a model that was not loaded refuses meeting work.
        rig.load();
        NativeSettings s = model().settings();
        s.meetingRecordingMode = MeetingRecordingMode::recoverable;
        s.meetingLimitSeconds = limit;
        model().setSettings(s);
        // Nothing is transcribed here. An entry in processed shows that a stopped recording was
        // saved and passed on, and an empty list that it was not.
        model().meetingHandOff.startMeetingProcessing = [this](const MeetingRecording &r) {
            processed.append(r);
            return true;
        };
        // Has no co_await, so the refresh is complete in one go. The work is noted before
        // duringRefresh runs.
        model().meetingHandOff.refreshMeetingRecordings = [this](std::optional<QUuid> work) -> QCoro::Task<> {
            refreshes.append(work);
            if (duringRefresh)
                duringRefresh();
            co_return;
        };
    }
    AppModel &model() { return *rig.model; }
    const MeetingWorkState &work() { return model().meetingWork(); }
    QString phase() { return model().display().phase; }
    std::optional<QString> title() { return model().availability().meetingWorkTitle; }
    // The start goes on after the call that asks for it has returned, so tests wait here before
    // they stop, cancel or send events.
    bool listening() { return waitFor([this] { return phase() == u"listening"_s; }); }
    // The phase alone is not enough: it can read idle while a cancel is still under way, so the
    // stopping flag must have dropped too.
    bool idle() { return waitFor([this] { return phase() == u"idle"_s && !work().meetingStopping; }); }
    void signIn()
    {
        // The session is put straight into the account. Online transcription is refused without
        // one, before a recording session exists.
        SyncSession session;
        session.user.id = QUuid::createUuid();
        session.user.email = u"ada@example.com"_s;
        session.token = u"token_0123456789abcdefghijklmnopqrstuv"_s;
        model().account().setSession(session);
    }
    void useProvider(MeetingTranscriptionProvider provider)
    {
        // Settings are replaced as a whole, so the current ones are copied first. That keeps the
        // recoverable mode and the limit set by the constructor.
        NativeSettings s = model().settings();
        s.meetingTranscriptionProvider = provider;
        model().setSettings(s);
    }
};

} // namespace

// Each case puts one condition on a fresh model and asks for work. The two listening cases belong
// together: the phase by itself does not refuse, but the same phase with the meeting mode active
// does.
TEST(MeetingWork, BeginIsRefusedWhileAnythingMayStillChangeTheMeeting)
{
    struct Case
    {
        const char *name;
        std::function<void(LifecycleRig &)> arrange;
        bool begins;
    };
    const QList<Case> cases{
        {"idle", [](LifecycleRig &) {}, true},
        {"a dictation records",
         [](LifecycleRig &r) {
             r.model().setPhase(u"listening"_s);
         },
         true},
        {"a meeting capture runs",
         [](LifecycleRig &r) {
             SessionState s = r.model().session();
             s.activeMode = CaptureMode::meeting;
             r.model().setSession(s);
             r.model().setPhase(u"listening"_s);
         },
         false},
        {"maintenance", [](LifecycleRig &r) { r.model().setMeetingMaintenanceActive(true); }, false},
        {"stopping", [](LifecycleRig &r) { r.model().setMeetingStopping(true); }, false},
        {"hidden", [](LifecycleRig &r) { r.model().setHidden(true); }, false},
        {"quitting", [](LifecycleRig &r) { r.model().setShutdownRequested(true); }, false},
        {"installing", [](LifecycleRig &r) { r.model().setUpdateInstallationPending(true); }, false},
        {"account busy", [](LifecycleRig &r) { r.model().account().setBusy(true); }, false},
        {"transcript unsaved",
         [](LifecycleRig &r) {
             // A transcript that still waits to be stored blocks new work, even with no recording
             // running.
             SavedTranscript t;
             t.id = QUuid::createUuid();
             r.model().setPendingPersistence(t);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LifecycleRig r;
        c.arrange(r);
        const std::optional<QUuid> id = r.model().beginMeetingWork(u"Transcribing meeting…"_s);
        // Identifier, active flag and title must agree. A refused begin leaves neither the flag
        // nor a title behind that would look like running work.
        EXPECT_EQ(id.has_value(), c.begins);
        EXPECT_EQ(r.work().activeMeetingWork, c.begins);
        EXPECT_EQ(r.title().has_value(), c.begins);
        if (c.begins) {
            EXPECT_EQ(r.work().meetingWorkID, id);
            EXPECT_FALSE(r.model().beginMeetingWork(u"Another…"_s)) << "a second work started beside the first";
        }
    }

    // This rig is deliberately not loaded, unlike those above.
    ModelRig unloaded;
    EXPECT_FALSE(unloaded.model->beginMeetingWork(u"Transcribing meeting…"_s)) << "work began without a store";
}

// The outcome has three places: the meeting status, the work's own error and the model's general
// error. A cancellation counts as success without an error. An ordinary failure fills both errors
// while the given status is still shown, and a quiet failure fills only the work's error and
// leaves the earlier status standing.
TEST(MeetingWork, FinishingShowsOneOutcomeAndRefreshesTheListBeforeTheWorkEnds)
{
    struct Case
    {
        const char *name;
        // Null means that the work succeeded.
        std::exception_ptr failure;
        bool quiet;
        // Set in all cases, so the dereferences below are valid.
        std::optional<QString> status;
        std::optional<QString> workError;
        std::optional<QString> error;
    };
    const QList<Case> cases{
        {"success", {}, false, u"Meeting saved."_s, std::nullopt, std::nullopt},
        {"cancelled", std::make_exception_ptr(CancellationError()), false, u"Meeting saved."_s, std::nullopt,
         std::nullopt},
        {"failed", std::make_exception_ptr(NativeIssue(u"The store refused."_s)), false, u"Meeting saved."_s,
         u"The store refused."_s, u"The store refused."_s},
        {"failed quietly", std::make_exception_ptr(NativeIssue(u"No summary."_s)), true, u"Earlier outcome."_s,
         u"No summary."_s, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LifecycleRig r;
        r.model().setStatus(u"Earlier outcome."_s);
        const QUuid id = *r.model().beginMeetingWork(u"Transcribing meeting…"_s);
        // Set again after the work has begun, so that in the quiet case the text found at the end
        // shows what finishing did, whatever beginning did to the status.
        r.model().setStatus(u"Earlier outcome."_s);
        bool activeDuringRefresh = false;
        // The flag starts as false, so the check below also fails if the refresh does not run at
        // all.
        r.duringRefresh = [&] { activeDuringRefresh = r.work().activeMeetingWork; };
        runUntilDone(r.model().finishMeetingWork(id, u"Meeting saved."_s, c.failure, c.quiet));
        EXPECT_TRUE(activeDuringRefresh) << "the work ended before its list refresh";
        // Exactly one refresh, and it carries the identifier of the work that is ending.
        EXPECT_EQ(r.refreshes, (QList<std::optional<QUuid>>{id}));
        // An unset meeting status counts as the earlier text. In the quiet case nullopt becomes
        // "Earlier outcome." and matches, while in the other cases the status must really hold
        // "Meeting saved."
        EXPECT_EQ(r.work().meetingStatus.value_or(u"Earlier outcome."_s), *c.status);
        EXPECT_EQ(r.work().meetingWorkError, c.workError);
        EXPECT_EQ(r.model().error(), c.error);
        EXPECT_EQ(r.model().status(), *c.status);
        EXPECT_FALSE(r.work().activeMeetingWork);
        EXPECT_FALSE(r.work().meetingWorkID);
        EXPECT_FALSE(r.title());
    }
}

TEST(MeetingWork, AStaleIdentifierChangesNothingAndTheStalenessCheckThrows)
{
    LifecycleRig r;
    const QUuid id = *r.model().beginMeetingWork(u"Transcribing meeting…"_s);
    // An empty stop token can't be cancelled, so this call tests the identifier alone.
    EXPECT_NO_THROW(r.model().requireMeetingSession(id, {}));
    // The exception is a CancellationError, the kind that finishMeetingWork does not show as an
    // error, so work that was overtaken can end without a message.
    EXPECT_THROW(r.model().requireMeetingSession(QUuid::createUuid(), {}), CancellationError);
    std::stop_source cancelled;
    cancelled.request_stop();
    // The identifier is right here; the requested stop is enough to throw.
    EXPECT_THROW(r.model().requireMeetingSession(id, cancelled.get_token()), CancellationError);

    // Carries both a status and a failure, so the checks below would notice either one leaking
    // into the work that is still running.
    runUntilDone(r.model().finishMeetingWork(QUuid::createUuid(), u"Other."_s,
                                             std::make_exception_ptr(NativeIssue(u"Other failure."_s))));
    EXPECT_EQ(r.title(), u"Transcribing meeting…"_s);
    EXPECT_FALSE(r.work().meetingStatus);
    EXPECT_FALSE(r.work().meetingWorkError);
    EXPECT_TRUE(r.refreshes.isEmpty());
    EXPECT_TRUE(r.work().activeMeetingWork);

    // The same identifier and empty token passed above. Shutdown alone now makes the check throw.
    r.model().setShutdownRequested(true);
    EXPECT_THROW(r.model().requireMeetingSession(id, {}), CancellationError);
}

TEST(MeetingWork, CancelStopsTheWorkOnceWithItsOwnSentence)
{
    LifecycleRig r;
    r.model().cancelMeetingWork(); // nothing runs: nothing happens
    EXPECT_FALSE(r.work().meetingStopping);
    EXPECT_TRUE(r.refreshes.isEmpty());

    // The identifier is not kept, because a cancel applies to whatever work is current.
    r.model().beginMeetingWork(u"Transcribing meeting…"_s);
    r.model().cancelMeetingWork();
    // The cancel completes later, so the outcome can be read only once the active flag has
    // dropped.
    ASSERT_TRUE(waitFor([&] { return !r.work().activeMeetingWork; }));
    EXPECT_EQ(r.work().meetingStatus, stopped);
    EXPECT_EQ(r.model().status(), stopped);
    EXPECT_FALSE(r.model().error());
    // One refresh in total: the cancel with nothing running added none, and the real one added a
    // single entry.
    EXPECT_EQ(r.refreshes.size(), 1);
}

TEST(MeetingWork, WhileStoppingTheOwnFinishAndASecondCancelAreIgnored)
{
    LifecycleRig r;
    r.model().startMeetingFromPill();
    ASSERT_TRUE(r.listening());
    // Copied while the session still exists, to finish the work below with the meeting's own
    // identifier instead of a stale one.
    const QUuid session = *r.model().session().sessionID;
    // Holds the recorder's cancel open, so that the model stays in the stopping state for the
    // checks that follow.
    r.recorder->cancelGate.close();
    r.model().cancelMeetingWork();
    EXPECT_TRUE(r.work().meetingStopping);
    EXPECT_EQ(r.phase(), u"processing"_s);
    EXPECT_EQ(r.title(), u"Stopping…"_s);
    r.model().setPhase(u"idle"_s); // only the stopping flag is left to hold an update back
    EXPECT_EQ(r.model().updateInstallBlocker(), u"Finish the recording or processing before restarting Quenmar."_s);
    // The identifier is valid, yet the finish must do nothing: otherwise "Meeting saved." would
    // replace the outcome of the cancel, and the meeting would end while the recorder is still
    // cancelling.
    runUntilDone(r.model().finishMeetingWork(session, u"Meeting saved."_s));
    EXPECT_FALSE(r.work().meetingStatus);
    EXPECT_TRUE(r.work().activeRecoverableMeeting);
    r.model().cancelMeetingWork();
    r.recorder->cancelGate.open();
    ASSERT_TRUE(r.idle());
    // Two cancels were asked for, but the recorder must see one.
    EXPECT_EQ(r.recorder->cancels, 1);
    EXPECT_EQ(r.work().meetingStatus, stopped);
    EXPECT_FALSE(r.work().activeRecoverableMeeting);
}

// Checks both capture modes against the same condition. Running meeting work and maintenance hold
// back only a new meeting, while backup, account, settings and shutdown hold back dictation as
// well. A recoverable meeting also needs the history to be saved.
TEST(MeetingStartGate, RecordingsWaitForEverythingThatCouldLoseOrMixWork)
{
    struct Case
    {
        const char *name;
        std::function<void(LifecycleRig &)> arrange;
        bool dictation;
        bool meeting;
    };
    // Applies one change to a copy of the current settings and writes it back. The cases capture
    // this helper by reference, so it must be declared before them and outlive them.
    const auto settings = [](LifecycleRig &r, auto change) {
        NativeSettings s = r.model().settings();
        change(s);
        r.model().setSettings(s);
    };
    const QList<Case> cases{
        {"recoverable, saving history", [](LifecycleRig &) {}, true, true},
        {"recoverable without saving history",
         [&](LifecycleRig &r) { settings(r, [](NativeSettings &s) { s.saveHistory = false; }); }, true, false},
        {"live follows the speech model",
         [&](LifecycleRig &r) {
             settings(r, [](NativeSettings &s) { s.meetingRecordingMode = MeetingRecordingMode::live; });
         },
         true, true},
        {"meeting work runs", [](LifecycleRig &r) { r.model().beginMeetingWork(u"Transcribing meeting…"_s); }, true,
         false},
        {"maintenance runs", [](LifecycleRig &r) { r.model().setMeetingMaintenanceActive(true); }, true, false},
        {"backup applying", [](LifecycleRig &r) { r.model().backup().setApplyingRemote(true); }, false, false},
        {"account busy", [](LifecycleRig &r) { r.model().account().setBusy(true); }, false, false},
        {"settings saving", [](LifecycleRig &r) { r.model().setSettingsMutationActive(true); }, false, false},
        {"quitting", [](LifecycleRig &r) { r.model().setShutdownRequested(true); }, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LifecycleRig r;
        // Makes sure that a refusal below comes from the arranged condition and not from a speech
        // model that isn't ready.
        ASSERT_TRUE(r.model().availability().modelReady);
        c.arrange(r);
        EXPECT_EQ(r.model().canStartRecording(CaptureMode::dictation), c.dictation);
        EXPECT_EQ(r.model().canStartRecording(CaptureMode::meeting), c.meeting);
    }
}

TEST(RecoverableMeeting, StartsRecordsAndHandsTheStoppedRecordingToProcessing)
{
    // The limit is held in seconds and shown in hours: 7200 reaches the recorder as 7200 and
    // appears in the status as "up to 2 hours".
    for (const auto &[limit, hours] : {std::pair{3600.0, 1}, {7200.0, 2}, {14400.0, 4}}) {
        SCOPED_TRACE(hours);
        LifecycleRig r(limit);
        // With both gates closed, the preparing and processing phases last long enough to be
        // checked.
        r.recorder->startGate.close();
        r.recorder->stopGate.close();
        r.model().startMeetingFromPill();
        EXPECT_EQ(r.phase(), u"preparing"_s);
        EXPECT_EQ(r.model().status(), u"Starting recoverable microphone and meeting recording…"_s);
        EXPECT_TRUE(r.work().activeRecoverableMeeting);
        r.recorder->startGate.open();
        ASSERT_TRUE(r.listening());
        EXPECT_EQ(r.model().status(),
                  u"Recording locally · transcript after Stop · up to "_s + QString::number(hours) + u" hours"_s);
        ASSERT_EQ(r.recorder->starts.size(), 1);
        // Refers into the recorder's list and is used until the end of the loop, so no second
        // start may be added to that list in the meantime.
        const FakeMeetingRecorder::Start &start = r.recorder->starts.first();
        EXPECT_EQ(start.directory, r.model().meetingDirectory());
        EXPECT_EQ(start.directory, r.model().dataDirectory() + u"/Recordings"_s);
        // One identifier runs through the whole meeting: the session, the recorder's start and the
        // recording that is handed on.
        EXPECT_EQ(start.id, r.model().session().sessionID);
        EXPECT_EQ(start.maximum, limit);
        EXPECT_EQ(start.provider, MeetingTranscriptionProvider::onDevice);
        EXPECT_FALSE(start.continuation);
        // A callback given to the recorder with the start. It must answer by the meeting's present
        // state: true while it records, and false at the end of this test.
        EXPECT_TRUE(r.recorder->allowPrompt());
        // On-device transcription starts without asking the diarizer, whereas the online provider
        // checks it once.
        EXPECT_EQ(r.diarizer->availabilityChecks, 0);

        // While listening, the bubble stops and saves. While preparing, the same call cancels
        // instead.
        r.model().finishRecordingBubble(start.id);
        EXPECT_EQ(r.phase(), u"processing"_s);
        EXPECT_EQ(r.title(), u"Saving recording…"_s);
        r.recorder->stopGate.open();
        ASSERT_TRUE(r.idle());
        ASSERT_EQ(r.processed.size(), 1);
        EXPECT_EQ(r.processed.first().id, start.id);
        EXPECT_FALSE(r.work().activeRecoverableMeeting);
        EXPECT_FALSE(r.model().session().sessionID);
        EXPECT_FALSE(r.recorder->allowPrompt()) << "a permission prompt could show for an ended meeting";
    }
}

// While the stopped recording is saved, the dictation key records nothing and says when it works again.
TEST(RecoverableMeeting, ADictationPressWhileTheRecordingIsSavedSaysWhenTheKeyWorksAgain)
{
    LifecycleRig r;
    r.model().startMeetingFromPill();
    ASSERT_TRUE(r.listening());
    const QUuid meeting = r.model().session().sessionID.value();
    // Closed before the stop, so the key press below falls into the time when the recording is
    // being saved.
    r.recorder->stopGate.close();
    r.model().finishRecordingBubble(meeting);
    ASSERT_EQ(r.phase(), u"processing"_s);
    r.model().modifierPressed();
    r.model().modifierReleased(false);
    EXPECT_EQ(r.model().status(), u"A meeting is finishing. Dictation works again once it is saved."_s);
    // The meeting keeps the session, and the press neither starts the recorder again nor opens a
    // dictation. Once the gate opens, the recording is still handed on exactly once.
    EXPECT_EQ(r.model().session().sessionID, meeting);
    EXPECT_EQ(r.recorder->starts.size(), 1);
    EXPECT_FALSE(r.model().dictationSession().liveDictationID);
    r.recorder->stopGate.open();
    ASSERT_TRUE(r.idle());
    EXPECT_EQ(r.processed.size(), 1);
}

// Both events come from the recorder while it is listening. Reaching the limit keeps the result,
// with one stop and one hand-off; a failure cancels and hands nothing on.
TEST(RecoverableMeeting, TheLimitStopsThroughTheStopPathAndAFailureThroughTheCancel)
{
    LifecycleRig limit;
    limit.model().startMeetingFromPill();
    ASSERT_TRUE(limit.listening());
    limit.recorder->onEvent({MeetingRecordingEvent::Kind::limitReached, 0, AudioChannel::microphone, {}});
    ASSERT_TRUE(limit.idle());
    EXPECT_EQ(limit.processed.size(), 1);
    EXPECT_EQ(limit.recorder->stops, 1);

    LifecycleRig failing;
    failing.model().startMeetingFromPill();
    ASSERT_TRUE(failing.listening());
    const QString sentence = u"The microphone stopped delivering audio."_s;
    // Keeps the cancel from completing, which shows that the recorder's sentence is visible at
    // once and not only after the cancel.
    failing.recorder->cancelGate.close();
    failing.recorder->onEvent({MeetingRecordingEvent::Kind::failure, 0, AudioChannel::microphone, sentence});
    EXPECT_EQ(failing.model().error(), sentence);
    EXPECT_EQ(failing.title(), u"Stopping…"_s);
    failing.recorder->cancelGate.open();
    ASSERT_TRUE(failing.idle());
    EXPECT_EQ(failing.recorder->cancels, 1);
    EXPECT_TRUE(failing.processed.isEmpty());
    EXPECT_EQ(failing.work().meetingStatus, stopped);
    // Status and error end up side by side: the status tells what was kept, the error why the
    // recording ended.
    EXPECT_EQ(failing.model().status(), stopped);
    EXPECT_EQ(failing.model().error(), sentence) << "the cancel's outcome replaced the recorder's sentence";
    EXPECT_FALSE(failing.work().activeRecoverableMeeting);
}

TEST(RecoverableMeeting, EveryFailedStartOrStopKeepsTheAudioAndSaysSo)
{
    struct Case
    {
        const char *name;
        std::function<void(LifecycleRig &)> arrange;
        QString status;
        QString error;
        // Expected cancels at the recorder. A failed start is followed by one, a failed stop by
        // none, and without a recorder there is nothing to cancel.
        int cancels;
        // Last and with a default, so that only the case without a recorder has to give it.
        bool recorder = true;
    };
    const QList<Case> cases{
        {"no recorder on this computer", [](LifecycleRig &) {}, u"Recording stopped. Any captured audio is retained."_s,
         u"Meeting recording is not available on this computer."_s, 0, false},
        {"permission refused", [](LifecycleRig &r) { r.recorder->startFailure = u"Microphone access was refused."_s; },
         u"Recording stopped. Any captured audio is retained."_s, u"Microphone access was refused."_s, 1},
        {"speaker identification unavailable",
         [](LifecycleRig &r) {
             // Signing in comes first, because otherwise the account check would refuse the start
             // before the diarizer is asked.
             r.signIn();
             r.useProvider(MeetingTranscriptionProvider::online);
             r.diarizer->unavailable = u"Speaker identification is temporarily unavailable. Choose on-device "
                                       u"transcription or try again later."_s;
         },
         u"Recording stopped. Any captured audio is retained."_s,
         u"Speaker identification is temporarily unavailable. Choose on-device transcription or try again later."_s, 1},
        {"stop failed", [](LifecycleRig &r) { r.recorder->stopFailure = u"The recorder stopped answering."_s; },
         u"Recording retained for recovery."_s, u"The recorder stopped answering."_s, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LifecycleRig r(3600, c.recorder);
        c.arrange(r);
        r.model().startMeetingFromPill();
        // Read straight after the call, before the wait below lets the failure arrive. The session
        // is cleared by the end, but the recorded failure must still name it.
        const QUuid session = *r.model().session().sessionID;
        // A scripted stop failure lets the start succeed, so that case has to reach listening and
        // then be stopped. In the others the start itself fails and the model returns to idle
        // unaided.
        if (!r.recorder->stopFailure) {
            ASSERT_TRUE(r.idle());
        } else {
            ASSERT_TRUE(r.listening());
            r.model().finishRecordingBubble(session);
            ASSERT_TRUE(r.idle());
        }
        EXPECT_EQ(r.model().status(), c.status);
        EXPECT_EQ(r.model().error(), c.error);
        EXPECT_EQ(r.work().meetingWorkError, c.error);
        // Keeps the session's identifier together with the sentence, so the failure can still be
        // matched to its meeting after the session is gone.
        EXPECT_EQ(r.model().dictationSession().meetingFailure, (MeetingFailure{session, c.error}));
        EXPECT_EQ(r.recorder->cancels, c.cancels);
        EXPECT_TRUE(r.processed.isEmpty());
        EXPECT_FALSE(r.work().activeRecoverableMeeting);
        EXPECT_FALSE(r.model().session().sessionID);
    }
}

TEST(RecoverableMeeting, OnlineNeedsTheAccountBeforeAnythingIsRecorded)
{
    LifecycleRig r;
    r.useProvider(MeetingTranscriptionProvider::online);
    // The refusal is complete when the call returns, so nothing is waited for before the checks.
    r.model().startMeetingFromPill();
    const QString sentence = u"Sign in to Quenmar before recording with speaker identification, or choose On this "
                             u"computer. Nothing was recorded."_s;
    EXPECT_EQ(r.model().error(), sentence);
    ASSERT_TRUE(r.model().dictationSession().meetingFailure);
    EXPECT_EQ(r.model().dictationSession().meetingFailure->message, sentence);
    EXPECT_FALSE(r.model().session().sessionID);
    EXPECT_EQ(r.phase(), u"idle"_s);
    EXPECT_TRUE(r.recorder->starts.isEmpty());
    // The refusal comes so early that not even the folder for recordings is created.
    EXPECT_FALSE(QDir(r.model().meetingDirectory()).exists());

    // The same model is used again: the earlier refusal must not block a start once the account is
    // there.
    r.signIn();
    r.model().startMeetingFromPill();
    ASSERT_TRUE(r.listening());
    EXPECT_EQ(r.diarizer->availabilityChecks, 1);
    EXPECT_EQ(r.recorder->starts.first().provider, MeetingTranscriptionProvider::online);
}

TEST(RecoverableMeeting, CancelWhilePreparingEndsTheStartAndStopWaitsForListening)
{
    LifecycleRig r;
    r.recorder->startGate.close();
    r.model().startMeetingFromPill();
    // Waits until the recorder has received the start, so the cancel below meets a start in
    // progress and not one that was never made.
    ASSERT_TRUE(waitFor([&] { return !r.recorder->starts.isEmpty(); }));
    r.model().finishRecoverableMeeting(); // still preparing: ignored
    EXPECT_EQ(r.phase(), u"preparing"_s);
    EXPECT_EQ(r.recorder->stops, 0);

    r.model().finishRecordingBubble(*r.model().session().sessionID); // preparing: the bubble cancels
    EXPECT_TRUE(r.work().meetingStopping);
    EXPECT_EQ(r.title(), u"Stopping…"_s);
    r.model().cancelMeetingWork(); // a second press while stopping
    // The held start completes only after the cancel was requested. It must not bring the meeting
    // back to listening, report an error or cause a second cancel.
    r.recorder->startGate.open();
    ASSERT_TRUE(r.idle());
    EXPECT_EQ(r.recorder->cancels, 1);
    EXPECT_EQ(r.model().status(), stopped);
    EXPECT_FALSE(r.model().error());
    EXPECT_FALSE(r.work().activeRecoverableMeeting);
    EXPECT_TRUE(r.processed.isEmpty());
}

TEST(RecoverableMeeting, AContinuationStartsAfterTheSavedMeetingsEnd)
{
    LifecycleRig r;
    SavedTranscript saved;
    saved.id = QUuid::createUuid();
    saved.mode = CaptureMode::meeting;
    // Shorter than the transcript really reaches, because the segment below ends at 95 + 5 = 100
    // seconds.
    saved.duration = 90;
    saved.sourceRevision = 3;
    TranscriptSegment late;
    late.id = QUuid::createUuid();
    late.text = u"Last words."_s;
    late.start = 95;
    late.duration = 5;
    saved.segments = {late};
    r.model().startRecoverableMeeting(saved, std::nullopt);
    ASSERT_TRUE(r.listening());
    // Copied out of the recorder's list, so the checks don't depend on that list staying
    // unchanged.
    const std::optional<MeetingContinuation> continuation = r.recorder->starts.first().continuation;
    ASSERT_TRUE(continuation);
    EXPECT_EQ(continuation->transcriptID(), saved.id);
    // The revision of the saved transcript travels with the recording, next to its identifier.
    EXPECT_EQ(continuation->sourceRevision(), 3);
    // The later of the two ends counts: 100 from the last segment, not the stored duration of 90.
    // An offset of 90 would place new speech over the last words.
    EXPECT_EQ(continuation->durationOffset(), 100);
}
