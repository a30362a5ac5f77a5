// Capture costs: converting a long stereo capture to the cloud format against one resampler call
// over the same audio mixed to mono, and the capture thread's work for one packet.
#include <QuenmarAudio/AudioQueue.h>
#include <QuenmarAudio/CaptureFence.h>
#include <QuenmarAudio/PCMConversion.h>
#include <QuenmarAudio/SourceDelivery.h>

#include <benchmark/benchmark.h>

#include "ResamplerFloor.h"

#include <cmath>
#include <memory>
#include <vector>

using namespace quenmar;

namespace {

constexpr qint64 packetFrames = 1024;
constexpr double rate = 48000;
// Distinct packets cycled through the capture, so that an hour needs no hour of memory.
constexpr int distinctPackets = 469; // about 10 s

// Returns 469 packets of 1,024 stereo float frames, about 3.8 MB, where an hour held in full would
// take about 1.4 GB. They are shared and read-only, so every pass can use them again without a
// copy.
std::vector<std::shared_ptr<const PcmBuffer>> stereoPackets()
{
    std::vector<std::shared_ptr<const PcmBuffer>> packets;
    for (int p = 0; p < distinctPackets; ++p) {
        PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, rate, 2), packetFrames);
        buffer.frameLength = packetFrames;
        float *samples = buffer.mutableSamples<float>();
        for (qint64 i = 0; i < packetFrames; ++i) {
            // Time runs on from packet to packet, which keeps both tones continuous until the
            // cycle starts over at packet 0.
            const double t = double(p * packetFrames + i) / rate;
            // Samples are interleaved, left at 2i and right at 2i + 1. The peaks of 0.4 and 0.3
            // keep a mono mix within 0.35, far from clipping.
            samples[2 * i] = float(0.4 * std::sin(2 * M_PI * 440 * t));
            samples[2 * i + 1] = float(0.3 * std::sin(2 * M_PI * 660 * t));
        }
        packets.push_back(std::make_shared<const PcmBuffer>(std::move(buffer)));
    }
    return packets;
}

// Counts whole packets and drops a remainder. Ten minutes are 28,800,000 frames or 28,125 packets,
// an hour 168,750; both divide evenly.
qint64 packetsFor(qint64 minutes)
{
    return qint64(minutes * 60 * rate) / packetFrames;
}

