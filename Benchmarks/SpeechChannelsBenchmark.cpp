// Realtime transcription against the loopback WebSocket peer over TLS of the run's own authority:
// 100 ms frames through the session directly, through the session and the account relay, and the
// same append messages sent by a bare QWebSocket, all in the same run. Each iteration streams ten
// seconds of audio and ends when the peer has taken every frame.
#include "QuenmarCloud/ManagedSpeechSocket.h"
#include "QuenmarCloud/OpenAITranscriptionSession.h"
#include "QuenmarCloud/URLSessionCloudSocket.h"
#include "RelayPeerScript.h"
#include "TestSupport/LoopbackWebSocketPeer.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/TestCertificateAuthority.h"
#include "VendorPeerScript.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QWebSocket>

#include <benchmark/benchmark.h>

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
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

QList<QSslCertificate> trusted()
{
    return {QSslCertificate(TestCertificateAuthority::shared().authority)};
}

void report(benchmark::State &state)
{
    const double frames = double(state.iterations()) * framesPerIteration;
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter(frames * 0.1, benchmark::Counter::kIsRate);
}

void streamThroughSession(benchmark::State &state, OpenAITranscriptionSession &session,
                          const std::function<qint64()> &taken)
{
    double start = 0;
    qint64 expected = 0;
    const QByteArray pcm(frameBytes, '\x11');
    for (auto _ : state) {
        for (int i = 0; i < framesPerIteration; ++i) {
            runUntilDone(session.append(pcm, start, 0.1), 10s);
            start += 0.1;
        }
        expected += framesPerIteration;
        waitUntil([&] { return taken() >= expected; });
    }
    report(state);
}

void DirectSession(benchmark::State &state)
{
    const auto &authority = TestCertificateAuthority::shared();
    LoopbackWebSocketPeer peer;
    peer.listen(authority.loopbackCertificate, authority.loopbackKey);
    quenmar::testing::VendorPeerScript vendor;
    peer.setScript(vendor.script());
    // The client secret is not part of what is measured: the socket is opened directly.
    class NoSecret final : public CloudHTTPTransport
    {
    public:
        QCoro::Task<QByteArray> post(QUrl, QByteArray, QString, std::stop_token) override
        {
            QByteArray answer = R"({"value":"ek_bench","expires_at":4102444800,"session":{"type":"transcription"}})";
            co_return answer;
        }
    };
    ManualClock clock;
    RealtimeSessionEnvironment environment;
    environment.http = std::make_shared<NoSecret>();
    environment.socket = std::make_shared<URLSessionCloudSocket>(CloudEndpoint{u"127.0.0.1"_s, peer.port()}, trusted());
    environment.clock = &clock;
    OpenAITranscriptionSession session(CloudSpeechOptions(u"sk-bench"_s, {}, {}, CloudSpeechOptions::Model::live),
                                       AudioChannel::microphone, {}, {}, environment);
    runUntilDone(session.connect(), 10s);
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
    environment.socket = std::make_shared<ManagedSpeechSocket>(
        options,
        [](const QUrl &origin) { return std::make_shared<URLSessionCloudSocket>(origin, std::nullopt, trusted()); },
        clock);
    OpenAITranscriptionSession session(options, AudioChannel::microphone, {}, {}, environment);
    runUntilDone(session.connect(), 10s);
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
    waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    // The very bytes the session writes for one frame.
    const QString message = u"{\"audio\":\""_s + QString::fromLatin1(QByteArray(frameBytes, '\x11').toBase64())
                            + u"\",\"type\":\"input_audio_buffer.append\"}"_s;
    qint64 expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < framesPerIteration; ++i)
            socket.sendTextMessage(message);
        expected += framesPerIteration;
        waitUntil([&] { return vendor.appendedBytes() / frameBytes >= expected; });
    }
    report(state);
    socket.abort();
}

} // namespace

BENCHMARK(BareWebSocket)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();
BENCHMARK(DirectSession)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();
BENCHMARK(RelaySession)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
