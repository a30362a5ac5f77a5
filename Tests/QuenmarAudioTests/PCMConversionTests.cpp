/*
 * Follows captured audio from a raw buffer to the bytes sent to cloud speech: buffers are checked,
 * copied and metered, then converted in rate, channels and sample type, read through a queue, and
 * encoded. A PCMConversion keeps state between convert calls, so packets go in by time order, and
 * finish must be called where the tail still held inside it counts. Refusals are compared by their
 * whole sentence.
 */
#include <QuenmarAudio/PCMConversion.h>

#include "AudioTesting.h"

#include <QuenmarCore/Support/Errors.h>
#include <TestSupport/RunUntilDone.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace quenmar;
using namespace quenmar::AudioTesting;

namespace {

// Runs the call and returns the message of the NativeIssue it throws, or an empty string if it
// returns normally. Exceptions of other types are not caught here, so they fail the test.
QString sentenceOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
    return {};
}

const QString unsupported = QStringLiteral("The audio device supplied an empty or unsupported PCM buffer.");
const QString invalid = QStringLiteral("The audio device supplied an invalid PCM buffer.");

// A time counted in 48 kHz frames and kept as a fraction, so times can be compared exactly:
// at(4800) is 0.1 s.
MediaTime at(qint64 frames48k)
{
    return {frames48k, 48000};
}

} // namespace

TEST(PCMTools, ValidationRefusesUnsoundBuffers)
{
    struct Case
    {
        const char *what;
        std::function<void(PcmBuffer &)> spoil;
        QString sentence;
    };
    // Each case spoils one property of a sound buffer. The first six have a length or format that
    // cannot be handled; the last three have a format that disagrees with the stored bytes, which
    // gives the other sentence. A stereo float frame takes 8 bytes, so a frame size of 4 is such a
    // disagreement.
    const Case cases[] = {
        {"no frames", [](PcmBuffer &b) { b.frameLength = 0; }, unsupported},
        {"over capacity", [](PcmBuffer &b) { b.frameLength = b.frameCapacity + 1; }, unsupported},
        {"not linear PCM", [](PcmBuffer &b) { b.format.linearPcm = false; }, unsupported},
        {"unknown sample layout", [](PcmBuffer &b) { b.format.commonFormat.reset(); }, unsupported},
        {"rate not finite", [](PcmBuffer &b) { b.format.sampleRate = std::nan(""); }, unsupported},
        {"no channels", [](PcmBuffer &b) { b.format.channelCount = 0; }, unsupported},
        {"interleaved stereo in two planes", [](PcmBuffer &b) { b.planes.append(b.planes.first()); }, invalid},
        {"plane shorter than the frames", [](PcmBuffer &b) { b.planes[0].bytes.chop(4); }, invalid},
        {"frame size disagrees", [](PcmBuffer &b) { b.format.bytesPerFrame = 4; }, invalid},
    };
    for (const Case &c : cases) {
        // A fresh buffer for each case keeps one case's damage out of the next.
        PcmBuffer buffer = sine(64, 48000, 2);
        c.spoil(buffer);
        EXPECT_EQ(sentenceOf([&] { PCMTools::validate(buffer); }), c.sentence) << c.what;
    }
    EXPECT_EQ(sentenceOf([] { PCMTools::validate(sine(64, 48000, 2)); }), QString());
}

TEST(PCMTools, CopyIsPrivateAndExact)
{
    const PcmBuffer source = sine(100, 48000, 2);
    const PcmBuffer copy = PCMTools::copy(source);
    EXPECT_EQ(copy.frameCapacity, 100);
    EXPECT_EQ(copy.frameLength, 100);
    // Both channels lie interleaved in one plane, 4 bytes per sample and so 8 per frame. The cut
    // limits the comparison to the frames in use.
    EXPECT_EQ(copy.planes.at(0).bytes, source.planes.at(0).bytes.left(100 * 8));
    // QByteArray shares its storage on assignment, so equal contents would not prove a private
    // copy; different addresses do. constData is used because it never detaches.
    EXPECT_NE(copy.planes.at(0).bytes.constData(), source.planes.at(0).bytes.constData());
}

