// On-device words of a quiet voice: two minutes of one voice's turns (`testing::conversation`'s
// microphone side) mixed 15, 10 and 6 dB over a fan's rumble and over a street's swelling noise
// (the voice's speaking level over the noise's average), saved as the recorder saves a track.
// Each row reads the same saved track twice in the same run and reports both word error rates:
//   whole     the floor: the bare decoder given the whole track as one utterance, which needs no
//             speech finder (the model's loading not counted)
//   program   what the program does with a saved meeting track on the device: its speech finder's
//             stretches, each read whole
// and two rows of no voice at all, the noise alone and digital silence with dither, in which the
// program must find no words.
//
// Run: build/ci/Benchmarks/QuietVoicesBenchmark (about five minutes).
#include "QuenmarAudio/Capture/CaptureCoordinator.h"
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarNative/Meetings/MeetingProcessing.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/SpokenMeeting.h"
#include "TestSupport/SpokenWords.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace quenmar;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr double rate = 48'000;
constexpr double seconds = 120;

enum Noise : int64_t { fan, street, none };

const char *nameOf(int64_t noise)
{
    return noise == fan ? "fan" : noise == street ? "street" : "silence";
}

QList<testing::SpokenTurn> turns()
{
    return testing::conversation(seconds).value(AudioChannel::microphone);
}

// The voice alone, over the synthesiser's quiet -60 dBFS floor.
const std::vector<float> &voice()
{
    static const std::vector<float> samples = [] {
        const QByteArray track = testing::spokenTrack(turns(), seconds);
        if (track.isEmpty())
            qFatal("the speech synthesiser or the sound converter is missing");
        const auto *data = reinterpret_cast<const float *>(track.constData());
        return std::vector<float>(data, data + track.size() / qsizetype(sizeof(float)));
    }();
    return samples;
}

// The voice's speaking level: the RMS of its 10 ms frames above -50 dBFS.
double speakingRms(const std::vector<float> &samples)
{
    constexpr size_t frame = 480;
    double squares = 0;
    size_t counted = 0;
    for (size_t at = 0; at + frame <= samples.size(); at += frame) {
        double sum = 0;
        for (size_t i = at; i < at + frame; ++i)
            sum += double(samples[i]) * samples[i];
        if (sum / frame > std::pow(10, -50 / 10.0)) {
            squares += sum;
            counted += frame;
        }
    }
    return std::sqrt(squares / double(std::max<size_t>(counted, 1)));
}

// Noise of RMS 1 on average: a fan's rumble (most of its power low) or a street, which swells by
// 5 dB and fades again every seven seconds over a broad hiss.
std::vector<double> noise(int64_t kind, size_t count)
{
    std::vector<double> samples(count);
    std::mt19937 random(20261231);
    std::normal_distribution<double> normal;
    double low = 0, squares = 0;
    for (size_t i = 0; i < count; ++i) {
        double value = normal(random);
        if (kind == fan) {
            low = 0.99 * low + value;
            value = low;
        } else {
            low = 0.6 * low + value;
            value = low * std::pow(10, 5 * std::sin(2 * M_PI * double(i) / rate / 7) / 20);
        }
        samples[i] = value;
        squares += value * value;
    }
    const double rms = std::sqrt(squares / double(count));
    for (double &s : samples)
        s /= rms;
    return samples;
}

QByteArray mixed(int64_t kind, double snr, bool withVoice)
{
    std::vector<float> out(size_t(seconds * rate));
    if (kind == none) { // dither, and a muted microphone's faint burst at -70 dBFS
        std::mt19937 random(7);
        std::uniform_real_distribution<float> dither(-1 / 32768.f, 1 / 32768.f), faint(-18 / 32768.f, 18 / 32768.f);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = i >= size_t(40 * rate) && i < size_t(43 * rate) ? faint(random) : dither(random);
    } else {
        const double level = speakingRms(voice()) * std::pow(10, -snr / 20);
        const std::vector<double> under = noise(kind, out.size());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = float((withVoice ? voice()[i] : 0) + level * under[i]);
    }
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size() * sizeof(float)));
}

QString programWords(const testing::SavedMeeting &saved)
{
    static OnDeviceSpeech engine = pocketSphinxSpeech();
    auto capture = std::make_shared<CaptureCoordinator>(CaptureCoordinator::Seams::system({}, {}, engine));
    const MeetingSourceResult result =
        runUntilDone(transcribeTrackOnDevice(capture, saved.files.value(AudioChannel::microphone), saved.recording,
                                             *saved.recording.source(AudioChannel::microphone), {}),
                     3600s);
    return result.result.text;
}

void QuietVoice(benchmark::State &state)
{
    const int64_t kind = state.range(0);
    const double snr = double(state.range(1));
    const bool withVoice = state.range(2) != 0;
    for (auto _ : state) {
        QTemporaryDir root;
        const testing::SavedMeeting saved = testing::saveMeeting(
            root.path(), QUuid::createUuid(), {{AudioChannel::microphone, mixed(kind, snr, withVoice)}});
        const QString file = saved.files.value(AudioChannel::microphone);
        const QString whole = testing::wholeDecode(file, SpeechAssets::defaultModelFolder()).text;
        const QString program = programWords(saved);
        if (withVoice) {
            const QString said = testing::referenceText(turns());
            const double wholeWer = testing::wordErrorRate(said, whole);
            const double programWer = testing::wordErrorRate(said, program);
            state.counters["wer_whole"] = wholeWer;
            state.counters["wer_program"] = programWer;
            std::fprintf(stderr, "  voice %2.0f dB over %-7s wer whole %.3f  program %.3f  (%+.3f)\n", snr,
                         nameOf(kind), wholeWer, programWer, programWer - wholeWer);
        } else {
            const qsizetype words = program.split(u' ', Qt::SkipEmptyParts).size();
            state.counters["words_program"] = double(words);
            state.counters["words_whole"] = double(whole.split(u' ', Qt::SkipEmptyParts).size());
            std::fprintf(stderr, "  no voice, %-7s program found %lld words (whole track: %lld)\n", nameOf(kind),
                         static_cast<long long>(words),
                         static_cast<long long>(whole.split(u' ', Qt::SkipEmptyParts).size()));
        }
    }
}

} // namespace

BENCHMARK(QuietVoice)
    ->ArgNames({"noise", "snr", "voice"})
    ->Args({fan, 15, 1})
    ->Args({fan, 10, 1})
    ->Args({fan, 6, 1})
    ->Args({street, 15, 1})
    ->Args({street, 10, 1})
    ->Args({street, 6, 1})
    ->Args({fan, 10, 0})
    ->Args({street, 10, 0})
    ->Args({none, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    voice(); // the fixture before the first row
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
