/*
 * Drives a ManagedSpeechSocket over scripted sockets and a manual clock, so its frames, sequence
 * numbers, reconnects and timeouts can be checked without a network or real waiting. The fixture
 * gives the relay a factory that records every socket it asks for. A test pushes service frames
 * into the latest socket, calls settle() so the relay can react, then reads what was written or
 * what a task returned. Speech events are held until the service has sent an acceptance, so many
 * tests begin with openAndAccept(). Running tasks are polled through outcome(), which turns their
 * result or exception into plain fields.
 */
#include "QuenmarCloud/ManagedSpeechSocket.h"
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "ScriptedCloudSocket.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;
using quenmar::testing::ScriptedCloudSocket;
using namespace std::chrono_literals;

namespace {

// Both options() and the open() calls use this value, because the relay refuses to open with a
// token other than the one in its options.
const QString token = u"tok_abcdefghijklmnopqrstuvwxyz012345"_s;
const QString outOfOrder = u"Transcription events arrived out of order."_s;
const QString badAck = u"Invalid transcription acknowledgement."_s;
const QString invalidMessage = u"Invalid transcription message."_s;
const QString noLongerAvailable = u"Transcription connection is no longer available. Your available text is preserved."_s;

// One pass may only resume a coroutine that then posts more work, so several are run. The fixed
// count also means that work which keeps reposting itself cannot hang a test.
void settle()
{
    for (int pass = 0; pass < 64; ++pass)
        runPendingEvents();
}

// Bytes that do not parse as an object give an empty object, so a malformed frame shows up as a
// failed comparison.
QJsonObject object(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Confirms every client event up to and including seq. After accepted(2) the relay keeps only
// events 3 and above for resending; accepted(0) confirms none but still lets sending begin.
QByteArray accepted(qint64 seq)
{
    return json({{u"type"_s, u"accepted"_s}, {u"seq"_s, double(seq)}});
}

// The inner object is what receive() hands to its caller; the outer type and seq are used by the
// relay itself.
QByteArray event(qint64 seq, const QString &type = u"session.created"_s)
{
    return json({{u"type"_s, u"event"_s}, {u"seq"_s, double(seq)}, {u"event"_s, QJsonObject{{u"type"_s, type}}}});
}

// The extra field is there so a test can see that it is not forwarded. The audio is pasted in
// unescaped, so it must not contain quotes or backslashes.
QByteArray append(const QByteArray &audio = "AAAA")
{
    return R"({"type":"input_audio_buffer.append","audio":")" + audio + R"(","extra":1})";
}

// When done is false the task is still suspended and the other fields mean nothing. When done is
// true with no sentence and no cancellation, the task succeeded; value stays empty for void tasks.
struct Outcome
{
    bool done = false;
    bool cancelled = false;
    std::optional<QString> sentence;
    QByteArray value;
};

// A task that is not ready is left untouched, so the same task can be polled again after more
// frames or clock time. Exceptions outside the three handled kinds pass through to the caller.
template<class T>
Outcome outcome(QCoro::Task<T> &task)
{
    settle();
    Outcome out;
    if (!task.isReady())
        return out;
    out.done = true;
    try {
        if constexpr (std::is_void_v<T>)
            runUntilDone(task);
        else
            out.value = runUntilDone(task);
    } catch (const NativeIssue &issue) {
        out.sentence = issue.message();
    } catch (const UsageLimitReached &) {
        out.sentence = u"limit"_s;
    } catch (const CancellationError &) {
        out.cancelled = true;
    }
    return out;
}

struct RelayTest : ::testing::Test
{
    // Some tests also call this by hand, after TearDown(), to get a fresh relay within one test.
    void SetUp() override
    {
        relay = std::make_unique<ManagedSpeechSocket>(
            options(),
            [this](const QUrl &origin) {
                origins.append(origin);
                auto socket = std::make_shared<ScriptedCloudSocket>();
                // Each new socket uses up one planned failure, so failOpens = 2 makes the next two
                // connections refuse and the third one open.
                if (failOpens > 0) {
                    --failOpens;
                    socket->openError = NativeIssue(u"refused"_s);
                }
                sockets.append(socket);
                return socket;
            },
            clock);
    }

    void TearDown() override
    {
        // The relay goes first, and the loop then runs while the sockets and clock it was using
        // still exist.
        relay.reset();
        settle();
    }

    CloudSpeechOptions options() const
    {
        CloudSpeechOptions o(QUrl(u"https://account.example"_s), token, {u"en"_s, u"de"_s}, {u"Quenmar"_s},
                             CloudSpeechOptions::Model::recorded, std::nullopt, {});
        o.coding = true;
        return o;
    }

    // Needs at least one socket, so open() must have run first. After a reconnect this is the
    // newest connection, not the one that dropped.
    std::shared_ptr<ScriptedCloudSocket> current() const { return sockets.back(); }

    // A failed ASSERT here leaves only this helper, not the test that called it.
    void openAndAccept(qint64 seq = 0)
    {
        auto opening = relay->open(token, {});
        ASSERT_TRUE(outcome(opening).done);
        current()->push(accepted(seq));
        settle();
    }

    // The task is destroyed on return, so this suits sends that finish or fail without further
    // input.
    Outcome sendMessage(const QByteArray &message)
    {
        auto task = relay->send(message, {});
        return outcome(task);
    }

    // A negative index means the latest socket. Any other index must name an existing one, since
    // value() would otherwise yield a null pointer that is dereferenced here.
    QList<QJsonObject> frames(int socket = -1) const
    {
        QList<QJsonObject> out;
        for (const QByteArray &bytes : sockets.value(socket < 0 ? sockets.size() - 1 : socket)->sent)
            out.append(object(bytes));
        return out;
    }

    // Leaves out start, ack and cancel frames, which carry no client sequence number.
    QList<qint64> eventSeqs(int socket = -1) const
    {
        QList<qint64> out;
        for (const QJsonObject &frame : frames(socket)) {
            if (frame.value(u"type"_s).toString() == u"event")
                out.append(qint64(frame.value(u"seq"_s).toDouble()));
        }
        return out;
    }

    // Declared before the relay, so the clock and the socket list are destroyed after it.
    ManualClock clock;
    QList<QUrl> origins;
    QList<std::shared_ptr<ScriptedCloudSocket>> sockets;
    int failOpens = 0;
    std::unique_ptr<ManagedSpeechSocket> relay;
};

} // namespace

TEST_F(RelayTest, StartFrameNamesTheStreamAndItsOptions)
{
    auto opening = relay->open(token, {});
    ASSERT_TRUE(outcome(opening).done);
    const QJsonObject start = frames().value(0);
    EXPECT_EQ(start.value(u"type"_s).toString(), u"start"_s);
    EXPECT_EQ(start.value(u"id"_s).toString(), relay->streamID());
    EXPECT_EQ(relay->streamID(), relay->streamID().toLower());
    // No service event has been received yet, so there is nothing to resume after.
    EXPECT_EQ(start.value(u"after"_s).toDouble(), 0);
    EXPECT_EQ(start.value(u"options"_s).toObject(),
              (QJsonObject{{u"mode"_s, u"recorded"_s},
                           {u"languages"_s, QJsonArray{u"en"_s, u"de"_s}},
                           {u"vocabulary"_s, QJsonArray{u"Quenmar"_s}},
                           {u"coding"_s, true}}));
    EXPECT_EQ(current()->bearers, QList<QString>{token});
    EXPECT_EQ(origins.value(0), QUrl(u"https://account.example"_s));

    auto again = relay->open(token, {});
    EXPECT_EQ(outcome(again).sentence, u"Transcription connection is already open."_s);
}

TEST_F(RelayTest, OpenNeedsTheAccountToken)
{
    auto other = relay->open(u"someone-elses-token-abcdefghijklmnopqrstu"_s, {});
    EXPECT_EQ(outcome(other).sentence, u"A Quenmar account session is required."_s);
    // The token is checked before the factory is called, so a refused open creates no connection.
    EXPECT_TRUE(sockets.isEmpty());

    // Here the key given to open() matches the options, yet it is still refused: options built
    // this way hold no account session.
    ManagedSpeechSocket vendor(CloudSpeechOptions(u"sk-key"_s, {}, {}, CloudSpeechOptions::Model::live),
                               [](const QUrl &) { return std::make_shared<ScriptedCloudSocket>(); });
    auto opening = vendor.open(u"sk-key"_s, {});
    EXPECT_EQ(outcome(opening).sentence, u"A Quenmar account session is required."_s);
}

TEST_F(RelayTest, FramesWaitForTheFirstAcceptanceThenGoOutInOrder)
{
    auto opening = relay->open(token, {});
    ASSERT_TRUE(outcome(opening).done);
    // These sends complete at once although nothing can be written yet; the relay queues what it
    // has to forward.
    EXPECT_TRUE(sendMessage(R"({"type":"session.update","session":{}})").done);
    EXPECT_TRUE(sendMessage(append("AAAA")).done);
    EXPECT_TRUE(sendMessage(R"({"type":"input_audio_buffer.commit","event_id":"finish-X"})").done);
    EXPECT_EQ(eventSeqs(), QList<qint64>{});
    current()->push(accepted(0));
    settle();
    // Three messages went in but two come out. The session.update is taken without being forwarded
    // or numbered, so the append becomes 1 and the commit 2.
    ASSERT_EQ(eventSeqs(), (QList<qint64>{1, 2}));
    // Only the vendor's type and audio go through.
    EXPECT_EQ(frames().value(1).value(u"event"_s).toObject(),
              (QJsonObject{{u"type"_s, u"input_audio_buffer.append"_s}, {u"audio"_s, u"AAAA"_s}}));
    // The caller's event_id is dropped as well.
    EXPECT_EQ(frames().value(2).value(u"event"_s).toObject(), (QJsonObject{{u"type"_s, u"input_audio_buffer.commit"_s}}));
}

TEST_F(RelayTest, MessagesTheRelayRefuses)
{
    openAndAccept();
    EXPECT_EQ(sendMessage(R"({"type":"response.create"})").sentence, invalidMessage);
    EXPECT_EQ(sendMessage(R"([1])").sentence, invalidMessage);
    EXPECT_EQ(sendMessage(R"({"kind":"x"})").sentence, invalidMessage);
    // The padding alone is 262,144 bytes, so the whole message is slightly larger than that.
    EXPECT_EQ(sendMessage("{\"type\":\"x\",\"pad\":\"" + QByteArray(262'144, 'a') + "\"}").sentence, invalidMessage);
    EXPECT_EQ(sendMessage(R"({"type":"input_audio_buffer.append","audio":5})").sentence,
              u"Invalid transcription audio."_s);
    // This failure is a DecodingError, which outcome() does not translate, so the task is run
    // directly.
    auto notJson = relay->send("nope", {});
    settle();
    EXPECT_THROW(runUntilDone(notJson), DecodingError);
    // A refused message fails only its own send; the connection stays usable.
    EXPECT_TRUE(relay->isActive());
}

TEST_F(RelayTest, PendingFramesAreBounded)
{
    auto opening = relay->open(token, {});
    ASSERT_TRUE(outcome(opening).done);
    const QByteArray audio(200'000, 'A');
    // Without an acceptance all of these stay pending. Ten of them, with 2,000,000 bytes of audio,
    // fit; the eleventh does not.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(sendMessage(append(audio)).done);
    EXPECT_EQ(sendMessage(append(audio)).sentence,
              u"Connection too slow. The audio upload buffer is full; some speech may not have been transcribed."_s);
    EXPECT_TRUE(relay->isActive());
    // Acknowledged frames make room again.
    current()->push(accepted(5));
    settle();
    EXPECT_TRUE(sendMessage(append(audio)).done);
    EXPECT_EQ(eventSeqs(), (QList<qint64>{6, 7, 8, 9, 10, 11}));
}

TEST_F(RelayTest, EventsAreDeliveredOnceAndEveryOneAcknowledged)
{
    openAndAccept();
    auto waiting = relay->receive({});
    current()->push(event(1, u"session.created"_s));
    settle();
    EXPECT_EQ(object(outcome(waiting).value).value(u"type"_s), u"session.created"_s);
    current()->push(event(2, u"session.updated"_s));
    current()->push(event(2, u"session.updated"_s)); // a replay
    current()->push(event(1, u"session.created"_s));
    settle();
    auto next = relay->receive({});
    EXPECT_EQ(object(outcome(next).value).value(u"type"_s), u"session.updated"_s);
    // Replayed events are not queued, so this receive stays suspended.
    auto none = relay->receive({});
    EXPECT_FALSE(outcome(none).done);
    QList<double> acks;
    for (const QJsonObject &frame : frames()) {
        if (frame.value(u"type"_s).toString() == u"ack")
            acks.append(frame.value(u"after"_s).toDouble());
    }
    // A replay is acknowledged with the highest event received, not with its own number: after 1
    // and 2, the repeats of 2 and 1 both answer 2.
    EXPECT_EQ(acks, (QList<double>{1, 2, 2, 2}));
}

TEST_F(RelayTest, ServiceFramesThatEndTheSocket)
{
    struct Case
    {
        const char *name;
        QList<QByteArray> frames;
        QString sentence;
    };
    const QList<Case> cases{
        {"gap", {event(2)}, outOfOrder},
        {"event seq zero", {event(0)}, outOfOrder},
        {"event seq true", {R"({"type":"event","seq":true,"event":{"type":"x"}})"}, outOfOrder},
        {"event seq 1.5", {R"({"type":"event","seq":1.5,"event":{"type":"x"}})"}, outOfOrder},
        {"event seq text", {R"({"type":"event","seq":"1","event":{"type":"x"}})"}, outOfOrder},
        {"event not an object", {R"({"type":"event","seq":1,"event":"x"})"}, outOfOrder},
        {"unknown frame", {R"({"type":"hello"})"}, outOfOrder},
        {"unparsable limit", {R"({"type":"limit"})"}, outOfOrder},
        {"acceptance above what was sent", {accepted(1)}, badAck},
        {"acceptance going back", {accepted(0), R"({"type":"accepted","seq":-1})"}, badAck},
        {"acceptance without a number", {R"({"type":"accepted"})"}, badAck},
        {"error", {R"({"type":"error","message":"x"})"},
         u"Transcription ended. Your available text is preserved; some audio may not have been transcribed."_s},
        {"not an object", {"[]"}, u"Invalid transcription service response."_s},
        {"too large", {"{\"type\":\"event\",\"pad\":\"" + QByteArray(262'144, 'a') + "\"}"},
         u"Invalid transcription service response."_s},
        {"not JSON", {"garbage"}, noLongerAvailable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends its relay for good, so the next one needs a new relay and an empty socket
        // list.
        TearDown();
        sockets.clear();
        SetUp();
        openAndAccept();
        auto waiting = relay->receive({});
        for (const QByteArray &frame : c.frames)
            current()->push(frame);
        settle();
        EXPECT_EQ(outcome(waiting).sentence, c.sentence);
        EXPECT_FALSE(relay->isActive());
        // The reason is remembered: a later send fails with the same sentence as the receive that
        // was waiting.
        EXPECT_EQ(sendMessage(append()).sentence, c.sentence);
        EXPECT_GE(current()->closes, 1);
    }
}

TEST_F(RelayTest, SequenceNumbers)
{
    const auto read = [](const QByteArray &text) {
        const Json::Document document = Json::parse(text);
        return ManagedSpeechSocket::sequence(document.root());
    };
    EXPECT_EQ(read("0"), 0);
    EXPECT_EQ(read("9007199254740990"), 9'007'199'254'740'990);
    // The largest accepted value is 2^53 - 2; 2^53 - 1 is already refused.
    EXPECT_EQ(read("9007199254740991"), std::nullopt);
    EXPECT_EQ(read("-1"), std::nullopt);
    EXPECT_EQ(read("1.5"), std::nullopt);
    EXPECT_EQ(read("true"), std::nullopt);
    EXPECT_EQ(read("\"3\""), std::nullopt);
    // What counts is a whole value, not how the number is written.
    EXPECT_EQ(read("3.0"), 3);
}

TEST_F(RelayTest, ALimitIsThrownAfterTheQueuedEventsAndStopsReconnection)
{
    openAndAccept();
    current()->push(event(1));
    current()->push(R"({"type":"limit","code":"limit-reached","kind":"dictation","resetsAt":"2027-01-01T00:00:00Z"})");
    settle();
    // The limit is held until a receive() can throw it, and the relay stays active until then.
    EXPECT_TRUE(relay->isActive()) << "nobody was waiting";
    auto first = relay->receive({});
    EXPECT_TRUE(outcome(first).done);
    // A lost connection is not reconnected once a limit is known.
    current()->breakReceive(std::make_exception_ptr(NativeIssue(u"reset"_s)));
    settle();
    EXPECT_EQ(sockets.size(), 1);
    auto second = relay->receive({});
    // The event queue is now empty, so the limit comes next. The text "limit" is what outcome()
    // puts in for UsageLimitReached.
    EXPECT_EQ(outcome(second).sentence, u"limit"_s);
    EXPECT_FALSE(relay->isActive());
}

TEST_F(RelayTest, ReconnectsWithTheSameStreamAndWritesUnacknowledgedFramesAgain)
{
    openAndAccept();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(sendMessage(append()).done);
    // Events 1 to 4 were sent, so 3 and 4 remain unconfirmed when the connection drops.
    current()->push(accepted(2));
    current()->push(event(1));
    current()->push(event(2));
    settle();
    // The connection drops: one wait of 500 ms, then a new connection that resumes after event 2.
    current()->breakReceive(std::make_exception_ptr(NativeIssue(u"reset"_s)));
    settle();
    EXPECT_EQ(sockets.size(), 1);
    clock.advance(500ms);
    settle();
    ASSERT_EQ(sockets.size(), 2);
    const QJsonObject start = frames(1).value(0);
    EXPECT_EQ(start.value(u"id"_s).toString(), relay->streamID());
    EXPECT_EQ(start.value(u"after"_s).toDouble(), 2);
    // A new connection also has to be accepted before any event is written to it.
    EXPECT_TRUE(eventSeqs(1).isEmpty());
    current()->push(accepted(3));
    settle();
    // The acceptance on the new connection confirms 3 too, so only 4 is written again.
    EXPECT_EQ(eventSeqs(1), QList<qint64>{4});
    // Events continue without a gap and nothing is delivered twice.
    current()->push(event(2));
    current()->push(event(3));
    settle();
    QList<QByteArray> taken;
    // Events 1 and 2 were queued before the drop and not yet taken; they survive it, and 3 follows
    // from the new connection.
    for (int i = 0; i < 3; ++i) {
        auto next = relay->receive({});
        const Outcome o = outcome(next);
        if (!o.done)
            break;
        taken.append(o.value);
    }
    EXPECT_EQ(taken.size(), 3);
}

TEST_F(RelayTest, ThreeFailedAttemptsGiveTheInterruptedNotice)
{
    openAndAccept();
    auto waiting = relay->receive({});
    // Set only now, so that the first connection opens normally.
    failOpens = 3;
    current()->breakReceive(std::make_exception_ptr(NativeIssue(u"reset"_s)));
    settle();
    // The delay grows by 500 ms per attempt, and the waiting receive stays suspended until the
    // third attempt has failed.
    for (auto wait : {500ms, 1000ms, 1500ms}) {
        EXPECT_FALSE(outcome(waiting).done);
        clock.advance(wait);
        settle();
    }
    // The original connection plus three attempts.
    EXPECT_EQ(sockets.size(), 4);
    EXPECT_EQ(outcome(waiting).sentence, ManagedSpeechSocket::interruptedNotice);
    EXPECT_EQ(ManagedSpeechSocket::interruptedNotice,
              u"Connection interrupted. Your available text is preserved; some audio may not have been transcribed."_s);
}

TEST_F(RelayTest, AnAcceptanceBetweenOutagesResetsTheCount)
{
    openAndAccept();
    for (int outage = 0; outage < 3; ++outage) {
        // Two attempts fail and the third connects, so each outage uses all the attempts allowed.
        failOpens = 2;
        current()->breakReceive(std::make_exception_ptr(NativeIssue(u"reset"_s)));
        settle();
        clock.advance(500ms);
        settle();
        clock.advance(1000ms);
        settle();
        clock.advance(1500ms);
        settle();
        ASSERT_TRUE(relay->isActive()) << "outage " << outage;
        // Without this acceptance the count would carry over, and the next outage would begin with
        // no attempts left.
        current()->push(accepted(0));
        settle();
    }
}

TEST_F(RelayTest, CloseSendsCancelOnlyWhenConnected)
{
    openAndAccept();
    auto waiting = relay->receive({});
    auto closing = relay->close();
    EXPECT_TRUE(outcome(closing).done);
    EXPECT_EQ(current()->sent.back(), QByteArray(R"({"type":"cancel"})"));
    // Closing ends a waiting receive by cancellation, not with an error sentence, and later
    // receives end the same way.
    EXPECT_TRUE(outcome(waiting).cancelled);
    auto after = relay->receive({});
    EXPECT_TRUE(outcome(after).cancelled);

    TearDown();
    sockets.clear();
    SetUp();
    auto opening = relay->open(token, {});
    ASSERT_TRUE(outcome(opening).done);
    auto early = relay->close();
    EXPECT_TRUE(outcome(early).done);
    // This connection was opened but not accepted, so close() writes no cancel frame.
    EXPECT_EQ(current()->sent.size(), 1) << "only the start frame";
}

TEST_F(RelayTest, ASilentServiceIsCutByTheConnectionWatchdog)
{
    // Replaces the relay from SetUp(), which was not opened, because the sockets here must hold
    // their sends from the start.
    relay = std::make_unique<ManagedSpeechSocket>(
        options(),
        [this](const QUrl &) {
            auto socket = std::make_shared<ScriptedCloudSocket>();
            socket->holdSends = true;
            sockets.append(socket);
            return socket;
        },
        clock);
    auto opening = relay->open(token, {});
    EXPECT_FALSE(outcome(opening).done);
    // Nothing but the clock moves, so the cancellation comes from a timeout of at most four
    // seconds.
    clock.advance(4s);
    EXPECT_TRUE(outcome(opening).cancelled);
    EXPECT_FALSE(relay->isActive());
}
