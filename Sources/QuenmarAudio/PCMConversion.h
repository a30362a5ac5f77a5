#pragma once

#include "QuenmarAudio/AudioPacket.h"
#include "QuenmarAudio/AudioQueue.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quenmar {

// Checks, private copies and levels of PCM buffers; safe on any thread, the capture thread included.
namespace PCMTools {
// Throws NativeIssue unless the buffer is sound PCM whose planes hold what its format says.
void validate(const PcmBuffer &buffer);
// A validated private copy with a capacity of exactly the frame length.
PcmBuffer copy(const PcmBuffer &buffer);
// The root mean square of a float buffer's first channel, 0 to 1; 0 for other formats.
double level(const PcmBuffer &buffer);
} // namespace PCMTools

// Converts sample format, channel count and rate. One call per input buffer; a null input flushes
// what the converter still holds at the end of the stream.
class PcmConverter
{
public:
    enum class Status { haveData, endOfStream, error };

    virtual ~PcmConverter() = default;

    // Writes into `output` (whose capacity bounds the frames) and sets its frame length. On error
    // `errorMessage` may carry the converter's own sentence.
    virtual Status convert(const PcmBuffer *input, PcmBuffer &output, QString &errorMessage) = 0;
    // Forgets everything held, for a new stream after a gap.
    virtual void reset() = 0;
};

// Makes the converter between two formats; none when they cannot be converted.
using PcmConverterFactory =
    std::function<std::unique_ptr<PcmConverter>(const PcmFormat &input, const PcmFormat &output)>;

// The converter used in production: samples widened to float, channels averaged for mono output,
// the rate changed with a high-quality resampler, rounded and clipped to the output format.
std::unique_ptr<PcmConverter> makeStandardConverter(const PcmFormat &input, const PcmFormat &output);

// Converts one stream of packets to a fixed output format and keeps the output time line
// continuous. Belongs to one consumer; not shared between threads.
class PCMConversion
{
public:
    explicit PCMConversion(PcmFormat outputFormat, PcmConverterFactory makeConverter = makeStandardConverter);

    const PcmFormat &outputFormat() const { return m_outputFormat; }

    // The packets this input produced: possibly none, possibly several (after a gap the flushed
    // remainder of the earlier stretch comes first).
    QList<AudioPacket> convert(const AudioPacket &packet);
    // What the converter still holds; the stream is over after it.
    QList<AudioPacket> finish();

private:
    void advance(qint64 frames);
    AudioPacket packetAt(PcmBuffer buffer);

    PcmFormat m_outputFormat;
    PcmConverterFactory m_makeConverter;
    std::optional<PcmFormat> m_inputFormat;
    std::unique_ptr<PcmConverter> m_converter;
    std::optional<MediaTime> m_time;
    std::optional<MediaTime> m_expectedInputTime;
};

// A queue of packets read in another format: each read converts as it goes and flushes the
// converter at the end of the queue.
class ConvertedAudio
{
public:
    ConvertedAudio(std::shared_ptr<AudioPacketQueue> queue, PcmFormat format,
                   PcmConverterFactory makeConverter = makeStandardConverter);

    class Iterator
    {
    public:
        // The next output packet, or none at the end; the queue's errors and the conversion's
        // pass through.
        QCoro::Task<std::optional<AudioPacket>> next(std::stop_token stop);

    private:
        friend class ConvertedAudio;
        Iterator(std::shared_ptr<AudioPacketQueue> queue, PCMConversion conversion);

        std::shared_ptr<AudioPacketQueue> m_queue;
        PCMConversion m_conversion;
        std::deque<AudioPacket> m_pending;
        bool m_finished = false;
    };

    Iterator makeIterator() const;
    const PcmFormat &format() const { return m_format; }

private:
    std::shared_ptr<AudioPacketQueue> m_queue;
    PcmFormat m_format;
    PcmConverterFactory m_makeConverter;
};

// The audio cloud speech sends: 16-bit signed integers, 24,000 Hz, one channel, interleaved.
namespace CloudPCM {
PcmFormat format();
// The samples as little-endian bytes, no header.
QByteArray encode(const PcmBuffer &buffer);
} // namespace CloudPCM

} // namespace quenmar