TEST(PCMTools, LevelIsRootMeanSquareCappedAtOne)
{
    PcmBuffer square = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, 48000, 1), 4);
    square.frameLength = 4;
    float *s = square.mutableSamples<float>();
    s[0] = 1;
    s[1] = -1;
    s[2] = 1;
    s[3] = -1;
    EXPECT_DOUBLE_EQ(PCMTools::level(square), 1.0);
    // The mean square is now (9 + 1 + 1 + 1) / 4 = 3, whose root is about 1.73, so the cap is what
    // brings the result to 1.
    s[0] = 3;
    EXPECT_DOUBLE_EQ(PCMTools::level(square), 1.0);
    // A sine with a peak of 0.5 has a root mean square of 0.5 / √2, about 0.354.
    EXPECT_NEAR(PCMTools::level(sine(48000, 48000)), 0.5 / std::sqrt(2.0), 1e-4);

    PcmBuffer ints = *PcmBuffer::allocate(CloudPCM::format(), 4);
    ints.frameLength = 4;
    ints.mutableSamples<qint16>()[0] = 32767;
    // Level gives 0 for 16-bit samples even with one at full scale, so it has to be taken from the
    // float buffer, before conversion to the cloud format.
    EXPECT_EQ(PCMTools::level(ints), 0.0);
}

TEST(PCMConversion, CloudFormatKeepsTheTimeLineExact)
{
    PCMConversion conversion(CloudPCM::format());
    QList<AudioPacket> out;
    for (int i = 0; i < 50; ++i)
        out += conversion.convert(packet(sine(1024, 48000, 2, 440, i * 1024), at(4800 + i * 1024)));
    out += conversion.finish();
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out.first().bufferStartTime, at(4800));
    qint64 frames = 0;
    for (qsizetype i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].buffer->format, CloudPCM::format());
        // Each start time follows from the first one and the count of frames put out so far, not
        // from the packet that came in, so rounding cannot add up. After 512 output frames the
        // next start is 4800/48000 + 512/24000 s, and the comparison is exact.
        EXPECT_EQ(out[i].bufferStartTime, at(4800).advancedBy(frames, 24000)) << i;
        frames += out[i].buffer->frameLength;
    }
    // Half the frames at half the rate, give or take the resampler's rounding.
    EXPECT_NEAR(double(frames), 50 * 512, 2);
    // The audio survives: the level of a 0.5 sine, mixed from identical channels.
    PcmBuffer mid = *out[out.size() / 2].buffer;
    // A packet from the middle lies away from the resampler's start and tail, where the level may
    // differ. Dividing by 32768 brings the 16-bit samples back to the range of the float input.
    double sum = 0;
    for (qint64 i = 0; i < mid.frameLength; ++i)
        sum += std::pow(mid.samples<qint16>()[i] / 32768.0, 2);
    EXPECT_NEAR(std::sqrt(sum / double(mid.frameLength)), 0.5 / std::sqrt(2.0), 0.02);
}

TEST(PCMConversion, GapRestartsButJitterDoesNot)
{
    PCMConversion conversion(CloudPCM::format());
    conversion.convert(packet(sine(4800, 48000), at(0)));
    // 10 µs late: the output stays continuous.
    const QList<AudioPacket> jitter = conversion.convert(packet(sine(4800, 48000), MediaTime{4800 * 1000 + 10, 48000 * 1000}));
    for (const AudioPacket &p : jitter)
        EXPECT_LT(p.bufferStartTime->seconds(), 0.2);
    // 100 ms late: the earlier stretch is flushed first, then the late packet starts at its own time.
    const MediaTime late = at(9600 + 4800);
    // Two packets of 4800 frames make the next one due at frame 9600, or 0.2 s; this one comes at
    // frame 14400, or 0.3 s. The single call therefore returns the tail of the old stretch as well
    // as the new audio, hence at least two packets.
    const QList<AudioPacket> restart = conversion.convert(packet(sine(4800, 48000), late));
    ASSERT_GE(restart.size(), 2);
    EXPECT_LT(restart.first().bufferStartTime->seconds(), late.seconds());
    EXPECT_EQ(restart.last().bufferStartTime, late);
}

