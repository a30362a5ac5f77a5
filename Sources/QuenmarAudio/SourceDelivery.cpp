/*
 * Stamps each read of a live stream, copies its audio and hands packet and level to the owner, all
 * inside the capture fence. The time line moves on before the data is looked at, so holes and
 * buffers that fail to copy still take up their time. Exceptions become failure reports, because
 * none may leave the noexcept callback.
 */
#include "QuenmarAudio/SourceDelivery.h"

#include "QuenmarAudio/PCMConversion.h"

#include "QuenmarCore/Support/Check.h"

#include <QByteArray>

#include <cmath>

namespace quenmar {

namespace {

bool isBefore(const MediaTime &a, const MediaTime &b)
{
    // Cross-multiplying compares the fractions exactly, without rounding: 1/2 is before 2/3
    // because 1 * 3 < 2 * 2. The products can exceed 64 bits, and both timescales must be
    // positive.
    return __int128(a.value) * b.timescale < __int128(b.value) * a.timescale;
}

} // namespace

MediaTime StreamStamp::take(qint64 frames, qint32 rate, double firstFrameHostTime)
{
    MediaTime start = m_end.value_or(MediaTime{0, timescale});
    if (!m_anchored) {
        double seconds = firstFrameHostTime - m_origin;
        if (!std::isfinite(seconds) || seconds < 0)
            seconds = 0;
        // The cap of 1e12 seconds keeps the product at 4.8e16, well inside qint64. Half a second
        // after the origin gives 24000.
        const MediaTime byClock{qint64(std::llround(std::min(seconds, 1e12) * timescale)), timescale};
        // After a restart the host time counts only if it lies past the end already given out;
        // otherwise the new buffer joins on directly.
        if (!m_end || isBefore(*m_end, byClock))
            start = byClock;
        m_anchored = true;
    }
    m_end = start.advancedBy(std::max<qint64>(frames, 0), rate);
    return start;
}

bool deliverCapturedFrames(CaptureFence &fence, StreamStamp &stamp, const PcmFormat &format, const void *data,
                           qint64 frames, double firstFrameHostTime, const SourceEvents &events) noexcept
{
    return fence.deliver([&]() noexcept {
        if (frames <= 0)
            return;
        try {
            const MediaTime start = stamp.take(frames, qint32(std::clamp(format.sampleRate, 1.0, 2147483647.0)),
                                               firstFrameHostTime);
            if (!data)
                return;
            // A view of the stream's own memory; PCMTools::copy checks it and makes the private copy.
            PcmBuffer view;
            view.format = format;
            view.frameCapacity = frames;
            view.frameLength = frames;
            const qint64 bytes = qint64(format.bytesPerFrame) * frames;
            if (format.interleaved && bytes > 0)
                view.planes.append({format.channelCount,
                                    QByteArray::fromRawData(static_cast<const char *>(data), qsizetype(bytes))});
            auto copy = std::make_shared<const PcmBuffer>(PCMTools::copy(view));
            // Measured before the packet is built, because the move empties copy.
            const double level = PCMTools::level(*copy);
            events.receive(AudioPacket{std::move(copy), start});
            events.level(level);
        } catch (...) {
            // The failure handler may throw as well, and an exception leaving this noexcept lambda
            // would end the process.
            try {
                events.failure(std::current_exception());
            } catch (...) {
                logEscapedFailure("a capture failure report");
            }
        }
    });
}

} // namespace quenmar
