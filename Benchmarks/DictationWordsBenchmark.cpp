// On-device words of a dictation: six sentences of the kind users dictate, spoken by the speech
// synthesiser's default voice (the program tests' virtual microphone's) over a -60 dBFS noise floor, each fed to the program's on-device
// channel in 100 ms packets of 48 kHz float at the pace of speech (the microphone's), then
// released. Each row reports the median and worst word error rate and the time from the release
// (the end of input) to the last text, in the same run:
//   BareDecoderWholeClip  the decoder alone, fresh, given each 16 kHz clip in one call: the floor
//   FreshDecoder          a decoder loaded for the dictation, live packets only
//   WarmDecoder           the decoder that heard the sentence before, live packets only
//   WholeClipPass         a fresh decoder and the final pass with no budget
//   WarmWholeClipPass     the warm decoder and the final pass with no budget
//   ReleasePassDictation  the prepared recogniser as it was: one dictation after another, each
//                         utterance read again whole once it has ended, the release's own pass
//                         only when it is expected to fit 0.5 s: the reference
//   ProgramDictation      what the program does: the same, each utterance read again while it is
//                         spoken (on readers of its own, starting over from the newer mean as it
//                         grows), the release waiting for the reading's last stretch; an
//                         utterance ended in the pause is still read whole, until the release
//   ReleasePassQuickRelease, ProgramQuickRelease
//                         the same two, each released 0.2 s after the last word instead of 1 s
//
// The final pass of an utterance the voice detector ends before the release (in the second of
// quiet after the words) runs before the release (read as spoken, the release may cut it short);
// the release's own pass only within the budget.
// To measure on a busy machine, run it with two busy processes on the same cores, e.g.
//   taskset -c 0,1 sh -c 'yes >/dev/null & yes >/dev/null & build/ci/Benchmarks/DictationWordsBenchmark; kill %1 %2'
//
// Run: build/ci/Benchmarks/DictationWordsBenchmark (about four minutes: the audio plays in real time).
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarAudio/PCMConversion.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/SpokenWords.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

using namespace quenmar;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quenmar::testing::wordErrorRate;

