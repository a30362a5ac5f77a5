/*
 * Drives MeetingRecorder without sound hardware, using fake sources, a settable time and a manual
 * clock that SetUp plugs in through Seams. Tests push packets either into the sink from
 * startExternal or into the callbacks held by the fakes, then stop and inspect the returned
 * recording, the WAV files or the reopened archive. Recorder events collect in the fixture's list,
 * and tests run the event loop with spin or waitFor before reading it. Time moves only when a test
 * changes `now` or advances the clock.
 */
#include "RecordingTesting.h"

#include <QuenmarAudio/Recording/MeetingRecorder.h>
#include <QuenmarCore/Support/Errors.h>

#include "TestSupport/ManualClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::RecordingTesting;
using namespace Qt::StringLiterals;

namespace {

using Kind = MeetingRecordingEvent::Kind;

// Runs a task to its end and turns the outcome into text: empty for success, the message of a
// NativeIssue, or "cancelled". The task's value is dropped, and other exceptions reach the test.
template<class T>
QString failureOf(QCoro::Task<T> &&task)
{
    try {
        await(std::move(task));
        return {};
    } catch (const NativeIssue &issue) {
        return issue.message();
    } catch (const CancellationError &) {
        return u"cancelled"_s;
    }
}

// Several passes, because handling one event may post another. It does not wait for work on other
// threads, so it suits checks that nothing further arrives; use waitFor when something must
// arrive.
void spin()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the event loop until `done` holds: the writer's appends come back from the archive's thread.
template<class Predicate>
bool waitFor(Predicate done)
{
    // A limit of 20 seconds, so a missing event fails the test instead of hanging it.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Asked once more, so a condition that became true in the last pass still counts.
    return done();
}

// Keeps the callbacks handed to start, so a test can play the device by calling them itself.
struct FakeMicrophone : MicrophoneCapturing
{
    SourceEvents events;
    bool running = false;
    std::shared_ptr<QString> prepareFailure = std::make_shared<QString>();
    void prepare(bool suppress) override
    {
        // Fails the test if the recorder ever asks for suppression.
        EXPECT_FALSE(suppress);
        if (!prepareFailure->isEmpty())
            throw NativeIssue(*prepareFailure);
    }
    void start(double, SourceEvents e) override
    {
        events = std::move(e);
        running = true;
    }
    void stop() override { running = false; }
};

// Unlike the microphone, it gets its callbacks from the makeSystem seam, since start receives only
// a stop token.
struct FakeSystem : SystemAudioCapturing
{
    SourceEvents events;
    bool running = false;
    QCoro::Task<> start(std::stop_token) override
    {
        running = true;
        co_return;
    }
    QCoro::Task<> stop() override
    {
        running = false;
        co_return;
    }
};

class MeetingRecorderTest : public ::testing::Test
{
protected:
    QTemporaryDir temp;
    QString root = temp.path() + u"/Recordings"_s;
    QUuid id = QUuid::createUuid();
    // The recorder's time in seconds. It is separate from `clock`, which fires timers, so a test
    // of the time limit has to move both.
    double now = 100;
    ManualClock clock;
    QList<MeetingRecordingEvent> events;
    // This and `system` point to the fake made last. Read them again after a resume instead of
    // keeping an older pointer.
    std::shared_ptr<FakeMicrophone> microphone;
    std::shared_ptr<FakeSystem> system;
    // Read at each permission request, so a test can refuse one start or resume and allow the
    // next.
    bool microphoneAllowed = true;
    // Declared last and so destroyed first, while the clock, the event list and the fakes its
    // callbacks use still exist.
    std::unique_ptr<MeetingRecorder> recorder;

