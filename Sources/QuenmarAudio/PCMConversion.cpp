/*
 * Checks PCM buffers, changes their sample format, channel count and rate, and stamps the results
 * on a continuous output time line. PCMConversion::convert() validates each packet, compares its
 * start with the expected one and hands it to a converter made for the first packet's format. That
 * converter widens samples to interleaved float, resamples through soxr where the rates differ,
 * and narrows into the output buffer. Two clocks run side by side: m_expectedInputTime counts
 * input frames to find gaps, m_time counts output frames to stamp packets. ConvertedAudio's
 * iterator pulls a queue through this path and flushes the converter with finish() when the queue
 * ends.
 */
#include "QuenmarAudio/PCMConversion.h"

#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <QtEndian>

#include <soxr.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace quenmar {
namespace {

// Being noreturn, it may end a function that owes a value, as at the foot of
// PCMConversion::finish().
[[noreturn]] void fail(const char16_t *sentence)
{
    throw NativeIssue(QString::fromUtf16(sentence));
}

// The cast needs a rate that fits a qint32: validate() bounds an input rate so, and
// convertibleLayout() an output rate.
qint32 wholeRate(const PcmFormat &format)
{
    return qint32(format.sampleRate);
}

float widen(float value)
{
    return value;
}
float widen(double value)
{
    return float(value);
}
// Dividing by a power of two is exact here: -32768 becomes -1, 32767 stays just under 1, and
// narrow() gives back the very same integer.
float widen(qint16 value)
{
    return float(value) / 32768.0f;
}
// Divided in double, so that the value is rounded once, on its way into the float's 24 significant
// bits; 2147483647 comes out as 1.0.
float widen(qint32 value)
{
    return float(double(value) / 2147483648.0);
}

void narrow(float value, float &out)
{
    out = value;
}
void narrow(float value, double &out)
{
    out = value;
}
// A sample that is not a number becomes silence.
void narrow(float value, qint16 &out)
{
    // std::clamp would hand a NaN on unchanged, and converting that to an integer is undefined.
    if (std::isnan(value)) {
        out = 0;
        return;
    }
    // Rounded first, then clipped: 0.5 gives 16384, while 1.0 scales to 32768, one more than a
    // qint16 holds, and becomes 32767.
    const float scaled = std::nearbyint(value * 32768.0f);
    out = qint16(std::clamp(scaled, -32768.0f, 32767.0f));
}

// The speech formats' two hot loops, four and eight samples at a time where the processor has SSE2,
// with exactly the arithmetic of the loops that finish the remainder: the mix in double precision,
// the narrowing scaled, clipped and rounded half to even (the processor's default rounding, as
// nearbyint's).
float mixed(double left, double right)
{
    // The leading 0.0 matches the sum in readFrames() that starts from zero: two samples of -0.0
    // mix to +0.0, not -0.0.
    return float((0.0 + left + right) / 2.0);
}

// `frames` holds 2 * length floats and `out` has room for length.
void mixInterleavedStereo(const float *frames, qint64 length, float *out)
{
    qint64 i = 0;
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd();
    const __m128d two = _mm_set1_pd(2.0);
    const auto mixPairs = [&](__m128 frame) { // L0 R0 L1 R1 -> (L0 + R0) / 2, (L1 + R1) / 2
        const __m128d first = _mm_cvtps_pd(frame);
        const __m128d second = _mm_cvtps_pd(_mm_movehl_ps(frame, frame));
        // `first` is L0 R0 and `second` is L1 R1, so unpacking yields the lefts L0 L1 and the
        // rights R0 R1. They are added in the order mixed() uses, which keeps both loops equal to
        // the last bit.
        const __m128d sum = _mm_add_pd(_mm_add_pd(zero, _mm_unpacklo_pd(first, second)), _mm_unpackhi_pd(first, second));
        return _mm_cvtpd_ps(_mm_div_pd(sum, two));
    };
    // Four frames are eight floats, two loads of four. With a length of 10 this loop covers frames
    // 0 to 7 and leaves 8 and 9 to the one below. The loads and stores are the unaligned kind, so
    // the buffers may start anywhere.
    for (; i + 4 <= length; i += 4) {
        const __m128 low = mixPairs(_mm_loadu_ps(frames + 2 * i));
        const __m128 high = mixPairs(_mm_loadu_ps(frames + 2 * i + 4));
        _mm_storeu_ps(out + i, _mm_movelh_ps(low, high));
    }
#endif
    for (; i < length; ++i)
        out[i] = mixed(frames[2 * i], frames[2 * i + 1]);
}

void narrowToInt16(const float *samples, qint64 count, qint16 *out)
{
    qint64 i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 lowest = _mm_set1_ps(-32768.0f);
    const __m128 highest = _mm_set1_ps(32767.0f);
    const auto clipped = [&](__m128 value) {
        const __m128 scaled = _mm_mul_ps(value, scale);
        // The comparison yields all ones for a number and all zeros for a NaN, so the mask turns a
        // NaN into 0. Without it the maximum below would pick its second operand, and a NaN would
        // become -32768, a loud click instead of silence.
        const __m128 sound = _mm_and_ps(scaled, _mm_cmpord_ps(scaled, scaled));
        // Clipped before the conversion, which turns anything beyond 32 bits into the most
        // negative integer. Clipping before rounding gives what narrow() gets the other way round,
        // because both limits are whole numbers: 32767.6 ends as 32767 either way.
        return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(sound, lowest), highest));
    };
    for (; i + 8 <= count; i += 8) {
        // Packing keeps the order, samples i to i + 3 before i + 4 to i + 7; its own saturation
        // changes nothing after the clipping.
        const __m128i packed = _mm_packs_epi32(clipped(_mm_loadu_ps(samples + i)), clipped(_mm_loadu_ps(samples + i + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), packed);
    }
#endif
    for (; i < count; ++i)
        narrow(samples[i], out[i]);
}
// Scaled and clipped in double because a float cannot hold 2147483647: the nearest one is
// 2147483648, which is out of range. A sample of 1.0 therefore becomes 2147483647.
void narrow(float value, qint32 &out)
{
    const double scaled = std::nearbyint(double(value) * 2147483648.0);
    out = qint32(std::clamp(scaled, -2147483648.0, 2147483647.0));
}

