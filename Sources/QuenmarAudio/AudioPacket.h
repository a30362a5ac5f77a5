#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <memory>
#include <optional>

namespace quenmar {

// A point on a capture's time line: `value` ticks of 1/`timescale` seconds since the capture's
// origin. Live sources count at 48,000 ticks a second; conversions count at their output rate.
struct MediaTime
{
    qint64 value = 0;
    qint32 timescale = 1;

    double seconds() const { return double(value) / double(timescale); }

    // `frames` at `rate` frames a second later. The sum is kept exact on the finer of the two
    // scales when one divides the other, else on their least common multiple (rounded when even
    // that does not fit).
    MediaTime advancedBy(qint64 frames, qint32 rate) const;

    static MediaTime zero() { return {0, 1}; }

    // Equal instants compare equal whatever their scales.
    friend bool operator==(const MediaTime &a, const MediaTime &b)
    {
        return __int128(a.value) * b.timescale == __int128(b.value) * a.timescale;
    }
};

enum class SampleFormat { float32, float64, int16, int32 };

// How the samples of a buffer are laid out, with the descriptor fields a device reports so that a
// buffer from a misbehaving source can be recognised before it is read.
struct PcmFormat
{
    std::optional<SampleFormat> commonFormat; // none: a layout the system does not read
    double sampleRate = 0;
    int channelCount = 0;
    bool interleaved = true;
    bool linearPcm = true;
    int framesPerPacket = 1;
    int bitsPerChannel = 0;
    int bytesPerFrame = 0;

    // The consistent descriptor of a plain PCM layout.
    static PcmFormat standard(SampleFormat format, double sampleRate, int channels, bool interleaved = true);

    // Bytes of one sample.
    static int bytesPerSample(SampleFormat format);

    int channelsPerBuffer() const { return interleaved ? channelCount : 1; }
    int bufferCount() const { return interleaved ? 1 : channelCount; }

    friend bool operator==(const PcmFormat &, const PcmFormat &) = default;
};

// One buffer of PCM audio. Each plane holds the channels it carries (all of them when
// interleaved, one when planar) and its bytes; planes share their bytes when copied, and nobody
// writes to a buffer once it is in a packet.
struct PcmBuffer
{
    struct Plane
    {
        int channels = 0;
        QByteArray bytes;
    };

    PcmFormat format;
    qint64 frameCapacity = 0;
    qint64 frameLength = 0;
    QList<Plane> planes;

    // A zeroed buffer of `capacity` frames in the format's layout, length 0; none when the format
    // cannot hold samples or the size does not fit.
    static std::optional<PcmBuffer> allocate(const PcmFormat &format, qint64 capacity);

    template<class Sample>
    const Sample *samples(int plane = 0) const
    {
        return reinterpret_cast<const Sample *>(planes.at(plane).bytes.constData());
    }
    template<class Sample>
    Sample *mutableSamples(int plane = 0)
    {
        return reinterpret_cast<Sample *>(planes[plane].bytes.data());
    }
};

// One buffer of captured or converted audio on its capture's time line. The packet shares its
// buffer; producers only put private copies or freshly converted buffers into packets.
struct AudioPacket
{
    std::shared_ptr<const PcmBuffer> buffer;
    std::optional<MediaTime> bufferStartTime; // none: the producer has no time for the buffer

    // The length the queue bounds: frames over the sample rate.
    double durationSeconds() const;
};

} // namespace quenmar
