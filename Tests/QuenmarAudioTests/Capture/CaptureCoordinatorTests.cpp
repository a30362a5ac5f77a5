/*
 * Drives CaptureCoordinator through starts, stops, pauses, cancels and file transcriptions with
 * the fakes of a Rig in place of devices, speech channels, permission and clock. A closed Gate
 * holds the coordinator at one chosen wait while the test issues another call, and opening it lets
 * the held operation go on. outcome reads a task as text: "running", "done", "cancelled" or the
 * sentence of its failure. The fakes write into one shared log, whose lines prove the order of
 * steps, and settle lets queued work run before events are compared. The last part writes real WAV
 * files and moves manual clocks to test durations and stalls.
 */
#include "CaptureFakes.h"

#include <TestSupport/LogCapture.h>

#include <QTemporaryDir>

#include <sndfile.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::CaptureFakes;
using namespace std::chrono_literals;

namespace {

const QString active = QStringLiteral("A recording is already active.");
const QString notSetUp =
    QStringLiteral("Microphone permission is not set up. Open Quenmar and grant access before using hidden recording.");

// Only the start of each message is compared, so the text after the prefix may vary from run to
// run.
int latencyEntries(const LogCapture &capture, const QString &prefix)
{
    int count = 0;
    for (const auto &entry : capture.entries())
        if (entry.category == QStringLiteral("quenmar.dictation-latency") && entry.message.startsWith(prefix))
            ++count;
    return count;
}

TEST(CaptureCoordinator, DictationDeliversAudioAndEveryFinalWordBeforeStopReturns)
{
    Rig rig;
    LogCapture log;
    ASSERT_EQ(outcome(rig.start(CaptureMode::dictation, std::nullopt, [] { return true; }, true)), u"done");
    // The start of a dictation is done before its speech channel exists; the channel appears only
    // once pending work has run.
    settle();
    ASSERT_EQ(rig.channels.size(), 1u);
    // The microphone starts before the device channel does, so speech from the first moment is
    // queued instead of lost.
    EXPECT_EQ(rig.log->lines.mid(0, 3), (QStringList{u"mic prepare noise"_qs, u"mic start"_qs, u"device mic start"_qs}));
    EXPECT_EQ(rig.microphone->origins, QList<double>{1000.0});

    rig.microphone->capture();
    rig.microphone->events.level(0.5);
    // The packet is in the queue and at the sink as soon as the microphone delivers it, while the
    // level reaches the listener only after settle.
    EXPECT_EQ(rig.channels[0]->events.input->queuedCount(), 1);
    EXPECT_EQ(rig.sunk, QList<AudioChannel>{AudioChannel::microphone});
    settle();
    ASSERT_EQ(rig.events.size(), 1);
    EXPECT_EQ(std::get<SpeechLevel>(rig.events[0]).value, 0.5);

    // Holding the channel's finish keeps the stop open long enough to show that both a new start
    // and a second stop are refused meanwhile.
    rig.channels[0]->finishGate.closed = true;
    auto stopping = rig.coordinator->stop();
    EXPECT_EQ(outcome(stopping), u"running");
    EXPECT_EQ(outcome(rig.start(CaptureMode::dictation)), active);
    EXPECT_EQ(outcome(rig.coordinator->stop()), u"The recording is already finishing.");
    rig.channels[0]->finishGate.open();
    EXPECT_EQ(outcome(stopping), u"done");
    EXPECT_EQ(rig.finals(), QStringList{u"device mic final"_qs});
    EXPECT_FALSE(rig.coordinator->hasCapture());
    EXPECT_EQ(latencyEntries(log, u"Recognition finish: "_qs), 1);
    EXPECT_EQ(latencyEntries(log, u"Microphone startup: "_qs), 1);

    // Nothing of the stopped capture passes, even from its channel.
    rig.channels[0]->events.event(final(u"late"_qs));
    EXPECT_EQ(rig.finals().size(), 1);
}

TEST(CaptureCoordinator, RefusedStartsLeaveNoSession)
{
    struct Case
    {
        const char *name;
        std::function<void(Rig &)> arrange;
        // An empty sentence below means that only the refusal is checked, not its wording.
        std::optional<CloudSpeechOptions> cloud;
        QString sentence;
    };
    const Case cases[] = {
        {"invalid cloud options", {}, CloudSpeechOptions(u"bad key"_qs, {}, {}, CloudSpeechOptions::Model::live), {}},
        {"no on-device speech", [](Rig &rig) { rig.onDeviceAvailable = false; }, std::nullopt,
         u"On-device speech recognition is not available on this computer. Choose Quenmar · online in Settings to use your account."_qs},
        {"microphone not set up", [](Rig &rig) { rig.authorization = MicrophoneAuthorization::notDetermined; },
         std::nullopt, notSetUp},
        {"microphone fails to prepare",
         [](Rig &rig) { rig.microphone->prepareFailure = std::make_exception_ptr(NativeIssue(u"No working microphone is available."_qs)); },
         std::nullopt, u"No working microphone is available."_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, since the arrange step changes permission, availability or
        // the microphone for good.
        Rig rig(false);
        if (c.arrange)
            c.arrange(rig);
        auto task = rig.coordinator->start(CaptureMode::dictation, u"en-US"_qs, false, [] { return false; }, c.cloud, {},
                                           [&](const SpeechEvent &e) { rig.events.append(e); });
        const QString result = outcome(task);
        if (!c.sentence.isEmpty())
            EXPECT_EQ(result, c.sentence);
        else
            EXPECT_NE(result, u"done");
        EXPECT_FALSE(rig.coordinator->hasCapture());
        EXPECT_TRUE(rig.events.isEmpty());
    }
}

TEST(CaptureCoordinator, CancelAtEverySuspensionOfAStartEndsIt)
{
    struct Case
    {
        const char *name;
        CaptureMode mode;
        bool cloud;
        // Pointing to a member lets the table name a gate before the rig of that case exists.
        Gate Rig::*gate;
    };
    // A dictation has only the permission to wait for, because its start does not wait for the
    // recogniser. A meeting also waits for its channels and for the system audio.
    const Case cases[] = {
        {"dictation permission", CaptureMode::dictation, false, &Rig::permissionGate},
        {"meeting permission", CaptureMode::meeting, true, &Rig::permissionGate},
        {"meeting locale", CaptureMode::meeting, false, &Rig::prepareGate},
        {"meeting device channel", CaptureMode::meeting, false, &Rig::onDeviceGate},
        {"meeting system start", CaptureMode::meeting, true, &Rig::systemStartGate},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        (rig.*c.gate).closed = true;
        auto starting = rig.start(c.mode, c.cloud ? std::optional(Rig::cloud()) : std::nullopt);
        EXPECT_EQ(outcome(starting), u"running");
        // Taken while the start is held, so the comparison below shows that the cancel itself
        // moved the revision on.
        const qint64 revision = rig.coordinator->revision();
        auto cancelling = rig.coordinator->cancel();
        EXPECT_EQ(outcome(cancelling), u"done");
        EXPECT_GT(rig.coordinator->revision(), revision);
        (rig.*c.gate).open();
        // The held step now completes normally, yet the start must notice that it was cancelled
        // and not go on to build a capture.
        EXPECT_EQ(outcome(starting), u"cancelled");
        EXPECT_FALSE(rig.coordinator->hasCapture());
        // Empty when the start was held before it made a channel; each channel that does exist
        // must have been cancelled.
        for (const auto &channel : rig.channels)
            EXPECT_TRUE(rig.log->lines.contains(channel->name + u" cancel"_qs)) << channel->name.toStdString();
        if (!rig.systems.empty()) {
            EXPECT_TRUE(rig.log->lines.contains(u"system stop"_qs));
        }
        // Audio that still comes from the microphone after the cancel must not reach the listener.
        rig.microphone->capture();
        settle();
        EXPECT_TRUE(rig.events.isEmpty());
    }
}

TEST(CaptureCoordinator, CancelWithoutCaptureStillMakesAWaitingStartStale)
{
    Rig rig;
    // A caller that remembered this revision can tell from the change that its start is outdated,
    // even though there was no capture to cancel.
    const qint64 revision = rig.coordinator->revision();
    EXPECT_EQ(outcome(rig.coordinator->cancel()), u"done");
    EXPECT_EQ(rig.coordinator->revision(), revision + 1);
    EXPECT_EQ(outcome(rig.coordinator->stop()), u"done");
}

TEST(CaptureCoordinator, AnUnreadDictationQueueFailsOnceAndTheNextStartWorks)
{
    Rig rig;
    rig.onDeviceGate.closed = true; // the recogniser never comes: nothing reads the queue
    ASSERT_EQ(outcome(rig.start(CaptureMode::dictation)), u"done");
    // With no reader the queue must overflow somewhere within these packets. The test does not say
    // at which one, and those after it must not add a second failure.
    for (int i = 0; i < 65'600; ++i)
        rig.microphone->capture(0.001);
    settle();
    EXPECT_EQ(rig.failures(),
              QStringList{u"Transcription could not keep up with audio. Recording stopped to avoid losing words."_qs});
    EXPECT_FALSE(rig.coordinator->hasCapture());
    EXPECT_TRUE(rig.log->lines.contains(u"mic stop"_qs));
    rig.microphone->capture();
    settle();
    EXPECT_EQ(rig.failures().size(), 1);

    // Lets the recogniser of the failed dictation come after its session has ended; the next start
    // must work regardless.
    rig.onDeviceGate.open();
    rig.events.clear();
    ASSERT_EQ(outcome(rig.start(CaptureMode::dictation)), u"done");
    EXPECT_TRUE(rig.coordinator->hasCapture());
    EXPECT_EQ(outcome(rig.coordinator->stop()), u"done");
}

TEST(CaptureCoordinator, AHangingRecognitionTaskEndsTheStopAtItsDeadline)
{
    Rig rig;
    rig.onDeviceGate.closed = true;
    ASSERT_EQ(outcome(rig.start(CaptureMode::dictation)), u"done");
    auto stopping = rig.coordinator->stop();
    EXPECT_EQ(outcome(stopping), u"running");
    // The stop gives up after 30 s: at 29 s it still waits, and one second more ends it.
    rig.clock.advance(29s);
    EXPECT_EQ(outcome(stopping), u"running");
    rig.clock.advance(1s);
    EXPECT_EQ(outcome(stopping), u"The speech service did not respond in time. Try recording again.");
    EXPECT_FALSE(rig.coordinator->hasCapture());
    // The timeout is reported by the stop alone and not a second time as an event.
    EXPECT_TRUE(rig.events.isEmpty());
}

TEST(CaptureCoordinator, ACancelDuringTheLastWaitsOfASegmentedStopFailsTheStop)
{
    // A segmented stop ends with two waits, one for the superseded segments and one for the
    // current channel to finish; each run holds one of them.
    for (bool atCurrentSegment : {false, true}) {
        SCOPED_TRACE(atCurrentSegment ? "current segment" : "superseded segments");
        Rig rig;
        LogCapture log;
        int limits = 0;
        ASSERT_EQ(outcome(rig.start(CaptureMode::dictation, Rig::cloud())), u"done");
        settle();
        ASSERT_TRUE(rig.segments);
        EXPECT_EQ(rig.coordinator->liveSegmentStart(), 12.5);
        rig.coordinator->setRecordingLimitHandler([&] { ++limits; });
        rig.segments->setup.limit();
        EXPECT_EQ(limits, 1) << "a handler set after the start still applies";

        if (atCurrentSegment)
            rig.channels[0]->finishGate.closed = true;
        else
            rig.segments->supersededGate.closed = true;
        auto stopping = rig.coordinator->stop();
        EXPECT_EQ(outcome(stopping), u"running");
        // The cancel completes while the stop is still held, so it does not depend on the wait it
        // interrupts.
        EXPECT_EQ(outcome(rig.coordinator->cancel()), u"done");
        EXPECT_TRUE(rig.log->lines.contains(u"cloud mic cancel"_qs));
        // Both gates are opened, whichever was closed. The held wait then ends normally, but the
        // stop still reports the cancel, delivers no final words and logs no finish time.
        rig.segments->supersededGate.open();
        rig.channels[0]->finishGate.open();
        EXPECT_EQ(outcome(stopping), u"cancelled");
        EXPECT_TRUE(rig.finals().isEmpty());
        EXPECT_EQ(latencyEntries(log, u"Recognition finish: "_qs), 0);
        EXPECT_EQ(rig.coordinator->liveSegmentStart(), std::nullopt);
    }
}

// Starts a cloud meeting before each test. Channel 0 belongs to the microphone and channel 1 to
// the system audio, in the order the start creates them. A failed ASSERT in SetUp keeps the test
// body from running, so mic() and sys() can index without checking.
struct Meeting : ::testing::Test
{
    Rig rig;

    void SetUp() override
    {
        ASSERT_EQ(outcome(rig.start(CaptureMode::meeting, Rig::cloud(), [] { return true; }, true)), u"done");
        ASSERT_EQ(rig.channels.size(), 2u);
        ASSERT_EQ(rig.systems.size(), 1u);
    }
    FakeChannel &mic() { return *rig.channels[0]; }
    FakeChannel &sys() { return *rig.channels[1]; }
};

TEST_F(Meeting, StartsInOrderAndRoutesEachSourceToItsChannel)
{
    // Both channels are connected and started before a source runs, and the microphone comes last,
    // so no audio arrives without a channel to take it. The start passes the same last argument as
    // the first dictation test, yet the microphone is prepared plain here.
    EXPECT_EQ(rig.log->lines,
              (QStringList{u"cloud mic connect"_qs, u"cloud mic start"_qs, u"cloud sys connect"_qs, u"cloud sys start"_qs,
                           u"system start"_qs, u"mic prepare plain"_qs, u"mic start"_qs}));
    rig.microphone->capture();
    rig.systems[0]->events.receive(AudioTesting::silence(0.02));
    EXPECT_EQ(mic().received.size(), 1);
    EXPECT_EQ(sys().received.size(), 1);
    EXPECT_EQ(rig.sunk, (QList<AudioChannel>{AudioChannel::microphone, AudioChannel::system}));
}

TEST_F(Meeting, StopEndsBothInputsThenFinishesOneChannelAfterTheOther)
{
    // Drops the lines of the start, so the whole log can be compared with the steps of the stop.
    rig.log->lines.clear();
    mic().finishGate.closed = true;
    auto stopping = rig.coordinator->stop();
    EXPECT_EQ(outcome(stopping), u"running");
    // The system channel must not begin its finish while the microphone channel is still
    // finishing.
    EXPECT_FALSE(rig.log->lines.contains(u"cloud sys finish"_qs));
    mic().finishGate.open();
    EXPECT_EQ(outcome(stopping), u"done");
    // The sources stop first, then the input of both channels ends, and only then is each finish
    // awaited. The system channel's input has therefore ended before the wait for the microphone
    // channel begins.
    EXPECT_EQ(rig.log->lines, (QStringList{u"mic stop"_qs, u"system stop"_qs, u"system stopped"_qs,
                                           u"cloud mic endInput"_qs, u"cloud sys endInput"_qs, u"cloud mic finish"_qs,
                                           u"cloud mic finished"_qs, u"cloud sys finish"_qs, u"cloud sys finished"_qs}));
    EXPECT_EQ(rig.finals(), (QStringList{u"cloud mic final"_qs, u"cloud sys final"_qs}));
}

TEST_F(Meeting, PauseAndResumeKeepTheChannelsAndTheTimeLine)
{
    // Refers to an element of rig.systems, so it is used only before the resume adds another one.
    auto &firstSystem = rig.systems[0];
    EXPECT_EQ(outcome(rig.coordinator->pauseMeeting()), u"done");
    EXPECT_TRUE(rig.coordinator->isMeetingPaused());
    EXPECT_EQ(outcome(rig.coordinator->pauseMeeting()), u"Only a recording live meeting can be paused.");
    // The system source from before the pause may still call back; neither its audio nor its
    // failure may get through.
    firstSystem->events.receive(AudioTesting::silence(0.02));
    firstSystem->events.failure(std::make_exception_ptr(NativeIssue(u"ignored while paused"_qs)));
    settle();
    EXPECT_TRUE(sys().received.isEmpty());
    EXPECT_TRUE(rig.failures().isEmpty());
    // A pause stops the sources but leaves the channels' input open, so the resume can go on with
    // the same channels.
    EXPECT_FALSE(rig.log->lines.contains(u"cloud mic endInput"_qs));

    // Moves the host time on by 1000, so a resume that took a new origin would show 2000 instead
    // of 1000 below.
    rig.host = 2000;
    rig.authorization = MicrophoneAuthorization::denied;
    EXPECT_EQ(outcome(rig.coordinator->resumeMeeting([] { return true; })),
              u"Microphone access is disabled. Enable Quenmar in the system settings."_qs);
    // A refused resume leaves the meeting paused, and the next attempt succeeds without another
    // pause.
    EXPECT_TRUE(rig.coordinator->isMeetingPaused());
    rig.authorization = MicrophoneAuthorization::authorized;
    EXPECT_EQ(outcome(rig.coordinator->resumeMeeting([] { return true; })), u"done");
    EXPECT_FALSE(rig.coordinator->isMeetingPaused());
    ASSERT_EQ(rig.systems.size(), 2u);
    EXPECT_EQ(rig.microphone->origins, (QList<double>{1000.0, 1000.0})) << "a resumed meeting keeps its origin";
    rig.systems[1]->events.receive(AudioTesting::silence(0.02));
    EXPECT_EQ(sys().received.size(), 1);

    // The first failure ends the capture and is reported; the second comes from the same source
    // and must be dropped.
    rig.systems[1]->events.failure(std::make_exception_ptr(NativeIssue(u"Meeting audio capture stopped: gone."_qs)));
    rig.systems[1]->events.failure(std::make_exception_ptr(NativeIssue(u"second"_qs)));
    settle();
    EXPECT_EQ(rig.failures(), QStringList{u"Meeting audio capture stopped: gone."_qs});
    EXPECT_FALSE(rig.coordinator->hasCapture());
    EXPECT_TRUE(rig.log->lines.contains(u"cloud sys cancel"_qs));
}

TEST_F(Meeting, AStopDuringAPauseWaitsForTheSameSourceStop)
{
    rig.systemStopGate.closed = true;
    auto pausing = rig.coordinator->pauseMeeting();
    // The meeting counts as paused from the moment the pause begins, not only once the system
    // audio has stopped.
    EXPECT_TRUE(rig.coordinator->isMeetingPaused());
    auto stopping = rig.coordinator->stop();
    EXPECT_EQ(outcome(stopping), u"running");
    rig.systemStopGate.open();
    // The stop takes over from the unfinished pause, which therefore ends as cancelled. Both
    // waited for one source stop, as the single log line shows.
    EXPECT_EQ(outcome(pausing), u"cancelled");
    EXPECT_EQ(outcome(stopping), u"done");
    EXPECT_EQ(rig.log->lines.count(u"system stop"_qs), 1);
}

TEST(CaptureCoordinatorMeeting, CancelAtEverySuspensionOfStopPauseAndResumeEndsTheOperation)
{
    enum class Operation { stop, pause, resume };
    struct Case
    {
        const char *name;
        Operation operation;
        // A function and not a pointer to member, because the finish gates belong to channels that
        // exist only after the start.
        std::function<Gate &(Rig &)> gate;
    };
    const Case cases[] = {
        {"stop at the system stop", Operation::stop, [](Rig &r) -> Gate & { return r.systemStopGate; }},
        {"stop at the microphone channel", Operation::stop, [](Rig &r) -> Gate & { return r.channels[0]->finishGate; }},
        {"stop at the system channel", Operation::stop, [](Rig &r) -> Gate & { return r.channels[1]->finishGate; }},
        {"pause at the system stop", Operation::pause, [](Rig &r) -> Gate & { return r.systemStopGate; }},
        {"resume at the permission", Operation::resume, [](Rig &r) -> Gate & { return r.permissionGate; }},
        {"resume at the system start", Operation::resume, [](Rig &r) -> Gate & { return r.systemStartGate; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_EQ(outcome(rig.start(CaptureMode::meeting, Rig::cloud())), u"done");
        // A resume needs a paused meeting. The gate is closed only after this preparation, or the
        // start or the pause would be held instead of the operation under test.
        if (c.operation == Operation::resume) {
            ASSERT_EQ(outcome(rig.coordinator->pauseMeeting()), u"done");
        }
        c.gate(rig).closed = true;
        auto running = c.operation == Operation::stop    ? rig.coordinator->stop()
                       : c.operation == Operation::pause ? rig.coordinator->pauseMeeting()
                                                         : rig.coordinator->resumeMeeting([] { return true; });
        EXPECT_EQ(outcome(running), u"running");
        // Forgets what came before the cancel, so the list must stay empty from here on.
        rig.events.clear();
        // The gate opens before the outcome of the cancel is read, since the cancel may itself
        // have to wait for the step being held.
        auto cancelling = rig.coordinator->cancel();
        c.gate(rig).open();
        EXPECT_EQ(outcome(cancelling), u"done");
        EXPECT_EQ(outcome(running), u"cancelled");
        EXPECT_FALSE(rig.coordinator->hasCapture());
        EXPECT_TRUE(rig.events.isEmpty()) << "nothing is delivered after a cancel";
        EXPECT_TRUE(rig.log->lines.contains(u"cloud mic cancel"_qs));
        EXPECT_TRUE(rig.log->lines.contains(u"cloud sys cancel"_qs));
    }
}

TEST(CaptureCoordinatorMeeting, AHangingSystemStartCancelsTheCaptureAtItsDeadline)
{
    Rig rig;
    rig.systemStartGate.closed = true;
    auto starting = rig.start(CaptureMode::meeting, Rig::cloud());
    EXPECT_EQ(outcome(starting), u"running");
    // The system audio has 15 s to start. After that the whole capture is given up, including the
    // channels that were already connected.
    rig.clock.advance(15s);
    EXPECT_EQ(outcome(starting), u"The speech service did not respond in time. Try recording again.");
    EXPECT_FALSE(rig.coordinator->hasCapture());
    EXPECT_TRUE(rig.log->lines.contains(u"cloud sys cancel"_qs));
}

TEST(CaptureCoordinatorMeeting, PauseAndResumeRefuseWhatIsNotALiveMeeting)
{
    Rig rig;
    EXPECT_EQ(outcome(rig.coordinator->pauseMeeting()), u"Only a recording live meeting can be paused.");
    EXPECT_EQ(outcome(rig.coordinator->resumeMeeting([] { return true; })), u"Pause the live meeting before resuming it.");
    // A dictation is a live capture but not a meeting, so the pause is refused and leaves no
    // paused state behind.
    ASSERT_EQ(outcome(rig.start(CaptureMode::dictation)), u"done");
    EXPECT_EQ(outcome(rig.coordinator->pauseMeeting()), u"Only a recording live meeting can be paused.");
    EXPECT_FALSE(rig.coordinator->isMeetingPaused());
}

TEST(CaptureCoordinatorPreparation, SharesOneResolutionAndRefusesAnotherLanguageMeanwhile)
{
    Rig rig(false);
    // Holds the resolution of the first language, so the next two calls arrive while it is still
    // pending.
    rig.prepareGate.closed = true;
    auto first = rig.coordinator->prepare(u"fr-FR"_qs, false, true, std::nullopt);
    auto second = rig.coordinator->prepare(u"fr-FR"_qs, false, false, std::nullopt);
    auto other = rig.coordinator->prepare(u"de-DE"_qs, false, false, std::nullopt);
    EXPECT_EQ(outcome(other), u"Another language is still being prepared.");
    rig.prepareGate.open();
    EXPECT_EQ(outcome(first), u"done");
    EXPECT_EQ(outcome(second), u"done");
    // The two calls for French share one resolution and one warm-up although their third arguments
    // differ. The microphone, in contrast, is prepared once for each of the three calls, the
    // refused one included.
    EXPECT_EQ(rig.prepares, 1);
    EXPECT_EQ(rig.warms, 1);
    EXPECT_EQ(rig.log->lines.count(u"mic prepare plain"_qs), 3) << "preparation never suppresses noise";

    // The refused language replaced the entry; preparing again warms anew. The dictation takes
    // that recogniser, and its stop warms the next one.
    EXPECT_EQ(outcome(rig.coordinator->prepare(u"en-US"_qs, false, false, std::nullopt)), u"done");
    EXPECT_EQ(rig.warms, 2);
    ASSERT_EQ(outcome(rig.start(CaptureMode::dictation)), u"done");
    settle();
    EXPECT_EQ(rig.warms, 2);
    EXPECT_EQ(outcome(rig.coordinator->stop()), u"done");
    EXPECT_EQ(rig.warms, 3);
    EXPECT_EQ(outcome(rig.coordinator->prepare(u"de-DE"_qs, false, false, std::nullopt)), u"done");
}

// The program may quit while a language is still being resolved or warmed.
TEST(CaptureCoordinatorPreparation, AWarmUpThatEndsAfterTheCoordinatorIsGoneTouchesNothing)
{
    for (Gate Rig::*held : {&Rig::prepareGate, &Rig::warmGate}) {
        Rig rig(false);
        (rig.*held).closed = true;
        auto preparing = rig.coordinator->prepare(u"fr-FR"_qs, false, false, std::nullopt);
        settle();
        // Confirms that the preparation is parked at the held gate; otherwise the coordinator
        // might be destroyed before or after the moment under test.
        ASSERT_EQ((rig.*held).waiting, 1);
        // The suspended preparation outlives its coordinator. When the gate opens it must end as
        // cancelled without using the destroyed object.
        rig.coordinator.reset();
        (rig.*held).open();
        EXPECT_EQ(outcome(preparing), u"cancelled");
    }
}

TEST(CaptureCoordinatorPreparation, AFailedWarmUpLeavesNothingBehind)
{
    Rig rig(false);
    rig.warmFailure = std::make_exception_ptr(NativeIssue(u"model missing"_qs));
    EXPECT_EQ(outcome(rig.coordinator->prepare(u"fr-FR"_qs, false, false, std::nullopt)), u"model missing");
    rig.warmFailure = nullptr;
    EXPECT_EQ(outcome(rig.coordinator->prepare(u"fr-FR"_qs, false, false, std::nullopt)), u"done");
    // The failed attempt counts as the first warm-up. The second shows that the failure was not
    // kept as a finished preparation for this language.
    EXPECT_EQ(rig.warms, 2);

    ASSERT_EQ(outcome(rig.start(CaptureMode::dictation)), u"done");
    EXPECT_EQ(outcome(rig.coordinator->prepare(u"fr-FR"_qs, false, false, std::nullopt)),
              u"Stop recording before preparing another language.");
    EXPECT_EQ(CaptureCoordinator::supportedLocales(rig.seams(false).onDevice), (QStringList{u"de-DE"_qs, u"fr-FR"_qs}));
}

} // namespace

namespace {

// A mono WAV of `frames` frames at `rate`: a low rate keeps a long duration small.
QString writeFile(const QTemporaryDir &folder, const QString &name, qint64 frames, int rate)
{
    const QString path = folder.path() + QLatin1Char('/') + name;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    // At two bytes a frame, 33,000 frames at a rate of 10 make a recording of 3,300 s in about 66
    // kB.
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    std::vector<short> zeros(size_t(frames), 0);
    sf_writef_short(file, zeros.data(), frames);
    // Completes the file, so it can be read as soon as the path is returned.
    sf_close(file);
    return path;
}

// Runs file transcriptions against the fake channels and collects the events and progress they
// report. The seams are built from the rig, so the rig must be declared before them.
struct FileTranscription : ::testing::Test
{
    QTemporaryDir folder;
    Rig rig;
    CaptureCoordinator::Seams seams = rig.seams(false);
    QList<SpeechEvent> events;
    QList<double> reported; // the progress the listener was told of, in seconds done
    // Shared by the transcriptions of a test. A requested stop cannot be taken back, so a test may
    // request it only for its last one.
    std::stop_source stop;

    QCoro::Task<> transcribe(const QString &path, std::optional<CloudSpeechOptions> cloud = std::nullopt)
    {
        // The rig's clock is passed in, so a test decides how much time passes. The callbacks hold
        // the fixture, which must outlive the returned task.
        return CaptureCoordinator::transcribeFile(
            path, u"en-US"_qs, std::move(cloud), [this](const SpeechEvent &e) { events.append(e); }, seams.onDevice,
            seams.makeCloud, stop.get_token(), rig.clock,
            [this](FileProgress progress) { reported.append(progress.doneSeconds); });
    }

    // The next device channel's finish waits until the test opens it.
    void holdTheFinish()
    {
        // Replaces the factory in the seams, which therefore also applies to later transcriptions
        // of the same test. The channel still comes from the rig, so it is found in rig.channels.
        // A coroutine lambda reads its captures from the lambda object, so the stored factory must
        // live while the coroutine runs.
        seams.onDevice.makeChannel = [this](QString, AudioChannel c, ChannelEvents e,
                                            std::stop_token) -> QCoro::Task<std::shared_ptr<FileReadingChannel>> {
            auto made = rig.makeChannel(u"device "_qs + Rig::nameOf(c), std::move(e));
            made->finishGate.closed = true;
            co_return made;
        };
    }
};

TEST_F(FileTranscription, DurationsAreCheckedBeforeAnyChannelExists)
{
    struct Case
    {
        const char *name;
        qint64 frames;
        int rate;
        bool cloud;
        QString result;
    };
    const QString local = u"Local transcription needs a nonempty audio file with a valid duration."_qs;
    const QString online = u"Cloud transcription needs a nonempty recording of at most 55 minutes."_qs;
    // 33,000 frames at a rate of 10 are exactly 3,300 s and pass; one more makes 3,300.1 s and is
    // refused.
    const Case cases[] = {
        {"empty on the device", 0, 16000, false, local},
        {"empty in the cloud", 0, 16000, true, online},
        {"exactly 3,300 s in the cloud", 33000, 10, true, u"done"_qs},
        {"one frame more in the cloud", 33001, 10, true, online},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the channels of the case before, so an empty list proves that a refused file
        // never got one.
        rig.channels.clear();
        events.clear();
        const QString path = writeFile(folder, QString::fromLatin1(c.name) + u".wav"_qs, c.frames, c.rate);
        EXPECT_EQ(outcome(transcribe(path, c.cloud ? std::optional(Rig::cloud()) : std::nullopt)), c.result);
        if (c.result != u"done") {
            EXPECT_TRUE(rig.channels.empty());
            EXPECT_TRUE(events.isEmpty());
        } else {
            // Counted from the end because the log is not cleared between cases. Of the last four
            // lines, the first two show the channel connecting and then taking the file.
            EXPECT_EQ(rig.log->lines.mid(rig.log->lines.size() - 4, 2),
                      (QStringList{u"cloud mic connect"_qs, u"cloud mic file"_qs}));
        }
    }
}

TEST_F(FileTranscription, TheDeviceReadsToTheEndAndNothingArrivesAfterwards)
{
    const QString path = writeFile(folder, u"ten.wav"_qs, 160000, 16000);
    EXPECT_EQ(outcome(transcribe(path)), u"done");
    ASSERT_EQ(rig.channels.size(), 1u);
    EXPECT_EQ(rig.channels[0]->name, u"device mic"_qs) << "a file is always the microphone channel";
    // The whole log is compared: a device channel takes the file without a connect step, and the
    // microphone itself is never prepared or started.
    EXPECT_EQ(rig.log->lines, (QStringList{u"device mic file"_qs, u"device mic finish"_qs, u"device mic finished"_qs}));
    EXPECT_EQ(events.size(), 1);
    rig.channels[0]->events.event(final(u"late"_qs));
    EXPECT_EQ(events.size(), 1) << "nothing reaches the listener after the call returned";
}

// However long the file, the reading goes on while it moves; a channel whose progress stands
// still for the stall time is stopped, and a stop ends it at once.
TEST_F(FileTranscription, AStalledReadingIsStoppedAndASlowOneIsNot)
{
    const QString path = writeFile(folder, u"ten.wav"_qs, 160000, 16000);
    holdTheFinish();
    auto slow = transcribe(path);
    EXPECT_EQ(outcome(slow), u"running");
    ASSERT_EQ(rig.channels.size(), 1u);
    FakeChannel &channel = *rig.channels[0];
    for (int step = 1; step <= 30; ++step) { // an hour, a little at a time
        // Each step reports a little more progress and then lets 119 s pass, one less than the
        // stall time. Thirty steps make 3,570 s, far beyond a single stall time, and the reading
        // still goes on.
        channel.progress = {double(step), 30};
        rig.clock.advance(119s);
        EXPECT_EQ(outcome(slow), u"running") << step;
    }
    // One report for each change of progress.
    EXPECT_EQ(reported.size(), 30);
    EXPECT_EQ(reported.last(), 30);
    channel.finishGate.open();
    EXPECT_EQ(outcome(slow), u"done");

    rig.channels.clear();
    rig.log->lines.clear();
    holdTheFinish();
    auto stuck = transcribe(path);
    EXPECT_EQ(outcome(stuck), u"running");
    ASSERT_EQ(rig.channels.size(), 1u);
    rig.channels[0]->progress = {2, 10};
    // This second lets the new progress be noticed, and the stall time counts from there. After
    // 119 s more the reading still runs, and the next second completes 120 s without movement.
    rig.clock.advance(1s);
    EXPECT_EQ(outcome(stuck), u"running");
    rig.clock.advance(119s);
    EXPECT_EQ(outcome(stuck), u"running");
    rig.clock.advance(1s);
    EXPECT_EQ(outcome(stuck), u"On-device speech recognition stopped making progress on this recording.");
    EXPECT_TRUE(rig.log->lines.contains(u"device mic cancel"_qs));

    rig.channels.clear();
    rig.log->lines.clear();
    holdTheFinish();
    auto stopped = transcribe(path);
    EXPECT_EQ(outcome(stopped), u"running");
    // No time passes here: the stop alone ends the reading, without waiting for the stall time,
    // and the channel is cancelled.
    stop.request_stop();
    EXPECT_EQ(outcome(stopped), u"cancelled");
    EXPECT_TRUE(rig.log->lines.contains(u"device mic cancel"_qs));
}

// A laptop closed during a long reading: the minutes it sleeps pass on the continuous clock only,
// and the coordinator times the stall on the clock that stops while asleep.
TEST_F(FileTranscription, TheTimeTheComputerSleepsIsNoStall)
{
    // The real seams must use the uptime clock for stalls; the rest of the test puts a manual
    // clock in its place.
    EXPECT_EQ(CaptureCoordinator::Seams::system({}, {}, {}).awakeClock, &Clock::uptime());
    const QString path = writeFile(folder, u"ten.wav"_qs, 160000, 16000);
    holdTheFinish();
    ManualClock awake;
    // Set before the coordinator is built from these seams. The clock is held by pointer, so it is
    // declared first and outlives the coordinator.
    seams.awakeClock = &awake;
    CaptureCoordinator coordinator(seams);
    auto reading = coordinator.transcribeFileOnDevice(
        path, u"en-US"_qs, [this](const SpeechEvent &e) { events.append(e); },
        [this](FileProgress progress) { reported.append(progress.doneSeconds); }, stop.get_token());
    EXPECT_EQ(outcome(reading), u"running");
    ASSERT_EQ(rig.channels.size(), 1u);
    rig.channels[0]->progress = {2, 10};
    // Awake, both clocks move together. The progress of 2 is noticed now, which starts the stall
    // time at one second on the awake clock.
    awake.advance(1s);
    rig.clock.advance(1s);
    EXPECT_EQ(outcome(reading), u"running");
    EXPECT_EQ(reported, QList<double>{2});
    rig.clock.advance(30min); // asleep
    EXPECT_EQ(outcome(reading), u"running") << "asleep is not stalled";
    // 119 s awake since the last progress, one short of a stall, although the other clock has
    // moved on by half an hour.
    awake.advance(119s);
    EXPECT_EQ(outcome(reading), u"running");
    // The progress moves just before the 120th second, so the stall time starts over.
    rig.channels[0]->progress = {3, 10};
    awake.advance(1s);
    EXPECT_EQ(outcome(reading), u"running");
    EXPECT_EQ(reported, (QList<double>{2, 3}));
    // A full 120 s awake without progress, so now the reading counts as stalled.
    awake.advance(120s);
    EXPECT_EQ(outcome(reading), u"On-device speech recognition stopped making progress on this recording.");
}

} // namespace
