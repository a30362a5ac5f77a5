/*
 * Tests the speech channel that carries audio to a realtime cloud session. Packets from a queue,
 * or chunks of a file, are converted to 16-bit samples at 24 kHz and appended to the session;
 * errors reach the failure callback or are thrown by finish. The normal order is connect, start,
 * then finish or cancel. Each channel runs on a fake session and a manual clock, so a deadline
 * passes when a test advances the time, and events must be settled before results are read.
 */
#include "QuenmarAudio/AudioDeadline.h"
#include "QuenmarAudio/Channels/CloudSpeechChannel.h"
#include "../AudioTesting.h"
#include "ChannelFakes.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;
using quenmar::testing::FakeCloudSession;
using quenmar::testing::MemoryAudioFile;
using namespace std::chrono_literals;

namespace {

// One resumed coroutine may post the next step, so a single pass could stop halfway along the
// chain. The fixed number of passes also ends when something stays held.
void settle()
{
    for (int pass = 0; pass < 64; ++pass)
        runPendingEvents();
}

// An exception pointer can be read only by throwing it again, so it must not be null. Anything
// that is not an Error becomes "?".
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.localizedDescription();
    } catch (...) {
        return u"?"_s;
    }
}

// A snapshot of a task. Done with neither cancelled nor a sentence means success; without done the
// other two say nothing yet.
struct Ended
{
    bool done = false;
    bool cancelled = false;
    std::optional<QString> sentence;
};

// Looks at a task without blocking on it, so a test can ask again after advancing the clock. Once
// the task is ready, running it rethrows its error, which is sorted into the result.
Ended ended(QCoro::Task<> &task)
{
    settle();
    Ended out;
    if (!task.isReady())
        return out;
    out.done = true;
    try {
        runUntilDone(task);
    } catch (const CancellationError &) {
        out.cancelled = true;
    } catch (const Error &error) {
        out.sentence = error.localizedDescription();
    }
    return out;
}

struct CloudChannelTest : ::testing::Test
{
    void SetUp() override { makeChannel(); }

    void TearDown() override
    {
        retire();
    }

    // Whatever the old fake still holds ends, so no wait outlives its test.
    void retire()
    {
        // The first call, from SetUp, has no session yet. Waiters are released while the channel
        // still exists, and the last settle runs what its end has posted.
        if (session)
            session->release();
        channel.reset();
        settle();
    }

