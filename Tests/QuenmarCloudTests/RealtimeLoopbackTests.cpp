#include "QuenmarCloud/OpenAITranscriptionSession.h"
#include "QuenmarCloud/URLSessionCloudSocket.h"
#include "QuenmarCloud/URLSessionCloudTransport.h"
#include "TestAccountService.h"
#include "TestSupport/LoopbackWebSocketPeer.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/TestCertificateAuthority.h"
#include "VendorPeerScript.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;
using quenmar::testing::LoopbackWebSocketPeer;
using quenmar::testing::ScriptedReply;
using quenmar::testing::TestAccountService;
using quenmar::testing::TestCertificateAuthority;
using namespace std::chrono_literals;

// The vendor road end to end: the client secret from the loopback HTTPS service, the realtime
// socket to the loopback WebSocket peer over TLS of the run's own authority.
TEST(RealtimeLoopback, VendorRoadStreamsAMinuteAndFinishesWithOneFinal)
{
    const auto &authority = TestCertificateAuthority::shared();
    ASSERT_TRUE(authority.isValid());
    TestAccountService secrets;
    ASSERT_TRUE(secrets.listen(authority.loopbackCertificate, authority.loopbackKey));
    const double expires = double(QDateTime::currentSecsSinceEpoch() + 60);
    secrets.script("/v1/realtime/client_secrets",
                   ScriptedReply::status(200, R"({"value":"ek_loopback","expires_at":)" + QByteArray::number(expires, 'f', 0)
                                                  + R"(,"session":{"type":"transcription"}})"));
    LoopbackWebSocketPeer peer;
    ASSERT_TRUE(peer.listen(authority.loopbackCertificate, authority.loopbackKey));
    quenmar::testing::VendorPeerScript script;
    peer.setScript(script.script());

    const QList trusted{QSslCertificate(authority.authority)};
    auto http = std::make_shared<URLSessionCloudTransport>();
    http->trustedAuthorities = trusted;
    http->endpoint = {u"127.0.0.1"_s, secrets.port()};
    ManualClock clock;
    RealtimeSessionEnvironment environment;
    environment.http = http;
    environment.endpoint = http->endpoint;
    environment.socket = std::make_shared<URLSessionCloudSocket>(CloudEndpoint{u"127.0.0.1"_s, peer.port()}, trusted);
    environment.clock = &clock;
    QList<SpeechTranscript> events;
    QList<QString> failures;
    {
        OpenAITranscriptionSession session(
            CloudSpeechOptions(u"sk-user-key"_s, {}, {}, CloudSpeechOptions::Model::live), AudioChannel::microphone,
            [&](const SpeechEvent &event) { events.append(std::get<SpeechTranscript>(event)); },
            [&](const NativeIssue &issue) { failures.append(issue.message()); }, environment);
        runUntilDone(session.connect(), 10s);
        for (int frame = 0; frame < 600; ++frame)
            runUntilDone(session.append(QByteArray(4'800, char(frame)), frame * 0.1, 0.1), 10s);
        runUntilDone(session.finish(), 10s);
        EXPECT_EQ(session.phase(), OpenAITranscriptionSession::Phase::finished);
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.value(0).toStdString();
    ASSERT_FALSE(events.isEmpty());
    QList<SpeechTranscript> finals;
    for (const auto &event : events) {
        if (event.isFinal)
            finals.append(event);
    }
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals.front().text, script.finalText());
    EXPECT_DOUBLE_EQ(finals.front().duration, 60.0);
    EXPECT_EQ(secrets.requests().size(), 1);
    EXPECT_TRUE(peer.waitFor([&] { return peer.closeCodes().size() == 1; }));
    EXPECT_EQ(peer.closeCodes(), QList<int>{1001});
    // Every frame reached the peer in order, and one commit after them.
    EXPECT_EQ(script.appendedBytes(), 600 * 4'800);
    EXPECT_TRUE(script.framesInOrder());
    EXPECT_EQ(script.commits(), 1);
}
