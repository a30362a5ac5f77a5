/*
 * Finds where speech ends in a stream of 16-bit samples. Adding samples builds a level per frame
 * and a noise floor from the quietest block; the queries then search those levels backwards for
 * the last voiced frame.
 */
#include "QuenmarAudio/Channels/DictationEnd.h"

#include <algorithm>
#include <cmath>

namespace quenmar {

namespace {

constexpr qint64 blockFrames = 10;    // the floor's tenth of a second
constexpr double aboveFloor = 6;      // dB: a soft last word still counts as voice
constexpr double quietestVoice = -60; // dBFS: digital silence's dither is no voice

// Clamped at -100, which also covers silence, where the logarithm has no finite value. A mean
// square of a hundredth of full scale gives -20.
double decibels(double meanSquare)
{
    constexpr double fullScale = 32768.0 * 32768.0;
    return meanSquare > 0 ? std::max(-100.0, 10 * std::log10(meanSquare / fullScale)) : -100.0;
}

} // namespace

void DictationEnd::add(const qint16 *samples, qint64 count)
{
    for (qint64 i = 0; i < count; ++i) {
        const double s = samples[i];
        m_squares += s * s;
        // An unfinished frame carries over to the next call, so the chunk size does not change the
        // levels.
        if (++m_inFrame < frameSamples)
            continue;
        const double meanSquare = m_squares / double(frameSamples);
        m_frameLevels.push_back(decibels(meanSquare));
        m_squares = 0;
        m_inFrame = 0;
        m_blockLevel += meanSquare;
        if (++m_inBlock == blockFrames) {
            const double level = decibels(m_blockLevel / double(blockFrames));
            m_floor = m_haveFloor ? std::min(m_floor, level) : level;
            m_haveFloor = true;
            m_blockLevel = 0;
            m_inBlock = 0;
        }
    }
    m_samples += count;
}

qint64 DictationEnd::lastVoicedEnd() const
{
    // A floor of -50 gives a threshold of -44; a floor of -70 would give -64, so -60 applies.
    const double threshold = std::max(quietestVoice, m_haveFloor ? m_floor + aboveFloor : quietestVoice);
    for (qint64 frame = qint64(m_frameLevels.size()) - 1; frame >= 0; --frame)
        if (m_frameLevels[size_t(frame)] >= threshold)
            return (frame + 1) * frameSamples;
    return -1;
}

qint64 DictationEnd::readingEnd() const
{
    const qint64 voiced = lastVoicedEnd();
    // Without voice, all samples are read.
    return voiced < 0 ? m_samples : std::min(m_samples, voiced + marginSamples);
}

bool DictationEnd::quietSinceVoice() const
{
    const qint64 voiced = lastVoicedEnd();
    return voiced >= 0 && m_samples >= voiced + marginSamples;
}

} // namespace quenmar
