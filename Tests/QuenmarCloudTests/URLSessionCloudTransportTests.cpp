/*
 * Posts through the real cloud transport to scripted HTTPS servers on the loopback address and
 * checks the answer or the exact sentence that comes back. The fixture points the transport at its
 * vendor and trusts the run's authority; a test then scripts a reply for the path, posts, and
 * compares the result with the requests the vendor saw. Refusals that must come before any traffic
 * are proved by an empty request list. The address posted to must agree with the transport's
 * endpoint, so a test that uses another server changes the endpoint first.
 */
#include "Printing.h"
#include "QuenmarCloud/URLSessionCloudTransport.h"
#include "QuenmarCore/Support/Errors.h"
#include "TestAccountService.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/ScriptedHttpPeer.h"
#include "TestSupport/TestCertificateAuthority.h"

#include <gtest/gtest.h>

using namespace quenmar;
using quenmar::testing::ReceivedRequest;
using quenmar::testing::ScriptedReply;
using quenmar::testing::TestAccountService;
using quenmar::testing::TestCertificateAuthority;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
// Qt releases a TLS socket's OpenSSL state in its own deferred cleanup, which is not always done
// when the run ends; the leak checker leaves OpenSSL's allocations alone (ours are all checked).
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libcrypto.so\nleak:libssl.so\n";
}
#endif

namespace {

// These sentences are compared word for word, so a change of wording in the transport has to be
// made here too.
const QString invalidRequest = QStringLiteral("Invalid cloud request.");
const QString keySentence = QStringLiteral("Enter a valid API key without spaces or line breaks.");
const QString rejected = QStringLiteral("Cloud service rejected the request. Try again later.");
const QString tooLarge = QStringLiteral("Cloud response exceeded its size limit.");
// Shared by broken exchanges, time-outs and certificates that are not accepted.
const QString connection = QStringLiteral("Cloud request failed. Check your connection and try again.");
const QByteArray path = "/v1/responses";
const QString key = QStringLiteral("sk-test-key");

// What a post ended with. One of the three is set, and an empty body still counts as bytes: it is
// an engaged optional, unlike nullopt.
struct Outcome
{
    std::optional<QByteArray> bytes;
    std::optional<QString> sentence;
    bool cancelled = false;
};

// The vendor, played by the loopback service over TLS with a certificate of the run's own authority.
struct CloudTransportTest : ::testing::Test
{
    // The vendor has to listen before its port can be copied into the transport's endpoint.
    void SetUp() override
    {
        ASSERT_TRUE(authority.isValid()) << "openssl made no certificates";
        ASSERT_TRUE(vendor.listen(authority.loopbackCertificate, authority.loopbackKey));
        transport.trustedAuthorities = QList{QSslCertificate(authority.authority)};
        transport.endpoint = {QStringLiteral("127.0.0.1"), vendor.port()};
    }

    QUrl url(const QByteArray &target = path) const
    {
        return QUrl(u"https://127.0.0.1:" + QString::number(vendor.port()) + QString::fromLatin1(target));
    }

    // Runs one post on the fixture's transport to its end, for at most 20 seconds. Each
    // NativeIssue caught here must also not be marked unreachable, so that is checked on every
    // refusal that goes through this helper.
    Outcome post(const QUrl &to, QByteArray body = "{}", std::stop_token stop = {}, const QString &bearer = key)
    {
        Outcome outcome;
        try {
            outcome.bytes = runUntilDone(transport.post(to, std::move(body), bearer, stop), 20s);
        } catch (const NativeIssue &issue) {
            EXPECT_FALSE(issue.unreachable());
            outcome.sentence = issue.message();
        } catch (const CancellationError &) {
            outcome.cancelled = true;
        }
        return outcome;
    }

    const TestCertificateAuthority &authority = TestCertificateAuthority::shared();
    TestAccountService vendor;
    URLSessionCloudTransport transport;
};

} // namespace

