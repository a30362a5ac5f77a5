/*
 * Checks the queue that hands meeting audio from a producer to a waiting consumer. Frames go in
 * through offer, which throws when it refuses one, and come out through next, which gives no frame
 * once the queue has ended and is empty. A refusal ends the queue as finish does, but frames
 * accepted before it are still delivered.
 */
#include "RecordingTesting.h"

#include <QuenmarAudio/Recording/MeetingWriteQueue.h>
#include <QuenmarCore/Support/Errors.h>

#include <gtest/gtest.h>

#include <thread>

using namespace quenmar;
using namespace quenmar::RecordingTesting;
using namespace Qt::StringLiterals;

namespace {

const QString tooSlow = u"Meeting audio could not be saved fast enough. Recording stopped; accepted audio is being retained."_s;

MeetingFrame frame(double seconds)
{
    return {AudioTesting::silence(seconds), AudioChannel::microphone};
}

// An empty result means only that nothing was thrown: an ended queue ignores a frame just as
// quietly. The tests therefore also count what comes out.
QString offerFailure(MeetingWriteQueue &queue, MeetingFrame f)
{
    try {
        queue.offer(std::move(f));
        return {};
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
}

// Needs a queue that has ended, by finish or by a refusal; otherwise next goes on waiting.
int drain(MeetingWriteQueue &queue)
{
    int count = 0;
    while (await(queue.next()))
        ++count;
    return count;
}

TEST(MeetingWriteQueueTest, FrameBounds)
{
    const struct
    {
        const char *name;
        double seconds;
        bool accepted;
    } cases[] = {{"one second", 1.0, true}, {"one sample more", 1.0 + 1.0 / 48000, false}, {"empty", 0, false}};
    for (const auto &c : cases) {
        // A refusal ends the queue, so each case gets its own.
        MeetingWriteQueue queue;
        EXPECT_EQ(offerFailure(queue, frame(c.seconds)), c.accepted ? QString() : tooSlow) << c.name;
        queue.finish();
        EXPECT_EQ(drain(queue), c.accepted ? 1 : 0) << c.name;
    }
}

TEST(MeetingWriteQueueTest, AFullQueueEndsButDeliversEverythingItAccepted)
{
    // 512 frames of 1 ms are about half a second, so here the number of frames is the limit.
    // Below, six frames of one second reach the limit on duration, and a single further sample is
    // refused.
    MeetingWriteQueue queue;
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(offerFailure(queue, frame(0.001)), QString()) << i;
    EXPECT_EQ(offerFailure(queue, frame(0.001)), tooSlow);
    EXPECT_EQ(offerFailure(queue, frame(0.001)), QString()); // ended: ignored, no second failure
    EXPECT_EQ(drain(queue), 512);

    MeetingWriteQueue seconds;
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(offerFailure(seconds, frame(1.0)), QString());
    EXPECT_EQ(offerFailure(seconds, frame(1.0 / 48000)), tooSlow);
    EXPECT_EQ(drain(seconds), 6);
}

TEST(MeetingWriteQueueTest, AWaitingConsumerGetsFramesInOrderAndTheEnd)
{
    MeetingWriteQueue queue;
    // A QCoro task starts at once, so the consumer is already waiting when the thread offers its
    // first frame.
    auto first = queue.next();
    std::thread producer([&] {
        for (int i = 1; i <= 3; ++i) {
            // The frames have 480, 960 and 1440 samples, and the second is on the other channel,
            // which makes their order visible.
            MeetingFrame f = frame(0.01 * i);
            f.channel = i == 2 ? AudioChannel::system : AudioChannel::microphone;
            queue.offer(f);
        }
        queue.finish();
    });
    const std::optional<MeetingFrame> got = await(std::move(first));
    producer.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->input.buffer->frameLength, 480);
    const std::optional<MeetingFrame> second = await(queue.next());
    EXPECT_EQ(second->channel, AudioChannel::system);
    EXPECT_TRUE(await(queue.next()));
    EXPECT_FALSE(await(queue.next()));

    // A refusal while the consumer waits wakes it with no frame.
    MeetingWriteQueue refused;
    auto waiting = refused.next();
    std::thread bad([&] { EXPECT_EQ(offerFailure(refused, frame(0)), tooSlow); });
    EXPECT_FALSE(await(std::move(waiting)));
    bad.join();
}

} // namespace
