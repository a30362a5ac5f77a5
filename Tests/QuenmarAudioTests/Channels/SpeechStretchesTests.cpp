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
    EXPECT_TRUE(find({}, 1'600).stretches.empty());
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
