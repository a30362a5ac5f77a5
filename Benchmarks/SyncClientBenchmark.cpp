// The account client's exchanges against the loopback account service, next to bare
// QNetworkAccessManager exchanges of the same bytes: on a fresh manager per exchange (what the
// transport does) and on one reused manager (what that rule costs).
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <benchmark/benchmark.h>

#include <memory>

using namespace quenmar;
using quenmar::testing::TestAccountService;

namespace {

// 256 KiB, the size of the body sent and of the reply expected back.
constexpr qsizetype aiBytes = 262'144;

// One account, signed in on a running service, used by both the client and the bare runs so that
// they talk to the same server. The service is declared before the client and so is destroyed
// after it.
struct Loopback
{
    TestAccountService service;
    std::unique_ptr<SyncClient> client;
    QString token;
    QByteArray aiBody = QByteArray(aiBytes, 'q');

    Loopback()
    {
        // Nothing below can be measured without the service, so the process ends here instead of
        // reporting figures for failed requests.
        if (!service.listen())
            qFatal("the loopback account service did not start");
        const auto account = service.addAccount(QStringLiteral("ada@example.com"), QString(12, u'p'), QStringLiteral("Ada"));
        token = service.issueToken(account.id);
        client = std::make_unique<SyncClient>(SyncOrigin(service.origin()),
                                              std::make_shared<URLSessionSyncTransport>(), SyncClient::Client::desktop,
                                              std::nullopt);
    }

    // Builds a request with the headers set by hand, so that the bare runs carry the same token as
    // the client runs without passing through SyncClient.
    QNetworkRequest bare(const QByteArray &path) const
    {
        QNetworkRequest request(QUrl(service.origin() + QString::fromLatin1(path)));
        request.setRawHeader("x-client-id", "quenmar");
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        // Setting this header by hand keeps Qt from asking for a compressed reply and unpacking
        // it, which would add work to the bare figure.
        request.setRawHeader("Accept-Encoding", "identity");
        return request;
    }
};

Loopback &loopback()
{
    // Built on the first call, which comes from a benchmark and so after main has created the
    // QCoreApplication. Later calls, from whichever benchmark, get the same service and token, and
    // the setup stays outside the timed loops.
    static Loopback shared;
    return shared;
}

// Sends one request and blocks in a local event loop until its reply has finished. The reply is
// freed on return, so the caller's manager outlives it. The content comes back whatever the
// outcome, with no check of status or error.
QByteArray exchange(QNetworkAccessManager &manager, const QNetworkRequest &request, const QByteArray &verb,
                    const QByteArray &body)
{
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that finished before the connection was made would never emit the signal again, and
    // the loop would wait forever.
    if (!reply->isFinished())
        loop.exec();
    return reply->readAll();
}

void SyncClientSession(benchmark::State &state)
{
    Loopback &l = loopback();
    for (auto _ : state)
        benchmark::DoNotOptimize(runUntilDone(l.client->session(l.token, {}), std::chrono::seconds(10)));
}

void BareSessionFreshManager(benchmark::State &state)
{
    Loopback &l = loopback();
    const QNetworkRequest request = l.bare("/api/v1/quenmar/auth/session");
    for (auto _ : state) {
        // Created and destroyed inside the timed loop, so the cost of a manager and of its new
        // connection is part of each figure.
        QNetworkAccessManager manager;
        benchmark::DoNotOptimize(exchange(manager, request, "GET", {}));
    }
}

void BareSessionReusedManager(benchmark::State &state)
{
    Loopback &l = loopback();
    const QNetworkRequest request = l.bare("/api/v1/quenmar/auth/session");
    // Lives across the iterations, so a connection kept open by one exchange can serve the next.
    QNetworkAccessManager manager;
    for (auto _ : state)
        benchmark::DoNotOptimize(exchange(manager, request, "GET", {}));
}

void SyncClientCloudAI(benchmark::State &state)
{
    Loopback &l = loopback();
    for (auto _ : state) {
        const QByteArray reply = runUntilDone(l.client->cloudAI(CloudAIOperation::question, l.aiBody, l.token, {}),
                                              std::chrono::seconds(10));
        // Guards the throughput below, which counts a reply as long as the body sent.
        if (reply.size() != aiBytes)
            state.SkipWithError("the relay answered with other bytes");
    }
    // Doubled because the body travels out and a reply of equal size travels back: 524,288 bytes
    // per iteration.
    state.SetBytesProcessed(state.iterations() * aiBytes * 2);
}

void BareCloudAIFreshManager(benchmark::State &state)
{
    Loopback &l = loopback();
    const QNetworkRequest request = l.bare("/api/v1/quenmar/ai/question");
    for (auto _ : state) {
        // The body is shared by the iterations and only the manager is new, so the difference from
        // the reused run is the price of a fresh manager and connection.
        QNetworkAccessManager manager;
        benchmark::DoNotOptimize(exchange(manager, request, "POST", l.aiBody));
    }
    state.SetBytesProcessed(state.iterations() * aiBytes * 2);
}

void BareCloudAIReusedManager(benchmark::State &state)
{
    Loopback &l = loopback();
    const QNetworkRequest request = l.bare("/api/v1/quenmar/ai/question");
    QNetworkAccessManager manager;
    for (auto _ : state)
        benchmark::DoNotOptimize(exchange(manager, request, "POST", l.aiBody));
    state.SetBytesProcessed(state.iterations() * aiBytes * 2);
}

} // namespace

BENCHMARK(SyncClientSession)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareSessionFreshManager)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareSessionReusedManager)->Unit(benchmark::kMicrosecond);
BENCHMARK(SyncClientCloudAI)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareCloudAIFreshManager)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareCloudAIReusedManager)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // Must exist before the first benchmark runs, since the network classes and the local event
    // loops need an application object.
    QCoreApplication application(argc, argv);
    // Takes the benchmark library's own flags out of argc and argv before the runs start.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