TEST_F(CloudTransportTest, RefusesTheRequestBeforeTheKeyAndBeforeConnecting)
{
    const QString port = QString::number(vendor.port());
    // Each address differs from the endpoint in one respect: scheme, host, port or user
    // information. The fourth picks port 1, or 2 if the vendor itself has port 1, so it is certain
    // to be a different one.
    const QString cases[] = {
        u"http://127.0.0.1:" + port + u"/v1/responses",  // plain scheme
        u"https://localhost:" + port + u"/v1/responses", // another host
        QStringLiteral("https://127.0.0.1/v1/responses"), // not the endpoint's port
        u"https://127.0.0.1:" + QString::number(vendor.port() == 1 ? 2 : 1) + u"/v1/responses",
        u"https://ada@127.0.0.1:" + port + u"/v1/responses",
        u"https://:pw@127.0.0.1:" + port + u"/v1/responses",
    };
    for (const QString &target : cases) {
        // The address and the key are both wrong here, and the sentence about the request must
        // win, which shows that the address is checked before the key.
        EXPECT_EQ(post(QUrl(target), "{}", {}, QStringLiteral("bad key")).sentence, invalidRequest) << target.toStdString();
        EXPECT_EQ(post(QUrl(target)).sentence, invalidRequest) << target.toStdString();
    }
    // In production the vendor's host takes no explicit port, not even the default one.
    URLSessionCloudTransport production;
    for (const char *target : {"https://api.openai.com:443/v1/responses", "https://api.openai.com.evil/v1/responses"}) {
        try {
            runUntilDone(production.post(QUrl(QString::fromLatin1(target)), "{}", key, {}), 5s);
            ADD_FAILURE() << target;
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(issue.message(), invalidRequest) << target;
        }
    }
    // One byte over the limit for a request body; a body of exactly the limit is posted in the
    // next test.
    EXPECT_EQ(post(url(), QByteArray(URLSessionCloudTransport::maximumBytes + 1, 'x')).sentence, invalidRequest);
    EXPECT_EQ(post(url(), "{}", {}, QStringLiteral("sk with space")).sentence, keySentence);
    // Covers all the posts to the fixture's vendor above: not one of them reached it.
    EXPECT_TRUE(vendor.requests().isEmpty());
}

TEST_F(CloudTransportTest, PostsTheBodyWithTheKeyAndReturnsTheAnswer)
{
    // The largest body allowed. The echo sends it back whole, so the limit is shown to be
    // inclusive for the request and for the answer at once.
    const QByteArray body(URLSessionCloudTransport::maximumBytes, 'b');
    EXPECT_EQ(post(url("/test/echo"), body).bytes, body);
    ASSERT_EQ(vendor.requests().size(), 1);
    const ReceivedRequest &request = vendor.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("authorization"), QByteArray("Bearer sk-test-key"));
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(request.header("cookie"), std::nullopt);

    // A cookie the vendor sets is neither kept nor sent with the next post.
    vendor.script(path, ScriptedReply::status(200, "{}", {{"Set-Cookie", "session=1; Path=/"}}));
    EXPECT_EQ(post(url()).bytes, QByteArray("{}"));
    // The echo returns the body of the post, and its recorded request shows whether the cookie
    // from the previous reply came along.
    EXPECT_EQ(post(url("/test/echo")).bytes, QByteArray("{}"));
    EXPECT_EQ(vendor.requests().last().header("cookie"), std::nullopt);
}