// Calls `body` with a null pointer of the sample type, so that the per-sample loops are compiled
// once per format instead of deciding the format for every sample.
template<typename Body>
void withSampleType(SampleFormat format, Body &&body)
{
    // Each case returns, so the check after the switch is reached only by a value outside the four
    // listed.
    switch (format) {
    case SampleFormat::float32:
        return body(static_cast<float *>(nullptr));
    case SampleFormat::float64:
        return body(static_cast<double *>(nullptr));
    case SampleFormat::int16:
        return body(static_cast<qint16 *>(nullptr));
    case SampleFormat::int32:
        return body(static_cast<qint32 *>(nullptr));
    }
    (void)check(false, "every sample format is handled");
}

// Samples of a validated buffer as interleaved float frames in the output's channel count.
void readFrames(const PcmBuffer &buffer, int outputChannels, std::vector<float> &frames)
{
    // The optional sample format is dereferenced below without a test, which is why the buffer
    // must have passed validate().
    const PcmFormat &f = buffer.format;
    const int channels = f.channelCount;
    const qint64 length = buffer.frameLength;
    // Every element is written below; resizing keeps the buffer of the previous packet.
    frames.resize(size_t(length) * size_t(outputChannels));
    float *out = frames.data();
    withSampleType(*f.commonFormat, [&]<typename T>(T *) {
        // Sample `c` of frame `i` is at planes[plane(c)][i * step + offset(c)].
        const qsizetype step = f.interleaved ? channels : 1;
        // Gives the address of a channel's first sample. In interleaved audio of three channels,
        // frame 2 of channel 1 is element 2 * 3 + 1 = 7 of plane 0; in planar audio it is element
        // 2 of plane 1.
        auto plane = [&](int channel) {
            return reinterpret_cast<const T *>(buffer.planes.at(f.interleaved ? 0 : channel).bytes.constData())
                   + (f.interleaved ? channel : 0);
        };
        if (outputChannels == 1 && channels > 1) {
            if constexpr (std::is_same_v<T, float>) {
                // Only interleaved float stereo has the layout the vector loop reads; other stereo
                // takes the loop below, with the same result for the same samples.
                if (channels == 2 && f.interleaved)
                    return mixInterleavedStereo(plane(0), length, out);
            }
            if (channels == 2) {
                const T *left = plane(0);
                const T *right = plane(1);
                for (qint64 i = 0; i < length; ++i)
                    out[i] = mixed(widen(left[i * step]), widen(right[i * step]));
                return;
            }
            // The channel addresses are looked up once, outside the loop over the frames.
            std::vector<const T *> sources(static_cast<size_t>(channels));
            for (int c = 0; c < channels; ++c)
                sources[size_t(c)] = plane(c);
            for (qint64 i = 0; i < length; ++i) {
                // Summed in double and rounded to float once, after the division: 0.25, 0.5 and
                // 0.75 give 0.5.
                double sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += widen(sources[size_t(c)][i * step]);
                out[i] = float(sum / channels);
            }
            return;
        }
        // Reached with a single input channel, copied to each output channel (a, b becomes a, a,
        // b, b for stereo), or with equal counts, mapped one to one. convertibleLayout() refuses
        // other pairs, for which plane(c) could ask for a channel that is not there.
        for (int c = 0; c < outputChannels; ++c) {
            const T *source = plane(channels == 1 ? 0 : c);
            for (qint64 i = 0; i < length; ++i)
                out[i * outputChannels + c] = widen(source[i * step]);
        }
    });
}

