#pragma once

#include "QuenmarAudio/AudioPacket.h"
#include "QuenmarAudio/CaptureFence.h"

#include <exception>
#include <functional>
#include <optional>

namespace quenmar {

// What a source hands its owner; each action may be called from the capture thread, under the
// source's fence, and must be short.
struct SourceEvents
{
    std::function<void(AudioPacket)> receive;
    std::function<void(double)> level;
    std::function<void(std::exception_ptr)> failure;
};

// The time line of one live stream, counted at 48,000 a second from the capture's origin (host
// clock seconds). The first buffer, and the first after a reconnect, is placed by the host time of
// its first frame; every later one follows on by the frames read, holes included, so the stamps
// carry no jitter and show a gap only where audio was really lost. It never moves backwards.
class StreamStamp
{
public:
    static constexpr qint32 timescale = 48000;

    explicit StreamStamp(double origin)
        : m_origin(origin)
    {}

    // The start of a buffer of `frames` at `rate` frames a second whose first frame was captured
    // at host time `firstFrameHostTime`, and the time line moved past it. A host time that is not
    // finite, or before the origin, counts as the origin.
    MediaTime take(qint64 frames, qint32 rate, double firstFrameHostTime);

    // The stream was connected again (a new device): the next buffer is placed by host time
    // again, but not before the end of the last one.
    void restart() { m_anchored = false; }

    std::optional<MediaTime> end() const { return m_end; }

private:
    double m_origin;
    bool m_anchored = false;
    std::optional<MediaTime> m_end;
};

// One read of a live stream on the capture thread, all of it under `fence`: a private copy of
// `frames` interleaved frames of `format` at `data` (a null `data` is a hole, which only moves
// the time line on), its stamp, then `receive` with the packet and `level` with its level. A
// buffer that cannot be copied goes to `failure` and later reads still deliver. Reports whether
// the fence was open.
bool deliverCapturedFrames(CaptureFence &fence, StreamStamp &stamp, const PcmFormat &format, const void *data,
                           qint64 frames, double firstFrameHostTime, const SourceEvents &events) noexcept;

} // namespace quenmar