TEST(PCMConversion, FormatChangeAndImpossibleConversionsAreRefused)
{
    PCMConversion conversion(CloudPCM::format());
    // The first packet fixes the input format. A later packet at 44100 Hz is refused rather than
    // starting a new stretch, as a gap in time does.
    conversion.convert(packet(sine(480, 48000)));
    EXPECT_EQ(sentenceOf([&] { conversion.convert(packet(sine(480, 44100))); }),
              QStringLiteral("The audio device format changed during recording. Start a new recording."));

    PCMConversion stereoOut(PcmFormat::standard(SampleFormat::float32, 48000, 2));
    // Three channels into two are refused, although other tests here mix two into one.
    EXPECT_EQ(sentenceOf([&] { stereoOut.convert(packet(sine(480, 48000, 3))); }),
              QStringLiteral("The audio device format cannot be converted for speech recognition."));
}

TEST(PCMConversion, MatchingFormatPassesBuffersThrough)
{
    PCMConversion conversion(PcmFormat::standard(SampleFormat::float32, 48000, 1));
    const AudioPacket first = packet(sine(1000, 48000), at(96));
    const AudioPacket second = packet(sine(500, 48000), at(1096));
    const QList<AudioPacket> a = conversion.convert(first);
    const QList<AudioPacket> b = conversion.convert(second);
    // With nothing to convert, each packet comes out at once with its own time, and finish has no
    // tail to give.
    ASSERT_EQ(a.size(), 1);
    ASSERT_EQ(b.size(), 1);
    EXPECT_EQ(a[0].buffer, first.buffer);
    EXPECT_EQ(a[0].bufferStartTime, at(96));
    EXPECT_EQ(b[0].bufferStartTime, at(1096));
    EXPECT_TRUE(conversion.finish().isEmpty());
}

// Stereo float frames mixed to mono 16-bit samples at the same rate: halved in double precision,
// scaled, clipped and rounded half to even, a frame that is not a number giving silence. Each frame
// comes out the same alone and in a run long enough for the wide loops.
TEST(PCMConversion, MixAndNarrowingAreExactAtAnyLength)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The expected sample is (left + right) / 2 × 32768, rounded and then limited to 16 bits. For
    // 3/32768 and 0 that is 1.5, which rounds to 2; for 1 and 1 it is 32768, one above the largest
    // value, while -32768 still fits. One infinity is clipped by its sign, but inf plus -inf is
    // not a number and gives 0.
    const struct
    {
        float left, right;
        qint16 sample;
    } cases[] = {
        {0.5f, 0.5f, 16384},
        {0.25f, -0.25f, 0},
        {1.0f, 1.0f, 32767},       // clipped
        {-1.0f, -1.0f, -32768},
        {3.0f, 2.0f, 32767},
        {0.5f / 32768, 0.5f / 32768, 0},   // half way: to even
        {1.5f / 32768, 1.5f / 32768, 2},
        {2.5f / 32768, 2.5f / 32768, 2},
        {-1.5f / 32768, -1.5f / 32768, -2},
        {1.0f / 32768, 0, 0},      // a half that rounds to even
        {3.0f / 32768, 0, 2},
        {-0.0f, -0.0f, 0},
        {1e-45f, 1e-45f, 0},
        {inf, 0, 32767},
        {-inf, 0, -32768},
        {inf, -inf, 0},
        {nan, 0.5f, 0},
    };
    const PcmFormat stereo = PcmFormat::standard(SampleFormat::float32, 48000, 2);
    const PcmFormat mono16 = PcmFormat::standard(SampleFormat::int16, 48000, 1);
    for (const auto &c : cases) {
        // The short runs hold too few frames for wide blocks. Of the long ones, 16 divides evenly
        // into blocks of 4, 8 or 16 frames, while 21 leaves a remainder that must give the same
        // samples.
        for (const qint64 frames : {1, 3, 16, 21}) {
            PcmBuffer buffer = *PcmBuffer::allocate(stereo, frames);
            buffer.frameLength = frames;
            for (qint64 i = 0; i < frames; ++i) {
                buffer.mutableSamples<float>()[2 * i] = c.left;
                buffer.mutableSamples<float>()[2 * i + 1] = c.right;
            }
            PCMConversion conversion(mono16);
            const QList<AudioPacket> out = conversion.convert(packet(std::move(buffer)));
            // At an unchanged rate no frames are held back for a later call, so the whole packet
            // is there without finish.
            ASSERT_EQ(out.size(), 1);
            ASSERT_EQ(out[0].buffer->frameLength, frames);
            for (qint64 i = 0; i < frames; ++i)
                ASSERT_EQ(out[0].buffer->samples<qint16>()[i], c.sample) << c.left << ", " << c.right << " at " << i << " of " << frames;
        }
    }
}