// Takes interleaved floats whatever the output's layout. The caller keeps `count` within the
// output's capacity; nothing here checks it.
void writeFrames(const float *frames, qint64 count, PcmBuffer &output)
{
    const PcmFormat &f = output.format;
    const int channels = f.channelCount;
    withSampleType(*f.commonFormat, [&]<typename T>(T *) {
        if constexpr (std::is_same_v<T, qint16>) {
            if (channels == 1)
                return narrowToInt16(frames, count, reinterpret_cast<qint16 *>(output.planes[0].bytes.data()));
        }
        // For planar stereo, frames[2 * i + c] goes to element i of plane c; for interleaved
        // stereo, to element 2 * i + c of plane 0.
        const qsizetype step = f.interleaved ? channels : 1;
        for (int c = 0; c < channels; ++c) {
            T *target = reinterpret_cast<T *>(output.planes[f.interleaved ? 0 : c].bytes.data()) + (f.interleaved ? c : 0);
            for (qint64 i = 0; i < count; ++i)
                narrow(frames[i * channels + c], target[i * step]);
        }
    });
    output.frameLength = count;
}

// Channels are mapped before the rate is changed, so the resampler works on the output's channel
// count. It exists only where the rates differ; otherwise frames pass one for one and nothing is
// held between calls.
class StandardConverter final : public PcmConverter
{
public:
    StandardConverter(const PcmFormat &input, const PcmFormat &output)
        : m_input(input)
        , m_output(output)
    {
        if (input.sampleRate != output.sampleRate) {
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            soxr_error_t error = nullptr;
            m_resampler = soxr_create(input.sampleRate, output.sampleRate, unsigned(output.channelCount), &error, &io,
                                      &quality, nullptr);
            // A failed creation leaves the pointer null, which usable() reports and
            // makeStandardConverter() turns into no converter at all.
            if (error) {
                soxr_delete(m_resampler);
                m_resampler = nullptr;
            }
        }
    }
    ~StandardConverter() override { soxr_delete(m_resampler); }

