/*
 * Feeds numbered packets of silence through a queue into DictationSegments and checks when a new
 * segment opens, when it takes over and who gets the audio. Time is simulated: each packet moves a
 * clock by 0.1 s, and loudness comes from markLoud calls, as the samples are silent. The Setup
 * callbacks count into the fixture's fields, while the fake channels count packets, finishes and
 * cancels. A test sets prepare first where it needs a misbehaving channel, then calls begin and
 * feed. Comparing totalPackets with sent shows whether audio was lost or doubled across a switch.
 */
#include "QuenmarAudio/Channels/DictationSegments.h"
#include "../AudioTesting.h"
#include "ChannelFakes.h"
#include "TestSupport/RunUntilDone.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quenmar;
using namespace Qt::StringLiterals;
using quenmar::testing::FakeCaptureChannel;

namespace {

// Several passes, because work done in one pass may queue more for the next, as when an opening
// completes and a switch follows.
void settle(int passes = 8)
{
    for (int pass = 0; pass < passes; ++pass)
        runPendingEvents();
}

// Segments over fake channels on a clock the test moves with the audio: every packet is 0.1 s.
struct SegmentsTest : ::testing::Test
{
    void SetUp() override
    {
        SegmentedDictation::Setup setup;
        setup.makeChannel = [this](ChannelEvents events) {
            auto channel = std::make_shared<FakeCaptureChannel>(std::move(events));
            // Runs before the channel is stored, so the size is the index this channel is about to
            // get: 0 for the first segment, 1 for the next.
            if (prepare)
                prepare(*channel, int(channels.size()));
            channels.push_back(channel);
            return channel;
        };
        setup.registerChannel = [this](std::shared_ptr<RecognizingChannel>) { ++registered; };
        // std::get throws if the event is not a transcript, so a different kind of event cannot
        // slip by unnoticed.
        setup.emit = [this](const SpeechEvent &event) { emitted.append(std::get<SpeechTranscript>(event)); };
        setup.fail = [this](std::exception_ptr) { ++failures; };
        setup.now = [this] { return clock; };
        setup.limit = [this] { ++limits; };
        setup.interrupted = [this] { ++interruptions; };
        segments = std::make_unique<DictationSegments>(std::move(setup));
    }

    void TearDown() override
    {
        input->finish();
        settle();
        // Channels a test left holding their connect or finish are released while segments still
        // exists, and the settle after it lets their waiting work end before both are destroyed.
        for (auto &channel : channels)
            channel->release();
        settle();
        segments.reset();
        channels.clear();
        settle();
    }

    void begin()
    {
        auto opening = segments->openFirst({});
        settle();
        // A failed ASSERT leaves only this helper, not the calling test: run is then skipped and
        // the test goes on.
        ASSERT_TRUE(opening.isReady());
        runUntilDone(opening);
        segments->run(input);
    }

    // `seconds` of audio, loud or quiet, one 0.1 s packet at a time.
    void feed(double seconds, bool loud)
    {
        // Rounded rather than truncated, since a product such as 300.1 * 10 may land just below
        // the whole number and lose a packet.
        const int count = int(std::llround(seconds * 10));
        for (int i = 0; i < count; ++i) {
            AudioPacket packet = AudioTesting::silence(0.1);
            // The position continues across feed calls: with 10 packets sent, the next starts at
            // 48,000 / 48,000 = 1 s.
            packet.bufferStartTime = MediaTime{qint64(sent) * 4'800, 48'000};
            input->offer(packet, 0.1);
            ++sent;
            clock += 0.1;
            // Marked after the clock has moved and before settling, so the loud moment carries the
            // time of this packet's end.
            if (loud)
                segments->markLoud();
            settle();
        }
    }

    int totalPackets() const
    {
        int total = 0;
        for (const auto &channel : channels)
            total += channel->packets;
        return total;
    }