TEST(PCMConversion, FlushGivesUpAfterEightFullPasses)
{
    // Fills every output buffer and reports data each time, so a flush that waited for the
    // converter to run dry would never return. Only a limit on the number of passes can end it.
    struct Endless final : PcmConverter
    {
        Status convert(const PcmBuffer *, PcmBuffer &output, QString &) override
        {
            output.frameLength = output.frameCapacity;
            return Status::haveData;
        }
        void reset() override {}
    };
    PCMConversion conversion(CloudPCM::format(), [](const PcmFormat &, const PcmFormat &) { return std::make_unique<Endless>(); });
    conversion.convert(packet(sine(480, 48000)));
    // Reaching the limit throws instead of returning what was gathered, so the caller learns that
    // audio may be missing.
    EXPECT_EQ(sentenceOf([&] { conversion.finish(); }),
              QStringLiteral("Audio conversion did not finish. The transcript may be incomplete."));
}

TEST(ConvertedAudio, ReadsConvertsAndFlushesAtTheEnd)
{
    auto queue = std::make_shared<AudioPacketQueue>(30.0, 8192);
    for (int i = 0; i < 10; ++i) {
        const AudioPacket p = packet(sine(4800, 48000, 1, 440, i * 4800), at(i * 4800));
        queue->offer(p, p.durationSeconds());
    }
    // The queue is closed before reading starts: the iterator first gets the ten waiting packets
    // and then the end, without having to wait for more.
    queue->finish();
    ConvertedAudio audio(queue, CloudPCM::format());
    auto it = audio.makeIterator();
    qint64 frames = 0;
    while (auto p = runUntilDone(it.next({})))
        frames += p->buffer->frameLength;
    // Ten packets of 4800 frames are 48000 frames, or one second, which is 24000 frames at the
    // cloud rate. The count includes the resampler's tail, flushed when the queue ends.
    EXPECT_NEAR(double(frames), 24000, 2);
    // Asking again after the end gives the end again.
    EXPECT_EQ(runUntilDone(it.next({})), std::nullopt);
}

TEST(CloudPCM, EncodesOnlyTheCloudFormat)
{
    PcmBuffer three = *PcmBuffer::allocate(CloudPCM::format(), 3);
    three.frameLength = 3;
    three.mutableSamples<qint16>()[0] = 1;
    three.mutableSamples<qint16>()[1] = -2;
    three.mutableSamples<qint16>()[2] = 0x1234;
    // Samples are written low byte first: 1 becomes 01 00, -2 becomes fe ff and 0x1234 becomes 34
    // 12.
    EXPECT_EQ(CloudPCM::encode(three), QByteArray::fromHex("0100feff3412"));

    const QString refusal = QStringLiteral("Cloud speech needs nonempty 24 kHz mono PCM16 audio.");
    PcmBuffer wrongRate = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::int16, 48000, 1), 3);
    wrongRate.frameLength = 3;
    PcmBuffer stereo = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::int16, 24000, 2), 3);
    stereo.frameLength = 3;
    // There is room for three frames but the frame length is not set, so the buffer counts as
    // empty: length decides, not capacity.
    PcmBuffer empty = *PcmBuffer::allocate(CloudPCM::format(), 3);
    for (const PcmBuffer *b : {&wrongRate, &stereo, &empty})
        EXPECT_EQ(sentenceOf([&] { CloudPCM::encode(*b); }), refusal);
    // Rate and channel count are right here; the float samples alone cause the refusal.
    EXPECT_EQ(sentenceOf([] { CloudPCM::encode(sine(3, 24000)); }), refusal);
}
