// On-device words of a saved meeting of realistic length: ten minutes (QUENMAR_MEETING_MINUTES
// sets another length) of two voices taking turns (`testing::conversation`), the speech
// synthesiser's default voice on the microphone and its American voice on the meeting audio, a
// sentence every twelve seconds on each track with the pauses of a conversation between, each
// track over a -60 dBFS noise floor, saved
// through the recording archive as the recorder saves a capture. Each row reads both saved tracks
// and reports each track's word error rate and seconds, and the meeting's seconds over its
// duration (the real-time factor), in the same run:
//   BareDecoder      the floor: the decoder alone, one fresh decoder per track, each stretch above
//                    the noise floor given to it whole, the tracks one after the other (the
//                    model's loading not counted)
//   ProgramMeeting   what the program does after a meeting's stop on the device: both tracks'
//                    transcriptions at once, as the meeting processing runs them, on the engine's
//                    recogniser warmed once at start (its loading not counted)
//
// The program's row also reports the most memory the process held while the meeting was read,
// and QUENMAR_MEETING_TRANSCRIPT names a file for its utterances (track, start, duration, words),
// to tell whether a change to the reading changed a word or a time stamp.
//
// Run: build/ci/Benchmarks/MeetingWordsBenchmark (a few minutes for ten minutes of meeting).
#include "QuenmarAudio/Capture/CaptureCoordinator.h"
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarAudio/Recording/MeetingArchive.h"
#include "QuenmarNative/Meetings/MeetingProcessing.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/SpokenMeeting.h"
#include "TestSupport/SpokenWords.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace quenmar;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quenmar::testing::SpokenTurn;

namespace {

using Steady = std::chrono::steady_clock;

double meetingSeconds()
{
    const char *minutes = std::getenv("QUENMAR_MEETING_MINUTES");
    const double value = minutes ? std::atof(minutes) : 10;
    return (value > 0 ? value : 10) * 60;
}

struct Track
{
    AudioChannel channel;
    const char *name;
    QList<SpokenTurn> turns;
};

QList<Track> makeTracks(double seconds)
{
    const QMap<AudioChannel, QList<SpokenTurn>> turns = testing::conversation(seconds);
    return {{AudioChannel::microphone, "microphone", turns.value(AudioChannel::microphone)},
            {AudioChannel::system, "system", turns.value(AudioChannel::system)}};
}

// The meeting saved once for every row.
struct Fixture
{
    QTemporaryDir root;
    double seconds = meetingSeconds();
    QList<Track> tracks = makeTracks(seconds);
    MeetingRecording recording;
    QMap<AudioChannel, QString> files;

    Fixture()
    {
        QMap<AudioChannel, QByteArray> audio;
        for (const Track &track : tracks) {
            audio.insert(track.channel, testing::spokenTrack(track.turns, seconds,
                                                             track.channel == AudioChannel::system ? u"en-us"_s : QString()));
            if (audio.value(track.channel).isEmpty())
                qFatal("the speech synthesiser or the sound converter is missing");
        }
        const testing::SavedMeeting saved = testing::saveMeeting(root.path(), QUuid::createUuid(), audio);
        recording = saved.recording;
        files = saved.files;
    }
};

Fixture &meeting()
{
    static Fixture saved;
    return saved;
}

double since(Steady::time_point began)
{
    return std::chrono::duration<double>(Steady::now() - began).count();
}

void report(benchmark::State &state, const char *row, const Track &track, const QString &text, double seconds)
{
    const double wer = testing::wordErrorRate(testing::referenceText(track.turns), text);
    state.counters[std::string("wer_") + track.name] = wer;
    state.counters[std::string("seconds_") + track.name] = seconds;
    std::fprintf(stderr, "  %-14s %-10s wer %.3f  %7.2f s  (%lld turns)\n", row, track.name, wer, seconds,
                 static_cast<long long>(track.turns.size()));
}

void reportMeeting(benchmark::State &state, const char *row, double seconds)
{
    state.counters["meeting_seconds"] = seconds;
    state.counters["real_time_factor"] = seconds / meeting().seconds;
    std::fprintf(stderr, "  %-14s meeting of %.0f s in %.2f s: %.3fx its duration\n", row, meeting().seconds, seconds,
                 seconds / meeting().seconds);
}

// The most the process holds in memory while it lives, sampled every 50 ms.
class ResidentPeak
{
public:
    ResidentPeak()
        : m_sampler([this] {
            while (!m_done) {
                m_peak = std::max(m_peak.load(), resident());
                std::this_thread::sleep_for(50ms);
            }
        })
    {}
    ~ResidentPeak() { stop(); }
    double stop()
    {
        m_done = true;
        if (m_sampler.joinable())
            m_sampler.join();
        return double(m_peak.load()) / (1024 * 1024);
    }

private:
    static long long resident()
    {
        long long pages = 0, held = 0;
        std::ifstream("/proc/self/statm") >> pages >> held;
        return held * sysconf(_SC_PAGESIZE);
    }
    std::atomic<bool> m_done = false;
    std::atomic<long long> m_peak = 0;
    std::thread m_sampler;
};

void writeTranscript(const QList<MeetingSourceResult> &results)
{
    const QString path = qEnvironmentVariable("QUENMAR_MEETING_TRANSCRIPT");
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        qFatal("the transcript file cannot be written");
    QTextStream out(&file);
    for (const MeetingSourceResult &result : results)
        for (const DiarizedUtterance &u : result.result.utterances)
            out << (result.channel == AudioChannel::microphone ? "microphone" : "system") << '\t'
                << QString::number(u.start, 'f', 4) << '\t' << QString::number(u.duration, 'f', 4) << '\t' << u.text
                << '\n';
}

void BareDecoder(benchmark::State &state)
{
    for (auto _ : state) {
        double total = 0;
        for (const Track &track : meeting().tracks) {
            const testing::BareDecode decoded =
                testing::bareDecode(meeting().files.value(track.channel), SpeechAssets::defaultModelFolder());
            report(state, "BareDecoder", track, decoded.text, decoded.decodeSeconds);
            total += decoded.decodeSeconds;
        }
        reportMeeting(state, "BareDecoder", total);
    }
}

void ProgramMeeting(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        OnDeviceSpeech engine = pocketSphinxSpeech();
        // The availability check's warm-up at start loads the model.
        runUntilDone(engine.warm(u"en-US"_s, {}), 60s);
        auto capture = std::make_shared<CaptureCoordinator>(CaptureCoordinator::Seams::system({}, {}, engine));
        state.ResumeTiming();
        ResidentPeak memory;
        const Steady::time_point began = Steady::now();
        std::vector<QCoro::Task<MeetingSourceResult>> running;
        for (const Track &track : meeting().tracks)
            running.push_back(transcribeTrackOnDevice(capture, meeting().files.value(track.channel), meeting().recording,
                                                      *meeting().recording.source(track.channel), {}));
        QList<MeetingSourceResult> results;
        for (qsizetype i = 0; i < meeting().tracks.size(); ++i) {
            results.append(runUntilDone(running[size_t(i)], 3600s));
            report(state, "ProgramMeeting", meeting().tracks[i], results.last().result.text, since(began));
        }
        reportMeeting(state, "ProgramMeeting", since(began));
        const double peak = memory.stop();
        state.counters["resident_peak_mb"] = peak;
        std::fprintf(stderr, "  %-14s at most %.0f MB resident while the meeting was read\n", "ProgramMeeting", peak);
        writeTranscript(results);
    }
}

} // namespace

BENCHMARK(BareDecoder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(ProgramMeeting)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    meeting(); // the fixture before the first row
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