    // Replaces the channel, its queue and its session, so one test can go through several lives. A
    // small item limit makes the queue overflow after a few packets.
    void makeChannel(qsizetype items = 8'192)
    {
        retire();
        input = std::make_shared<AudioPacketQueue>(30.0, items);
        session = std::make_shared<FakeCloudSession>();
        CloudChannelTiming timing;
        // Only the clock is replaced; the time limits remain the channel's defaults.
        timing.clock = &clock;
        channel = std::make_unique<CloudSpeechChannel>(
            input, session, [this](std::exception_ptr error) { failures.append(describe(error)); }, timing);
    }

    void connectAndStart()
    {
        auto connecting = channel->connect({});
        ASSERT_TRUE(ended(connecting).done);
        channel->start();
    }

    // 10 ms of 48 kHz float audio at `index` × 10 ms.
    static AudioPacket packetAt(int index)
    {
        // Packet 3 starts at frame 1,440, which is 30 ms. The sine is given the same offset, so
        // neighbouring packets continue one tone.
        return AudioTesting::packet(AudioTesting::sine(480, 48'000, 1, 440, index * 480),
                                    MediaTime{qint64(index) * 480, 48'000});
    }

    // The channel's timing points to this clock, so it is declared ahead of the channel and
    // outlives it.
    ManualClock clock;
    std::shared_ptr<AudioPacketQueue> input;
    std::shared_ptr<FakeCloudSession> session;
    std::unique_ptr<CloudSpeechChannel> channel;
    // Sentences from the failure callback, in order. A new channel does not clear them, so a final
    // check for emptiness covers the earlier channels too.
    QList<QString> failures;
};

} // namespace

TEST_F(CloudChannelTest, LiveAudioReachesTheSessionInTheCloudFormatAndFinishes)
{
    connectAndStart();
    // 100 packets of 10 ms make the one second expected below.
    for (int i = 0; i < 100; ++i)
        channel->receive(packetAt(i));
    settle();
    channel->endInput();
    auto finishing = channel->finish({});
    EXPECT_TRUE(ended(finishing).done);
    EXPECT_EQ(session->finishes, 1);
    EXPECT_TRUE(failures.isEmpty());
    // One second in, one second out, as 16-bit samples at 24 kHz, on a continuous time line.
    EXPECT_NEAR(session->seconds(), 1.0, 0.01);
    double expected = 0;
    for (const auto &frame : session->frames) {
        // Two bytes per sample: a frame of 10 ms would hold 240 samples, or 480 bytes.
        EXPECT_EQ(frame.pcm.size(), qsizetype(std::llround(frame.duration * 24'000)) * 2);
        // Each frame must start where the one before it ended, to within one sample.
        EXPECT_NEAR(frame.start, expected, 1.0 / 24'000);
        expected = frame.start + frame.duration;
    }
    // Packets after the end of input are dropped without a report.
    channel->receive(packetAt(200));
    settle();
    EXPECT_TRUE(failures.isEmpty());
}

// With nothing started there is no stream to close, so finish returns without finishing or
// cancelling the session.
TEST_F(CloudChannelTest, FinishWithoutStartLeavesTheSessionAlone)
{
    auto connecting = channel->connect({});
    ASSERT_TRUE(ended(connecting).done);
    auto finishing = channel->finish({});
    EXPECT_TRUE(ended(finishing).done);
    EXPECT_EQ(session->finishes, 0);
    EXPECT_EQ(session->cancels, 0);
}

TEST_F(CloudChannelTest, CancelBeforeConnectAndTwice)
{
    auto first = channel->cancel();
    session->holdCancel = false;
    EXPECT_TRUE(ended(first).done);
    auto connecting = channel->connect({});
    // The earlier cancel sticks: connect ends as cancelled and never reaches the session.
    EXPECT_TRUE(ended(connecting).cancelled);
    EXPECT_EQ(session->connects, 0);

    // Overlapping cancels: the second waits for the first clean-up; the session is cancelled once.
    makeChannel();
    connectAndStart();
    session->holdCancel = true;
    auto a = channel->cancel();
    auto b = channel->cancel();
    // The fake holds its cancel and the clock stands still, so neither caller can return yet.
    EXPECT_FALSE(ended(a).done);
    EXPECT_FALSE(ended(b).done);
    clock.advance(3s); // the clean-up's bound
    EXPECT_TRUE(ended(a).done);
    EXPECT_TRUE(ended(b).done);
    EXPECT_EQ(session->cancels, 1);
    channel->receive(packetAt(0));
    settle();
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(CloudChannelTest, OverflowIsReportedUnlessCancelledFirst)
{
    makeChannel(/*items=*/2);
    connectAndStart();
    session->holdAppends = true;
    // No events run between these calls, so nothing is taken out meanwhile and six packets meet a
    // queue of two.
    for (int i = 0; i < 6; ++i)
        channel->receive(packetAt(i));
    settle();
    ASSERT_FALSE(failures.isEmpty());
    EXPECT_EQ(failures.front(), AudioQueueError(AudioQueueError::Kind::overflow).localizedDescription());

    // The same refusal just before a cancel is not reported when its report runs after it.
    failures.clear();
    makeChannel(/*items=*/1);
    connectAndStart();
    session->holdAppends = true;
    settle();
    for (int i = 0; i < 4; ++i)
        channel->receive(packetAt(i));
    // Called before events run, so the overflow report is still waiting and finds the channel
    // cancelled.
    auto cancelling = channel->cancel();
    settle();
    EXPECT_TRUE(ended(cancelling).done);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(CloudChannelTest, ASlowAppendEndsTheProducerAndFinishThrowsItAfterCancelling)
{
    connectAndStart();
    session->holdAppends = true;
    // Enough audio for the resampler to hand out a first packet.
    for (int i = 0; i < 20; ++i)
        channel->receive(packetAt(i));
    settle();
    // The append is still held, so this reaches its time limit. The error goes to the callback now
    // and is kept for finish.
    clock.advance(15s);
    settle();
    const QString deadline = AudioDeadlineError().localizedDescription();
    EXPECT_EQ(failures, QList<QString>{deadline});
    auto finishing = channel->finish({});
    EXPECT_EQ(ended(finishing).sentence, deadline);
    EXPECT_TRUE(channel->isCancelled());
    // Finish throws the error already reported; the session is cancelled once and the callback is
    // not called again.
    EXPECT_EQ(session->cancels, 1);
    EXPECT_EQ(failures.size(), 1);
}

TEST_F(CloudChannelTest, SessionFailureWhileStreamingSurfacesFromFinish)
{
    connectAndStart();
    session->appendError = NativeIssue(u"Cloud audio upload failed. Your completed transcript remains available."_s);
    for (int i = 0; i < 20; ++i)
        channel->receive(packetAt(i));
    settle();
    // Twenty packets were offered, yet the failed upload is reported a single time.
    EXPECT_EQ(failures, QList<QString>{session->appendError->message()});
    channel->endInput();
    auto finishing = channel->finish({});
    EXPECT_EQ(ended(finishing).sentence, session->appendError->message());
    EXPECT_TRUE(channel->isCancelled());
}

TEST_F(CloudChannelTest, FinishDeadlineAndItsCancellationHook)
{
    connectAndStart();
    session->holdFinish = true;
    channel->endInput();
    auto finishing = channel->finish({});
    // One second short of the limit finish is still pending; the next second, the twentieth, ends
    // it.
    clock.advance(19s);
    EXPECT_FALSE(ended(finishing).done);
    clock.advance(1s);
    EXPECT_EQ(ended(finishing).sentence, AudioDeadlineError().localizedDescription());
    EXPECT_TRUE(channel->isCancelled());

    // A caller that stops waiting for finish cancels the channel.
    makeChannel();
    connectAndStart();
    session->holdFinish = true;
    channel->endInput();
    std::stop_source stop;
    auto stopped = channel->finish(stop.get_token());
    settle();
    // The clock is not moved here, so it is the stop request and not the deadline that ends the
    // wait.
    stop.request_stop();
    EXPECT_TRUE(ended(stopped).cancelled);
    EXPECT_TRUE(channel->isCancelled());
    // Also covers the deadline above: both endings are thrown to the caller of finish, not sent to
    // the callback.
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(CloudChannelTest, FilesAreReadInChunksOnTheirOwnTimeLine)
{
    auto connecting = channel->connect({});
    ASSERT_TRUE(ended(connecting).done);
    // At the cloud rate nothing is resampled, so each chunk keeps its own start: the third one
    // starts at 8,192 / 24,000 s.
    auto file = std::make_shared<MemoryAudioFile>(24'000, 24'000);
    channel->start(file);
    // No endInput is needed for a file: finish waits until it has been read and sent.
    auto finishing = channel->finish({});
    EXPECT_TRUE(ended(finishing).done);
    // Five full chunks cover 20,480 frames, and the sixth read takes the remaining 3,520.
    EXPECT_EQ(file->reads, 6); // 24,000 frames in chunks of 4,096
    EXPECT_NEAR(session->seconds(), 1.0, 0.01);
    ASSERT_GE(session->frames.size(), 3);
    EXPECT_DOUBLE_EQ(session->frames[0].start, 0);
    EXPECT_NEAR(session->frames[2].start, 8'192.0 / 24'000, 1e-9);
    EXPECT_EQ(session->finishes, 1);

    // A 48 kHz file is converted on one continuous time line.
    makeChannel();
    auto again = channel->connect({});
    ASSERT_TRUE(ended(again).done);
    channel->start(std::make_shared<MemoryAudioFile>(48'000, 48'000));
    auto converted = channel->finish({});
    EXPECT_TRUE(ended(converted).done);
    EXPECT_NEAR(session->seconds(), 1.0, 0.01);
    double expected = 0;
    for (const auto &frame : session->frames) {
        // Resampling may cut frames differently from the chunks, so the test checks that they join
        // rather than where each one starts.
        EXPECT_NEAR(frame.start, expected, 1.0 / 24'000);
        expected = frame.start + frame.duration;
    }
}

TEST_F(CloudChannelTest, FileEdges)
{
    // An empty file sends at most the flush and finishes the session.
    auto connecting = channel->connect({});
    ASSERT_TRUE(ended(connecting).done);
    channel->start(std::make_shared<MemoryAudioFile>(0, 48'000));
    auto finishing = channel->finish({});
    EXPECT_TRUE(ended(finishing).done);
    EXPECT_EQ(session->finishes, 1);
    // No audio went out, yet the session was finished properly.
    EXPECT_EQ(session->frames.size(), 0);

    // A file shorter than it declares.
    makeChannel();
    auto again = channel->connect({});
    ASSERT_TRUE(ended(again).done);
    // The file has 10,000 of the 20,000 frames it declares, so it runs out halfway.
    channel->start(std::make_shared<MemoryAudioFile>(10'000, 48'000, 20'000));
    auto short_ = channel->finish({});
    const QString sentence = u"The audio file ended before all declared frames could be read."_s;
    EXPECT_EQ(ended(short_).sentence, sentence);
    EXPECT_EQ(failures, QList<QString>{sentence});
    EXPECT_GT(session->frames.size(), 0) << "the chunks read before were sent";
    // After a read error the session is not finished as though the audio were complete.
    EXPECT_EQ(session->finishes, 0);
}