    void SetUp() override
    {
        MeetingRecorder::Seams seams;
        // The assignment both keeps the fake for the test and returns the same object to the
        // recorder.
        seams.makeMicrophone = [this] { return microphone = std::make_shared<FakeMicrophone>(); };
        seams.makeSystem = [this](double, SourceEvents e) {
            system = std::make_shared<FakeSystem>();
            system->events = std::move(e);
            return system;
        };
        seams.microphonePermission = [this](MeetingRecorder::AllowPrompt) -> QCoro::Task<> {
            if (!microphoneAllowed)
                throw NativeIssue(u"Microphone access was not granted."_s);
            co_return;
        };
        seams.screenPermission = [](MeetingRecorder::AllowPrompt) {};
        seams.now = [this] { return now; };
        seams.clock = &clock;
        recorder = std::make_unique<MeetingRecorder>(seams);
    }
    MeetingRecorder::EventHandler collect()
    {
        return [this](const MeetingRecordingEvent &e) { events.append(e); };
    }
    // Starts a meeting fed by the caller and returns the sink. It uses the current `id`, so a test
    // that wants a second meeting changes that first.
    MeetingRecorder::Sink external(double limit = 60)
    {
        return await(recorder->startExternal(root, id, MeetingTranscriptionProvider::online, u"en"_s, limit, std::nullopt, true, collect()));
    }
    void startOwn(double limit = 60)
    {
        await(recorder->start(root, id, MeetingTranscriptionProvider::online, u"en"_s, limit, true, std::nullopt, [] { return true; },
                              collect()));
    }
    qint64 trackBytes(const char *name) const
    {
        return readAll(folderOf(root, id) + u'/' + QLatin1StringView(name)).size();
    }
    // Checks frames from `from` up to but not including `to`, which must lie inside the track.
    // Frame f is a 16-bit sample at byte 44 + 2 * f, so frame 24100 is at byte 48244. Silence
    // means exactly zero.
    bool silentBetween(const char *name, qint64 from, qint64 to) const
    {
        const QByteArray wav = readAll(folderOf(root, id) + u'/' + QLatin1StringView(name));
        for (qint64 f = from; f < to; ++f)
            if (qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * f) != 0)
                return false;
        return true;
    }
};

TEST_F(MeetingRecorderTest, AnExternalSinkRecordsBothChannelsUntilStop)
{
    const MeetingRecorder::Sink sink = external();
    // A different id does not help: one recorder holds one meeting at a time.
    EXPECT_EQ(failureOf(recorder->startExternal(root, QUuid::createUuid(), MeetingTranscriptionProvider::online, u"en"_s, 60,
                                                std::nullopt, false, {})),
              u"A recoverable meeting is already recording."_s);
    // Ten packets of 2400 frames, 0.1 s apart, fill exactly one second, so each track must end
    // with 24000 frames and no padding.
    for (int i = 0; i < 10; ++i) {
        sink(tone(i * 0.1, 2400), AudioChannel::microphone);
        sink(tone(i * 0.1, 2400), AudioChannel::system);
    }
    now += 1;
    const MeetingRecording recording = await(recorder->stop());
    EXPECT_EQ(recording.state, MeetingRecordingState::recorded);
    EXPECT_TRUE(recording.replacesLiveTurns);
    EXPECT_EQ(recording.sources.at(0).frameCount, 24000);
    EXPECT_EQ(recording.sources.at(1).frameCount, 24000);
    EXPECT_EQ(await(recorder->stop()), recording); // the same finish, twice
    sink(tone(1.0, 2400), AudioChannel::microphone); // after the end: ignored
    spin();
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(MeetingRecorderTest, TheLimitCutsTheStraddlingFrameAndFinishesNormally)
{
    // One second is 24000 frames. The first packet ends at 0.5 s; the second starts at frame 21600
    // and only 2400 of its 4800 frames fit.
    const MeetingRecorder::Sink sink = external(1);
    sink(tone(0, 12000), AudioChannel::microphone);
    sink(tone(0.9, 4800), AudioChannel::microphone); // 0.1 s of it fits
    sink(tone(1.0, 2400), AudioChannel::system);      // starts at the limit: dropped
    ASSERT_TRUE(waitFor([&] { return !events.isEmpty(); }));
    now += 5;
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.at(0).kind, Kind::limitReached);
    const MeetingRecording recording = await(recorder->stop());
    EXPECT_EQ(recording.state, MeetingRecordingState::recorded);
    // One frame of slack for rounding the packet's start time.
    EXPECT_GE(recording.sources.at(0).frameCount, 23999);
    EXPECT_EQ(recording.sources.at(1).frameCount, recording.sources.at(0).frameCount); // padded to the common end
    // Frame 21600 is 0.9 s, where the second packet begins, so its first part was kept and not
    // dropped whole.
    EXPECT_FALSE(silentBetween("microphone.wav", 21600, 21610));
}

