#pragma once

#include <QtGlobal>

#include <vector>

namespace quenmar {

// Where a dictation's reading ends: half a second after its last voice. A held key is let go a
// moment after the words; the quiet before the release is not read, so a reading made during that
// quiet is already the release's reading. 16 kHz samples, as the recogniser reads them.
class DictationEnd
{
public:
    static constexpr qint64 frameSamples = 160;    // 10 ms
    static constexpr qint64 marginSamples = 8'000; // 0.5 s: a word's fading end and a breath

    void add(const qint16 *samples, qint64 count);

    qint64 samples() const { return m_samples; }
    // The end of the audio to read of everything added: half a second past the last frame that
    // stands over the quietest tenth of a second heard, or everything where nothing does (digital
    // silence, a voice that never rose over its noise).
    qint64 readingEnd() const;
    // The quiet since the last voice is long enough that the end no longer moves while it lasts
    // (unless a quieter noise floor comes to light, which the end's own comparison catches).
    bool quietSinceVoice() const;

private:
    qint64 lastVoicedEnd() const; // the sample after the last voiced frame, or -1

    std::vector<double> m_frameLevels; // dBFS of each whole frame
    double m_squares = 0;              // the frame being filled
    qint64 m_inFrame = 0;
    double m_blockLevel = 0; // mean square of the block being filled
    qint64 m_inBlock = 0;
    double m_floor = 0;      // dBFS of the quietest whole block
    bool m_haveFloor = false;
    qint64 m_samples = 0;
};

} // namespace quenmar
