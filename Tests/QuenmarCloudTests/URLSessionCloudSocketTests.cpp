/*
 * Runs the cloud socket against a loopback WebSocket peer, over TLS for the vendor's endpoint and
 * over plain ws for the relay. Each test starts the peer listening, builds a socket from its port
 * or origin, and turns the result of each call into a value, a sentence or a cancellation that can
 * be compared. What the peer recorded (handshakes, messages, close codes) is then checked from the
 * other side. Opening returns before the handshake is settled, so the tests send a frame before
 * they read the handshake or expect its failure.
 */
#include "QuenmarCloud/URLSessionCloudSocket.h"
#include "QuenmarCore/Support/Errors.h"
#include "TestSupport/LoopbackWebSocketPeer.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/TestCertificateAuthority.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;
using quenmar::testing::LoopbackWebSocketPeer;
using quenmar::testing::TestCertificateAuthority;
using namespace std::chrono_literals;

namespace {

// Passed as the bearer; the peer must see it in the authorization header and nowhere else is it
// checked.
const QString secret = u"ek_test_secret"_s;
const QString invalidMessage = u"Invalid cloud socket message."_s;

// What a socket call ended with: its value, a sentence or a cancellation.
template<class T>
struct Ended
{
    // One of the three is set once the call has ended, so a test that looks at one field also
    // learns that the others did not happen.
    std::optional<T> value;
    std::optional<QString> sentence;
    bool cancelled = false;
};

// Drives the event loop until the task ends, for at most ten seconds. An exception of another type
// is not caught and fails the test.
template<class T>
Ended<T> settle(QCoro::Task<T> task)
{
    Ended<T> ended;
    try {
        ended.value = runUntilDone(task, 10s);
    } catch (const NativeIssue &issue) {
        ended.sentence = issue.message();
    } catch (const CancellationError &) {
        ended.cancelled = true;
    }
    return ended;
}

// A separate function because a void task yields nothing to store; the monostate marks success, so
// that value reads the same as in settle.
Ended<std::monostate> settleVoid(QCoro::Task<> task)
{
    Ended<std::monostate> ended;
    try {
        runUntilDone(task, 10s);
        ended.value.emplace();
    } catch (const NativeIssue &issue) {
        ended.sentence = issue.message();
    } catch (const CancellationError &) {
        ended.cancelled = true;
    }
    return ended;
}

struct CloudSocketTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(authority.isValid()) << "openssl made no certificates";
        // An echo peer: every text frame comes back as it was.
        peer.setScript([](LoopbackWebSocketPeer::Link &link, const QByteArray &message) { link.sendText(message); });
    }

    // Call it after peer.listen, since the port is read here. The run's own authority is handed
    // over as the trusted one, which the peer's certificate needs to be accepted.
    URLSessionCloudSocket vendorSocket()
    {
        return URLSessionCloudSocket(CloudEndpoint{u"127.0.0.1"_s, peer.port()}, QList{QSslCertificate(authority.authority)});
    }

    const TestCertificateAuthority &authority = TestCertificateAuthority::shared();
    LoopbackWebSocketPeer peer;
};

} // namespace

TEST_F(CloudSocketTest, VendorSocketCarriesOnlyTheBearerAndEchoesFramesOverVerifiedTls)
{
    ASSERT_TRUE(peer.listen(authority.loopbackCertificate, authority.loopbackKey));
    URLSessionCloudSocket socket = vendorSocket();
    EXPECT_EQ(socket.endpoint().toString(), u"wss://127.0.0.1:"_s + QString::number(peer.port()) + u"/v1/realtime"_s);
    ASSERT_TRUE(settleVoid(socket.open(secret, {})).value);
    ASSERT_TRUE(settleVoid(socket.send(R"({"type":"session.update"})", {})).value);
    EXPECT_EQ(settle(socket.receive({})).value, QByteArray(R"({"type":"session.update"})"));
    EXPECT_TRUE(settleVoid(socket.ping({})).value);

    ASSERT_EQ(peer.handshakes().size(), 1);
    const auto handshake = peer.handshakes().front();
    EXPECT_EQ(handshake.path, u"/v1/realtime"_s);
    EXPECT_EQ(handshake.headers.value("authorization"), "Bearer " + secret.toUtf8());
    EXPECT_FALSE(handshake.headers.contains("x-client-id"));
    EXPECT_FALSE(handshake.headers.contains("x-quenmar-session-client"));
    EXPECT_FALSE(handshake.headers.contains("cookie"));

    // A binary message from the peer is read as its bytes.
    peer.setScript([](LoopbackWebSocketPeer::Link &link, const QByteArray &) { link.sendBinary("raw bytes"); });
    ASSERT_TRUE(settleVoid(socket.send("x", {})).value);
    EXPECT_EQ(settle(socket.receive({})).value, QByteArray("raw bytes"));

    runUntilDone(socket.close());
    // The close frame reaches the peer some time after close has returned, hence the wait. 1001 is
    // the WebSocket code for an endpoint going away.
    EXPECT_TRUE(peer.waitFor([&] { return peer.closeCodes().size() == 1; }));
    EXPECT_EQ(peer.closeCodes(), QList<int>{1001});
    // After a close, receive and ping end in cancellation, while a send is refused with a
    // sentence.
    EXPECT_TRUE(settle(socket.receive({})).cancelled);
    EXPECT_TRUE(settleVoid(socket.ping({})).cancelled);
    EXPECT_EQ(settleVoid(socket.send("x", {})).sentence, invalidMessage);
}

