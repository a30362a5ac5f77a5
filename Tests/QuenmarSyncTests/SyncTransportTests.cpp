/*
 * Runs the real transport, and later the sync client on top of it, against an account service on
 * the loopback address. A typical test scripts the reply for a path, then sends a request through
 * exchange(), which waits for the result and turns it into an Outcome holding either bytes or an
 * exception. The script has to be in place before the request goes out. The cases compare the
 * exact error: an HTTP failure with status, code and retry advice, a connection or size sentence,
 * a cancellation or a feature's own refusal. The service also records what it received, which
 * shows whether a request was repeated.
 */
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Refinement/CleanupRejections.h"
#include "QuenmarSync/BrowserSignInRequest.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "TestSupport/RunUntilDone.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quenmar;
using quenmar::testing::ScriptedReply;
using quenmar::testing::TestAccountService;

#if defined(__SANITIZE_ADDRESS__)
// Qt releases a TLS socket's OpenSSL state in its own deferred cleanup, which is not always done
// when the run ends; the leak checker leaves OpenSSL's allocations alone (ours are all checked).
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libcrypto.so\nleak:libssl.so\n";
}
#endif

namespace quenmar {
// Google Test finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the failure type. A dash marks a missing code or retry time.
void PrintTo(const SyncHTTPFailure &failure, std::ostream *out)
{
    *out << "SyncHTTPFailure(" << failure.status() << ", " << failure.code().value_or(QStringLiteral("-")).toStdString()
         << ", " << (failure.retryAfter() ? std::to_string(*failure.retryAfter()) : std::string("-")) << ")";
}
} // namespace quenmar

namespace {

using namespace std::chrono_literals;

const QString connectionSentence =
    QStringLiteral("The account connection failed. Retry after checking your connection. Local changes have been kept.");
const QString sizeSentence = QStringLiteral("The account response exceeded its size limit.");
const QByteArray echoPath = "/test/echo";

struct Outcome
{
    std::optional<QByteArray> bytes;
    std::exception_ptr error;

    // The sentence and flag of a NativeIssue outcome.
    std::optional<std::pair<QString, bool>> issue() const
    {
        // Rethrowing is how the type of a stored exception is found out. Another type, or no
        // error, gives nullopt, so a comparison in a test fails instead of an exception escaping.
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const NativeIssue &issue) {
            return std::pair{issue.message(), issue.unreachable()};
        } catch (...) {
        }
        return std::nullopt;
    }
    std::optional<SyncHTTPFailure> failure() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const SyncHTTPFailure &failure) {
            return failure;
        } catch (...) {
        }
        return std::nullopt;
    }
};

struct SyncTransportTest : ::testing::Test
{
    TestAccountService service;
    std::shared_ptr<URLSessionSyncTransport> transport = std::make_shared<URLSessionSyncTransport>();

    static void SetUpTestSuite()
    {
        // A proxy named in the environment could take the loopback requests, so these names are
        // cleared before the first test of the suite.
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
    }

    void SetUp() override { ASSERT_TRUE(service.listen()); }

    SyncRequest request(const QByteArray &path, QByteArray body = {}, double timeout = 30) const
    {
        SyncRequest request;
        request.url = QUrl(service.origin() + QString::fromLatin1(path));
        request.method = QStringLiteral("POST");
        request.body = std::move(body);
        request.timeoutSeconds = timeout;
        return request;
    }

