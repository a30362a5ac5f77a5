#pragma once

// Small PCM fixtures for the audio tests.

#include <QuenmarAudio/AudioPacket.h>

#include <cmath>
#include <memory>

namespace quenmar::AudioTesting {

// `frames` of a sine at `hertz`, amplitude 0.5, in a float buffer of the given rate and channels.
inline PcmBuffer sine(qint64 frames, double rate, int channels = 1, double hertz = 440, qint64 firstFrame = 0)
{
    PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, rate, channels), frames);
    buffer.frameLength = frames;
    float *samples = buffer.mutableSamples<float>();
    for (qint64 i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * channels + c] = float(0.5 * std::sin(2 * M_PI * hertz * double(firstFrame + i) / rate));
    return buffer;
}

inline AudioPacket packet(PcmBuffer buffer, std::optional<MediaTime> start = std::nullopt)
{
    return {std::make_shared<const PcmBuffer>(std::move(buffer)), start};
}

// A packet of `seconds` of silence at 48 kHz mono, for the queue's bounds.
inline AudioPacket silence(double seconds)
{
    const qint64 frames = qint64(std::llround(seconds * 48000));
    PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, 48000, 1), std::max<qint64>(frames, 1));
    buffer.frameLength = frames;
    return packet(std::move(buffer));
}

} // namespace quenmar::AudioTesting