TEST_F(CloudSocketTest, RelaySocketNamesTheClientAndTheMobileAccount)
{
    ASSERT_TRUE(peer.listen());
    // Given in upper case with braces; the header must carry it in lower case without them.
    const QUuid account = QUuid::fromString(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"_s);
    URLSessionCloudSocket socket(QUrl(peer.origin()), account);
    EXPECT_EQ(socket.endpoint().scheme(), u"ws"_s);
    ASSERT_TRUE(settleVoid(socket.open(u"account-token"_s, {})).value);
    ASSERT_TRUE(settleVoid(socket.send("{}", {})).value);
    // The send above has made sure that the handshake is done. value(0) gives an empty handshake
    // if none was recorded, so the checks below fail rather than crash.
    const auto handshake = peer.handshakes().value(0);
    EXPECT_EQ(handshake.path, u"/api/v1/quenmar/speech/stream"_s);
    EXPECT_EQ(handshake.headers.value("authorization"), "Bearer account-token");
    EXPECT_EQ(handshake.headers.value("x-client-id"), "quenmar");
    EXPECT_EQ(handshake.headers.value("x-quenmar-session-client"), "mobile");
    EXPECT_EQ(handshake.headers.value("x-quenmar-account-id"), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    runUntilDone(socket.close());

    // Without a mobile account the relay gets the client name only.
    URLSessionCloudSocket desktop(QUrl(peer.origin()), std::nullopt);
    ASSERT_TRUE(settleVoid(desktop.open(u"account-token"_s, {})).value);
    ASSERT_TRUE(settleVoid(desktop.send("{}", {})).value);
    // The same peer served both sockets, so the desktop's handshake is the second in the list.
    const auto second = peer.handshakes().value(1);
    EXPECT_EQ(second.headers.value("x-client-id"), "quenmar");
    EXPECT_FALSE(second.headers.contains("x-quenmar-session-client"));
    EXPECT_FALSE(second.headers.contains("x-quenmar-account-id"));

    // The constructor itself throws for this address; open is not reached.
    EXPECT_THROW(URLSessionCloudSocket(QUrl(u"http://example.com"_s), std::nullopt), NativeIssue);
}

TEST_F(CloudSocketTest, OpensOnceRefusesBadFramesAndReopensAfterClose)
{
    ASSERT_TRUE(peer.listen(authority.loopbackCertificate, authority.loopbackKey));
    URLSessionCloudSocket socket = vendorSocket();
    // A refused bearer does not count as an open: the next call, with a good one, succeeds.
    EXPECT_EQ(settleVoid(socket.open(u"with space"_s, {})).sentence,
              u"Enter a valid API key without spaces or line breaks."_s);
    ASSERT_TRUE(settleVoid(socket.open(secret, {})).value);
    EXPECT_EQ(settleVoid(socket.open(secret, {})).sentence, u"Cloud socket is already open."_s);

    // Refused frames leave the socket usable; the largest one goes through whole.
    EXPECT_EQ(settleVoid(socket.send(QByteArray("\xff\xfe", 2), {})).sentence, invalidMessage);
    // The cap is 262,144 bytes (256 times 1024) and is inclusive: 262,145 is refused here and
    // 262,144 is accepted below.
    EXPECT_EQ(settleVoid(socket.send(QByteArray(262'145, 'a'), {})).sentence, invalidMessage);
    // Without a script the peer echoes nothing but still records what arrives. A count of exactly
    // one then shows that neither refused frame got through.
    peer.setScript({});
    ASSERT_TRUE(settleVoid(socket.send(QByteArray(262'144, 'a'), {})).value);
    EXPECT_TRUE(peer.waitFor([&] { return peer.messages().size() == 1; }));
    EXPECT_EQ(peer.messages().value(0).size(), 262'144);

    runUntilDone(socket.close());
    // A second close in a row must do no harm and must not hinder the next open.
    runUntilDone(socket.close());
    ASSERT_TRUE(settleVoid(socket.open(secret, {})).value);
    EXPECT_TRUE(settleVoid(socket.send("again", {})).value);
    // One connection for each successful open; the bad bearer and the repeated open made none.
    EXPECT_EQ(peer.connections(), 2);
}

TEST_F(CloudSocketTest, AMessageOverTheCapFromThePeerBreaksTheSocket)
{
    ASSERT_TRUE(peer.listen());
    // The reply is one byte over the cap for "big" and exactly at the cap for anything else, so
    // one connection shows both sides of the limit.
    peer.setScript([](LoopbackWebSocketPeer::Link &link, const QByteArray &message) {
        link.sendText(message == "big" ? QByteArray(262'145, 'b') : QByteArray(262'144, 'b'));
    });
    URLSessionCloudSocket socket(QUrl(peer.origin()), std::nullopt);
    ASSERT_TRUE(settleVoid(socket.open(u"account-token"_s, {})).value);
    ASSERT_TRUE(settleVoid(socket.send("fits", {})).value);
    EXPECT_EQ(settle(socket.receive({})).value->size(), 262'144);
    ASSERT_TRUE(settleVoid(socket.send("big", {})).value);
    const auto ended = settle(socket.receive({}));
    // Only the presence of a sentence is checked, not its wording; a cancellation would fail here.
    EXPECT_TRUE(ended.sentence);
    EXPECT_FALSE(ended.value);
}

TEST_F(CloudSocketTest, HandshakeFailuresSurfaceAtTheFirstSend)
{
    // Another host's certificate: the handshake is refused and no frame reaches the peer.
    ASSERT_TRUE(peer.listen(authority.otherHostCertificate, authority.otherHostKey));
    URLSessionCloudSocket socket = vendorSocket();
    ASSERT_TRUE(settleVoid(socket.open(secret, {})).value);
    EXPECT_TRUE(settleVoid(socket.send("{}", {})).sentence);
    EXPECT_TRUE(peer.messages().isEmpty());

    // Nothing listening: open still returns; the send reports it.
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Closing the server again leaves a port number on
    // which nothing listens.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    URLSessionCloudSocket nowhere(CloudEndpoint{u"127.0.0.1"_s, port}, QList{QSslCertificate(authority.authority)});
    ASSERT_TRUE(settleVoid(nowhere.open(secret, {})).value);
    EXPECT_TRUE(settleVoid(nowhere.send("{}", {})).sentence);
    // The failure is not used up by the send: a later receive reports it as well.
    EXPECT_TRUE(settle(nowhere.receive({})).sentence);
}

TEST_F(CloudSocketTest, AStoppedReceiveEndsWithCancellation)
{
    ASSERT_TRUE(peer.listen());
    URLSessionCloudSocket socket(QUrl(peer.origin()), std::nullopt);
    ASSERT_TRUE(settleVoid(socket.open(u"account-token"_s, {})).value);
    std::stop_source stop;
    auto receiving = socket.receive(stop.get_token());
    // The delay lets the receive begin waiting first, so the stop interrupts a wait that is under
    // way. The timer fires inside the event loop that runUntilDone drives.
    QTimer::singleShot(50, [&] { stop.request_stop(); });
    EXPECT_THROW(runUntilDone(receiving, 5s), CancellationError);
    // A receive waiting when the socket closes ends the same way.
    auto waiting = socket.receive({});
    QTimer::singleShot(50, [&] { socket.close(); });
    EXPECT_THROW(runUntilDone(waiting, 5s), CancellationError);
}
