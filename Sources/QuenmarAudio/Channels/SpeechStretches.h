#pragma once

#include <QtGlobal>

#include <deque>
#include <vector>

namespace quenmar {

// Finds where a saved track holds speech, by its level against the track's own noise floor, so
// that the recogniser reads each stretch whole and never the long quiet between turns. The floor
// is the quietest tenth of a second from 30 s before to 3 s after (a pause between words or
// turns), so a noisy room, a quiet one and digital silence are told apart from speech alike, and
// a track of steady noise holds no speech at all. A frame 15 dB above the floor is speech; so is
// one that stands, with the 40 ms before or after it, above it by a margin from 6 dB over steady noise (a fan, a far
// voice) up to 15 dB over noise that swells (a street), as far as the floor's own tenths of a
// second spread. Nothing under -60 dBFS is speech: digital silence's dither is not a voice.
// Voiced stretches closer than 0.4 s are one, each widened by 0.3 s either side for the quiet
// starts and ends of words, and none is longer than 30 s.
// Samples are 16 kHz mono; positions count samples from the track's start. One thread.
class SpeechStretches
{
public:
    struct Stretch
    {
        qint64 from = 0;
        qint64 to = 0; // exclusive
        friend bool operator==(const Stretch &, const Stretch &) = default;
    };

    static constexpr qint64 frameSamples = 160; // 10 ms
    static constexpr qint64 maxStretchSamples = 30 * 16'000;

    // Takes the next samples; returns the stretches now known to have ended, in order.
    std::vector<Stretch> add(const qint16 *samples, qint64 count);
    // The end of the track: the stretches still open.
    std::vector<Stretch> finish();

    // No sample before this is in a stretch still to come: what a reader may let go of.
    qint64 earliestNeeded() const;
    // Every sample before this has been decided (in a returned stretch or quiet).
    qint64 settled() const;

private:
    void addFrame(double meanSquare);
    void decide(qint64 frame, std::vector<Stretch> &out);
    void close(std::vector<Stretch> &out);
    struct Floor
    {
        double level = 0;  // dBFS
        double margin = 0; // dB above it that a steady voice needs
    };
    Floor floorAround(qint64 frame);

    // Levels in dBFS.
    std::deque<double> m_frameLevels; // frames from m_firstUndecided on
    std::deque<double> m_blockLevels; // blocks from m_firstBlock on
    qint64 m_firstBlock = 0;
    qint64 m_frames = 0; // whole frames seen
    qint64 m_firstUndecided = 0;
    double m_pendingSquares = 0; // the frame being filled
    qint64 m_pendingCount = 0;
    double m_blockSquares = 0;
    qint64 m_blockCount = 0;
    qint64 m_samples = 0;

    bool m_open = false;
    qint64 m_openFirst = 0; // frames of the open stretch's first and last voiced frame
    qint64 m_openLast = 0;
    qint64 m_lastEnd = 0; // where the last returned stretch ended

    qint64 m_floorBlock = -1; // the block m_floor was measured for
    qint64 m_floorBlocks = 0; // and how many blocks it had then
    Floor m_floor;
    std::vector<double> m_sorted; // scratch of the floor's spread
    std::deque<double> m_decidedLevels; // the last few decided frames, newest last
};

} // namespace quenmar