TEST_F(CloudTransportTest, RefusedStatusesHaveTheirSentences)
{
    // 401, 403 and 429 have sentences of their own; the other statuses listed share the general
    // one, including 199 and 304, which are not errors in HTTP terms.
    const struct
    {
        int status;
        QString sentence;
    } cases[] = {
        {401, QStringLiteral("Cloud authentication failed. Check your API key.")},
        {403, QStringLiteral("Your API project does not have access to this cloud feature.")},
        {429, QStringLiteral("Cloud usage or rate limit reached. Check your API project.")},
        {500, rejected},
        {404, rejected},
        {199, rejected},
        {304, rejected},
    };
    for (const auto &c : cases) {
        vendor.script(path, ScriptedReply::status(c.status, R"({"error":{}})"));
        EXPECT_EQ(post(url()).sentence, c.sentence) << c.status;
    }

    // A redirect is the answer: its target gets no request.
    for (int status : {301, 302, 307, 308}) {
        // The target is on the same vendor and would answer, so a redirect that was followed would
        // show up in its request count.
        const QByteArray target = url("/test/echo").toEncoded();
        vendor.script(path, ScriptedReply::status(status, {}, {{"Location", target}}));
        EXPECT_EQ(post(url()).sentence, rejected) << status;
    }
    EXPECT_EQ(vendor.requestCount("/test/echo"), 0);
}

// The limit holds however the size becomes known: from the declared length, from the bytes as they
// come in, or from the bytes after inflating. Passing nullopt as the length makes a reply chunked.
// The deflate case drops the first four bytes of qCompress, which are Qt's own length prefix, and
// leaves a plain zlib stream.
TEST_F(CloudTransportTest, CapsTheAnswerWhileItStreams)
{
    const qint64 cap = URLSessionCloudTransport::maximumBytes;
    const struct
    {
        const char *name;
        ScriptedReply reply;
        // The body expected back; nullopt means that the post must be refused for its size.
        std::optional<QByteArray> bytes;
    } cases[] = {
        {"exactly the cap, declared", ScriptedReply::status(200, QByteArray(cap, 'r')), QByteArray(cap, 'r')},
        {"exactly the cap, chunked", ScriptedReply::status(200, QByteArray(cap, 'r'), {}, std::nullopt), QByteArray(cap, 'r')},
        {"one over, declared", ScriptedReply::status(200, QByteArray(cap + 1, 'r')), std::nullopt},
        {"one over, chunked", ScriptedReply::status(200, QByteArray(cap + 1, 'r'), {}, std::nullopt), std::nullopt},
        {"declares more than it sends", ScriptedReply{ScriptedReply::status(200, {}, {}, cap + 1).raw + "{}", 0, false},
         std::nullopt},
        {"no length, a stream past the cap", ScriptedReply::endless(200, 64 * cap), std::nullopt},
        {"inflates past the cap",
         ScriptedReply::status(200, qCompress(QByteArray(cap + 1, 'z')).mid(4), {{"Content-Encoding", "deflate"}}),
         std::nullopt},
        {"empty", ScriptedReply::status(200), QByteArray()},
    };
    for (const auto &c : cases) {
        vendor.script(path, c.reply);
        // The case that declares cap + 1 but sends only two bytes and stays open can give the size
        // sentence only if the declared length is enough to refuse it; waiting for the rest would
        // end in the connection sentence.
        const Outcome outcome = post(url());
        EXPECT_EQ(outcome.bytes, c.bytes) << c.name;
        if (!c.bytes) {
            EXPECT_EQ(outcome.sentence, tooLarge) << c.name;
        }
    }
}

TEST_F(CloudTransportTest, BrokenExchangesAreTheConnectionSentence)
{
    // Short limits so that the silent replies end quickly: 0.3 seconds without traffic, 0.6
    // seconds for the whole post.
    transport.requestTimeoutSeconds = 0.3;
    transport.resourceTimeoutSeconds = 0.6;
    // Promises 100 body bytes. The first case sends 11 of them and hangs up, the second sends one
    // and goes quiet, so neither may pass as a finished answer.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
    const struct
    {
        const char *name;
        ScriptedReply reply;
    } cases[] = {
        {"cut mid-body", {head + "{\"partial\":", 0, true}},
        {"silent after the head", {head + "{", 0, false}},
        {"silent before the head", {{}, 0, false}},
        {"not HTTP", {"SSH-2.0-hello\r\n\r\n", 0, true}},
        {"hang-up before the head", {{}, 0, true}},
    };
    for (const auto &c : cases) {
        vendor.script(path, c.reply);
        EXPECT_EQ(post(url()).sentence, connection) << c.name;
    }

    // Within the idle time-out the whole post's time-out still ends it.
    transport.requestTimeoutSeconds = 5;
    vendor.script(path, {head, 0, false});
    EXPECT_EQ(post(url()).sentence, connection);
}

