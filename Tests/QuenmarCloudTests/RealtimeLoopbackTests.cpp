#include "QuenmarCloud/ManagedSpeechSocket.h"
#include "QuenmarCloud/OpenAITranscriptionSession.h"
#include "QuenmarCloud/URLSessionCloudSocket.h"
#include "QuenmarCloud/URLSessionCloudTransport.h"
#include "TestAccountService.h"
#include "TestSupport/LoopbackWebSocketPeer.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/RelayPeerScript.h"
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
            CloudSpeechOptions(u"sk-user-key"_s, {u"en"_s, u"hi"_s}, {}, CloudSpeechOptions::Model::live), AudioChannel::microphone,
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
    ASSERT_EQ(secrets.requests().size(), 1);
    // The client secret names the languages as the vendor reads them; the socket's peer, which
    // refuses a list under "language", acknowledged the same configuration.
    EXPECT_TRUE(secrets.requests().first().body.contains(R"("languages":["en","hi"])")) << secrets.requests().first().body.constData();
    EXPECT_TRUE(peer.waitFor([&] { return peer.closeCodes().size() == 1; }));
    EXPECT_EQ(peer.closeCodes(), QList<int>{1001});
    // Every frame reached the peer in order, and one commit after them.
    EXPECT_EQ(script.appendedBytes(), 600 * 4'800);
    EXPECT_TRUE(script.framesInOrder());
    EXPECT_EQ(script.commits(), 1);
}