    // Waits up to the limit and stores what the transport throws. A std::runtime_error is passed
    // on rather than stored, so it fails the test instead of being compared as a result. A
    // scenario run with the default limit has to end within 5 s.
    Outcome exchange(SyncRequest prepared, std::stop_token stop = {}, std::chrono::milliseconds limit = 5s)
    {
        auto task = transport->send(std::move(prepared), stop);
        try {
            return {runUntilDone(task, limit), nullptr};
        } catch (const std::runtime_error &) {
            throw;
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    }

    Outcome scripted(ScriptedReply reply, double timeout = 30)
    {
        service.script(echoPath, std::move(reply));
        return exchange(request(echoPath, "{}", timeout));
    }
};

TEST_F(SyncTransportTest, SuccessSendsOurHeadersOnceAndReturnsTheBody)
{
    SyncRequest prepared = request(echoPath, R"({"q":1})");
    prepared.method = QStringLiteral("PUT");
    prepared.headers = {{"x-client-id", "quenmar"}, {"Accept", "application/json"}};
    const Outcome outcome = exchange(prepared);
    EXPECT_EQ(outcome.bytes, QByteArray(R"({"q":1})"));
    ASSERT_EQ(service.requests().size(), 1);
    const auto &received = service.requests()[0];
    EXPECT_EQ(received.method, "PUT");
    EXPECT_EQ(received.header("x-client-id"), QByteArray("quenmar"));
    // The test did not set this header, so the transport adds it. Identity asks for an
    // uncompressed body, which keeps the byte counts of the size limits equal to what is sent.
    EXPECT_EQ(received.header("Accept-Encoding"), QByteArray("identity"));
    EXPECT_EQ(received.header("Cookie"), std::nullopt);

    // A request without a body still sends an empty one, from the one-shot device.
    SyncRequest get = request("/api/v1/quenmar/auth/session");
    get.method = QStringLiteral("GET");
    get.body.reset();
    exchange(get);
    EXPECT_EQ(service.requests().last().method, "GET");
    EXPECT_EQ(service.requests().last().header("Content-Length"), QByteArray("0"));
}

TEST_F(SyncTransportTest, SuccessBodyCaps)
{
    const qint64 cap = URLSessionSyncTransport::maximumBytes;
    // The cap itself is still accepted, with the length declared and without. When no length is
    // declared, an overrun can only be found by counting the bytes as they arrive, which the reply
    // of cap + 1 bytes below checks at its smallest.
    EXPECT_EQ(scripted(ScriptedReply::status(200, QByteArray(cap, 'a'))).bytes->size(), cap);
    const Outcome undeclared = scripted(ScriptedReply::status(200, QByteArray(cap, 'a'), {}, std::nullopt));
    ASSERT_TRUE(undeclared.bytes) << (undeclared.issue() ? undeclared.issue()->first.toStdString() : "");
    EXPECT_EQ(undeclared.bytes->size(), cap);

    // A declared length over the cap fails on the head: the server never sends a byte of the body
    // and stays silent, so waiting for it would end in the time-out's connection sentence instead.
    ScriptedReply declared = ScriptedReply::status(200, {}, {}, cap + 1);
    declared.hangUp = false;
    EXPECT_EQ(scripted(declared, 1).issue(), std::pair(sizeSentence, false));

    EXPECT_EQ(scripted(ScriptedReply::endless(200, 50'000'000)).issue(), std::pair(sizeSentence, false));
    EXPECT_EQ(scripted(ScriptedReply::status(200, QByteArray(cap + 1, 'a'), {}, std::nullopt)).issue(),
              std::pair(sizeSentence, false));
}

TEST_F(SyncTransportTest, RefusedStatusesKeepCodeAndAdvice)
{
    const QByteArray codeBody = R"({"code":"rate-limited"})";
    // An error body only serves to supply the code, and it counts up to 4,096 bytes. At exactly
    // that size the 23 bytes of codeBody plus 4,073 spaces still give the code. Past it, declared
    // or not, the code is dropped but the status stays, where a success body over its cap would
    // give the size sentence. Retry-After may have spaces around it and a fraction, and a date in
    // the past becomes 0 rather than a negative wait.
    const struct
    {
        const char *name;
        ScriptedReply reply;
        SyncHTTPFailure failure;
    } cases[] = {
        {"code from a short body", ScriptedReply::status(500, codeBody), SyncHTTPFailure(500, QStringLiteral("rate-limited"))},
        {"declared body over 4,096 bytes", ScriptedReply::status(500, QByteArray(5000, ' ') + codeBody), SyncHTTPFailure(500)},
        {"undeclared body over 4,096 bytes", ScriptedReply::status(500, codeBody + QByteArray(5000, ' '), {}, std::nullopt),
         SyncHTTPFailure(500)},
        {"endless error body", ScriptedReply::endless(500, 50'000'000), SyncHTTPFailure(500)},
        {"4,096 bytes", ScriptedReply::status(500, codeBody + QByteArray(4096 - codeBody.size(), ' ')),
         SyncHTTPFailure(500, QStringLiteral("rate-limited"))},
        {"not JSON", ScriptedReply::status(503, "<html>busy</html>"), SyncHTTPFailure(503)},
        {"not UTF-8", ScriptedReply::status(503, "{\"code\":\"\xFF\"}"), SyncHTTPFailure(503)},
        {"retry advice", ScriptedReply::status(503, codeBody, {{"Retry-After", " 2.5 "}}),
         SyncHTTPFailure(503, QStringLiteral("rate-limited"), 2.5)},
        {"retry date", ScriptedReply::status(503, {}, {{"Retry-After", "Thu, 01 Jan 1970 00:00:00 GMT"}}),
         SyncHTTPFailure(503, std::nullopt, 0)},
        {"429 without a notice", ScriptedReply::status(429, codeBody, {{"Retry-After", "120"}}),
         SyncHTTPFailure(429, QStringLiteral("rate-limited"), 120)},
        {"401", ScriptedReply::status(401, R"({"code":"expired"})"), SyncHTTPFailure(401, QStringLiteral("expired"))},
        {"418", ScriptedReply::status(418), SyncHTTPFailure(418)},
        {"302 is not followed", ScriptedReply::status(302, {}, {{"Location", "http://127.0.0.1:1/elsewhere"}}),
         SyncHTTPFailure(302)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = scripted(c.reply);
        ASSERT_TRUE(outcome.failure());
        EXPECT_EQ(*outcome.failure(), c.failure);
    }
    // One request for each case: retry advice is handed up to the caller and not acted on by
    // sending again.
    EXPECT_EQ(service.requests().size(), std::size(cases));
}

TEST_F(SyncTransportTest, UsageNoticeOn429)
{
    const QByteArray notice = R"({"code":"limit-reached","kind":"cleanup","resetsAt":"2026-03-02T00:00:00Z"})";
    const Outcome outcome = scripted(ScriptedReply::status(429, notice));
    EXPECT_THROW(std::rethrow_exception(outcome.error), UsageLimitReached);
}

TEST_F(SyncTransportTest, CleanupAndRewriteRefusalsOnTheirOwnPathsOnly)
{
    const QByteArray cleanup = "/api/v1/quenmar/ai/cleanup", rewrite = "/api/v1/quenmar/ai/rewrite",
                     summary = "/api/v1/quenmar/ai/summary";
    const auto outcome = [&](const QByteArray &path, int status, const char *header, const char *value) {
        service.script(path, ScriptedReply::status(status, R"({"code":"refused"})", {{header, value}}));
        return exchange(request(path, "{}"));
    };
    const char *cleanupHeader = "x-quenmar-cleanup-rejection";
    const char *rewriteHeader = "x-quenmar-rewrite-rejection";
    try {
        std::rethrow_exception(outcome(cleanup, 502, cleanupHeader, "number-change").error);
    } catch (const DictationCleanupRejectionError &error) {
        EXPECT_EQ(error.rejection(), DictationCleanupRejection::numberChange);
    }
    try {
        std::rethrow_exception(outcome(rewrite, 422, rewriteHeader, "refusal-text").error);
    } catch (const VoiceRewriteRejectionError &error) {
        EXPECT_EQ(error.rejection(), VoiceRewriteRejection::refusalText);
    }
    // Each row is one step away from a refusal that is recognised: another status, another path or
    // another spelling of the value. All must fall back to the plain failure with the code from
    // the body, and the match on the value is case-sensitive.
    const struct
    {
        const char *name;
        QByteArray path;
        int status;
        const char *header;
        const char *value;
    } plain[] = {
        {"cleanup header on a 500", cleanup, 500, cleanupHeader, "number-change"},
        {"cleanup header on another path", summary, 502, cleanupHeader, "number-change"},
        {"unknown cleanup refusal", cleanup, 502, cleanupHeader, "Number-Change"},
        {"rewrite refusal on the cleanup path", cleanup, 422, rewriteHeader, "refusal-text"},
        {"rewrite header on a 502", rewrite, 502, rewriteHeader, "empty"},
    };
    for (const auto &c : plain) {
        SCOPED_TRACE(c.name);
        const auto failure = outcome(c.path, c.status, c.header, c.value).failure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, SyncHTTPFailure(c.status, QStringLiteral("refused")));
    }
}

TEST_F(SyncTransportTest, BrokenExchangesAreTheConnectionSentence)
{
    // Promises 1,000 bytes and closes after 10, so the end of the connection must not pass for the
    // end of the body.
    ScriptedReply closeMidBody = ScriptedReply::status(200, QByteArray(10, 'a'), {}, 1000);
    // The 12 bytes sent are complete JSON, but the promised length was not met, so the code x is
    // dropped while the status 500, which did arrive, is kept.
    ScriptedReply closeMidErrorBody = ScriptedReply::status(500, R"({"code":"x"})", {}, 1000);
    const struct
    {
        const char *name;
        ScriptedReply reply;
    } cases[] = {
        {"close before the reply", ScriptedReply{}},
        {"close mid-body", closeMidBody},
        {"garbage status line", ScriptedReply{"garbage\r\n\r\n"}},
        {"not HTTP at all", ScriptedReply{"SSH-2.0-OpenSSH\r\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = service.requests().size();
        // The flag is false in each case: the server was reached, so it may have acted on the
        // request even though no usable answer came back.
        EXPECT_EQ(scripted(c.reply).issue(), std::pair(connectionSentence, false));
        EXPECT_EQ(service.requests().size(), before + 1) << "the request reached the service again";
    }
    const Outcome cut = scripted(closeMidErrorBody);
    ASSERT_TRUE(cut.failure());
    EXPECT_EQ(*cut.failure(), SyncHTTPFailure(500));
}

TEST_F(SyncTransportTest, NoRequestReachesTheServiceTwice)
{
    // Qt resends a request whose connection closed before the answer; the one-shot body stops it.
    for (const char *method : {"GET", "POST", "PUT", "DELETE"}) {
        service.script(echoPath, ScriptedReply{});
        SyncRequest prepared = request(echoPath, "{}");
        prepared.method = QString::fromLatin1(method);
        EXPECT_EQ(exchange(prepared).issue(), std::pair(connectionSentence, false)) << method;
    }
    EXPECT_EQ(service.requestCount(echoPath), 4);
}

TEST_F(SyncTransportTest, SilenceTimesOutAtTheClampedTimeout)
{
    ScriptedReply silent;
    silent.hangUp = false;
    ScriptedReply silentAfterHead = ScriptedReply::status(200, {}, {}, 100);
    silentAfterHead.hangUp = false;
    // Silence is tried before the head and after it, when 100 promised bytes do not come, because
    // receiving the head must not end the watch on the time.
    for (const ScriptedReply &reply : {silent, silentAfterHead}) {
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(scripted(reply, 0.2).issue(), std::pair(connectionSentence, false));
        // The 0.2 s asked for is raised to 1 s. Without that the call would end near 200 ms; the
        // bound of 950 leaves a small margin for timers that fire a little early.
        EXPECT_GE(clock.elapsed(), 950);
        EXPECT_LT(clock.elapsed(), 4500); // well before the 16 s of the whole exchange
    }
}

TEST_F(SyncTransportTest, TimeoutsAreClamped)
{
    using T = URLSessionSyncTransport::Timeouts;
    // The first number is the requested time held between 1 and 90 s, and the second is 15 s more:
    // 300 becomes 90 and 105, -5 becomes 1 and 16. NaN compares false with every number and so
    // could slip through a plain range check; it is replaced by 30.
    EXPECT_EQ(URLSessionSyncTransport::timeouts(30), (T{30, 45}));
    EXPECT_EQ(URLSessionSyncTransport::timeouts(300), (T{90, 105}));
    EXPECT_EQ(URLSessionSyncTransport::timeouts(0.2), (T{1, 16}));
    EXPECT_EQ(URLSessionSyncTransport::timeouts(-5), (T{1, 16}));
    EXPECT_EQ(URLSessionSyncTransport::timeouts(std::numeric_limits<double>::quiet_NaN()), (T{30, 45}));
}

TEST_F(SyncTransportTest, StopEndsTheExchangeAtOnce)
{
    std::stop_source stop;
    ScriptedReply silent;
    silent.hangUp = false;
    service.script(echoPath, silent);
    // Stopping from the service's own callback makes sure the request has arrived and the exchange
    // is waiting for an answer.
    service.onRequest = [&](const auto &) { stop.request_stop(); };
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = exchange(request(echoPath, "{}"), stop.get_token());
    EXPECT_THROW(std::rethrow_exception(outcome.error), CancellationError);
    EXPECT_LT(clock.elapsed(), 2000); // the silent server would hold it for 30 s

    // A stop before sending creates nothing.
    const qsizetype before = service.requests().size();
    // The source stays stopped, so the same token now stands for a stop made before sending.
    EXPECT_THROW(std::rethrow_exception(exchange(request(echoPath, "{}"), stop.get_token()).error), CancellationError);
    // Gives a request sent by mistake the chance to arrive before the count is compared.
    runPendingEvents();
    EXPECT_EQ(service.requests().size(), before);
}

TEST_F(SyncTransportTest, OnlyARefusedConnectionOrUnknownHostIsUnreachable)
{
    // Port 0 lets the system pick a free port. Closing the listener again leaves a port on which
    // nothing answers, so the connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    SyncRequest prepared = request(echoPath, "{}");
    prepared.url.setPort(port);
    EXPECT_EQ(exchange(prepared).issue(), std::pair(connectionSentence, true));

    using E = QNetworkReply::NetworkError;
    for (E error : {E::ConnectionRefusedError, E::HostNotFoundError})
        EXPECT_TRUE(URLSessionSyncTransport::neverReachedServer(error));
    // A time-out or a closed connection, for instance, can follow a request that the server has
    // already received, so these errors do not show that nothing arrived.
    for (E error : {E::NoError, E::RemoteHostClosedError, E::TimeoutError, E::OperationCanceledError,
                    E::SslHandshakeFailedError, E::TemporaryNetworkFailureError, E::NetworkSessionFailedError,
                    E::ProxyConnectionRefusedError, E::UnknownNetworkError, E::ProtocolFailure, E::ContentReSendError})
        EXPECT_FALSE(URLSessionSyncTransport::neverReachedServer(error)) << int(error);
}

TEST_F(SyncTransportTest, ParallelCallsGetTheirOwnReplies)
{
    std::vector<QCoro::Task<QByteArray>> tasks;
    // All calls are started before the first is awaited. The bodies differ in content and length,
    // 7 being repeated 107 times and 10 repeated 110 times, so a reply given to the wrong call
    // does not match.
    for (int i = 0; i < 50; ++i)
        tasks.push_back(transport->send(request(echoPath, QByteArray::number(i).repeated(100 + i)), {}));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(runUntilDone(tasks[i], 10s), QByteArray::number(i).repeated(100 + i));
    EXPECT_EQ(service.requestCount(echoPath), 50);
}

// A throw-away certificate for 127.0.0.1, made once per run.
struct Certificate
{
    QByteArray certificate;
    QByteArray key;
};

const Certificate &loopbackCertificate()
{
    static const Certificate made = [] {
        QTemporaryDir dir;
        QProcess openssl;
        // Needs the openssl program on the path. -nodes leaves the key without a passphrase, so it
        // can be loaded unattended, and subjectAltName names the IP address because that is what
        // the client connects to and checks.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
                       QStringLiteral("-out"), dir.filePath(QStringLiteral("cert.pem"))});
        // A failed run leaves no certificate to read, so the returned bytes are empty and the TLS
        // test stops at its first assertion.
        openssl.waitForFinished(30000);
        QFile certificate(dir.filePath(QStringLiteral("cert.pem"))), key(dir.filePath(QStringLiteral("key.pem")));
        // The directory is deleted when the lambda ends, so both files are read into memory before
        // that.
        certificate.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        return Certificate{certificate.readAll(), key.readAll()};
    }();
    return made;
}

TEST(SyncTransportTls, TrustsOnlyTheHookedCertificate)
{
    const Certificate &made = loopbackCertificate();
    ASSERT_FALSE(made.certificate.isEmpty()) << "openssl made no certificate";
    {
        TestAccountService service;
        ASSERT_TRUE(service.listen(made.certificate, made.key));
        SyncRequest prepared;
        prepared.url = QUrl(service.origin() + QString::fromLatin1(echoPath));
        prepared.method = QStringLiteral("POST");
        prepared.body = "{}";

        // A self-signed certificate is refused under the default settings. The issue is not marked
        // unreachable, since a server did answer and only the handshake failed.
        URLSessionSyncTransport untrusting;
        auto refused = untrusting.send(prepared, {});
        try {
            runUntilDone(refused, 10s);
            ADD_FAILURE() << "an untrusted certificate was accepted";
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(issue.message(), connectionSentence);
            EXPECT_FALSE(issue.unreachable());
        }

        URLSessionSyncTransport trusting;
        trusting.protocolClasses = [&](QNetworkRequest &request) {
            // sslConfiguration() returns a copy, so it has to be set back after the change.
            // setCaCertificates replaces the whole list, which leaves this one certificate as the
            // only authority; being self-signed, it vouches for itself.
            QSslConfiguration configuration = request.sslConfiguration();
            configuration.setCaCertificates({QSslCertificate(made.certificate)});
            request.setSslConfiguration(configuration);
        };
        EXPECT_EQ(runUntilDone(trusting.send(prepared, {}), 10s), QByteArray("{}"));
    }
}

TEST_F(SyncTransportTest, BrowserSignInEndToEnd)
{
    const auto account = service.addAccount(QStringLiteral("ada@example.com"), QString(12, u'p'), QStringLiteral("Ada"));
    SyncClient client(SyncOrigin(service.origin()), transport, SyncClient::Client::desktop, std::nullopt);
    const BrowserSignInRequest signIn;
    const QString code = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234");
    service.registerCode(code, signIn.challenge(), account.id);

    // The service checks the verifier against the challenge it was given.
    service.registerCode(code.chopped(1) + u"5", signIn.challenge(), account.id);
    const BrowserSignInRequest other;
    try {
        runUntilDone(client.exchange(code.chopped(1) + u"5", other.verifier(), {}), 5s);
        ADD_FAILURE();
    } catch (const SyncHTTPFailure &failure) {
        EXPECT_EQ(failure.status(), 401);
        EXPECT_EQ(failure.code(), QStringLiteral("invalid-verifier"));
    }

    const SyncSession session = runUntilDone(client.exchange(code, signIn.verifier(), {}), 5s);
    ASSERT_TRUE(session.token);
    EXPECT_EQ(session.user.id, account.id);
    const SyncSession restored = runUntilDone(client.session(*session.token, {}), 5s);
    EXPECT_EQ(restored.user, session.user);
    EXPECT_EQ(restored.token, std::nullopt);
    runUntilDone(client.logout(*session.token, {}), 5s);
    runUntilDone(client.logout(*session.token, {}), 5s); // already gone: 401 counts as done
    EXPECT_THROW(runUntilDone(client.session(*session.token, {}), 5s), SyncHTTPFailure);
}

TEST_F(SyncTransportTest, ACallOutlivesTheClientItStartedOn)
{
    const auto account = service.addAccount(QStringLiteral("ada@example.com"), QString(12, u'p'), QStringLiteral("Ada"));
    // The client gets a transport of its own, of which the test keeps no copy. The fixture's
    // transport would outlive the client and hide a call that depends on the client to keep it
    // alive.
    auto client = std::make_unique<SyncClient>(SyncOrigin(service.origin()), std::make_shared<URLSessionSyncTransport>(),
                                               SyncClient::Client::desktop, account.id);
    auto call = client->session(service.issueToken(account.id), {});
    client.reset();
    EXPECT_EQ(runUntilDone(call, 5s).user.id, account.id);
}

TEST_F(SyncTransportTest, AccountCallsAgainstTheService)
{
    SyncClient client(SyncOrigin(service.origin()), transport, SyncClient::Client::desktop, std::nullopt);
    const SyncSession registered = runUntilDone(
        client.authenticate(QStringLiteral("Grace@Example.com"), QString(12, u'p'), QStringLiteral("Grace"), {}), 5s);
    EXPECT_EQ(registered.user.email, u"grace@example.com");
    runUntilDone(client.requestPasswordReset(QStringLiteral("grace@example.com"), {}), 5s);
    EXPECT_EQ(service.requests().last().header("Origin"), service.origin().toLatin1());
    // The refusal must leave the account and its session intact, since the next call uses the same
    // token with the right password.
    EXPECT_THROW(runUntilDone(client.deleteAccount(QString(12, u'x'), *registered.token, {}), 5s), SyncHTTPFailure);
    runUntilDone(client.deleteAccount(QString(12, u'p'), *registered.token, {}), 5s);
    EXPECT_THROW(runUntilDone(client.session(*registered.token, {}), 5s), SyncHTTPFailure) << "the session ended";

    const auto account = service.addAccount(QStringLiteral("ada@example.com"), QString(12, u'p'), QStringLiteral("Ada"));
    const QString token = service.issueToken(account.id);
    EXPECT_EQ(runUntilDone(client.cloudAI(CloudAIOperation::summary, QByteArray(262'144, 's'), token, {}), 5s),
              QByteArray(262'144, 's'));

    // Replies that are not the document asked for.
    for (const QByteArray &reply : {QByteArray("\xFF\xFE{}"), QByteArray(R"({"user":{"id":)")}) {
        service.script("/api/v1/quenmar/auth/session", ScriptedReply::status(200, reply));
        try {
            runUntilDone(client.session(token, {}), 5s);
            ADD_FAILURE();
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(issue.message(), SyncClient::invalidResponse().message());
        }
    }
}

} // namespace