    bool usable() const { return m_input.sampleRate == m_output.sampleRate || m_resampler; }

    Status convert(const PcmBuffer *input, PcmBuffer &output, QString &errorMessage) override
    {
        const int channels = m_output.channelCount;
        if (!input) {
            output.frameLength = 0;
            // Without a resampler nothing was held back, so the flush is over at once.
            if (!m_resampler)
                return Status::endOfStream;
            m_resampled.resize(size_t(output.frameCapacity) * channels);
            size_t produced = 0;
            // A null input tells soxr that the signal has ended, so it gives out the tail its
            // filter still holds.
            if (const soxr_error_t error =
                    soxr_process(m_resampler, nullptr, 0, nullptr, m_resampled.data(), size_t(output.frameCapacity), &produced)) {
                errorMessage = QString::fromUtf8(error);
                return Status::error;
            }
            writeFrames(m_resampled.data(), qint64(produced), output);
            // A full buffer may mean that more is waiting: 4096 frames into a capacity of 4096
            // asks for another call, 1000 frames end the stream.
            return qint64(produced) < output.frameCapacity ? Status::endOfStream : Status::haveData;
        }
        readFrames(*input, channels, m_widened);
        const qint64 frames = input->frameLength;
        if (!m_resampler) {
            // No message is set here, so PCMConversion supplies its own sentence for the failure.
            if (frames > output.frameCapacity)
                return Status::error;
            writeFrames(m_widened.data(), frames, output);
            return Status::haveData;
        }
        // Only the frames the resampler produced are read back, so no clearing is needed.
        m_resampled.resize(size_t(output.frameCapacity) * channels);
        size_t consumed = 0;
        size_t produced = 0;
        if (const soxr_error_t error = soxr_process(m_resampler, m_widened.data(), size_t(frames), &consumed,
                                                    m_resampled.data(), size_t(output.frameCapacity), &produced)) {
            errorMessage = QString::fromUtf8(error);
            return Status::error;
        }
        // Input the resampler did not take would be audio lost without a word.
        if (qint64(consumed) != frames)
            return Status::error;
        writeFrames(m_resampled.data(), qint64(produced), output);
        // Also returned when nothing was produced, as the resampler may keep the first frames to
        // itself; the caller goes by the output's frame length.
        return Status::haveData;
    }

    void reset() override
    {
        if (m_resampler)
            soxr_clear(m_resampler);
    }

private:
    PcmFormat m_input;
    PcmFormat m_output;
    soxr_t m_resampler = nullptr;
    // Both vectors are working space kept between calls, so that packets of a steady size cause no
    // new allocation.
    std::vector<float> m_widened;
    std::vector<float> m_resampled;
};

// Mono may be spread over several channels, several may be mixed to mono, and equal counts pass
// straight through; six channels to two is refused, as no mix is defined for it.
bool convertibleLayout(const PcmFormat &input, const PcmFormat &output)
{
    if (!input.commonFormat || !output.commonFormat || output.channelCount <= 0)
        return false;
    if (!std::isfinite(output.sampleRate) || output.sampleRate <= 0 || output.sampleRate > 2147483647.0)
        return false;
    return output.channelCount == 1 || input.channelCount == 1 || input.channelCount == output.channelCount;
}

} // namespace

