// On-device words of a dictation, four ways in one run, beside the bare recogniser's reading of
// the same audio. Twenty dictations of the kind users dictate (numbers, names, times), each spoken
// by one of four of the speech synthesiser's voices over a -60 dBFS noise floor, are fed to the
// program's on-device channel as the capture coordinator makes it, in 100 ms packets of 48 kHz
// float at the pace of speech, then released. Per way: the median and worst word error rate, the
// median and worst time from the release (the end of input) to the channel's end with its
// words, and how many dictations gave other words than the bare reading:
//   bare        a fresh decoder given each 16 kHz clip in one call (the recogniser reading a
//               recording); its time is the reading's own
//   quiet       one model loaded at start, one dictation after another
//   first       each dictation the first after a start (its model loaded just before)
//   loaded      as quiet, with a CPU hog on every core this program may use
//               (stress-ng --cpu N --taskset <those cores>)
//   two-cores   as quiet, the whole program on two of its cores (a small laptop)
// The resident memory is DictationMemoryBenchmark's.
//
// Run on four cores of a shared machine (about six minutes: the audio plays in real time):
//   taskset -c 11-14 build/ci/Benchmarks/DictationWordsBenchmark
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarAudio/PCMConversion.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/SpokenMeeting.h"
#include "TestSupport/SpokenWords.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using namespace quenmar;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quenmar::testing::wordErrorRate;