void ConversionThroughPCMConversion(benchmark::State &state)
{
    const auto packets = stereoPackets();
    const qint64 count = packetsFor(state.range(0));
    qint64 outputFrames = 0;
    for (auto _ : state) {
        // Made afresh in each pass, because a finished stream cannot be carried on; its setup is
        // part of the figure.
        PCMConversion conversion(CloudPCM::format());
        for (qint64 p = 0; p < count; ++p) {
            // The buffers repeat but the time stamps do not: packet 469 reuses buffer 0 at frame
            // 480,256, so the converter sees one unbroken stream.
            const AudioPacket packet{packets[size_t(p % distinctPackets)], MediaTime{p * packetFrames, 48000}};
            for (const AudioPacket &out : conversion.convert(packet))
                outputFrames += out.buffer->frameLength;
        }
        // Gives out what the converter still holds once the input has ended; without it the last
        // frames would go uncounted.
        for (const AudioPacket &out : conversion.finish())
            outputFrames += out.buffer->frameLength;
    }
    benchmark::DoNotOptimize(outputFrames);
    const double audioSeconds = double(count * packetFrames) / rate * double(state.iterations());
    // Audio seconds divided by elapsed seconds. Converting 600 s of audio in 0.5 s gives 1,200.
    state.counters["x_real_time"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

void ConversionOneResamplerCall(benchmark::State &state)
{
    const auto packets = stereoPackets();
    const qint64 count = packetsFor(state.range(0));
    // Mixed to mono beforehand: the reference is the resampler alone.
    std::vector<float> mono(size_t(count * packetFrames));
    // Runs before the timed loop and unrolls the cycled packets into one array, about 115 MB for
    // ten minutes and 691 MB for an hour.
    for (qint64 p = 0; p < count; ++p) {
        const float *samples = packets[size_t(p % distinctPackets)]->samples<float>();
        for (qint64 i = 0; i < packetFrames; ++i)
            mono[size_t(p * packetFrames + i)] = 0.5f * (samples[2 * i] + samples[2 * i + 1]);
    }
    // Half the input length with 4,096 samples over, which is enough as long as the output rate is
    // no more than half of the input's.
    std::vector<qint16> output(mono.size() / 2 + 4096);
    for (auto _ : state) {
        soxr_error_t error = nullptr;
        soxr_t resampler = ResamplerFloor::make(error);
        if (!resampler) {
            state.SkipWithError(error);
            return;
        }
        size_t used = 0;
        size_t made = 0;
        // Takes the whole capture in one call, so the figure has no cost per packet.
        soxr_process(resampler, mono.data(), mono.size(), &used, output.data(), output.size(), &made);
        size_t tail = 0;
        // A null input tells soxr that the stream is over and makes it write out its remainder,
        // which goes behind the samples already made.
        soxr_process(resampler, nullptr, 0, nullptr, output.data() + made, output.size() - made, &tail);
        benchmark::DoNotOptimize(made + tail);
        soxr_delete(resampler);
    }
    const double audioSeconds = double(count * packetFrames) / rate * double(state.iterations());
    state.counters["x_real_time"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

// The floor: bare soxr at the same quality, created once per stream and fed the same 1,024-frame
// packets, mixed to mono beforehand (soxr does not mix channels), writing 16-bit samples itself.
void ConversionBareSoxrPackets(benchmark::State &state)
{
    const auto packets = stereoPackets();
    const qint64 count = packetsFor(state.range(0));
    // Indexed like the stereo packets, so p % distinctPackets picks the same audio in both
    // benchmarks.
    const std::vector<std::vector<float>> mono = ResamplerFloor::monoCopies(packets);
    // Room for 768 samples, overwritten by each call; only the counts are kept.
    std::vector<qint16> output(size_t(packetFrames) / 2 + 256);
    qint64 outputFrames = 0;
    for (auto _ : state) {
        soxr_error_t error = nullptr;
        soxr_t resampler = ResamplerFloor::make(error);
        if (!resampler) {
            state.SkipWithError(error);
            return;
        }
        for (qint64 p = 0; p < count; ++p) {
            size_t used = 0;
            size_t made = 0;
            soxr_process(resampler, mono[size_t(p % distinctPackets)].data(), size_t(packetFrames), &used, output.data(),
                         output.size(), &made);
            outputFrames += qint64(made);
        }
        size_t tail = 0;
        // The remainder may not fit in one buffer, so the call repeats until it fills less than a
        // whole one. A remainder of 1,000 samples comes as 768 and then 232; one of exactly 768
        // takes a further call that returns none.
        do {
            soxr_process(resampler, nullptr, 0, nullptr, output.data(), output.size(), &tail);
            outputFrames += qint64(tail);
        } while (tail == output.size());
        soxr_delete(resampler);
    }
    benchmark::DoNotOptimize(outputFrames);
    const double audioSeconds = double(count * packetFrames) / rate * double(state.iterations());
    state.counters["x_real_time"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

// Fence, private copy, stamp, level and the offer to a channel's queue, for one 1024-frame read
// of a 48 kHz mono stream (21.3 ms of audio).
void CaptureThreadPerPacket(benchmark::State &state)
{
    const PcmFormat format = PcmFormat::standard(SampleFormat::float32, rate, 1);
    std::vector<float> stream(packetFrames);
    for (qint64 i = 0; i < packetFrames; ++i)
        stream[size_t(i)] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / rate));
    // Fence and stamp live through all the passes, as they would for one running stream, so their
    // construction is not measured.
    CaptureFence fence;
    StreamStamp stamp(0);
    auto queue = std::make_unique<AudioPacketQueue>(3.0, 256);
    double lastLevel = 0;
    // The callbacks hold the queue variable by reference, so they reach the new queue after each
    // swap below. A refused buffer marks the run as failed.
    const SourceEvents events{[&](AudioPacket packet) {
                                  // Read before the packet is moved into the offer.
                                  const double duration = packet.durationSeconds();
                                  queue->offer(std::move(packet), duration);
                              },
                              [&](double level) { lastLevel = level; },
                              [&](std::exception_ptr) { state.SkipWithError("a buffer was refused"); }};
    qint64 delivered = 0;
    for (auto _ : state) {
        deliverCapturedFrames(fence, stamp, format, stream.data(), packetFrames, 0, events);
        // 128 packets are 2.73 s of audio (128 × 1,024 / 48,000), so both their length and their
        // number stay below the 3.0 and 256 the queue is made with. The pause also keeps the old
        // queue's destruction out of the figure.
        if (++delivered % 128 == 0) {
            // A channel drains its queue; here a fresh queue stands in for that.
            state.PauseTiming();
            queue = std::make_unique<AudioPacketQueue>(3.0, 256);
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(lastLevel);
}

} // namespace

// The arguments are minutes of audio, read through state.range(0). UseRealTime makes x_real_time a
// rate over wall-clock time.
BENCHMARK(ConversionThroughPCMConversion)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConversionBareSoxrPackets)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConversionOneResamplerCall)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CaptureThreadPerPacket)->Unit(benchmark::kMicrosecond);

// The library's own main is enough, as these benchmarks need no Qt application object set up
// first.
BENCHMARK_MAIN();