TEST_F(MeetingRecorderTest, AnUntimedPacketInterruptsWithTheAudioBeforeIt)
{
    const MeetingRecorder::Sink sink = external();
    sink(tone(0, 2400), AudioChannel::microphone);
    AudioPacket untimed = tone(0.1, 2400);
    // Without a start time the packet cannot be placed on the time line. The recorder must not
    // guess, and the correctly timed packet sent after it is ignored too.
    untimed.bufferStartTime.reset();
    sink(untimed, AudioChannel::microphone);
    sink(tone(0.2, 2400), AudioChannel::microphone);
    ASSERT_TRUE(waitFor([&] { return !events.isEmpty(); }));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.at(0).kind, Kind::failure);
    EXPECT_EQ(events.at(0).message, u"Meeting audio has an invalid timestamp."_s);
    // The event and stop report the same failure, while the 2400 frames before it stay in the
    // archive.
    EXPECT_EQ(failureOf(recorder->stop()), u"Meeting audio has an invalid timestamp."_s);
    MeetingArchive::Pointer archive = await(MeetingArchive::open(root, id));
    const MeetingRecording kept = await(archive->snapshot());
    EXPECT_EQ(kept.state, MeetingRecordingState::interrupted);
    EXPECT_EQ(kept.sources.at(0).frameCount, 2400);
}

TEST_F(MeetingRecorderTest, AFullQueueStopsTheRecordingAfterEveryAcceptedFrame)
{
    const MeetingRecorder::Sink sink = external();
    // The writer cannot run while the sink is fed from the main thread: it takes the first frame
    // it waits for, and 512 more fit in the queue.
    for (int i = 0; i < 514; ++i)
        sink(tone(i * 0.01, 240), AudioChannel::system);
    ASSERT_TRUE(waitFor([&] { return !events.isEmpty(); }));
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.at(0).message,
              u"Meeting audio could not be saved fast enough. Recording stopped; accepted audio is being retained."_s);
    // Here stop succeeds, unlike after an invalid timestamp, although the archive is still marked
    // interrupted.
    const QString failure = failureOf(recorder->stop());
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    MeetingArchive::Pointer archive = await(MeetingArchive::open(root, id));
    const MeetingRecording kept = await(archive->snapshot());
    EXPECT_EQ(kept.state, MeetingRecordingState::interrupted);
    // One frame taken by the writer and 512 queued make 513 of the 514 sent; 513 * 240 is 123120
    // samples.
    EXPECT_EQ(kept.sources.at(1).frameCount, 513 * 240);
}

TEST_F(MeetingRecorderTest, LimitsAndEndingsBeforeTheArchiveExists)
{
    // NaN needs its own case because every ordered comparison with it is false, so a plain range
    // check can miss it. Exactly 14400 is accepted further down.
    for (double limit : {0.0, -1.0, 14400.5, std::nan(""), double(INFINITY)})
        EXPECT_EQ(failureOf(recorder->startExternal(root, id, MeetingTranscriptionProvider::online, u"en"_s, limit, std::nullopt, false, {})),
                  u"Recoverable meetings are limited to four hours."_s)
            << limit;
    EXPECT_EQ(failureOf(recorder->stop()), u"There is no recoverable meeting to stop."_s);
    await(recorder->cancel()); // nothing to cancel

    // Stop while the archive is being created.
    auto starting = recorder->startExternal(root, id, MeetingTranscriptionProvider::online, u"en"_s, 14400, std::nullopt, false, {});
    // A QCoro task begins running when it is called, so the start is already under way but
    // unfinished when stop arrives. Both tasks are then awaited, as each has its own outcome.
    auto stopping = recorder->stop();
    EXPECT_EQ(failureOf(std::move(stopping)), u"The meeting stopped before its archive was created."_s);
    EXPECT_EQ(failureOf(std::move(starting)), u"cancelled"_s);
    EXPECT_FALSE(QFile::exists(folderOf(root, id))); // closed without audio, so discarded
}