    std::shared_ptr<AudioPacketQueue> input = std::make_shared<AudioPacketQueue>(30.0, 8'192);
    std::function<void(FakeCaptureChannel &, int)> prepare;
    std::vector<std::shared_ptr<FakeCaptureChannel>> channels;
    std::unique_ptr<DictationSegments> segments;
    QList<SpeechTranscript> emitted;
    double clock = 1'000;
    int sent = 0;
    int registered = 0;
    int failures = 0;
    int limits = 0;
    int interruptions = 0;
};

} // namespace

TEST_F(SegmentsTest, AShortDictationStaysInItsFirstSegment)
{
    begin();
    feed(299, false);
    EXPECT_EQ(segments->segmentCount(), 1);
    EXPECT_EQ(registered, 1);
    EXPECT_EQ(totalPackets(), sent);
}

TEST_F(SegmentsTest, APauseAfterFiveMinutesRotatesWithoutLosingOrDoublingAPacket)
{
    begin();
    feed(300, true);
    EXPECT_EQ(segments->segmentCount(), 1) << "loud speech holds the segment";
    // The quiet adds up over both feeds: 0.6 s is too short a pause, 0.8 s is enough.
    feed(0.6, false);
    EXPECT_EQ(segments->segmentCount(), 1);
    feed(0.2, false);
    ASSERT_EQ(segments->segmentCount(), 2) << "0.7 s without a loud level opens the next segment";
    EXPECT_EQ(channels[1]->starts, 1);
    const int before = channels[0]->packets;
    feed(1, false);
    EXPECT_EQ(segments->currentChannel(), channels[1]);
    EXPECT_EQ(channels[0]->finishes, 1);
    EXPECT_GT(channels[1]->packets, 0);
    EXPECT_GE(channels[0]->packets, before);
    // A packet lost in the switch makes the sum smaller than sent, a doubled one makes it larger.
    EXPECT_EQ(totalPackets(), sent);
    // The live start is the first packet of the new segment.
    EXPECT_EQ(segments->liveStart(), channels[1]->firstStart);
}

TEST_F(SegmentsTest, ContinuousSpeechSwitchesOnlyAtTheHardLimit)
{
    begin();
    // Brackets the limit: one segment at 899.9 s, a second at 900.1 s although the speech never
    // pauses.
    feed(899.9, true);
    EXPECT_EQ(segments->segmentCount(), 1);
    feed(0.2, true);
    EXPECT_EQ(segments->segmentCount(), 2);
    feed(0.2, true);
    EXPECT_EQ(segments->currentChannel(), channels[1]);
    EXPECT_EQ(totalPackets(), sent);
}

TEST_F(SegmentsTest, WithoutAnyLoudLevelTheReadySegmentTakesOverAtOnce)
{
    begin();
    feed(300.1, false);
    ASSERT_EQ(segments->segmentCount(), 2);
    // Opening and taking over are separate steps: the count rises first, and the current channel
    // is checked one packet later.
    feed(0.1, false);
    EXPECT_EQ(segments->currentChannel(), channels[1]);
}

TEST_F(SegmentsTest, AFailedNextSegmentWaitsHalfAMinuteAndTheCurrentKeepsTheAudio)
{
    prepare = [](FakeCaptureChannel &channel, int index) { channel.failConnect = index == 1; };
    begin();
    feed(300.1, false);
    ASSERT_EQ(segments->segmentCount(), 2);
    EXPECT_EQ(channels[1]->cancels, 1);
    // The failed segment stays in the count, so 2 here means no new attempt yet; the third appears
    // between 29.8 and 30.1 s later.
    feed(29.8, false);
    EXPECT_EQ(segments->segmentCount(), 2);
    feed(0.3, false);
    EXPECT_EQ(segments->segmentCount(), 3);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(channels[1]->packets, 0);
    EXPECT_EQ(totalPackets(), sent);
}

TEST_F(SegmentsTest, SupersededFailuresSalvageTheirPartialAndInterruptOnce)
{
    // Holding the finish keeps a replaced channel unfinished, so it can still fail after the
    // switch.
    prepare = [](FakeCaptureChannel &channel, int) { channel.holdFinish = true; };
    begin();
    feed(300.1, false);
    feed(0.1, false);
    ASSERT_EQ(segments->currentChannel(), channels[1]);
    channels[0]->say(u"half a thought"_s, false, 12.5, 3.0);
    channels[0]->failWith(u"Cloud connection stopped responding."_s);
    settle();
    ASSERT_EQ(emitted.size(), 2);
    EXPECT_FALSE(emitted[0].isFinal);
    EXPECT_TRUE(emitted[1].isFinal);
    EXPECT_EQ(emitted[1].text, u"half a thought"_s);
    EXPECT_DOUBLE_EQ(emitted[1].start, 12.5);
    EXPECT_DOUBLE_EQ(emitted[1].duration, 3.0);
    EXPECT_EQ(interruptions, 1);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(channels[0]->cancels, 1);

    // A second superseded failure, after another rotation, interrupts no more.
    feed(300.1, false);
    feed(0.1, false);
    ASSERT_EQ(segments->currentChannel(), channels[2]);
    channels[1]->failWith(u"Cloud connection stopped responding."_s);
    settle();
    EXPECT_EQ(interruptions, 1);

    // The current segment's failure ends the capture.
    channels[2]->failWith(u"Cloud connection stopped responding."_s);
    // Checked without settling first: the failure must reach the callback within failWith itself.
    EXPECT_EQ(failures, 1);
}

TEST_F(SegmentsTest, RecordingLimitWhenRotationKeepsFailing)
{
    prepare = [](FakeCaptureChannel &channel, int index) { channel.failConnect = index > 0; };
    begin();
    feed(3'000.1, true);
    EXPECT_EQ(limits, 1);
    // Another second past the limit must not report it again.
    feed(1, true);
    EXPECT_EQ(limits, 1);
    EXPECT_EQ(totalPackets(), sent);
}

TEST_F(SegmentsTest, DrainCancelsAnOpeningSegmentAndLeavesTheRestToTheCoordinator)
{
    prepare = [](FakeCaptureChannel &channel, int index) { channel.holdConnect = index == 1; };
    begin();
    feed(300.1, false);
    ASSERT_EQ(segments->segmentCount(), 2);
    input->finish();
    auto draining = segments->drain({});
    settle();
    // The drain has to be complete without further waiting, even though the second channel's
    // connect is still held.
    ASSERT_TRUE(draining.isReady());
    runUntilDone(draining);
    EXPECT_EQ(channels[1]->cancels, 1);
    EXPECT_EQ(channels[0]->cancels, 0);
    EXPECT_EQ(channels[0]->finishes, 0);
    EXPECT_EQ(segments->currentChannel(), channels[0]);
}