namespace PCMTools {

// Tests the format's own numbers first, then the planes against them, since the second test
// computes with fields that the first has shown to agree.
void validate(const PcmBuffer &buffer)
{
    const PcmFormat &f = buffer.format;
    const bool sound = buffer.frameLength > 0 && buffer.frameLength <= buffer.frameCapacity && std::isfinite(f.sampleRate)
                       && f.sampleRate > 0 && f.sampleRate <= 2147483647.0 && f.channelCount >= 1 && f.linearPcm
                       && f.framesPerPacket == 1 && f.commonFormat
                       && f.bitsPerChannel == PcmFormat::bytesPerSample(*f.commonFormat) * 8;
    if (!sound)
        fail(u"The audio device supplied an empty or unsupported PCM buffer.");

    const int perBuffer = f.channelsPerBuffer();
    // Bytes needed in each plane, multiplied in 64 bits so that a long buffer cannot overflow. Two
    // float channels in one plane make 8 bytes a frame, so 480 frames need 3840.
    const qint64 needed = qint64(f.bytesPerFrame) * buffer.frameLength;
    bool agrees = buffer.planes.size() == f.bufferCount() && f.bytesPerFrame == perBuffer * f.bitsPerChannel / 8
                  && needed > 0;
    // A plane may be larger than needed, since the capacity may exceed the frame length, but never
    // smaller.
    for (const PcmBuffer::Plane &plane : buffer.planes)
        agrees = agrees && plane.channels == perBuffer && !plane.bytes.isEmpty() && plane.bytes.size() >= needed;
    if (!agrees)
        fail(u"The audio device supplied an invalid PCM buffer.");
}

PcmBuffer copy(const PcmBuffer &buffer)
{
    validate(buffer);
    std::optional<PcmBuffer> result = PcmBuffer::allocate(buffer.format, buffer.frameLength);
    if (!result)
        fail(u"The audio device supplied an empty or unsupported PCM buffer.");
    result->frameLength = buffer.frameLength;
    if (result->planes.size() != buffer.planes.size())
        fail(u"The audio channel layout changed.");
    for (qsizetype i = 0; i < buffer.planes.size(); ++i) {
        const QByteArray &source = buffer.planes.at(i).bytes;
        QByteArray &destination = result->planes[i].bytes;
        // The destination's size decides how much is copied, so a shorter source would be read
        // past its end.
        if (source.isEmpty() || destination.isEmpty() || source.size() < destination.size())
            fail(u"The audio device supplied an invalid PCM buffer.");
        std::memcpy(destination.data(), source.constData(), size_t(destination.size()));
    }
    return std::move(*result);
}

double level(const PcmBuffer &buffer)
{
    const PcmFormat &f = buffer.format;
    if (f.commonFormat != SampleFormat::float32 || buffer.frameLength <= 0 || buffer.planes.isEmpty())
        return 0;
    const QByteArray &bytes = buffer.planes.at(0).bytes;
    // This function does not call validate(), so it makes sure itself that the bytes are there,
    // and answers 0 instead of throwing.
    if (bytes.size() < buffer.frameLength * qint64(sizeof(float)))
        return 0;
    const float *samples = reinterpret_cast<const float *>(bytes.constData());
    double sum = 0;
    for (qint64 i = 0; i < buffer.frameLength; ++i)
        sum += double(samples[i]) * double(samples[i]);
    // Float samples may exceed full scale, hence the limit of 1. Samples of 0.5 and -0.5 give the
    // root of 0.5 / 2, which is 0.5.
    return std::min(1.0, std::sqrt(sum / double(buffer.frameLength)));
}

} // namespace PCMTools

std::unique_ptr<PcmConverter> makeStandardConverter(const PcmFormat &input, const PcmFormat &output)
{
    if (!convertibleLayout(input, output))
        return nullptr;
    auto converter = std::make_unique<StandardConverter>(input, output);
    if (!converter->usable())
        return nullptr;
    return converter;
}

PCMConversion::PCMConversion(PcmFormat outputFormat, PcmConverterFactory makeConverter)
    : m_outputFormat(std::move(outputFormat))
    , m_makeConverter(std::move(makeConverter))
{}

void PCMConversion::advance(qint64 frames)
{
    m_time = m_time.value_or(MediaTime::zero()).advancedBy(frames, wholeRate(m_outputFormat));
}

