#pragma once

// The floor of converting capture to the speech format: bare soxr at the conversion's quality,
// 48 kHz float mono in and 24 kHz 16-bit out, fed packets mixed to mono beforehand (soxr does not
// mix channels).
#include <QuenmarAudio/AudioPacket.h>

#include <soxr.h>

#include <memory>
#include <vector>

namespace quenmar::ResamplerFloor {

inline std::vector<std::vector<float>> monoCopies(const std::vector<std::shared_ptr<const PcmBuffer>> &stereo)
{
    std::vector<std::vector<float>> mono;
    mono.reserve(stereo.size());
    for (const auto &packet : stereo) {
        const float *samples = packet->samples<float>();
        std::vector<float> &copy = mono.emplace_back(size_t(packet->frameLength));
        for (qint64 i = 0; i < packet->frameLength; ++i)
            copy[size_t(i)] = 0.5f * (samples[2 * i] + samples[2 * i + 1]);
    }
    return mono;
}

// Null with `error` set when soxr refuses.
inline soxr_t make(soxr_error_t &error)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_NO_DITHER);
    error = nullptr;
    soxr_t resampler = soxr_create(48000, 24000, 1, &error, &io, &quality, nullptr);
    if (error) {
        soxr_delete(resampler);
        return nullptr;
    }
    return resampler;
}

} // namespace quenmar::ResamplerFloor
