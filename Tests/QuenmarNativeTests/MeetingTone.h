#pragma once

#include "QuenmarAudio/AudioPacket.h"

#include <cmath>
#include <memory>

namespace quenmar::testing {

// `frames` of a 440 Hz tone, mono float at 24 kHz, stamped `start` seconds into the meeting.
inline AudioPacket tone(double start, qint64 frames)
{
    PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, 24000, 1), frames);
    buffer.frameLength = frames;
    float *samples = buffer.mutableSamples<float>();
    for (qint64 i = 0; i < frames; ++i)
        samples[i] = float(0.3 * std::sin(2 * M_PI * 440 * double(i) / 24000));
    return {std::make_shared<const PcmBuffer>(std::move(buffer)), MediaTime{qint64(std::llround(start * 48000)), 48000}};
}

} // namespace quenmar::testing