AudioPacket PCMConversion::packetAt(PcmBuffer buffer)
{
    // Read before the buffer is moved away. The packet carries the time before the advance: with
    // 480 frames at 24000 Hz a packet at 0 s is followed by one at 0.02 s.
    const qint64 frames = buffer.frameLength;
    AudioPacket packet{std::make_shared<const PcmBuffer>(std::move(buffer)), m_time.value_or(MediaTime::zero())};
    advance(frames);
    return packet;
}

QList<AudioPacket> PCMConversion::convert(const AudioPacket &packet)
{
    if (!packet.buffer)
        fail(u"The audio device supplied an empty or unsupported PCM buffer.");
    const PcmBuffer &buffer = *packet.buffer;
    PCMTools::validate(buffer);
    // The converter was made for the first packet's format, and that format stays fixed for the
    // life of this object, finish() included.
    if (m_inputFormat && buffer.format != *m_inputFormat)
        fail(u"The audio device format changed during recording. Start a new recording.");

    QList<AudioPacket> result;
    if (m_expectedInputTime && packet.bufferStartTime) {
        const double gap = packet.bufferStartTime->seconds() - m_expectedInputTime->seconds();
        // Up to one input sample of difference is taken as rounding, about 0.02 ms at 48000 Hz. A
        // packet that starts early gives a negative gap and is treated as following on.
        if (gap > 1.0 / m_inputFormat->sampleRate) {
            // A stretch of lost audio: end the earlier stretch and start the time line afresh.
            result = finish();
            // The flush told the resampler that its input had ended, so it must be cleared before
            // it takes the new stretch.
            if (m_converter)
                m_converter->reset();
            // Set only after finish(), which stamps the flushed tail on the old time line. If 2.0
            // s was expected and 2.5 s arrives, the tail still follows the earlier audio and the
            // next output starts at 2.5 s.
            m_time = m_expectedInputTime = *packet.bufferStartTime;
        }
    }

    if (!m_inputFormat) {
        m_inputFormat = buffer.format;
        m_time = packet.bufferStartTime.value_or(MediaTime::zero());
        // Equal formats need no converter; such packets keep their buffer and only get their time
        // from m_time.
        if (buffer.format != m_outputFormat) {
            m_converter = m_makeConverter(buffer.format, m_outputFormat);
            if (!m_converter)
                fail(u"The audio device format cannot be converted for speech recognition.");
        }
    }

    // Counts on from the last expectation, not from the packet's stated start, so small drifts add
    // up until they exceed one sample and count as a gap. Packets without a start time move it on
    // as well.
    const MediaTime inputStart = m_expectedInputTime.value_or(m_time.value_or(MediaTime::zero()));
    m_expectedInputTime = inputStart.advancedBy(buffer.frameLength, wholeRate(*m_inputFormat));

    if (!m_converter) {
        const qint64 frames = buffer.frameLength;
        result.append(AudioPacket{packet.buffer, m_time.value_or(MediaTime::zero())});
        advance(frames);
        return result;
    }

    // The share of this input at the new rate, plus 256 frames for what the resampler held back
    // earlier: 480 frames from 48000 to 24000 Hz make 240, so the capacity is 496. The size is
    // compared as a double, before the cast to an integer.
    const double scaled = std::ceil(double(buffer.frameLength) * m_outputFormat.sampleRate / m_inputFormat->sampleRate);
    std::optional<PcmBuffer> output =
        scaled < double(std::numeric_limits<int>::max()) ? PcmBuffer::allocate(m_outputFormat, qint64(scaled) + 256) : std::nullopt;
    if (!output)
        fail(u"Unable to allocate the speech audio buffer.");
    QString message;
    if (m_converter->convert(&buffer, *output, message) == PcmConverter::Status::error)
        throw NativeIssue(message.isEmpty() ? QStringLiteral("Audio conversion failed.") : message);
    if (output->frameLength > 0)
        result.append(packetAt(std::move(*output)));
    return result;
}

