#include "QuenmarAudio/Channels/DictationEnd.h"
#include "QuenmarAudio/Channels/SpeechStretches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace quenmar;
using Stretch = SpeechStretches::Stretch;

namespace {

constexpr double rate = 16'000;

qint64 at(double seconds)
{
    return qint64(std::llround(seconds * rate));
}

// A track of `seconds` of white noise at `noiseDb` dBFS RMS (none below -99), with a 300 Hz
// tone at -20 dBFS over each of `voiced` (seconds from, to): the level of a voice in a room.
std::vector<qint16> track(double seconds, double noiseDb, const std::vector<std::pair<double, double>> &voiced)
{
    std::vector<qint16> samples(size_t(at(seconds)));
    std::mt19937 random(7);
    const double noise = noiseDb > -99 ? 32768 * std::pow(10, noiseDb / 20) * std::sqrt(3.0) : 0;
    std::uniform_real_distribution<double> uniform(-noise, noise);
    const double tone = 32768 * std::pow(10, -20 / 20.0) * std::sqrt(2.0);
    for (size_t i = 0; i < samples.size(); ++i) {
        double value = noise > 0 ? uniform(random) : 0;
        const double t = double(i) / rate;
        for (const auto &[from, to] : voiced)
            if (t >= from && t < to)
                value += tone * std::sin(2 * M_PI * 300 * t);
        samples[i] = qint16(std::clamp(value, -32768.0, 32767.0));
    }
    return samples;
}

// What lies under a voice: noise that holds still (a hiss, a fan's rumble) or swells and fades (a
// street), `noiseDb` dBFS RMS on average.
enum class Noise { hiss, fan, street };

std::vector<double> noise(double seconds, Noise kind, double noiseDb, unsigned seed = 5)
{
    std::vector<double> samples(size_t(at(seconds)));
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    double low = 0, squares = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        double value = normal(random);
        if (kind == Noise::fan) { // most of its power under 100 Hz
            low = 0.97 * low + value;
            value = low;
        }
        samples[i] = value;
        squares += value * value;
    }
    const double scale = 32768 * std::pow(10, noiseDb / 20) / std::sqrt(squares / double(samples.size()));
    for (size_t i = 0; i < samples.size(); ++i) {
        // A car passing every seven seconds: 5 dB up and down.
        const double swell = kind == Noise::street ? std::pow(10, 5 * std::sin(2 * M_PI * double(i) / rate / 7) / 20) : 1;
        samples[i] *= scale * swell;
    }
    return samples;
}

// A voice `snr` dB over the noise's average: a 300 Hz tone over each of `voiced`.
std::vector<qint16> voiceOver(std::vector<double> under, double noiseDb, double snr,
                              const std::vector<std::pair<double, double>> &voiced)
{
    const double tone = 32768 * std::pow(10, (noiseDb + snr) / 20) * std::sqrt(2.0);
    std::vector<qint16> samples(under.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / rate;
        for (const auto &[from, to] : voiced)
            if (t >= from && t < to)
                under[i] += tone * std::sin(2 * M_PI * 300 * t);
        samples[i] = qint16(std::clamp(under[i], -32768.0, 32767.0));
    }
    return samples;
}

struct Found
{
    std::vector<Stretch> stretches;
    bool keptEnough = true; // no stretch began before what the finder had said it no longer needed
};

Found find(const std::vector<qint16> &samples, qint64 chunk)
{
    SpeechStretches finder;
    Found found;
    qint64 released = 0;
    auto take = [&](const std::vector<Stretch> &stretches) {
        for (const Stretch &s : stretches) {
            found.keptEnough = found.keptEnough && s.from >= released;
            found.stretches.push_back(s);
        }
    };
    for (qint64 i = 0; i < qint64(samples.size()); i += chunk) {
        take(finder.add(samples.data() + i, std::min<qint64>(chunk, qint64(samples.size()) - i)));
        released = std::max(released, finder.earliestNeeded());
    }
    take(finder.finish());
    EXPECT_EQ(finder.settled(), qint64(samples.size()));
    return found;
}

