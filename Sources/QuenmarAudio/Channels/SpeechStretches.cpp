#include "QuenmarAudio/Channels/SpeechStretches.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenmar {

namespace {

constexpr qint64 blockFrames = 10;      // the floor's tenth of a second: a pause between words holds one
constexpr qint64 lookbackBlocks = 300;  // 30 s: a long turn of speech does not become the floor
constexpr qint64 lookaheadBlocks = 30;  // 3 s: a track that starts with speech still finds its floor
constexpr qint64 lookaheadFrames = lookaheadBlocks * blockFrames;
constexpr double voicedAboveFloor = 15; // dB: speech over any noise
constexpr double steadyMargin = 6;      // dB: a voice over noise that holds still
constexpr double spreadWeight = 2.5;    // dB of margin for each dB the floor's quiet blocks spread
constexpr double spreadShare = 0.3;     // the spread: this share of the blocks around, over the floor
constexpr qint64 spreadMinBlocks = 10;  // fewer blocks than a second tell no spread
constexpr qint64 smoothFrames = 5;      // 50 ms: a syllable's length, not a click's
constexpr double quietestVoice = -60;   // dBFS: digital silence's floor is no reason to hear its dither
constexpr qint64 joinFrames = 40;       // 0.4 s
constexpr qint64 widenSamples = 4'800;  // 0.3 s
constexpr qint64 maxVoicedFrames =
    (SpeechStretches::maxStretchSamples - 2 * widenSamples) / SpeechStretches::frameSamples;

double decibels(double meanSquare)
{
    constexpr double fullScale = 32768.0 * 32768.0;
    return meanSquare > 0 ? std::max(-100.0, 10 * std::log10(meanSquare / fullScale)) : -100.0;
}

} // namespace

std::vector<SpeechStretches::Stretch> SpeechStretches::add(const qint16 *samples, qint64 count)
{
    std::vector<Stretch> out;
    for (qint64 i = 0; i < count; ++i) {
        const double s = samples[i];
        m_pendingSquares += s * s;
        ++m_samples;
        if (++m_pendingCount == frameSamples) {
            addFrame(m_pendingSquares / double(frameSamples));
            m_pendingSquares = 0;
            m_pendingCount = 0;
            while (m_frames - m_firstUndecided > lookaheadFrames)
                decide(m_firstUndecided, out);
        }
    }
    return out;
}

std::vector<SpeechStretches::Stretch> SpeechStretches::finish()
{
    std::vector<Stretch> out;
    if (m_pendingCount > 0) {
        addFrame(m_pendingSquares / double(m_pendingCount));
        m_pendingSquares = 0;
        m_pendingCount = 0;
    }
    if (m_blockCount > 0) {
        m_blockLevels.push_back(decibels(m_blockSquares / double(m_blockCount)));
        m_blockSquares = 0;
        m_blockCount = 0;
    }
    while (m_firstUndecided < m_frames)
        decide(m_firstUndecided, out);
    if (m_open)
        close(out);
    return out;
}

qint64 SpeechStretches::earliestNeeded() const
{
    const qint64 first = m_open ? m_openFirst : m_firstUndecided;
    return std::max<qint64>({0, m_lastEnd, first * frameSamples - widenSamples});
}

qint64 SpeechStretches::settled() const
{
    const qint64 decided = std::min(m_samples, m_firstUndecided * frameSamples);
    return m_open ? std::min(decided, earliestNeeded()) : decided;
}

void SpeechStretches::addFrame(double meanSquare)
{
    m_frameLevels.push_back(decibels(meanSquare));
    ++m_frames;
    m_blockSquares += meanSquare;
    if (++m_blockCount == blockFrames) {
        m_blockLevels.push_back(decibels(m_blockSquares / double(blockFrames)));
        m_blockSquares = 0;
        m_blockCount = 0;
    }
}