namespace {

using Steady = std::chrono::steady_clock;

struct Dictation
{
    QString reference; // what was said, as the recogniser writes words
    QList<AudioPacket> packets;
    std::vector<qint16> clip; // the same audio at 16 kHz, as the channel reads it
    QString bare;
};

QList<Dictation> dictations()
{
    const QList<std::pair<QString, QString>> sentences{
        {u"Please send the report by Friday."_s, u"please send the report by friday"_s},
        {u"The meeting moved to 3:30 on Tuesday."_s, u"the meeting moved to three thirty on tuesday"_s},
        {u"Call me back when you land in Berlin."_s, u"call me back when you land in berlin"_s},
        {u"We need 12 more chairs for the second floor."_s, u"we need twelve more chairs for the second floor"_s},
        {u"Ask David to book a table for 6 people."_s, u"ask david to book a table for six people"_s},
    };
    const QStringList voices{QString(), u"en-us+f3"_s, u"en-gb+m3"_s, u"en-us+m7"_s};
    QList<Dictation> made;
    for (const QString &voice : voices) {
        for (const auto &[text, reference] : sentences) {
            const QByteArray bytes = testing::synthesizedSpeech(text, voice);
            if (bytes.isEmpty())
                qFatal("the speech synthesiser or the sound converter is missing");
            Dictation d;
            d.reference = reference;
            const auto *samples = reinterpret_cast<const float *>(bytes.constData());
            const qint64 total = bytes.size() / qint64(sizeof(float));
            PCMConversion conversion(PcmFormat::standard(SampleFormat::int16, 16'000, 1));
            const auto keep = [&d](const QList<AudioPacket> &converted) {
                for (const AudioPacket &p : converted)
                    d.clip.insert(d.clip.end(), p.buffer->samples<qint16>(),
                                  p.buffer->samples<qint16>() + p.buffer->frameLength);
            };
            for (qint64 at = 0; at < total; at += 4'800) {
                const qint64 frames = std::min<qint64>(4'800, total - at);
                PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, 48'000, 1), frames);
                buffer.frameLength = frames;
                std::copy(samples + at, samples + at + frames, buffer.mutableSamples<float>());
                AudioPacket packet;
                packet.bufferStartTime = MediaTime{at, 48'000};
                packet.buffer = std::make_shared<const PcmBuffer>(std::move(buffer));
                d.packets.append(packet);
                keep(conversion.convert(packet));
            }
            keep(conversion.finish());
            made.append(std::move(d));
        }
    }
    return made;
}

struct Heard
{
    QString text;
    double releaseToWords = 0;
};

std::shared_ptr<PocketSphinxModel> loadModel()
{
    auto loading = OnDeviceSpeechChannel::load(SpeechAssets::defaultModelFolder(), {});
    return runUntilDone(loading, 60s);
}

// One dictation: the packets at the pace of speech, the release, the wait for the channel's end.
// The text is what the session keeps: each start's last final.
Heard dictate(const Dictation &dictation, PreparedPocketSphinx &prepared)
{
    auto queue = std::make_shared<AudioPacketQueue>(60.0, 4'096);
    QList<std::pair<double, QString>> finals;
    auto channel = prepared.makeChannel(
        AudioChannel::microphone,
        ChannelEvents{queue,
                      [&](const SpeechEvent &e) {
                          const auto &t = std::get<SpeechTranscript>(e);
                          if (!t.isFinal)
                              return;
                          auto same = std::find_if(finals.begin(), finals.end(),
                                                   [&t](const auto &f) { return std::abs(f.first - t.start) < 0.001; });
                          if (same == finals.end())
                              finals.append({t.start, t.text});
                          else
                              same->second = t.text;
                      },
                      [](std::exception_ptr) { qFatal("the channel failed"); }});
    channel->start();
    Steady::time_point next = Steady::now();
    for (const AudioPacket &packet : dictation.packets) {
        channel->receive(packet);
        next += std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(packet.durationSeconds()));
        while (Steady::now() < next) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(2ms);
        }
    }
    const Steady::time_point released = Steady::now();
    channel->endInput();
    runUntilDone(channel->finish({}), 120s);
    Heard heard;
    heard.releaseToWords = std::chrono::duration<double>(Steady::now() - released).count();
    QStringList texts;
    for (const auto &f : finals)
        if (!f.second.isEmpty())
            texts << f.second;
    heard.text = texts.join(u' ');
    return heard;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char *way, const QList<Dictation> &all, const QList<Heard> &heard)
{
    QList<double> errors, waits;
    int other = 0;
    for (qsizetype i = 0; i < heard.size(); ++i) {
        errors << wordErrorRate(all[i].reference, heard[i].text);
        waits << heard[i].releaseToWords;
        other += heard[i].text != all[i].bare;
        std::fprintf(stderr, "  %-10s %.2f %6.3f s  %s\n", way, errors.last(), waits.last(), qPrintable(heard[i].text));
    }
    std::printf("%-10s wer median %.3f worst %.3f   release->words median %.3f s worst %.3f s   other words than bare: %d/%lld\n",
                way, median(errors), *std::max_element(errors.begin(), errors.end()), median(waits),
                *std::max_element(waits.begin(), waits.end()), other, qlonglong(heard.size()));
    std::fflush(stdout);
}

// Every thread of the program, now and to come, on `cpus`.
void pinProgram(const cpu_set_t &cpus)
{
    for (const QString &task : QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sched_setaffinity(pid_t(task.toInt()), sizeof(cpus), &cpus);
}

QList<int> allowedCpus(const cpu_set_t &cpus)
{
    QList<int> list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &cpus))
            list << cpu;
    return list;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QList<Dictation> made = [] {
        QList<Dictation> all = dictations();
        for (Dictation &d : all)
            d.bare = testing::bareReading(d.clip, SpeechAssets::defaultModelFolder());
        return all;
    }();
    cpu_set_t mine;
    sched_getaffinity(0, sizeof(mine), &mine);
    const QList<int> cpus = allowedCpus(mine);

    {
        QList<Heard> bare;
        for (const Dictation &d : made) {
            const Steady::time_point began = Steady::now();
            const QString text = testing::bareReading(d.clip, SpeechAssets::defaultModelFolder());
            // The reading alone, without making the decoder: the first dictation's reader is warm.
            bare << Heard{text, std::chrono::duration<double>(Steady::now() - began).count()};
        }
        report("bare+load", made, bare);
    }

    auto prepared = std::make_unique<PreparedPocketSphinx>(loadModel());
    const auto way = [&](const char *name) {
        QList<Heard> heard;
        for (const Dictation &d : made)
            heard << dictate(d, *prepared);
        report(name, made, heard);
    };
    way("quiet");

    {
        QList<Heard> heard;
        for (const Dictation &d : made) {
            PreparedPocketSphinx fresh(loadModel());
            heard << dictate(d, fresh);
        }
        report("first", made, heard);
    }

    {
        QStringList list;
        for (int cpu : cpus)
            list << QString::number(cpu);
        QProcess hog;
        hog.start(u"stress-ng"_s, {u"--cpu"_s, QString::number(cpus.size()), u"--taskset"_s, list.join(u','),
                                   u"--timeout"_s, u"600s"_s, u"--quiet"_s});
        if (!hog.waitForStarted())
            qFatal("stress-ng is missing");
        std::this_thread::sleep_for(1s);
        way("loaded");
        hog.terminate();
        hog.waitForFinished();
    }

    {
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu : cpus.mid(0, 2))
            CPU_SET(cpu, &two);
        pinProgram(two);
        way("two-cores");
        pinProgram(mine);
    }

    return 0;
}