namespace {

using Steady = std::chrono::steady_clock;

struct Sentence
{
    QString text;      // what the synthesiser reads
    QString reference; // what was said, as the recogniser writes words
    QList<AudioPacket> packets;
    QList<AudioPacket> converted; // the same audio at 16 kHz, for the bare decoder
};

const QList<Sentence> &sentences()
{
    static const QList<Sentence> all = [] {
        QList<Sentence> made{
            {u"Please send the report by Friday."_s, u"please send the report by friday"_s, {}, {}},
            {u"The meeting moved to 3:30 on Tuesday."_s, u"the meeting moved to three thirty on tuesday"_s, {}, {}},
            {u"Call me back when you land in Berlin."_s, u"call me back when you land in berlin"_s, {}, {}},
            {u"We need 12 more chairs for the second floor."_s, u"we need twelve more chairs for the second floor"_s, {}, {}},
            {u"Remind me to pay the rent tomorrow morning."_s, u"remind me to pay the rent tomorrow morning"_s, {}, {}},
            {u"The follow-up email goes out at 9."_s, u"the follow-up email goes out at nine"_s, {}, {}},
        };
        for (Sentence &s : made) {
            const QByteArray bytes = testing::synthesizedSpeech(s.text);
            if (bytes.isEmpty())
                qFatal("the speech synthesiser or the sound converter is missing");
            const auto *samples = reinterpret_cast<const float *>(bytes.constData());
            const qint64 total = bytes.size() / qint64(sizeof(float));
            PCMConversion conversion(PcmFormat::standard(SampleFormat::int16, 16'000, 1));
            for (qint64 at = 0; at < total; at += 4'800) {
                const qint64 frames = std::min<qint64>(4'800, total - at);
                PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, 48'000, 1), frames);
                buffer.frameLength = frames;
                std::copy(samples + at, samples + at + frames, buffer.mutableSamples<float>());
                AudioPacket packet;
                packet.bufferStartTime = MediaTime{at, 48'000};
                packet.buffer = std::make_shared<const PcmBuffer>(std::move(buffer));
                s.packets.append(packet);
                s.converted.append(conversion.convert(packet));
            }
            s.converted.append(conversion.finish());
        }
        return made;
    }();
    return all;
}

// What one dictation gave: the text the session keeps (each utterance's last final, as the session
// replaces a final by one with the same start), the wait after the release, whether a final pass
// came.
struct Heard
{
    QString text;
    double releaseToText = 0;
    bool finalPass = false;
};

std::shared_ptr<PocketSphinxModel> loadModel()
{
    auto loading = OnDeviceSpeechChannel::load(SpeechAssets::defaultModelFolder(), {});
    return runUntilDone(loading, 60s);
}

// One dictation: the packets at the pace of speech (all but `cut` seconds of the end), the release,
// the wait for the channel's end.
Heard dictate(const Sentence &sentence, const std::function<std::shared_ptr<RecognizingChannel>(ChannelEvents)> &make,
              double cut = 0)
{
    auto queue = std::make_shared<AudioPacketQueue>(60.0, 4'096);
    QList<SpeechTranscript> finals;
    auto channel = make(ChannelEvents{queue,
                                      [&](const SpeechEvent &e) {
                                          const auto &t = std::get<SpeechTranscript>(e);
                                          if (t.isFinal)
                                              finals.append(t);
                                      },
                                      [](std::exception_ptr) { qFatal("the channel failed"); }});
    channel->start();
    Steady::time_point next = Steady::now();
    const qsizetype played = sentence.packets.size() - qsizetype(std::lround(cut * 10));
    for (const AudioPacket &packet : sentence.packets.first(played)) {
        channel->receive(packet);
        next += std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(packet.durationSeconds()));
        while (Steady::now() < next) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(2ms);
        }
    }
    const Steady::time_point released = Steady::now();
    channel->endInput();
    runUntilDone(channel->finish({}), 60s);
    Heard heard;
    heard.releaseToText = std::chrono::duration<double>(Steady::now() - released).count();
    QList<std::pair<double, QString>> kept;
    for (const SpeechTranscript &t : finals) {
        auto same = std::find_if(kept.begin(), kept.end(), [&t](const auto &k) { return std::abs(k.first - t.start) < 0.001; });
        if (same == kept.end()) {
            kept.append({t.start, t.text});
        } else {
            same->second = t.text;
            heard.finalPass = true;
        }
    }
    QStringList texts;
    for (const auto &k : kept)
        texts << k.second;
    heard.text = texts.join(u' ');
    return heard;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(benchmark::State &state, const char *row, const QList<Heard> &heard)
{
    QList<double> errors;
    QList<double> waits;
    int passes = 0;
    for (qsizetype i = 0; i < heard.size(); ++i) {
        errors << wordErrorRate(sentences()[i].reference, heard[i].text);
        waits << heard[i].releaseToText;
        passes += heard[i].finalPass;
        std::fprintf(stderr, "  %-18s %.2f %5.3f s  %s\n", row, errors.last(), waits.last(),
                     qPrintable(heard[i].text));
    }
    state.counters["wer_median"] = median(errors);
    state.counters["wer_worst"] = *std::max_element(errors.begin(), errors.end());
    state.counters["release_to_text_median_s"] = median(waits);
    state.counters["release_to_text_worst_s"] = *std::max_element(waits.begin(), waits.end());
    state.counters["final_passes"] = passes;
}

// The channel over a freshly loaded model, one per sentence.
void freshRow(benchmark::State &state, const char *row, double finalPassSeconds)
{
    QList<Heard> heard;
    for (auto _ : state) {
        for (const Sentence &s : sentences()) {
            state.PauseTiming();
            auto model = loadModel();
            state.ResumeTiming();
            heard << dictate(s, [&](ChannelEvents events) {
                return std::make_shared<OnDeviceSpeechChannel>(model, AudioChannel::microphone, std::move(events),
                                                               finalPassSeconds);
            });
        }
    }
    report(state, row, heard);
}

// One model for every sentence; before each, its decoder heard the sentence before it (the first
// one hears the last sentence, unmeasured).
void warmRow(benchmark::State &state, const char *row, double finalPassSeconds)
{
    QList<Heard> heard;
    for (auto _ : state) {
        auto model = loadModel();
        const auto make = [&](ChannelEvents events) {
            return std::make_shared<OnDeviceSpeechChannel>(model, AudioChannel::microphone, std::move(events),
                                                           finalPassSeconds);
        };
        state.PauseTiming();
        dictate(sentences().last(), make);
        state.ResumeTiming();
        for (const Sentence &s : sentences())
            heard << dictate(s, make);
    }
    report(state, row, heard);
}

void BareDecoderWholeClip(benchmark::State &state)
{
    const QString folder = SpeechAssets::defaultModelFolder();
    const QByteArray hmm = QFile::encodeName(folder + u"/en-us"_s);
    const QByteArray lm = QFile::encodeName(folder + u"/en-us.lm.bin"_s);
    const QByteArray dict = QFile::encodeName(folder + u"/cmudict-en-us.dict"_s);
    const char *argv[] = {"-hmm", hmm.constData(), "-lm", lm.constData(), "-dict", dict.constData(), "-logfn", "/dev/null"};
    cmd_ln_t *config = cmd_ln_parse_r(nullptr, ps_args(), int(std::size(argv)), const_cast<char **>(argv), FALSE);
    QList<Heard> heard;
    for (auto _ : state) {
        for (const Sentence &s : sentences()) {
            state.PauseTiming();
            ps_decoder_t *ps = ps_init(config);
            std::vector<int16> clip;
            for (const AudioPacket &p : s.converted) {
                const auto *samples = reinterpret_cast<const int16 *>(p.buffer->samples<qint16>());
                clip.insert(clip.end(), samples, samples + p.buffer->frameLength);
            }
            state.ResumeTiming();
            const Steady::time_point began = Steady::now();
            ps_start_utt(ps);
            ps_process_raw(ps, clip.data(), clip.size(), FALSE, TRUE);
            ps_end_utt(ps);
            const char *hyp = ps_get_hyp(ps, nullptr);
            heard << Heard{QString::fromUtf8(hyp ? hyp : ""), std::chrono::duration<double>(Steady::now() - began).count(),
                           true};
            ps_free(ps);
        }
    }
    cmd_ln_free_r(config);
    report(state, "BareDecoderWholeClip", heard);
}

void FreshDecoder(benchmark::State &state) { freshRow(state, "FreshDecoder", 0); }
void WarmDecoder(benchmark::State &state) { warmRow(state, "WarmDecoder", 0); }
void WholeClipPass(benchmark::State &state) { freshRow(state, "WholeClipPass", 60); }
void WarmWholeClipPass(benchmark::State &state) { warmRow(state, "WarmWholeClipPass", 60); }

// The prepared recogniser over one model loaded at start (the availability check's), one
// dictation after another, as the capture coordinator makes each.
void programRow(benchmark::State &state, const char *row, double cut, double finalPassSeconds,
                PreparedPocketSphinx::FinalPassTiming timing)
{
    QList<Heard> heard;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = loadModel();
        state.ResumeTiming();
        for (const Sentence &s : sentences()) {
            auto prepared = std::make_shared<PreparedPocketSphinx>(model, finalPassSeconds, timing);
            heard << dictate(
                s, [&](ChannelEvents events) { return prepared->makeChannel(AudioChannel::microphone, std::move(events)); },
                cut);
        }
    }
    report(state, row, heard);
}

using Timing = PreparedPocketSphinx::FinalPassTiming;
constexpr double releasePass = OnDeviceSpeechChannel::dictationFinalPassSeconds;
constexpr double readAhead = OnDeviceSpeechChannel::dictationReadAheadSeconds;

void ReleasePassDictation(benchmark::State &state)
{
    programRow(state, "ReleasePassDictation", 0, releasePass, Timing::afterUtterance);
}
void ProgramDictation(benchmark::State &state) { programRow(state, "ProgramDictation", 0, readAhead, Timing::whileSpoken); }
void ReleasePassQuickRelease(benchmark::State &state)
{
    programRow(state, "ReleasePassQuickRelease", 0.8, releasePass, Timing::afterUtterance);
}
void ProgramQuickRelease(benchmark::State &state)
{
    programRow(state, "ProgramQuickRelease", 0.8, readAhead, Timing::whileSpoken);
}

} // namespace

BENCHMARK(BareDecoderWholeClip)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(FreshDecoder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(WarmDecoder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(WholeClipPass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(WarmWholeClipPass)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(ReleasePassDictation)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(ProgramDictation)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(ReleasePassQuickRelease)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(ProgramQuickRelease)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    sentences(); // the fixture before the first row
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