SpeechStretches::Floor SpeechStretches::floorAround(qint64 frame)
{
    const qint64 block = frame / blockFrames;
    const qint64 blocks = qint64(m_blockLevels.size());
    // The floor moves a block at a time; the last blocks of a track arrive after their frames.
    if (block == m_floorBlock && blocks == m_floorBlocks)
        return m_floor;
    m_floorBlock = block;
    m_floorBlocks = blocks;
    const qint64 last = m_firstBlock + blocks - 1;
    const qint64 from = std::max(m_firstBlock, block - lookbackBlocks);
    const qint64 to = std::min(last, block + lookaheadBlocks);
    m_sorted.clear();
    for (qint64 b = from; b <= to; ++b)
        m_sorted.push_back(m_blockLevels[size_t(b - m_firstBlock)]);
    if (m_sorted.empty()) { // shorter than a block: its quietest frame
        double floor = std::numeric_limits<double>::infinity();
        for (const double level : m_frameLevels)
            floor = std::min(floor, level);
        m_floor = {floor, voicedAboveFloor};
        return m_floor;
    }
    const auto quietShare = m_sorted.begin() + qsizetype(double(m_sorted.size() - 1) * spreadShare);
    std::nth_element(m_sorted.begin(), quietShare, m_sorted.end());
    const double floor = *std::min_element(m_sorted.begin(), quietShare + 1);
    // Too few blocks, or a window that is mostly speech, keep the margin that needs no spread.
    const double margin = qint64(m_sorted.size()) < spreadMinBlocks
                              ? voicedAboveFloor
                              : std::clamp(steadyMargin + spreadWeight * (*quietShare - floor), steadyMargin,
                                           voicedAboveFloor);
    m_floor = {floor, margin};
    return m_floor;
}

void SpeechStretches::decide(qint64 frame, std::vector<Stretch> &out)
{
    const double level = m_frameLevels.front();
    const Floor floor = floorAround(frame);
    bool voiced = level > std::max(floor.level + voicedAboveFloor, quietestVoice);
    const double steadyVoice = std::max(floor.level + floor.margin, quietestVoice);
    if (!voiced && floor.margin < voicedAboveFloor && level > steadyVoice) {
        // A syllable, not a click: the frame and those after it, or those before it, on average.
        const auto mean = [](auto from, auto to) {
            double sum = 0;
            for (auto i = from; i != to; ++i)
                sum += *i;
            return sum / double(to - from);
        };
        const qint64 ahead = std::min<qint64>(smoothFrames, qint64(m_frameLevels.size()));
        voiced = mean(m_frameLevels.begin(), m_frameLevels.begin() + ahead) > steadyVoice
                 || (qint64(m_decidedLevels.size()) == smoothFrames - 1
                     && (mean(m_decidedLevels.begin(), m_decidedLevels.end()) * double(smoothFrames - 1) + level)
                                / double(smoothFrames)
                            > steadyVoice);
    }
    m_decidedLevels.push_back(level);
    if (qint64(m_decidedLevels.size()) > smoothFrames - 1)
        m_decidedLevels.pop_front();
    if (voiced) {
        if (m_open && frame - m_openLast > joinFrames)
            close(out);
        if (!m_open) {
            m_open = true;
            m_openFirst = frame;
        }
        m_openLast = frame;
        if (m_openLast - m_openFirst + 1 >= maxVoicedFrames)
            close(out);
    } else if (m_open && frame - m_openLast > joinFrames) {
        close(out);
    }
    m_frameLevels.pop_front();
    ++m_firstUndecided;
    // The floor looks this far back from the next frame to decide.
    const qint64 keepFrom = m_firstUndecided / blockFrames - lookbackBlocks;
    while (m_firstBlock < keepFrom && !m_blockLevels.empty()) {
        m_blockLevels.pop_front();
        ++m_firstBlock;
    }
}

void SpeechStretches::close(std::vector<Stretch> &out)
{
    const qint64 from = std::max<qint64>({0, m_lastEnd, m_openFirst * frameSamples - widenSamples});
    const qint64 to = std::min(m_samples, (m_openLast + 1) * frameSamples + widenSamples);
    m_open = false;
    if (to <= from)
        return;
    out.push_back({from, to});
    m_lastEnd = to;
}

} // namespace quenmar