TEST(SpeechStretches, FindsEachTurnWidenedAndJoinsOnlyShortPauses)
{
    struct Case
    {
        const char *name;
        double noiseDb;
        std::vector<std::pair<double, double>> voiced;
        std::vector<std::pair<double, double>> expected; // widened by 0.3 s, within the track
    };
    const std::vector<Case> cases{
        {"two turns in a quiet room", -60, {{2, 3}, {6, 7.5}}, {{1.7, 3.3}, {5.7, 7.8}}},
        {"a short pause is one turn", -60, {{2, 3}, {3.3, 4}}, {{1.7, 4.3}}},
        {"a noisy room", -40, {{2, 3}, {6, 7.5}}, {{1.7, 3.3}, {5.7, 7.8}}},
        {"digital silence between turns", -100, {{2, 3}, {6, 7.5}}, {{1.7, 3.3}, {5.7, 7.8}}},
        {"speech from the first sample to the last", -60, {{0, 2}, {5, 10}}, {{0, 2.3}, {4.7, 10}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<qint16> samples = track(10, c.noiseDb, c.voiced);
        const Found found = find(samples, 1'600);
        EXPECT_TRUE(found.keptEnough);
        ASSERT_EQ(found.stretches.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_NEAR(double(found.stretches[i].from) / rate, c.expected[i].first, 0.02) << i;
            EXPECT_NEAR(double(found.stretches[i].to) / rate, c.expected[i].second, 0.02) << i;
        }
        // However the samples arrive.
        const Found single = find(samples, 1);
        EXPECT_EQ(single.stretches, found.stretches);
    }
}

TEST(SpeechStretches, ATrackWithoutAVoiceHoldsNoSpeech)
{
    for (const double noiseDb : {-100.0, -70.0, -45.0, -15.0}) {
        SCOPED_TRACE(noiseDb);
        EXPECT_TRUE(find(track(20, noiseDb, {}), 1'600).stretches.empty());
    }
    for (const Noise kind : {Noise::hiss, Noise::fan, Noise::street})
        for (const double noiseDb : {-45.0, -25.0}) {
            SCOPED_TRACE(testing::Message() << "noise " << int(kind) << " at " << noiseDb);
            EXPECT_TRUE(find(voiceOver(noise(60, kind, noiseDb), noiseDb, 0, {}), 1'600).stretches.empty());
        }
    EXPECT_TRUE(find({}, 1'600).stretches.empty());
}

// Digital silence is no floor to hear speech over: dither at -90 dBFS with a burst at -70 dBFS
// (a muted microphone's faint noise) stands 20 dB above its floor and still holds no speech.
TEST(SpeechStretches, DitherAndAFaintBurstUnderTheQuietestVoiceHoldNoSpeech)
{
    std::vector<double> quiet = noise(20, Noise::hiss, -90);
    const std::vector<double> burst = noise(20, Noise::hiss, -70, 9);
    for (qint64 i = at(8); i < at(11); ++i)
        quiet[size_t(i)] = burst[size_t(i)];
    EXPECT_TRUE(find(voiceOver(quiet, -90, 0, {}), 1'600).stretches.empty());
}

// A far colleague or a remote voice reaches the track 6 to 15 dB over the room: over a steady hiss
// from 6 dB, over a fan's rumble (whose tenths of a second spread) from 10 dB, over a swelling
// street once it stands clear of the swell.
TEST(SpeechStretches, QuietVoicesOverNoiseAreFound)
{
    struct Case
    {
        Noise kind;
        double snr;
    };
    const Case cases[] = {{Noise::hiss, 6}, {Noise::hiss, 10}, {Noise::fan, 10},
                          {Noise::hiss, 15}, {Noise::fan, 15}, {Noise::street, 15}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "noise " << int(c.kind) << ", voice " << c.snr << " dB over it");
        const Found found = find(voiceOver(noise(40, c.kind, -40), -40, c.snr, {{10, 12}, {25, 27.5}}), 1'600);
        ASSERT_EQ(found.stretches.size(), 2u);
        EXPECT_NEAR(double(found.stretches[0].from) / rate, 9.7, 0.05);
        EXPECT_NEAR(double(found.stretches[0].to) / rate, 12.3, 0.05);
        EXPECT_NEAR(double(found.stretches[1].from) / rate, 24.7, 0.05);
        EXPECT_NEAR(double(found.stretches[1].to) / rate, 27.8, 0.05);
    }
}

TEST(SpeechStretches, ALongTurnIsReadInPiecesThatCoverIt)
{
    // A minute and more of speech without a pause longer than those between words.
    std::vector<std::pair<double, double>> words;
    for (double t = 1; t < 74; t += 2.3)
        words.push_back({t, std::min(t + 2, 74.0)});
    const std::vector<qint16> samples = track(75, -60, words);
    const Found found = find(samples, 1'600);
    EXPECT_TRUE(found.keptEnough);
    ASSERT_GE(found.stretches.size(), 3u);
    EXPECT_NEAR(double(found.stretches.front().from) / rate, 0.7, 0.02);
    EXPECT_NEAR(double(found.stretches.back().to) / rate, 74.3, 0.02);
    for (size_t i = 0; i < found.stretches.size(); ++i) {
        EXPECT_LE(found.stretches[i].to - found.stretches[i].from, SpeechStretches::maxStretchSamples);
        if (i > 0) {
            EXPECT_EQ(found.stretches[i].from, found.stretches[i - 1].to) << "no gap, no overlap";
        }
    }
}

} // namespace

namespace {

// Four hours of a meeting's track, a turn of two seconds every ten, read a second at a time: each
// turn is found, and what the finder holds on to stays a few seconds behind however long it runs.
TEST(SpeechStretches, AFourHourTrackIsReadWithFlatMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a long case: the regular build runs it";
#endif
    constexpr qint64 hours = 4;
    constexpr qint64 seconds = hours * 3600;
    SpeechStretches finder;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-56, 56); // about -60 dBFS
    const double tone = 32768 * 0.1 * std::sqrt(2.0);
    std::vector<qint16> second(static_cast<size_t>(rate));
    qint64 found = 0, behind = 0;
    for (qint64 s = 0; s < seconds; ++s) {
        const bool voiced = s % 10 == 4 || s % 10 == 5;
        for (qint64 i = 0; i < qint64(rate); ++i)
            second[size_t(i)] = qint16(noise(random) + (voiced ? tone * std::sin(2 * M_PI * 300 * double(i) / rate) : 0));
        found += qint64(finder.add(second.data(), qint64(second.size())).size());
        behind = std::max(behind, (s + 1) * qint64(rate) - finder.earliestNeeded());
    }
    found += qint64(finder.finish().size());
    EXPECT_EQ(found, seconds / 10);
    EXPECT_LE(behind, at(10)) << "the finder held on to more than the last few seconds";
    EXPECT_EQ(finder.settled(), seconds * qint64(rate));
}

} // namespace

// A dictation's reading ends half a second after its last voice, however long the key is held in
// the quiet after it and however the audio came in pieces; a release inside that half second, a
// dictation without voice and digital silence read everything.
TEST(DictationEnd, EndsHalfASecondAfterTheLastVoiceWhateverTheQuietAfterIt)
{
    const qint64 margin = DictationEnd::marginSamples;
    struct Case
    {
        const char *name;
        std::vector<qint16> audio;
        qint64 end;  // -1: everything
        bool settled; // the quiet since the voice is long enough
        double softFrom = 0, softTo = 0; // a soft word 8 dB over the noise
    };
    std::vector<Case> cases{
        {"voice then two seconds of quiet", track(4, -65, {{0.5, 2.0}}), at(2.0) + margin, true},
        {"voice then eight seconds of quiet", track(10, -65, {{0.5, 2.0}}), at(2.0) + margin, true},
        {"let go within the half second", track(2.3, -65, {{0.5, 2.0}}), -1, false},
        {"two words with a pause", track(5, -65, {{0.5, 1.5}, {2.5, 3.0}}), at(3.0) + margin, true},
        {"a soft last word", track(5, -65, {{0.5, 1.5}}), at(3.0) + margin, true, 2.5, 3.0},
        {"only noise", track(3, -65, {}), -1, false},
        {"digital silence", track(3, -100, {}), -1, false},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double soft = 32768 * std::pow(10, (-65 + 8) / 20.0) * std::sqrt(2.0);
        for (qint64 i = at(c.softFrom); i < at(c.softTo); ++i)
            c.audio[size_t(i)] = qint16(c.audio[size_t(i)] + soft * std::sin(2 * M_PI * 300 * double(i) / rate));
        const qint64 expected = c.end < 0 ? qint64(c.audio.size()) : c.end;
        for (const qint64 piece : {qint64(1), qint64(1'600), qint64(4'800)}) {
            DictationEnd end;
            for (qint64 from = 0; from < qint64(c.audio.size()); from += piece)
                end.add(c.audio.data() + from, std::min<qint64>(piece, qint64(c.audio.size()) - from));
            EXPECT_NEAR(end.readingEnd(), expected, DictationEnd::frameSamples) << piece;
            EXPECT_EQ(end.quietSinceVoice(), c.settled) << piece;
            EXPECT_EQ(end.samples(), qint64(c.audio.size()));
        }
    }
}