namespace {

// A dropped relay connection is retried after 0.5, 1 and 1.5 s on the session's clock; only those
// waits are moved on, so the keep-alive and write deadlines never fire behind the network's back.
void advanceToReconnection(ManualClock &clock)
{
    for (const Clock::Instant deadline : clock.pendingDeadlines()) {
        if (deadline - clock.now() <= 1500ms) {
            clock.advance(deadline - clock.now());
            return;
        }
    }
}

struct AccountRun
{
    QList<SpeechTranscript> events;
    QList<QString> failures;
};

// The account road end to end over the relay to the loopback peer, with a plain loopback origin
// or TLS of the run's own authority; reached at the peer's own origin unless another is given.
AccountRun runAccountRoad(LoopbackWebSocketPeer &peer, const quenmar::testing::RelayPeerScript &relay,
                          std::optional<QList<QSslCertificate>> trusted, const QString &serviceOrigin = {})
{
    AccountRun run;
    ManualClock clock;
    CloudSpeechOptions options(QUrl(serviceOrigin.isEmpty() ? peer.origin() : serviceOrigin), u"tok_abcdefghijklmnopqrstuvwxyz012345"_s, {}, {},
                               CloudSpeechOptions::Model::live, std::nullopt, {});
    RealtimeSessionEnvironment environment;
    environment.clock = &clock;
    environment.socket = std::make_shared<ManagedSpeechSocket>(
        options,
        [trusted](const QUrl &origin) { return std::make_shared<URLSessionCloudSocket>(origin, std::nullopt, trusted); },
        clock);
    {
        OpenAITranscriptionSession session(
            options, AudioChannel::microphone,
            [&](const SpeechEvent &event) { run.events.append(std::get<SpeechTranscript>(event)); },
            [&](const NativeIssue &issue) { run.failures.append(issue.message()); }, environment);
        runUntilDone(session.connect(), 10s);
        for (int frame = 0; frame < 600; ++frame) {
            runUntilDone(session.append(QByteArray(4'800, char(frame)), frame * 0.1, 0.1), 10s);
            // Real time paces a capture; here the frames in flight are kept to a few seconds.
            peer.waitFor([&] { return relay.record().taken.size() + 50 > frame; }, 50ms);
            advanceToReconnection(clock);
        }
        auto finishing = session.finish();
        for (int wait = 0; wait < 100 && !finishing.isReady(); ++wait) {
            peer.waitFor([&] { return finishing.isReady(); }, 50ms);
            advanceToReconnection(clock);
        }
        runUntilDone(finishing, 10s);
    }
    // A dropped connection's close waits on its watchdog on this clock: let every such wait run out
    // before the clock goes.
    for (int round = 0; round < 20 && !clock.pendingDeadlines().isEmpty(); ++round) {
        clock.advance(clock.pendingDeadlines().first() - clock.now());
        peer.waitFor([] { return false; }, 10ms);
    }
    // Stopped waits resume from the event loop.
    peer.waitFor([] { return false; }, 100ms);
    return run;
}

} // namespace

TEST(RealtimeLoopback, AccountRoadThroughTheRelayFinishesWithOneFinal)
{
    LoopbackWebSocketPeer peer;
    ASSERT_TRUE(peer.listen());
    quenmar::testing::RelayPeerScript relay;
    peer.setScript(relay.script());
    const AccountRun run = runAccountRoad(peer, relay, std::nullopt);
    EXPECT_TRUE(run.failures.isEmpty()) << run.failures.value(0).toStdString();
    QList<QString> finals;
    for (const auto &event : run.events) {
        if (event.isFinal)
            finals.append(event.text);
    }
    EXPECT_EQ(finals, QList<QString>{u"Relayed speech."_s});
    const auto record = relay.record();
    EXPECT_EQ(record.taken.size(), 601) << "600 frames and the commit";
    EXPECT_EQ(record.gaps, 0);
    EXPECT_TRUE(peer.waitFor([&] { return relay.record().cancels == 1; }));
}

// The loopback account service hands its speech socket to the relay as the client opened it.
TEST(RealtimeLoopback, TheAccountServiceHandsItsSpeechSocketToTheRelay)
{
    LoopbackWebSocketPeer peer;
    ASSERT_TRUE(peer.listen());
    quenmar::testing::RelayPeerScript relay;
    relay.hear(u"Make it shorter."_s);
    peer.setScript(relay.script());
    quenmar::testing::TestAccountService service;
    ASSERT_TRUE(service.listen());
    service.speechRelayPort = peer.port();
    const AccountRun run = runAccountRoad(peer, relay, std::nullopt, service.origin());
    EXPECT_TRUE(run.failures.isEmpty()) << run.failures.value(0).toStdString();
    QList<QString> finals;
    for (const auto &event : run.events) {
        if (event.isFinal)
            finals.append(event.text);
    }
    EXPECT_EQ(finals, QList<QString>{u"Make it shorter."_s});
    ASSERT_EQ(peer.handshakes().size(), 1);
    EXPECT_EQ(peer.handshakes().first().path, u"/api/v1/quenmar/speech/stream"_s);
    EXPECT_EQ(relay.record().taken.size(), 601) << "600 frames and the commit";
}

TEST(RealtimeLoopback, RelayDroppedMidStreamResumesWithoutLossOrRepeat)
{
    const auto &authority = TestCertificateAuthority::shared();
    ASSERT_TRUE(authority.isValid());
    LoopbackWebSocketPeer peer;
    ASSERT_TRUE(peer.listen(authority.loopbackCertificate, authority.loopbackKey));
    quenmar::testing::RelayPeerScript relay(/*dropAtFrame=*/300);
    peer.setScript(relay.script());
    const AccountRun run = runAccountRoad(peer, relay, QList{QSslCertificate(authority.authority)});
    EXPECT_TRUE(run.failures.isEmpty()) << run.failures.value(0).toStdString();
    const auto record = relay.record();
    ASSERT_EQ(record.ids.size(), 2);
    EXPECT_EQ(record.ids[0], record.ids[1]);
    // The second start resumes after both vendor events of the first connection.
    EXPECT_EQ(record.afters, (QList<qint64>{0, 2}));
    EXPECT_EQ(record.gaps, 0);
    QList<qint64> expected;
    for (qint64 seq = 1; seq <= 601; ++seq)
        expected.append(seq);
    EXPECT_EQ(record.taken, expected);
    QList<QString> finals;
    for (const auto &event : run.events) {
        if (event.isFinal)
            finals.append(event.text);
    }
    EXPECT_EQ(finals, QList<QString>{u"Relayed speech."_s});
    // The finished session closes the relay with a cancel frame; its close ends once that is sent.
    EXPECT_TRUE(peer.waitFor([&] { return relay.record().cancels >= 1; }));
}