TEST_F(CloudTransportTest, TrustsOnlyTheGivenAuthorityAndTheEndpointsName)
{
    // The system store does not know the run's authority.
    URLSessionCloudTransport untrusting;
    // With the same endpoint the address check passes, so the failure comes from the certificate.
    untrusting.endpoint = transport.endpoint;
    try {
        runUntilDone(untrusting.post(url("/test/echo"), "{}", key, {}), 20s);
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), connection);
    }

    // A certificate of the trusted authority for another host's name.
    TestAccountService impostor;
    ASSERT_TRUE(impostor.listen(authority.otherHostCertificate, authority.otherHostKey));
    // The endpoint follows the impostor's port; otherwise the post would be refused as an invalid
    // request before any certificate was seen.
    transport.endpoint.port = impostor.port();
    EXPECT_EQ(post(QUrl(u"https://127.0.0.1:" + QString::number(impostor.port()) + u"/test/echo")).sentence, connection);

    EXPECT_TRUE(vendor.requests().isEmpty());
    // Both handshakes failed before any HTTP was sent, so neither the body nor the key left the
    // client.
    EXPECT_TRUE(impostor.requests().isEmpty());
}

TEST_F(CloudTransportTest, CancellingMidPostIsACancellationAndDropsTheConnection)
{
    // The reply is empty and the connection stays open, so the post is still waiting when the stop
    // comes.
    vendor.script(path, {{}, 0, false});
    std::stop_source stop;
    // The stop is requested from a zero timer, after the vendor's callback has returned, and not
    // from inside the callback.
    vendor.onRequest = [&](const ReceivedRequest &) { QTimer::singleShot(0, [&] { stop.request_stop(); }); };
    const Outcome outcome = post(url(), "{}", stop.get_token());
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.sentence, std::nullopt);
    EXPECT_EQ(vendor.requestCount(path), 1);

    // Stopped before it starts: nothing is sent.
    EXPECT_TRUE(post(url(), "{}", stop.get_token()).cancelled);
    EXPECT_EQ(vendor.requestCount(path), 1);
}

TEST_F(CloudTransportTest, InflatedBytesCountAgainstTheCap)
{
    quenmar::testing::ScriptedHttpPeer gzipVendor;
    QByteArray inflated;
    // The body is captured by reference, so the same handler serves whatever inflated holds at the
    // time of each post.
    gzipVendor.handler = [&inflated](const quenmar::testing::HttpRequest &) {
        return quenmar::testing::HttpAnswer::status(200, gzip(inflated), {{"Content-Encoding", "gzip"}});
    };
    ASSERT_TRUE(gzipVendor.start(authority.loopbackCertificate, authority.loopbackKey));
    transport.endpoint = {QStringLiteral("127.0.0.1"), gzipVendor.port()};
    const QUrl to(gzipVendor.origin() + QString::fromLatin1(path));
    // Blanks compress to a small fraction of the limit, so both answers are short on the wire.
    // Only the inflated size differs, by one byte, and it alone decides between success and
    // refusal.
    inflated = QByteArray(URLSessionCloudTransport::maximumBytes, ' ');
    EXPECT_EQ(post(to).bytes, inflated);
    inflated.append(' ');
    EXPECT_EQ(post(to).sentence, tooLarge);
}