QList<AudioPacket> PCMConversion::finish()
{
    QList<AudioPacket> result;
    if (!m_converter)
        return result;
    // Eight passes of 4096 frames allow a tail of 32768. If the converter still has more, the
    // failure below is preferred to dropping sound silently.
    for (int pass = 0; pass < 8; ++pass) {
        std::optional<PcmBuffer> output = PcmBuffer::allocate(m_outputFormat, 4096);
        if (!output)
            fail(u"Unable to allocate the final speech audio buffer.");
        QString message;
        const PcmConverter::Status status = m_converter->convert(nullptr, *output, message);
        if (status == PcmConverter::Status::error)
            throw NativeIssue(message.isEmpty() ? QStringLiteral("Final audio conversion failed.") : message);
        const bool produced = output->frameLength > 0;
        if (produced)
            result.append(packetAt(std::move(*output)));
        // An empty pass ends the flush whatever the status says, so a converter that reports data
        // but gives none cannot keep the loop going.
        if (status == PcmConverter::Status::endOfStream || !produced)
            return result;
    }
    fail(u"Audio conversion did not finish. The transcript may be incomplete.");
}

ConvertedAudio::ConvertedAudio(std::shared_ptr<AudioPacketQueue> queue, PcmFormat format, PcmConverterFactory makeConverter)
    : m_queue(std::move(queue))
    , m_format(std::move(format))
    , m_makeConverter(std::move(makeConverter))
{}

// Each iterator gets a conversion and time line of its own, but all of them read from the same
// queue.
ConvertedAudio::Iterator ConvertedAudio::makeIterator() const
{
    return Iterator(m_queue, PCMConversion(m_format, m_makeConverter));
}

ConvertedAudio::Iterator::Iterator(std::shared_ptr<AudioPacketQueue> queue, PCMConversion conversion)
    : m_queue(std::move(queue))
    , m_conversion(std::move(conversion))
{}

// Loops because one input may yield no packet, when the resampler holds it all, or several, after
// a gap. The next input is awaited only once the pending packets are used up.
QCoro::Task<std::optional<AudioPacket>> ConvertedAudio::Iterator::next(std::stop_token stop)
{
    while (true) {
        if (!m_pending.empty()) {
            AudioPacket packet = std::move(m_pending.front());
            m_pending.pop_front();
            co_return packet;
        }
        // Tested after the pending packets, so that the flushed tail is delivered before the end
        // is reported.
        if (m_finished)
            co_return std::nullopt;
        std::optional<AudioPacket> input = co_await m_queue->next(stop);
        const QList<AudioPacket> converted = input ? m_conversion.convert(*input) : m_conversion.finish();
        if (!input)
            m_finished = true;
        m_pending.insert(m_pending.end(), converted.begin(), converted.end());
    }
}

namespace CloudPCM {

PcmFormat format()
{
    return PcmFormat::standard(SampleFormat::int16, 24000, 1, true);
}

QByteArray encode(const PcmBuffer &buffer)
{
    const PcmFormat &f = buffer.format;
    const qint64 bytes = buffer.frameLength * 2;
    // Nothing is converted here: the buffer must already be in the form format() describes, with
    // all its bytes present.
    if (f.commonFormat != SampleFormat::int16 || f.sampleRate != 24000 || f.channelCount != 1 || buffer.frameLength <= 0
        || buffer.planes.size() != 1 || buffer.planes.at(0).bytes.size() < bytes)
        fail(u"Cloud speech needs nonempty 24 kHz mono PCM16 audio.");
    const qint16 *samples = buffer.samples<qint16>();
    QByteArray result(qsizetype(bytes), Qt::Uninitialized);
    // The byte order is fixed whatever the processor's own: the sample 258 is sent as the bytes 2,
    // 1.
    for (qint64 i = 0; i < buffer.frameLength; ++i)
        qToLittleEndian(samples[i], result.data() + i * 2);
    return result;
}

} // namespace CloudPCM
} // namespace quenmar
