// Realtime transcription against the loopback WebSocket peer over TLS of the run's own authority:
// 100 ms frames through the session directly, through the session and the account relay, and the
// same append messages sent by a bare QWebSocket, all in the same run. Each iteration streams ten
// seconds of audio and ends when the peer has taken every frame.
//
// On-device recognition of a minute of synthetic speech: 48 kHz float packets through the
// on-device channel against the bare decoder fed the same 16 kHz samples, in the same run.
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarAudio/PCMConversion.h"
#include "QuenmarCloud/ManagedSpeechSocket.h"
#include "QuenmarCloud/OpenAITranscriptionSession.h"
#include "QuenmarCloud/URLSessionCloudSocket.h"
#include "TestSupport/RelayPeerScript.h"
#include "TestSupport/LoopbackWebSocketPeer.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/TestCertificateAuthority.h"
#include "VendorPeerScript.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QWebSocket>

#include <benchmark/benchmark.h>
#include <pocketsphinx.h>

#include <chrono>
#include <ctime>
#include <functional>

using namespace quenmar;
using namespace Qt::StringLiterals;
using quenmar::testing::LoopbackWebSocketPeer;
using quenmar::testing::TestCertificateAuthority;
using namespace std::chrono_literals;

namespace {

constexpr int framesPerIteration = 100;
constexpr qsizetype frameBytes = 4'800; // 100 ms at 24 kHz, 16-bit mono
const QString accountToken = u"tok_abcdefghijklmnopqrstuvwxyz012345"_s;

// Runs the loop until `done` holds; the peer posts to this thread whenever it records a frame.
void waitUntil(const std::function<bool()> &done)
{
    // Sleeps until an event arrives and tests again after handling it. There is no time limit, so
    // the condition must be one that events on this thread bring about.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

QList<QSslCertificate> trusted()
{
    // Trusting just the run's own authority lets the peer's loopback certificate pass the normal
    // TLS check, with no need to switch verification off.
    return {QSslCertificate(TestCertificateAuthority::shared().authority)};
}

void report(benchmark::State &state)
{
    // Both counters are rates over the measured time. 100 iterations make 10,000 frames, or 1,000
    // seconds of audio; done in 20 seconds, that shows as 500 frames/s and 50 times real time.
    const double frames = double(state.iterations()) * framesPerIteration;
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter(frames * 0.1, benchmark::Counter::kIsRate);
}

void streamThroughSession(benchmark::State &state, OpenAITranscriptionSession &session,
                          const std::function<qint64()> &taken)
{
    double start = 0;
    // A running total over all iterations, because `taken` counts from the start of the
    // connection: the first iteration waits for 100 frames, the second for 200. The audio time in
    // `start` runs on in the same way, so the session sees one unbroken stream.
    qint64 expected = 0;
    const QByteArray pcm(frameBytes, '\x11');
    for (auto _ : state) {
        for (int i = 0; i < framesPerIteration; ++i) {
            // Each append is finished before the next begins, which keeps the frames in order and
            // puts the session's own cost per frame into the measurement.
            runUntilDone(session.append(pcm, start, 0.1), 10s);
            start += 0.1;
        }
        expected += framesPerIteration;
        // The appends finishing does not mean that the peer has the frames, so the iteration stays
        // open until its count catches up.
        waitUntil([&] { return taken() >= expected; });
    }
    report(state);
}

void DirectSession(benchmark::State &state)
{
    const auto &authority = TestCertificateAuthority::shared();
    // The peer, its script and the clock are declared before the session that uses them, so they
    // outlive it when the function returns.
    LoopbackWebSocketPeer peer;
    peer.listen(authority.loopbackCertificate, authority.loopbackKey);
    quenmar::testing::VendorPeerScript vendor;
    peer.setScript(vendor.script());
    // The client secret is not part of what is measured: the socket is opened directly.
    class NoSecret final : public CloudHTTPTransport
    {
    public:
        // Answers at once from a fixed text, without any network traffic, so that connect() can go
        // on to open the socket.
        QCoro::Task<QByteArray> post(QUrl, QByteArray, QString, std::stop_token) override
        {
            QByteArray answer = R"({"value":"ek_bench","expires_at":4102444800,"session":{"type":"transcription"}})";
            co_return answer;
        }
    };
    ManualClock clock;
    RealtimeSessionEnvironment environment;
    environment.http = std::make_shared<NoSecret>();
    // The port is known only after listen(), so the endpoint has to be built after it.
    environment.socket = std::make_shared<URLSessionCloudSocket>(CloudEndpoint{u"127.0.0.1"_s, peer.port()}, trusted());
    environment.clock = &clock;
    OpenAITranscriptionSession session(CloudSpeechOptions(u"sk-bench"_s, {}, {}, CloudSpeechOptions::Model::live),
                                       AudioChannel::microphone, {}, {}, environment);
    runUntilDone(session.connect(), 10s);
    // Whole frames only: the integer division turns 9,599 bytes into 1 frame and 9,600 into 2.
    streamThroughSession(state, session, [&] { return vendor.appendedBytes() / frameBytes; });
    session.cancel();
}

void RelaySession(benchmark::State &state)
{
    const auto &authority = TestCertificateAuthority::shared();
    LoopbackWebSocketPeer peer;
    peer.listen(authority.loopbackCertificate, authority.loopbackKey);
    quenmar::testing::RelayPeerScript relay;
    peer.setScript(relay.script());
    ManualClock clock;
    CloudSpeechOptions options(QUrl(peer.origin()), accountToken, {}, {}, CloudSpeechOptions::Model::live,
                               std::nullopt, {});
    RealtimeSessionEnvironment environment;
    environment.clock = &clock;
    // The relay path differs from the direct one here: the managed socket gets the account options
    // and a factory that opens the underlying TLS socket for a given origin. The session above it
    // is the same class, so the gap between the two results is mainly the relay's share.
    environment.socket = std::make_shared<ManagedSpeechSocket>(
        options,
        [](const QUrl &origin) { return std::make_shared<URLSessionCloudSocket>(origin, std::nullopt, trusted()); },
        clock);
    OpenAITranscriptionSession session(options, AudioChannel::microphone, {}, {}, environment);
    runUntilDone(session.connect(), 10s);
    // The relay's script keeps a list of what it took, so progress is the length of that list
    // rather than a byte count.
    streamThroughSession(state, session, [&] { return qint64(relay.record().taken.size()); });
    session.cancel();
}

void BareWebSocket(benchmark::State &state)
{
    const auto &authority = TestCertificateAuthority::shared();
    LoopbackWebSocketPeer peer;
    peer.listen(authority.loopbackCertificate, authority.loopbackKey);
    quenmar::testing::VendorPeerScript vendor;
    peer.setScript(vendor.script());
    QWebSocket socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(trusted());
    socket.setSslConfiguration(tls);
    socket.open(QUrl(u"wss://127.0.0.1:"_s + QString::number(peer.port()) + u"/v1/realtime"_s));
    // QWebSocket does not keep messages sent before the connection is up, so sending has to wait
    // for the connected state.
    waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    // The very bytes the session writes for one frame.
    const QString message = u"{\"audio\":\""_s + QString::fromLatin1(QByteArray(frameBytes, '\x11').toBase64())
                            + u"\",\"type\":\"input_audio_buffer.append\"}"_s;
    qint64 expected = 0;
    // The message was built once, above, so turning 4,800 bytes into 6,400 base64 characters is
    // not timed here, while the sessions are handed raw audio for each frame. All 100 messages are
    // given to the socket before the wait lets the event loop run.
    for (auto _ : state) {
        for (int i = 0; i < framesPerIteration; ++i)
            socket.sendTextMessage(message);
        expected += framesPerIteration;
        waitUntil([&] { return vendor.appendedBytes() / frameBytes >= expected; });
    }
    report(state);
    // Drops the connection without the closing handshake, which would need further turns of the
    // event loop.
    socket.abort();
}

// A minute of spoken sentences with a quiet noise floor, 48 kHz mono float in 100 ms packets,
// made once with the speech synthesiser and the deterministic mode of the sound converter.
struct SpokenMinute
{
    static constexpr double seconds = 60;
    QList<AudioPacket> packets;   // what a microphone delivers
    QList<AudioPacket> converted; // the same audio as the channel hands it to its decoder

    static const SpokenMinute &shared()
    {
        // Made on the first call and kept for the whole process. Callers fetch it before their
        // timed loop, so the synthesis is never measured.
        static const SpokenMinute minute;
        return minute;
    }

private:
    SpokenMinute()
    {
        // The folder and its sound files go when the constructor returns; by then the samples have
        // been copied into the packets.
        QTemporaryDir dir;
        const QStringList sentences{u"The weather is nice today and we will walk to the market after lunch."_s,
                                    u"Please open the window in the kitchen because it is warm in here."_s,
                                    u"Tomorrow the train leaves at seven so remember to set the alarm early."_s,
                                    u"She wrote a long letter to her brother about the new house by the river."_s,
                                    u"We need bread, milk, eggs and a few apples for the weekend."_s};
        // Waits for each program to end, so its output is complete before the next one reads it. A
        // missing program or a non-zero exit stops the process, as there is no fixture without
        // espeak-ng and sox.
        auto run = [](const QStringList &arguments) {
            QStringList rest = arguments.mid(1);
            if (QProcess::execute(arguments.first(), rest) != 0)
                qFatal("%s failed", qPrintable(arguments.join(u' ')));
        };
        // Each sentence followed by a second's pause, the voice detector's end of an utterance.
        QStringList concatenation{u"sox"_s, u"-R"_s};
        for (qsizetype i = 0; i < sentences.size(); ++i) {
            const QString voice = dir.filePath(u"voice%1.wav"_s.arg(i));
            const QString paused = dir.filePath(u"paused%1.wav"_s.arg(i));
            run({u"espeak-ng"_s, u"-w"_s, voice, sentences[i]});
            // Resampled to 48 kHz, with nothing added before the sentence and one second of
            // silence after it.
            run({u"sox"_s, u"-R"_s, voice, u"-r"_s, u"48000"_s, paused, u"pad"_s, u"0"_s, u"1"_s});
            concatenation << paused;
        }
        const QString sentencesFile = dir.filePath(u"sentences.wav"_s);
        // Given several inputs, sox joins them in order; the last name is the output.
        run(concatenation << sentencesFile);
        // Repeated and cut to exactly a minute after a second of quiet.
        const QString minute = dir.filePath(u"minute.wav"_s);
        // The trim can shorten but not lengthen: the four copies must last at least 59 seconds, or
        // the audio falls short of the `seconds` that the real-time factors divide by.
        run({u"sox"_s, u"-R"_s, sentencesFile, sentencesFile, sentencesFile, sentencesFile, minute, u"pad"_s,
             u"1"_s, u"0"_s, u"trim"_s, u"0"_s, u"60"_s});
        const QString noise = dir.filePath(u"noise.wav"_s);
        const QString raw = dir.filePath(u"minute.raw"_s);
        // The input only lends its length and format: synth replaces its sound with white noise,
        // which is then turned down to a thousandth.
        run({u"sox"_s, u"-R"_s, minute, noise, u"synth"_s, u"whitenoise"_s, u"vol"_s, u"0.001"_s});
        // Mixed and written as headerless 32-bit float mono, so that the file's bytes can be read
        // directly as samples below.
        run({u"sox"_s, u"-R"_s, u"-m"_s, minute, noise, u"-e"_s, u"floating-point"_s, u"-b"_s, u"32"_s, u"-c"_s,
             u"1"_s, u"-t"_s, u"raw"_s, raw});
        QFile file(raw);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("no fixture");
        const QByteArray bytes = file.readAll();
        const auto *samples = reinterpret_cast<const float *>(bytes.constData());
        // A full minute is 60 × 48,000 = 2,880,000 samples, in 11,520,000 bytes.
        const qint64 total = bytes.size() / qint64(sizeof(float));
        // One converter serves all the packets, so the 16 kHz audio runs on across packet borders;
        // a new one for each packet would start afresh every 100 ms.
        PCMConversion conversion(PcmFormat::standard(SampleFormat::int16, 16'000, 1));
        // 4,800 samples are 100 ms at 48 kHz, so a full minute gives 600 packets. A last packet
        // with fewer samples gets just what is left.
        for (qint64 at = 0; at < total; at += 4'800) {
            const qint64 frames = std::min<qint64>(4'800, total - at);
            PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, 48'000, 1), frames);
            buffer.frameLength = frames;
            std::copy(samples + at, samples + at + frames, buffer.mutableSamples<float>());
            AudioPacket packet;
            // The time is the sample position over the rate: the second packet starts at 4,800 /
            // 48,000 = 0.1 s.
            packet.bufferStartTime = MediaTime{at, 48'000};
            packet.buffer = std::make_shared<const PcmBuffer>(std::move(buffer));
            packets.append(packet);
            converted.append(conversion.convert(packet));
        }
        // Takes what the converter still holds after the last packet; it has to follow all the
        // convert() calls.
        converted.append(conversion.finish());
    }
};

// Wall and processor time of the runs (all threads: the channel decodes on its own), each over the
// audio's duration: on a loaded machine the processor time is the steadier of the two.
struct RealTimeFactor
{
    benchmark::State &state;
    double wall = 0;
    double processor = 0;
    // Raised by the measured run itself. Reported per iteration, it shows whether the channel and
    // the bare decoder found a like number of utterances.
    qint64 finals = 0;

    template<class Run>
    void measure(Run run)
    {
        for (auto _ : state) {
            const auto began = std::chrono::steady_clock::now();
            const double cpuBegan = processSeconds();
            run();
            processor += processSeconds() - cpuBegan;
            wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        }
        // Seconds of audio handled. A wall time of 6 seconds for one run gives 6 / 60 = 0.1, and a
        // value below 1 is faster than real time.
        const double runs = double(state.iterations()) * SpokenMinute::seconds;
        state.counters["rtf_wall"] = wall / runs;
        state.counters["rtf_cpu"] = processor / runs;
        state.counters["finals"] = double(finals) / double(state.iterations());
    }

    static double processSeconds()
    {
        timespec now{};
        // Counts the processor time of all threads in this process, so it can exceed the wall
        // time: two threads busy for one second add two.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }
};

void OnDeviceChannel(benchmark::State &state)
{
    const SpokenMinute &minute = SpokenMinute::shared();
    auto loading = OnDeviceSpeechChannel::load(SpeechAssets::defaultModelFolder(), {});
    // The model is loaded before measuring starts, and each run's channel shares it.
    auto model = runUntilDone(loading, 30s);
    RealTimeFactor factor{state};
    factor.measure([&] {
        // Each run gets a new queue and channel, so nothing is left over from an earlier one. The
        // event handler counts final transcripts only and expects every event to be a transcript,
        // since std::get throws on another kind. The error handler aborts, so a failed run cannot
        // pass for a fast one.
        auto queue = std::make_shared<AudioPacketQueue>(120.0, 4'096);
        auto channel = std::make_shared<OnDeviceSpeechChannel>(
            model, AudioChannel::microphone,
            ChannelEvents{queue, [&](const SpeechEvent &e) { factor.finals += std::get<SpeechTranscript>(e).isFinal; },
                          [](std::exception_ptr) { std::abort(); }});
        channel->start();
        // Packets go in without pacing, so the run lasts as long as the work takes and not the
        // minute that the audio lasts.
        for (const AudioPacket &packet : minute.packets)
            channel->receive(packet);
        channel->endInput();
        // Comes after endInput() and is waited for, so that audio still to be decoded counts
        // towards the run.
        runUntilDone(channel->finish(300, {}), 300s);
    });
}

// What the channel's decoder thread does, without the channel: one decoder, the voice detector's
// utterances, the hypothesis while in speech.
void RawDecoder(benchmark::State &state)
{
    const SpokenMinute &minute = SpokenMinute::shared();
    const QString folder = SpeechAssets::defaultModelFolder();
    // The encoded paths are kept in named variables because argv holds bare pointers into them.
    const QByteArray hmm = QFile::encodeName(folder + u"/en-us"_s);
    const QByteArray lm = QFile::encodeName(folder + u"/en-us.lm.bin"_s);
    const QByteArray dict = QFile::encodeName(folder + u"/cmudict-en-us.dict"_s);
    const char *argv[] = {"-hmm", hmm.constData(), "-lm", lm.constData(), "-dict", dict.constData(), "-logfn", "/dev/null"};
    cmd_ln_t *config = cmd_ln_parse_r(nullptr, ps_args(), int(std::size(argv)), const_cast<char **>(argv), FALSE);
    RealTimeFactor factor{state};
    factor.measure([&] {
        // The decoder is created and freed inside the run, so its set-up is part of the measured
        // time.
        ps_decoder_t *ps = ps_init(config);
        ps_start_utt(ps);
        bool inSpeech = false;
        for (const AudioPacket &packet : minute.converted) {
            // The two FALSE flags tell the decoder to search right away and that this block is not
            // a whole utterance, as more blocks follow.
            ps_process_raw(ps, reinterpret_cast<const int16 *>(packet.buffer->samples<qint16>()),
                           size_t(packet.buffer->frameLength), FALSE, FALSE);
            // An utterance ends where the flag falls. For packets marked quiet, speech, speech,
            // quiet, the second and third fetch a partial hypothesis, and the fourth ends the
            // utterance, reads its final text and starts the next. A quiet packet after a quiet
            // one does nothing here.
            const bool speech = ps_get_in_speech(ps);
            if (speech) {
                benchmark::DoNotOptimize(ps_get_hyp(ps, nullptr));
            } else if (inSpeech) {
                ps_end_utt(ps);
                const char *hyp = ps_get_hyp(ps, nullptr);
                // Adds 1 for a text and 0 for a null or empty hypothesis, so noise without words
                // is not counted.
                factor.finals += hyp && *hyp;
                ps_start_utt(ps);
            }
            inSpeech = speech;
        }
        // The audio can stop in the middle of speech, so the utterance still open is ended and
        // counted too. After trailing silence its hypothesis is empty and adds nothing.
        ps_end_utt(ps);
        const char *hyp = ps_get_hyp(ps, nullptr);
        factor.finals += hyp && *hyp;
        ps_free(ps);
    });
    cmd_ln_free_r(config);
}

} // namespace

// One iteration is already a minute of audio. Real time is used because the channel decodes on its
// own thread, which the main thread's processor time would leave out.
BENCHMARK(RawDecoder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(OnDeviceChannel)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// The three socket benchmarks share a fixed count of 100, so each sends the same 10,000 frames.
BENCHMARK(BareWebSocket)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();
BENCHMARK(DirectSession)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();
BENCHMARK(RelaySession)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

int main(int argc, char **argv)
{
    // Has to exist before any benchmark runs: the sockets and the waits need its event loop.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
