// What the on-device recogniser holds in memory, beside the bare recogniser, each in a process of
// its own so that neither's heap counts in the other:
//   bare      Qt's core application alone, then one decoder of the model made by hand: the floor
//   program   Qt's core application, the model loaded as the program loads it (its first
//             dictation's reader), one dictation (its live decoder and its reader), then idle
//             until the decoders are given back
// Resident memory in MB at each step, and how long loading took.
//
// Run (about a minute and a half, mostly idle):
//   taskset -c 11-14 build/ci/Benchmarks/DictationMemoryBenchmark
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/SpokenWords.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <pocketsphinx.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace quenmar;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Steady = std::chrono::steady_clock;

double residentMegabytes()
{
    QFile status(u"/proc/self/status"_s);
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

double since(Steady::time_point began)
{
    return std::chrono::duration<double>(Steady::now() - began).count();
}

int bare()
{
    const double qt = residentMegabytes();
    const QString folder = SpeechAssets::defaultModelFolder();
    const QByteArray hmm = QFile::encodeName(folder + u"/en-us"_s);
    const QByteArray lm = QFile::encodeName(folder + u"/en-us.lm.bin"_s);
    const QByteArray dict = QFile::encodeName(folder + u"/cmudict-en-us.dict"_s);
    const char *argv[] = {"-hmm", hmm.constData(), "-lm", lm.constData(), "-dict", dict.constData(), "-logfn", "/dev/null"};
    const Steady::time_point began = Steady::now();
    cmd_ln_t *config = cmd_ln_parse_r(nullptr, ps_args(), int(std::size(argv)), const_cast<char **>(argv), FALSE);
    ps_decoder_t *ps = ps_init(config);
    const double loading = since(began);
    std::printf("bare      Qt alone %.0f MB, one decoder of the model %.0f MB (made in %.2f s)\n", qt,
                residentMegabytes(), loading);
    ps_free(ps);
    cmd_ln_free_r(config);
    return 0;
}

int program()
{
    const double qt = residentMegabytes();
    const QByteArray bytes = testing::synthesizedSpeech(u"Please send the report by Friday."_s);
    if (bytes.isEmpty())
        qFatal("the speech synthesiser or the sound converter is missing");
    const double withFixture = residentMegabytes();
    const Steady::time_point began = Steady::now();
    auto prepared = std::make_shared<PreparedPocketSphinx>(
        runUntilDone(OnDeviceSpeechChannel::load(SpeechAssets::defaultModelFolder(), {}), 60s));
    const double loading = since(began);
    const double loaded = residentMegabytes();
    {
        auto queue = std::make_shared<AudioPacketQueue>(60.0, 4'096);
        auto channel = prepared->makeChannel(AudioChannel::microphone,
                                             ChannelEvents{queue, [](const SpeechEvent &) {},
                                                           [](std::exception_ptr) { qFatal("the channel failed"); }});
        channel->start();
        const auto *samples = reinterpret_cast<const float *>(bytes.constData());
        const qint64 total = bytes.size() / qint64(sizeof(float));
        for (qint64 at = 0; at < total; at += 4'800) {
            const qint64 frames = std::min<qint64>(4'800, total - at);
            PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, 48'000, 1), frames);
            buffer.frameLength = frames;
            std::copy(samples + at, samples + at + frames, buffer.mutableSamples<float>());
            AudioPacket packet;
            packet.bufferStartTime = MediaTime{at, 48'000};
            packet.buffer = std::make_shared<const PcmBuffer>(std::move(buffer));
            channel->receive(packet);
        }
        channel->endInput();
        runUntilDone(channel->finish({}), 60s);
    }
    const double dictated = residentMegabytes();
    // The idle decoders' life, and a little more.
    const Steady::time_point idle = Steady::now();
    while (since(idle) < 62) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        std::this_thread::sleep_for(100ms);
    }
    std::printf("program   Qt alone %.0f MB (%.0f MB with the spoken fixture), model loaded %.0f MB (in %.2f s), "
                "after a dictation %.0f MB, idle 62 s later %.0f MB\n",
                qt, withFixture, loaded, loading, dictated, residentMegabytes());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.contains(u"--bare"_s))
        return bare();
    if (arguments.contains(u"--program"_s))
        return program();
    for (const QString &mode : {u"--bare"_s, u"--program"_s}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(application.applicationFilePath(), {mode});
        child.waitForFinished(300'000);
    }
    return 0;
}
