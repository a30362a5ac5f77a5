/*
 * Does the arithmetic behind audio packets: moving a time stamp by a number of frames, filling in
 * a PCM layout, sizing zeroed buffers and giving a packet's length in seconds. Buffer sizes rest
 * on the layout's bytesPerFrame, which counts one plane only.
 */
#include "QuenmarAudio/AudioPacket.h"

#include "QuenmarCore/Support/Check.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace quenmar {

MediaTime MediaTime::advancedBy(qint64 frames, qint32 rate) const
{
    if (rate <= 0)
        return *this;
    const qint32 scale = timescale > 0 ? timescale : 1;
    const qint64 common = std::lcm<qint64>(scale, rate);
    if (common <= std::numeric_limits<qint32>::max()) {
        // Both terms are brought to the common scale in 128 bits, so the range check sees the true
        // sum. For example, 24,000 ticks at 48,000 plus 441 frames at 44,100 gives 24,000 × 147 +
        // 441 × 160 = 3,598,560 ticks at 7,056,000, or 0.51 s.
        const __int128 sum = __int128(value) * (common / scale) + __int128(frames) * (common / rate);
        if (sum >= std::numeric_limits<qint64>::min() && sum <= std::numeric_limits<qint64>::max())
            return {qint64(sum), qint32(common)};
    }
    // Scales without a usable common multiple: keep the finer one and round onto it.
    const qint32 finer = std::max(scale, rate);
    const double ticks = std::round(seconds() * finer + double(frames) * finer / rate);
    return {qint64(ticks), finer};
}

PcmFormat PcmFormat::standard(SampleFormat format, double sampleRate, int channels, bool interleaved)
{
    PcmFormat f;
    f.commonFormat = format;
    f.sampleRate = sampleRate;
    f.channelCount = channels;
    f.interleaved = interleaved;
    f.bitsPerChannel = bytesPerSample(format) * 8;
    // Stereo float32 takes 8 bytes a frame interleaved, but 4 in each of two planes when planar.
    f.bytesPerFrame = f.channelsPerBuffer() * bytesPerSample(format);
    return f;
}

int PcmFormat::bytesPerSample(SampleFormat format)
{
    switch (format) {
    case SampleFormat::int16:
        return 2;
    case SampleFormat::float32:
    case SampleFormat::int32:
        return 4;
    case SampleFormat::float64:
        return 8;
    }
    return impossibleCase("every sample format has a size", 0);
}

std::optional<PcmBuffer> PcmBuffer::allocate(const PcmFormat &format, qint64 capacity)
{
    if (capacity <= 0 || format.channelCount <= 0 || format.bytesPerFrame <= 0)
        return std::nullopt;
    const qint64 bytes = capacity * format.bytesPerFrame;
    // The limit holds for each plane, not for the planes together.
    if (bytes / format.bytesPerFrame != capacity || bytes > std::numeric_limits<int>::max())
        return std::nullopt;
    PcmBuffer buffer;
    buffer.format = format;
    buffer.frameCapacity = capacity;
    for (int i = 0; i < format.bufferCount(); ++i)
        buffer.planes.append({format.channelsPerBuffer(), QByteArray(qsizetype(bytes), '\0')});
    return buffer;
}

double AudioPacket::durationSeconds() const
{
    // A packet without a buffer or a positive rate has no known length, so callers get NaN rather
    // than zero.
    if (!buffer || !(buffer->format.sampleRate > 0))
        return std::numeric_limits<double>::quiet_NaN();
    return double(buffer->frameLength) / buffer->format.sampleRate;
}

} // namespace quenmar