TEST_F(MeetingRecorderTest, OwnCaptureStartsPausesAndResumesOnOneTimeLine)
{
    microphoneAllowed = false;
    EXPECT_EQ(failureOf(recorder->start(root, id, MeetingTranscriptionProvider::online, u"en"_s, 600, false, std::nullopt,
                                        [] { return true; }, collect())),
              u"Microphone access was not granted."_s);
    // Permission is asked for before anything is written, so a refusal leaves no folder.
    EXPECT_FALSE(QFile::exists(root + u'/' + Json::uuidText(id)));
    microphoneAllowed = true;

    startOwn(600);
    ASSERT_TRUE(microphone && microphone->running && system && system->running);
    microphone->events.receive(tone(0, 24000));
    system->events.receive(tone(0, 24000));
    // Levels are clamped to 0 to 1, so 1.7 becomes 1 and -0.2 becomes 0. The NaN below is dropped,
    // which leaves two events from three calls.
    microphone->events.level(1.7);
    system->events.level(-0.2);
    microphone->events.level(std::nan(""));
    spin();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.at(0).level, 1.0);
    EXPECT_EQ(events.at(1).level, 0.0);
    EXPECT_EQ(events.at(1).channel, AudioChannel::system);

    await(recorder->pause());
    EXPECT_TRUE(recorder->isPaused());
    await(recorder->pause()); // paused: nothing changes
    // A copy of the callbacks, used to imitate a source that still reports after the pause has
    // stopped it.
    const SourceEvents stale = microphone->events;
    stale.failure(std::make_exception_ptr(NativeIssue(u"gone"_s))); // after the fence closed: no event
    stale.receive(tone(1, 2400));
    spin();
    EXPECT_EQ(events.size(), 2);

    microphoneAllowed = false;
    EXPECT_EQ(failureOf(recorder->resume()), u"Microphone access was not granted."_s);
    // A failed resume leaves the meeting paused, so it can be tried again.
    EXPECT_TRUE(recorder->isPaused());
    microphoneAllowed = true;
    await(recorder->resume());
    // The audio before the pause ended at 1 s and this starts at 4 s, which leaves three seconds
    // to fill with silence.
    microphone->events.receive(tone(4, 24000));
    system->events.receive(tone(4, 24000));
    now += 5;
    const MeetingRecording recording = await(recorder->stop());
    EXPECT_EQ(recording.state, MeetingRecordingState::recorded);
    // The pause is about three seconds of silence in both tracks, ending where the audio resumes.
    for (const char *track : {"microphone.wav", "system.wav"}) {
        // Stays 100 frames, about 4 ms, clear of each edge: frames 24100 to 95900.
        EXPECT_TRUE(silentBetween(track, 24000 + 100, 4 * 24000 - 100)) << track;
        EXPECT_FALSE(silentBetween(track, 4 * 24000 + 10, 4 * 24000 + 200)) << track;
    }
}

TEST_F(MeetingRecorderTest, TheTimerCountsPausedTime)
{
    startOwn(2);
    await(recorder->pause());
    // The meeting is paused, yet these two seconds use up its limit of 2. Advancing the clock then
    // lets the recorder's timer notice it.
    now += 2;
    clock.advance(std::chrono::milliseconds(250));
    spin();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.at(0).kind, Kind::limitReached);
    // Reaching the limit ended the meeting, so nothing paused is left.
    EXPECT_EQ(failureOf(recorder->resume()), u"There is no paused meeting to resume."_s);
    EXPECT_EQ(failureOf(recorder->stop()), QString()); // nothing was captured: discarded, but the finish is normal

    id = QUuid::createUuid();
    // Pausing a paused meeting is harmless, but pausing with no meeting is an error.
    EXPECT_EQ(failureOf(recorder->pause()), u"There is no recoverable meeting to pause."_s);
}

TEST_F(MeetingRecorderTest, AStartWaitingForAnEarlierFinishFailsWhenCancelled)
{
    external();
    // Left unawaited, so the next start finds the first meeting still finishing and has to wait.
    auto finishing = recorder->stop();
    auto waiting = recorder->startExternal(root, QUuid::createUuid(), MeetingTranscriptionProvider::online, u"en"_s, 60, std::nullopt, false, {});
    auto cancelling = recorder->cancel();
    await(std::move(cancelling));
    // Cancelling ends only the waiting start; the first meeting's stop still completes normally
    // below.
    EXPECT_EQ(failureOf(std::move(waiting)), u"cancelled"_s);
    await(std::move(finishing));
    // Afterwards a start waits for nothing.
    id = QUuid::createUuid();
    external();
    await(recorder->cancel());
}

} // namespace
