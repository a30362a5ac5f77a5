// On-device words of a saved meeting: a 38-second meeting of six sentences with numbers and
// dashes, three spoken by the speech synthesiser's default voice on the microphone and three by
// its American voice on the meeting audio, each track over a -60 dBFS noise floor, saved through
// the recording archive as the recorder saves a capture. Each row reads both saved tracks and
// reports each track's word error rate and the seconds its reading took, in the same run:
//   BareDecoder      the floor: the decoder alone, one fresh decoder per track, each stretch above
//                    the noise floor given to it whole (the model's loading not counted)
//   ProgramTracks    what the program does after a meeting's stop on the device: each track's
//                    transcription as the meeting processing runs it, on the engine's recogniser
//                    warmed once at start (its loading not counted)
//
// Run: build/dev/Benchmarks/MeetingWordsBenchmark (under a minute).
#include "QuenmarAudio/Capture/CaptureCoordinator.h"
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarAudio/Recording/MeetingArchive.h"
#include "QuenmarNative/Meetings/MeetingProcessing.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/SpokenMeeting.h"
#include "TestSupport/SpokenWords.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

using namespace quenmar;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quenmar::testing::SpokenTurn;

namespace {

using Steady = std::chrono::steady_clock;

struct Track
{
    AudioChannel channel;
    const char *name;
    QList<SpokenTurn> turns;
};

const QList<Track> &tracks()
{
    static const QList<Track> all{
        {AudioChannel::microphone, "microphone",
         {{1, u"The follow-up call moved to Tuesday at 3:30."_s, u"the follow-up call moved to tuesday at three thirty"_s},
          {13, u"Please send the draft report by Friday morning."_s, u"please send the draft report by friday morning"_s},
          {25, u"We need 12 more chairs for the second floor."_s, u"we need twelve more chairs for the second floor"_s}}},
        {AudioChannel::system, "system",
         {{7, u"The budget for the two-day workshop is 40 thousand dollars."_s,
           u"the budget for the two-day workshop is forty thousand dollars"_s},
          {19, u"Our sales grew by 15 percent in the third quarter."_s,
           u"our sales grew by fifteen percent in the third quarter"_s},
          {31, u"Ask the front-desk team to book 2 rooms for Monday."_s, u"ask the front desk team to book two rooms for monday"_s}}},
    };
    return all;
}

// The meeting saved once for every row.
struct Fixture
{
    QTemporaryDir root;
    MeetingRecording recording;
    QMap<AudioChannel, QString> files;

    Fixture()
    {
        QMap<AudioChannel, QByteArray> audio;
        for (const Track &track : tracks()) {
            audio.insert(track.channel,
                         testing::spokenTrack(track.turns, 38, track.channel == AudioChannel::system ? u"en-us"_s : QString()));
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

void report(benchmark::State &state, const char *row, const Track &track, const QString &text, double seconds)
{
    const double wer = testing::wordErrorRate(testing::referenceText(track.turns), text);
    state.counters[std::string("wer_") + track.name] = wer;
    state.counters[std::string("seconds_") + track.name] = seconds;
    std::fprintf(stderr, "  %-14s %-10s %.2f %6.3f s  %s\n", row, track.name, wer, seconds, qPrintable(text));
}

void BareDecoder(benchmark::State &state)
{
    for (auto _ : state) {
        for (const Track &track : tracks()) {
            const testing::BareDecode decoded =
                testing::bareDecode(meeting().files.value(track.channel), SpeechAssets::defaultModelFolder());
            report(state, "BareDecoder", track, decoded.text, decoded.decodeSeconds);
        }
    }
}

void ProgramTracks(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        OnDeviceSpeech engine = pocketSphinxSpeech();
        // The availability check's warm-up at start loads the model.
        runUntilDone(engine.warm(u"en-US"_s, {}), 60s);
        auto capture = std::make_shared<CaptureCoordinator>(CaptureCoordinator::Seams::system({}, {}, engine));
        state.ResumeTiming();
        for (const Track &track : tracks()) {
            const MeetingRecordingSource *source = meeting().recording.source(track.channel);
            const Steady::time_point began = Steady::now();
            const MeetingSourceResult result = runUntilDone(
                transcribeTrackOnDevice(capture, meeting().files.value(track.channel), meeting().recording, *source, {}),
                300s);
            report(state, "ProgramTracks", track, result.result.text,
                   std::chrono::duration<double>(Steady::now() - began).count());
        }
    }
}

} // namespace

BENCHMARK(BareDecoder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(ProgramTracks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    meeting(); // the fixture before the first row
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
