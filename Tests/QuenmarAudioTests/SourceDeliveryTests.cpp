/*
 * Checks how captured buffers get their place on the time line and how they reach the receiver.
 * StreamStamp turns frame counts and host times into start times, and deliverCapturedFrames uses
 * it to send out packets, levels and failures through SourceEvents. The delivery tests collect
 * these in one object and reuse the same stamp and fence from call to call, so the order of the
 * calls matters.
 */
#include <QuenmarAudio/SourceDelivery.h>

#include "AudioTesting.h"

#include <QuenmarCore/Support/Errors.h>

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <limits>
#include <vector>

using namespace quenmar;

namespace {

// Keeps all that a delivery sends out. The callbacks hold a pointer to this object, so it has to
// outlive them.
struct Delivered
{
    std::vector<AudioPacket> packets;
    std::vector<double> levels;
    QStringList failures;

    SourceEvents events()
    {
        return {[this](AudioPacket packet) { packets.push_back(std::move(packet)); },
                [this](double level) { levels.push_back(level); },
                [this](std::exception_ptr error) {
                    // An exception_ptr can't be inspected directly; throwing it again gives access
                    // to its text.
                    try {
                        std::rethrow_exception(error);
                    } catch (const Error &e) {
                        failures.append(e.localizedDescription());
                    }
                }};
    }
};

TEST(StreamStampTests, PlacesTheFirstBufferByHostTimeAndFollowsOnByFrames)
{
    struct Step
    {
        const char *name;
        qint64 frames;
        qint32 rate;
        double hostTime;
        bool restartBefore;
        double expectedStart; // seconds
    };
    // Origin at host time 100 s.
    const Step steps[] = {
        {"first buffer: host time of its first frame", 480, 48000, 100.25, false, 0.25},
        {"later buffers ignore the host clock's jitter", 480, 48000, 107.0, false, 0.26},
        {"a hole moves the time line on like audio", 4800, 48000, 0, false, 0.27},
        {"after a reconnect the clock places it again", 441, 44100, 101.0, true, 1.0},
        {"frames at another rate follow exactly", 441, 44100, 0, false, 1.01},
        {"a reconnect whose clock lies behind resumes at the end", 480, 48000, 100.5, true, 1.02},
    };
    StreamStamp stamp(100);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        if (step.restartBefore)
            stamp.restart();
        const MediaTime start = stamp.take(step.frames, step.rate, step.hostTime);
        // Rounding to whole ticks of 1/48000 s removes the error of the decimal seconds: 0.26 s is
        // tick 12480.
        EXPECT_EQ(start, (MediaTime{qint64(std::llround(step.expectedStart * 48000)), 48000}));
    }
}

TEST(StreamStampTests, AHostTimeBeforeTheOriginOrNotFiniteCountsAsTheOrigin)
{
    for (double hostTime : {99.0, std::nan(""), -std::numeric_limits<double>::infinity()}) {
        // Only the first buffer, or the first after a restart, is placed by the clock, so each
        // host time needs a new stamp.
        StreamStamp stamp(100);
        EXPECT_EQ(stamp.take(480, 48000, hostTime), MediaTime::zero());
        EXPECT_EQ(*stamp.end(), (MediaTime{480, 48000}));
    }
}

TEST(SourceDeliveryTests, DeliversAPrivateStampedCopyAndItsLevel)
{
    CaptureFence fence;
    StreamStamp stamp(10);
    Delivered delivered;
    PcmBuffer source = AudioTesting::sine(480, 48000, 2);
    QByteArray bytes = source.planes[0].bytes;

    ASSERT_TRUE(deliverCapturedFrames(fence, stamp, source.format, bytes.constData(), 480, 10.5, delivered.events()));
    bytes.fill('\0'); // the stream reuses its memory at once
    ASSERT_EQ(delivered.packets.size(), 1u);
    const AudioPacket &packet = delivered.packets[0];
    // Host time 10.5 less the origin 10 is half a second, or 24000 ticks.
    EXPECT_EQ(packet.bufferStartTime, (MediaTime{24000, 48000}));
    EXPECT_EQ(packet.buffer->frameLength, 480);
    EXPECT_EQ(packet.buffer->format, source.format);
    EXPECT_EQ(packet.buffer->planes[0].bytes, source.planes[0].bytes);
    ASSERT_EQ(delivered.levels.size(), 1u);
    // The level is a root mean square: a sine with a peak of 0.5 gives about 0.354.
    EXPECT_NEAR(delivered.levels[0], 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_TRUE(delivered.failures.isEmpty());
}

TEST(SourceDeliveryTests, HolesEmptyReadsBadBuffersAndAClosedFence)
{
    CaptureFence fence;
    StreamStamp stamp(0);
    Delivered delivered;
    const PcmBuffer source = AudioTesting::sine(480, 48000);
    const char *data = source.planes[0].bytes.constData();
    // A format without channels can't describe any samples, so this buffer has to fail.
    PcmFormat broken = source.format;
    broken.channelCount = 0;

    EXPECT_TRUE(deliverCapturedFrames(fence, stamp, source.format, data, 0, 1.0, delivered.events()));
    EXPECT_FALSE(stamp.end()) << "an empty read places nothing";
    // Frames without data are a hole: it takes its place at 1.0 s and moves the end on by 480
    // frames.
    EXPECT_TRUE(deliverCapturedFrames(fence, stamp, source.format, nullptr, 480, 1.0, delivered.events()));
    EXPECT_TRUE(delivered.packets.empty()) << "a hole delivers nothing";
    EXPECT_TRUE(deliverCapturedFrames(fence, stamp, broken, data, 480, 1.0, delivered.events()));
    EXPECT_EQ(delivered.failures, QStringList{u"The audio device supplied an empty or unsupported PCM buffer."_qs});
    // A failed buffer does not stop later ones, and the hole and the failed buffer kept their time.
    EXPECT_TRUE(deliverCapturedFrames(fence, stamp, source.format, data, 480, 5.0, delivered.events()));
    ASSERT_EQ(delivered.packets.size(), 1u);
    // The hole starts at tick 48000, and the hole and the failed buffer take 480 ticks each. Host
    // time 5.0 plays no part, as the stream was not restarted.
    EXPECT_EQ(delivered.packets[0].bufferStartTime, (MediaTime{48000 + 960, 48000}));

    fence.close();
    // False tells the caller that the fence is closed; the counts below show that nothing more was
    // sent out.
    EXPECT_FALSE(deliverCapturedFrames(fence, stamp, source.format, data, 480, 5.0, delivered.events()));
    EXPECT_EQ(delivered.packets.size(), 1u);
    EXPECT_EQ(delivered.levels.size(), 1u);
    EXPECT_EQ(delivered.failures.size(), 1);
}

} // namespace
