/*
 * Drives a transcription session through connect, append, finish and cancel against a scripted
 * socket, scripted HTTP answers and a clock moved by hand, then checks what it sends, delivers and
 * reports. Two roads are covered: with a user's key the session fetches a client secret over HTTP
 * and opens the socket with that, while with an account it opens the socket with the account token
 * itself. Tests push server messages or step the clock, settle the event loop and then look at the
 * pending calls. Transcripts gather in one list and session failures in another, so a failure seen
 * by several callers can be shown to be reported once.
 */
#include "QuenmarCloud/OpenAITranscriptionSession.h"
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Support/Errors.h"
#include "ScriptedCloudSocket.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <vector>

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload has to live in the
// namespace that holds QString, which a Qt build may change. With it a failed comparison prints
// quoted text instead of raw characters.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace quenmar;
using namespace Qt::StringLiterals;
using quenmar::testing::ScriptedCloudHTTP;
using quenmar::testing::ScriptedCloudSocket;
using namespace std::chrono_literals;

namespace {

// The expected sentences are written out here instead of being taken from the session, and the
// tests compare them whole, so any change of wording in the session has to be repeated here.
const QString notReady = u"Cloud session is not ready or has already ended."_s;
const QString badFrame =
    u"Cloud audio must be ordered 24 kHz mono PCM16 with matching durations and nonoverlapping timestamps."_s;
const QString tooLong = u"Cloud recording reached its 55-minute limit. Start a new recording."_s;
const QString cannotKeepUp =
    u"The cloud connection cannot keep up. Recording stopped; some queued audio could not be transcribed."_s;
const QString connectTimedOut = u"Cloud connection timed out. Try again."_s;
const QString vendorOpenFailed = u"Cloud connection failed. Check your API key, model access and connection."_s;
const QString accountOpenFailed =
    u"Quenmar transcription could not connect. Check your connection and sign-in, then try again."_s;
const QString uploadTimedOut = u"Cloud upload timed out."_s;
const QString uploadFailed = u"Cloud audio upload failed. Your completed transcript remains available."_s;
const QString commitFailed = u"Cloud transcription could not finalize the recording."_s;
const QString stoppedResponding = u"Cloud connection stopped responding."_s;
const QString finishTimedOut = u"Cloud transcription did not finish in time. The captured partial text is preserved."_s;
const QString transcriptionFailed = u"Cloud connection or transcription failed. The captured partial text is preserved."_s;

const QString accountToken = u"tok_abcdefghijklmnopqrstuvwxyz012345"_s;
// Fixed wall-clock time in seconds, used to judge when a client secret expires. It does not move
// when a test advances the manual clock, which drives the deadlines and pings.
constexpr double now = 1'800'000'000;

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject sessionObject(const QString &model, QJsonValue detection = QJsonValue::Null)
{
    QJsonObject input{{u"format"_s, QJsonObject{{u"type"_s, u"audio/pcm"_s}, {u"rate"_s, 24000}}},
                      {u"transcription"_s, QJsonObject{{u"model"_s, model}}}};
    // Null and Undefined differ here: the default Null writes an explicit null for turn_detection,
    // while Undefined leaves the key out. The acknowledgement cases need both forms.
    if (!detection.isUndefined())
        input.insert(u"turn_detection"_s, detection);
    return QJsonObject{{u"type"_s, u"transcription"_s}, {u"audio"_s, QJsonObject{{u"input"_s, input}}}};
}

QByteArray updated(const QString &model = u"gpt-live-transcribe"_s, QJsonValue detection = QJsonValue::Null)
{
    return json({{u"type"_s, u"session.updated"_s}, {u"session"_s, sessionObject(model, detection)}});
}

QByteArray committed(const QString &id, std::optional<QString> previous = std::nullopt)
{
    QJsonObject event{{u"type"_s, u"input_audio_buffer.committed"_s}, {u"item_id"_s, id}};
    // Without a previous item the key is absent, which marks the item as the start of a chain. Two
    // such items on the account road give two roots, and the finish then keeps waiting.
    if (previous)
        event.insert(u"previous_item_id"_s, *previous);
    return json(event);
}

QByteArray delta(const QString &id, const QString &text)
{
    return json({{u"type"_s, u"conversation.item.input_audio_transcription.delta"_s}, {u"item_id"_s, id},
                 {u"content_index"_s, 0}, {u"delta"_s, text}});
}

QByteArray completed(const QString &id, const QString &text)
{
    return json({{u"type"_s, u"conversation.item.input_audio_transcription.completed"_s}, {u"item_id"_s, id},
                 {u"transcript"_s, text}});
}

QString typeOf(const QByteArray &message)
{
    return QJsonDocument::fromJson(message).object().value(u"type"_s).toString();
}

// Every resumption queued so far, and those they queue in turn: one pass of the loop leaves what
// was posted during it for the next.
void settle()
{
    // The count is a fixed bound and not a test for an empty queue, so a chain of more than 64
    // resumptions would still be under way on return. The clock does not move here, so deadlines
    // stay where they are.
    for (int pass = 0; pass < 64; ++pass)
        runPendingEvents();
}

// How a call ended.
struct Ended
{
    // Set for a call that returned, failed or was cancelled; false means it is still suspended and
    // the other fields keep their defaults. A normal return is therefore done with no sentence and
    // not cancelled.
    bool done = false;
    bool cancelled = false;
    std::optional<QString> sentence;
};

// Holds the scripted peers, the session under test and everything it reports. Tests with several
// sessions swap in a new socket before make(), so that recorded messages and injected errors do
// not carry over, and clear events and failures by hand where they compare them again.
struct SessionTest : ::testing::Test
{
    void SetUp() override
    {
        // The default answer is a valid secret that expires 60 seconds after the fixed time, so a
        // test needs its own answer just when it is about the secret.
        http->answer = json({{u"value"_s, u"ek_secret"_s}, {u"expires_at"_s, now + 60},
                             {u"session"_s, QJsonObject{{u"type"_s, u"transcription"_s}}}});
    }

    void TearDown() override
    {
        // The session's sleeps leave the clock before it goes.
        session.reset();
        // Destroying the session can queue resumptions. They run here, while the clock, socket and
        // HTTP peers still exist.
        settle();
    }

    CloudSpeechOptions vendorOptions() const
    {
        return CloudSpeechOptions(u"sk-user-key"_s, {}, {}, CloudSpeechOptions::Model::live);
    }

    // The optional validate coroutine is awaited during connect. When it throws, the connection
    // fails before the socket is opened, which OpeningFailuresSpeakForTheirRoad relies on.
    CloudSpeechOptions accountOptions(std::function<QCoro::Task<void>()> validate = {}) const
    {
        return CloudSpeechOptions(QUrl(u"https://account.example"_s), accountToken, {}, {},
                                  CloudSpeechOptions::Model::live, std::nullopt, std::move(validate));
    }

    void make(CloudSpeechOptions options)
    {
        RealtimeSessionEnvironment environment;
        // The environment takes its own shared pointers, so putting another object in the
        // fixture's socket or http later affects the next make() and not a session that already
        // exists.
        environment.http = http;
        environment.socket = socket;
        environment.clock = &clock;
        environment.now = [] { return now; };
        // The new session is built before the assignment destroys the old one, so for a moment
        // both exist. The callbacks capture the fixture, which outlives them, and std::get throws
        // if an event other than a transcript arrives.
        session = std::make_unique<OpenAITranscriptionSession>(
            std::move(options), AudioChannel::microphone,
            [this](const SpeechEvent &event) { events.append(std::get<SpeechTranscript>(event)); },
            [this](const NativeIssue &issue) { failures.append(issue.message()); }, std::move(environment));
    }

    // The peer acknowledges the configuration as asked.
    void answerUpdates(QByteArray answer)
    {
        // The handler is stored on the current socket, so it has to be installed after the socket
        // is swapped and before connect() writes its update. It answers session.update alone;
        // audio and commit messages pass without a reply.
        socket->onSend = [this, answer](const QByteArray &message) {
            if (typeOf(message) == u"session.update")
                socket->push(answer);
        };
    }

    void makeReady(CloudSpeechOptions options)
    {
        make(std::move(options));
        answerUpdates(updated());
        runUntilDone(session->connect());
        ASSERT_EQ(session->phase(), OpenAITranscriptionSession::Phase::ready);
    }

    // Takes the task by reference so that a test can look at the same call twice, for instance to
    // see it waiting just before a deadline and failed just after it.
    static Ended ended(QCoro::Task<> &task)
    {
        settle();
        Ended result;
        if (!task.isReady())
            return result;
        // The task is already finished at this point, so runUntilDone does not wait; it serves to
        // bring out the stored exception. Exceptions other than the two caught here go on to the
        // test.
        result.done = true;
        try {
            runUntilDone(task);
        } catch (const NativeIssue &issue) {
            result.sentence = issue.message();
        } catch (const CancellationError &) {
            result.cancelled = true;
        }
        return result;
    }

    // Suits a call that is expected to end without further help. To push messages or move the
    // clock while a call waits, keep the task in a variable and use ended() instead.
    Ended call(QCoro::Task<> task) { return ended(task); }

    // Frames of 100 ms, one after another on the time line.
    Ended appendFrames(int count, qsizetype bytes = 4'800)
    {
        // A count of zero would return this untouched value, whose done is false, so callers pass
        // at least one frame.
        Ended last;
        for (int i = 0; i < count; ++i) {
            last = call(session->append(QByteArray(bytes, '\0'), m_cursor, double(bytes) / 48'000));
            // PCM16 at 24 kHz is 48,000 bytes a second, so 4,800 bytes move the cursor by 0.1 s
            // and 96,000 bytes by 2 s. The cursor moves before the result is checked, so it also
            // passes over a refused frame.
            m_cursor += double(bytes) / 48'000;
            if (last.sentence || !last.done)
                return last;
        }
        return last;
    }

    void push(const QByteArray &message)
    {
        // Settling after each message lets the session read and act on it before the next one
        // arrives, so the tests control the order in which effects appear.
        socket->push(message);
        settle();
    }

    QList<QString> sentTypes() const
    {
        QList<QString> types;
        // The socket is reached through a pointer, so its list is not const even in this const
        // method. std::as_const keeps the loop from detaching the shared Qt list, which would copy
        // it.
        for (const QByteArray &message : std::as_const(socket->sent))
            types.append(typeOf(message));
        return types;
    }

    QList<QString> texts(bool final) const
    {
        QList<QString> out;
        for (const auto &event : events) {
            if (event.isFinal == final)
                out.append(event.text);
        }
        return out;
    }

    // Declared first, so it is destroyed last: members go in reverse order, and the session holds
    // a plain pointer to this clock.
    ManualClock clock;
    std::shared_ptr<ScriptedCloudSocket> socket = std::make_shared<ScriptedCloudSocket>();
    std::shared_ptr<ScriptedCloudHTTP> http = std::make_shared<ScriptedCloudHTTP>();
    std::unique_ptr<OpenAITranscriptionSession> session;
    QList<SpeechTranscript> events;
    QList<QString> failures;
    // Not reset by make(), so a second session in the same test may start at a later time. That is
    // allowed, since a gap before a frame is accepted.
    double m_cursor = 0;
};

} // namespace

TEST_F(SessionTest, TwoConnectsShareOneSecretAndOneOpen)
{
    // No automatic answer is installed, so both connects stay pending after the update is written.
    // That makes it visible that the second one joined the first: one HTTP request, one bearer and
    // one session.update for two callers.
    make(vendorOptions());
    auto first = session->connect();
    auto second = session->connect();
    settle();
    EXPECT_FALSE(first.isReady());
    ASSERT_EQ(sentTypes(), QList<QString>{u"session.update"_s});
    EXPECT_EQ(http->urls.size(), 1);
    EXPECT_EQ(http->urls.value(0).path(), u"/v1/realtime/client_secrets"_s);
    const QJsonObject request = QJsonDocument::fromJson(http->bodies.value(0)).object();
    EXPECT_EQ(request.value(u"expires_after"_s).toObject(),
              (QJsonObject{{u"anchor"_s, u"created_at"_s}, {u"seconds"_s, 60}}));
    // The bearer is the value from the HTTP answer and not the user's key.
    EXPECT_EQ(socket->bearers, QList<QString>{u"ek_secret"_s});
    push(json({{u"type"_s, u"session.created"_s}, {u"session"_s, QJsonObject{{u"type"_s, u"transcription"_s}}}}));
    push(updated());
    EXPECT_TRUE(ended(first).done);
    EXPECT_TRUE(ended(second).done);
    // A connect on a session that is already ready finishes without a new message from the peer.
    EXPECT_TRUE(call(session->connect()).done);
    EXPECT_TRUE(failures.isEmpty());
}

// The client secret and the session update name the whole list the way the vendor's live
// transcription models read it.
TEST_F(SessionTest, RequestsCarryTheLanguageList)
{
    makeReady(CloudSpeechOptions(u"sk-user-key"_s, {u"en"_s, u"hi"_s}, {}, CloudSpeechOptions::Model::live));
    const QJsonObject secret = QJsonDocument::fromJson(http->bodies.value(0)).object();
    ASSERT_FALSE(socket->sent.isEmpty());
    const QJsonObject update = QJsonDocument::fromJson(socket->sent.first()).object();
    // The two requests keep the transcription settings under the same path, so one loop checks
    // both. The singular language key must be absent when the list is sent.
    for (const QJsonObject &request : {secret, update}) {
        const QJsonObject transcription =
            request[u"session"_s][u"audio"_s][u"input"_s][u"transcription"_s].toObject();
        EXPECT_EQ(transcription.value(u"languages"_s).toArray(), (QJsonArray{u"en"_s, u"hi"_s}));
        EXPECT_FALSE(transcription.contains(u"language"_s));
    }
}

// The connect deadline is 15 s on the manual clock: both callers still wait at 14 s and both fail
// at 15 s. They get the same sentence while the failure callback runs once, and a later connect
// repeats the stored sentence instead of trying again.
TEST_F(SessionTest, ConnectDeadlineFailsEveryWaiterOnce)
{
    make(vendorOptions());
    auto first = session->connect();
    auto second = session->connect();
    clock.advance(14s);
    EXPECT_FALSE(ended(first).done);
    clock.advance(1s);
    EXPECT_EQ(ended(first).sentence, connectTimedOut);
    EXPECT_EQ(ended(second).sentence, connectTimedOut);
    EXPECT_EQ(failures, QList<QString>{connectTimedOut});
    EXPECT_EQ(call(session->connect()).sentence, connectTimedOut);
    EXPECT_GE(socket->closes, 1);
}

TEST_F(SessionTest, ClientSecretAnswersThatFailTheConnection)
{
    const QJsonObject kind{{u"type"_s, u"transcription"_s}};
    struct Case
    {
        const char *name;
        QByteArray answer;
        bool accepted;
    };
    // The expiry has to lie strictly after the fixed time: now + 1 is accepted, now itself is not.
    // The huge expiry is raw text because 1e999 is beyond the range of a double and could not be
    // built from one.
    const QList<Case> cases{
        {"extra keys", json({{u"value"_s, u"ek_1"_s}, {u"expires_at"_s, now + 1}, {u"session"_s, kind}, {u"x"_s, 1}}), true},
        {"expiry now", json({{u"value"_s, u"ek_1"_s}, {u"expires_at"_s, now}, {u"session"_s, kind}}), false},
        {"expiry past", json({{u"value"_s, u"ek_1"_s}, {u"expires_at"_s, now - 5}, {u"session"_s, kind}}), false},
        {"expiry text", json({{u"value"_s, u"ek_1"_s}, {u"expires_at"_s, u"soon"_s}, {u"session"_s, kind}}), false},
        {"expiry huge", R"({"value":"ek_1","expires_at":1e999,"session":{"type":"transcription"}})", false},
        {"value with space", json({{u"value"_s, u"ek 1"_s}, {u"expires_at"_s, now + 1}, {u"session"_s, kind}}), false},
        {"value with line break", json({{u"value"_s, u"ek\n1"_s}, {u"expires_at"_s, now + 1}, {u"session"_s, kind}}), false},
        {"empty value", json({{u"value"_s, u""_s}, {u"expires_at"_s, now + 1}, {u"session"_s, kind}}), false},
        {"other session type", json({{u"value"_s, u"ek_1"_s}, {u"expires_at"_s, now + 1},
                                     {u"session"_s, QJsonObject{{u"type"_s, u"realtime"_s}}}}), false},
        {"too large", "{\"value\":\"ek_1\",\"pad\":\"" + QByteArray(262'144, 'a') + "\"}", false},
        {"not an object", "[1]", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new socket for each case gives the empty bearers check its meaning: a refused secret
        // has to stop the connection before this socket is opened.
        socket = std::make_shared<ScriptedCloudSocket>();
        failures.clear();
        http->answer = c.answer;
        make(vendorOptions());
        answerUpdates(updated());
        const Ended outcome = call(session->connect());
        if (c.accepted) {
            EXPECT_TRUE(outcome.done && !outcome.sentence);
        } else {
            EXPECT_EQ(outcome.sentence, vendorOpenFailed);
            EXPECT_TRUE(socket->bearers.isEmpty());
            EXPECT_EQ(failures, QList<QString>{vendorOpenFailed});
        }
    }
}

TEST_F(SessionTest, AcknowledgementChecksTheModelByRoad)
{
    struct Case
    {
        const char *name;
        bool account;
        QByteArray answer;
        bool accepted;
    };
    // Both roads take the exact name and the name with a full date, such as -2026-01-15. The
    // account road also takes -preview, which the vendor road refuses, along with a date that is
    // short or followed by more. A digit directly after the name is refused on both. The text
    // replacement in the last case depends on json() writing compact output without spaces.
    const QList<Case> cases{
        {"exact, vendor", false, updated(u"gpt-live-transcribe"_s), true},
        {"exact, account", true, updated(u"gpt-live-transcribe"_s), true},
        {"dated, account", true, updated(u"gpt-live-transcribe-2026-01-15"_s), true},
        {"dated, vendor", false, updated(u"gpt-live-transcribe-2026-01-15"_s), true},
        {"other variant, account", true, updated(u"gpt-live-transcribe-preview"_s), true},
        {"other variant, vendor", false, updated(u"gpt-live-transcribe-preview"_s), false},
        {"short date, vendor", false, updated(u"gpt-live-transcribe-2026-1-15"_s), false},
        {"date and more, vendor", false, updated(u"gpt-live-transcribe-2026-01-15-x"_s), false},
        {"digit after name, account", true, updated(u"gpt-live-transcribe2"_s), false},
        {"digit after name, vendor", false, updated(u"gpt-live-transcribe2"_s), false},
        {"other model", false, updated(u"gpt-transcribe"_s), false},
        {"turn detection missing, vendor", false, updated(u"gpt-live-transcribe"_s, QJsonValue::Undefined), true},
        {"turn detection missing, account", true, updated(u"gpt-live-transcribe"_s, QJsonValue::Undefined), true},
        {"turn detection object", false, updated(u"gpt-live-transcribe"_s, QJsonObject{{u"type"_s, u"vad"_s}}), false},
        {"rate as text", false,
         QByteArray(updated()).replace("\"rate\":24000", "\"rate\":\"24000\""), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        socket = std::make_shared<ScriptedCloudSocket>();
        failures.clear();
        make(c.account ? accountOptions() : vendorOptions());
        answerUpdates(c.answer);
        const Ended outcome = call(session->connect());
        // A wrong acknowledgement arrives when the socket is already open, so both roads use the
        // general connection or transcription sentence and not the one for a failed opening.
        if (c.accepted)
            EXPECT_TRUE(outcome.done && !outcome.sentence);
        else
            EXPECT_EQ(outcome.sentence, transcriptionFailed);
    }
}

TEST_F(SessionTest, OpeningFailuresSpeakForTheirRoad)
{
    socket->openError = NativeIssue(u"refused"_s);
    make(vendorOptions());
    EXPECT_EQ(call(session->connect()).sentence, vendorOpenFailed);

    // The co_return after the throw is never reached, but it is what makes the lambda a coroutine.
    // The exception is then stored in the task and appears when the session awaits it, not when
    // the lambda is called.
    socket = std::make_shared<ScriptedCloudSocket>();
    make(accountOptions([]() -> QCoro::Task<void> {
        throw NativeIssue(u"signed out"_s);
        co_return;
    }));
    EXPECT_EQ(call(session->connect()).sentence, accountOpenFailed);
    EXPECT_TRUE(socket->bearers.isEmpty());

    // The configuration write fails: the handshake was refused.
    socket = std::make_shared<ScriptedCloudSocket>();
    socket->sendError = NativeIssue(u"handshake"_s);
    make(accountOptions());
    EXPECT_EQ(call(session->connect()).sentence, accountOpenFailed);
    // The recorded bearer shows that the socket was opened, so the failure came from the first
    // write. It still gets the opening sentence, since the session was not ready yet.
    EXPECT_EQ(socket->bearers, QList<QString>{accountToken});

    // Invalid options are refused before anything starts.
    make(CloudSpeechOptions(u"sk key"_s, {}, {}, CloudSpeechOptions::Model::live));
    EXPECT_EQ(call(session->connect()).sentence, u"Enter a valid API key without spaces or line breaks."_s);
    EXPECT_EQ(session->phase(), OpenAITranscriptionSession::Phase::idle);
}

TEST_F(SessionTest, AppendChecksFramesAndTiming)
{
    struct Case
    {
        const char *name;
        qsizetype bytes;
        double start;
        double duration;
        bool accepted;
    };
    // After a first frame of 0.1 s at 1.0 s, so the previous end is 1.1 s.
    const double end = 1.1;
    // One sample lasts about 41.7 microseconds and is the slack the session allows. A start one
    // sample before the previous end passes and two samples do not; a duration off by half a
    // sample passes and one off by one and a half does not.
    const double sample = 1.0 / 24'000;
    const QList<Case> cases{
        {"two seconds", 96'000, end, 2.0, true},
        {"over two seconds", 96'002, end, 96'002 / 48'000.0, false},
        {"odd count", 4'801, end, 4'801 / 48'000.0, false},
        {"empty", 0, end, 0.1, false},
        {"one sample early", 4'800, end - sample, 0.1, true},
        {"two samples early", 4'800, end - 2 * sample, 0.1, false},
        {"after a gap", 4'800, end + 5, 0.1, true},
        {"duration off by more than a sample", 4'800, end, 0.1 + 1.5 * sample, false},
        {"duration off by less than a sample", 4'800, end, 0.1 + 0.5 * sample, true},
        {"zero duration", 4'800, end, 0, false},
        {"infinite start", 4'800, INFINITY, 0.1, false},
        {"not a number", 4'800, end, NAN, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        socket = std::make_shared<ScriptedCloudSocket>();
        makeReady(vendorOptions());
        // This frame sets the previous end to 1.1 s. Without it the early starts in the table
        // would have nothing to overlap.
        ASSERT_TRUE(call(session->append(QByteArray(4'800, '\0'), 1.0, 0.1)).done);
        const Ended outcome = call(session->append(QByteArray(c.bytes, '\0'), c.start, c.duration));
        if (c.accepted) {
            EXPECT_TRUE(outcome.done && !outcome.sentence);
        } else {
            EXPECT_EQ(outcome.sentence, badFrame);
            // A refused frame is an error for its caller alone: the session stays ready and can
            // take a correct frame next.
            EXPECT_EQ(session->phase(), OpenAITranscriptionSession::Phase::ready);
        }
    }
    // Negative zero is a start like any other.
    socket = std::make_shared<ScriptedCloudSocket>();
    makeReady(vendorOptions());
    EXPECT_TRUE(call(session->append(QByteArray(4'800, '\0'), -0.0, 0.1)).done);
    // Each frame travels as a JSON message with the PCM bytes in base64, so the check compares the
    // encoded text of the same 4,800 zero bytes.
    EXPECT_EQ(typeOf(socket->sent.back()), u"input_audio_buffer.append"_s);
    EXPECT_EQ(QJsonDocument::fromJson(socket->sent.back()).object().value(u"audio"_s).toString(),
              QString::fromLatin1(QByteArray(4'800, '\0').toBase64()));
}

TEST_F(SessionTest, SessionStopsAtFiftyFiveMinutesButTakesWhatStillFits)
{
    makeReady(vendorOptions());
    // 3,299.9 s in frames of 2 s and one of 1.9 s.
    ASSERT_FALSE(appendFrames(1649, 96'000).sentence);
    ASSERT_FALSE(appendFrames(1, 91'200).sentence);
    // The limit is 3,300 s. With 3,299.9 s taken, 0.2 s more would make 3,300.1 s and is refused
    // without ending the session, while the next frame of 0.1 s lands on the limit and is
    // accepted.
    EXPECT_EQ(call(session->append(QByteArray(9'600, '\0'), m_cursor, 0.2)).sentence, tooLong);
    EXPECT_EQ(session->phase(), OpenAITranscriptionSession::Phase::ready);
    EXPECT_TRUE(call(session->append(QByteArray(4'800, '\0'), m_cursor, 0.1)).done);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(SessionTest, UnsentAudioPastTheBoundFailsEveryWaitingAppend)
{
    makeReady(vendorOptions());
    socket->holdSends = true;
    // QCoro::Task can be moved but not copied, so the waiting calls are kept in a std::vector and
    // not in a QList, which expects copyable elements.
    std::vector<QCoro::Task<>> waiting;
    double start = 0;
    // Ten frames of 2 s are 960,000 bytes; the eleventh passes 1,048,576.
    for (int i = 0; i < 10; ++i, start += 2)
        waiting.push_back(session->append(QByteArray(96'000, '\0'), start, 2.0));
    settle();
    EXPECT_EQ(call(session->append(QByteArray(96'000, '\0'), start, 2.0)).sentence, cannotKeepUp);
    for (auto &task : waiting)
        EXPECT_EQ(ended(task).sentence, cannotKeepUp);
    // Eleven callers fail but the callback runs once. An append made after that gets the stored
    // sentence again and not the general one about a session that is not ready.
    EXPECT_EQ(failures, QList<QString>{cannotKeepUp});
    EXPECT_EQ(call(session->append(QByteArray(4'800, '\0'), start, 0.1)).sentence, cannotKeepUp);
}

TEST_F(SessionTest, SlowWritesAndSilentPingsHaveTheirDeadlines)
{
    makeReady(vendorOptions());
    socket->holdSends = true;
    // With sends held, the append stays pending until its write deadline of 10 s: it still waits
    // at 9 s and fails at 10 s.
    auto append = session->append(QByteArray(4'800, '\0'), 0, 0.1);
    clock.advance(9s);
    EXPECT_FALSE(ended(append).done);
    clock.advance(1s);
    EXPECT_EQ(ended(append).sentence, uploadTimedOut);
    EXPECT_EQ(failures, QList<QString>{uploadTimedOut});

    socket = std::make_shared<ScriptedCloudSocket>();
    failures.clear();
    makeReady(vendorOptions());
    socket->holdPings = true;
    // The first ping goes out 20 s after the session is ready. Holding its answer is no failure
    // yet; 10 s later the session gives up. A ping that fails outright, as in the next part, ends
    // the session without that extra wait.
    clock.advance(20s);
    settle();
    EXPECT_EQ(socket->pings, 1);
    EXPECT_TRUE(failures.isEmpty());
    clock.advance(10s);
    settle();
    EXPECT_EQ(failures, QList<QString>{stoppedResponding});

    // A ping that fails outright.
    socket = std::make_shared<ScriptedCloudSocket>();
    failures.clear();
    makeReady(vendorOptions());
    socket->pingError = NativeIssue(u"gone"_s);
    clock.advance(20s);
    settle();
    EXPECT_EQ(failures, QList<QString>{stoppedResponding});

    // Answered pings keep the session alive.
    socket = std::make_shared<ScriptedCloudSocket>();
    failures.clear();
    makeReady(vendorOptions());
    // The clock moves one interval at a time and the loop settles in between, so that each ping is
    // answered and the next wait has begun before time moves again.
    for (int i = 0; i < 3; ++i) {
        clock.advance(20s);
        settle();
    }
    EXPECT_EQ(socket->pings, 3);
    EXPECT_EQ(session->phase(), OpenAITranscriptionSession::Phase::ready);
}

TEST_F(SessionTest, FailedWritesSpeakForWhatWasWritten)
{
    makeReady(vendorOptions());
    socket->sendError = NativeIssue(u"broken pipe"_s);
    EXPECT_EQ(call(session->append(QByteArray(4'800, '\0'), 0, 0.1)).sentence, uploadFailed);

    socket = std::make_shared<ScriptedCloudSocket>();
    failures.clear();
    makeReady(vendorOptions());
    ASSERT_TRUE(appendFrames(1).done);
    // The error is set after the frame has gone out, so it hits the commit that finish() writes.
    // The same broken write gives the upload sentence for audio and the finalize sentence for a
    // commit.
    socket->sendError = NativeIssue(u"broken pipe"_s);
    EXPECT_EQ(call(session->finish()).sentence, commitFailed);
    EXPECT_EQ(failures, QList<QString>{commitFailed});
}

TEST_F(SessionTest, CommitNeedsAtLeastATenthOfASecond)
{
    makeReady(vendorOptions());
    // 4,798 bytes are 2,399 samples, one short of the 2,400 that make a tenth of a second.
    // finish() then sends no commit, waits for no transcript, closes the socket and ends as
    // finished.
    ASSERT_TRUE(call(session->append(QByteArray(4'798, '\0'), 0, 4'798 / 48'000.0)).done);
    EXPECT_TRUE(call(session->finish()).done);
    EXPECT_FALSE(sentTypes().contains(u"input_audio_buffer.commit"_s));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_GE(socket->closes, 1);
    EXPECT_EQ(session->phase(), OpenAITranscriptionSession::Phase::finished);

    socket = std::make_shared<ScriptedCloudSocket>();
    makeReady(vendorOptions());
    ASSERT_TRUE(appendFrames(1).done);
    auto finishing = session->finish();
    settle();
    EXPECT_EQ(sentTypes().count(u"input_audio_buffer.commit"_s), 1);
    // The commit is the last message written, so its event_id is read from the end of the list.
    // The pattern wants upper-case hex digits, while QUuid::toString gives lower-case ones.
    const QString eventID = QJsonDocument::fromJson(socket->sent.back()).object().value(u"event_id"_s).toString();
    EXPECT_TRUE(QRegularExpression(u"^finish-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s)
                    .match(eventID)
                    .hasMatch())
        << eventID.toStdString();
    // Sending the commit does not end finish(); it goes on waiting for the item to be acknowledged
    // and completed.
    EXPECT_FALSE(ended(finishing).done);
}

TEST_F(SessionTest, VendorRoadGivesGrowingPartialsAndOneFinal)
{
    makeReady(vendorOptions());
    ASSERT_TRUE(appendFrames(10).done);
    auto finishing = session->finish();
    settle();
    push(committed(u"item_1"_s));
    push(delta(u"item_1"_s, u"Hello"_s));
    push(delta(u"item_1"_s, u" there"_s));
    push(delta(u"item_1"_s, u" friend"_s));
    EXPECT_FALSE(ended(finishing).done);
    push(completed(u"item_1"_s, u"Hello there, friend."_s));
    EXPECT_TRUE(ended(finishing).done);
    // Each partial carries the whole text of the item so far and not just the new piece, so a
    // receiver can replace what it shows. The final then replaces it with the completed text,
    // punctuation included.
    EXPECT_EQ(texts(false), (QList<QString>{u"Hello"_s, u"Hello there"_s, u"Hello there friend"_s}));
    EXPECT_EQ(texts(true), QList<QString>{u"Hello there, friend."_s});
    // The final spans all the audio sent: ten frames of 0.1 s from zero give a start of 0 and a
    // duration of 1.0 s.
    EXPECT_DOUBLE_EQ(events.back().start, 0);
    EXPECT_DOUBLE_EQ(events.back().duration, 1.0);
    EXPECT_EQ(session->phase(), OpenAITranscriptionSession::Phase::finished);
}

TEST_F(SessionTest, ItemTextRules)
{
    makeReady(vendorOptions());
    ASSERT_TRUE(appendFrames(2).done);
    auto finishing = session->finish();
    settle();
    // Text arrives here before the item is acknowledged, which is allowed. finish() needs both the
    // completed text and the acknowledgement, in either order, so it ends when committed comes
    // last.
    push(delta(u"a"_s, u"one"_s));
    push(completed(u"a"_s, u"One."_s));
    // After the final: deltas are dropped and an equal repeat is ignored.
    push(delta(u"a"_s, u" more"_s));
    push(completed(u"a"_s, u"One."_s));
    EXPECT_EQ(texts(false), QList<QString>{u"one"_s});
    EXPECT_FALSE(ended(finishing).done) << "the item is not acknowledged yet";
    push(committed(u"a"_s));
    EXPECT_TRUE(ended(finishing).done);
    EXPECT_EQ(texts(true), QList<QString>{u"One."_s});

    // A different final for the same item fails the session; the partial stays with the receiver.
    socket = std::make_shared<ScriptedCloudSocket>();
    events.clear();
    makeReady(vendorOptions());
    ASSERT_TRUE(appendFrames(2).done);
    auto second = session->finish();
    settle();
    push(delta(u"a"_s, u"kept"_s));
    push(completed(u"a"_s, u"One."_s));
    push(completed(u"a"_s, u"Two."_s));
    EXPECT_EQ(ended(second).sentence, transcriptionFailed);
    EXPECT_EQ(failures, QList<QString>{transcriptionFailed});
    EXPECT_EQ(texts(false), QList<QString>{u"kept"_s});
    EXPECT_TRUE(texts(true).isEmpty());
}

TEST_F(SessionTest, AccountRoadChainsFinalsByPreviousItem)
{
    struct Case
    {
        const char *name;
        QList<QByteArray> events;
        std::optional<QString> final;
    };
    // Finals are joined with a space in chain order, not in order of arrival: b names a as its
    // previous item, so world followed by hello still gives hello world. An empty final adds no
    // text and no space. Two roots, a cycle or an item without acknowledgement give no single
    // complete chain, so nothing goes out.
    const QList<Case> cases{
        {"second names the first",
         {committed(u"a"_s), committed(u"b"_s, u"a"_s), completed(u"b"_s, u"world"_s), completed(u"a"_s, u"hello"_s)},
         u"hello world"_s},
        {"empty finals dropped",
         {committed(u"a"_s), committed(u"b"_s, u"a"_s), completed(u"a"_s, u""_s), completed(u"b"_s, u"world"_s)},
         u"world"_s},
        {"two roots", {committed(u"a"_s), committed(u"b"_s), completed(u"a"_s, u"x"_s), completed(u"b"_s, u"y"_s)},
         std::nullopt},
        {"a cycle",
         {committed(u"a"_s, u"b"_s), committed(u"b"_s, u"a"_s), completed(u"a"_s, u"x"_s), completed(u"b"_s, u"y"_s)},
         std::nullopt},
        {"one unacknowledged", {completed(u"b"_s, u"y"_s), committed(u"a"_s), completed(u"a"_s, u"x"_s)}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        socket = std::make_shared<ScriptedCloudSocket>();
        events.clear();
        makeReady(accountOptions());
        ASSERT_TRUE(appendFrames(2).done);
        auto finishing = session->finish();
        settle();
        for (const QByteArray &event : c.events)
            push(event);
        if (c.final) {
            EXPECT_TRUE(ended(finishing).done);
            EXPECT_EQ(texts(true), QList<QString>{*c.final});
        } else {
            // A chain that does not work out is not a failure in itself; finish() simply stays
            // pending and no final is delivered.
            EXPECT_FALSE(ended(finishing).done);
            EXPECT_TRUE(texts(true).isEmpty());
        }
    }
}

TEST_F(SessionTest, HostileServerEventsFailTheSessionWithOneSentence)
{
    const QByteArray late1 = delta(u"x"_s, u"late"_s);
    struct Case
    {
        const char *name;
        QByteArray message;
    };
    // Each message must end a ready session that has already taken audio. Some are wrong just for
    // their moment or road: a second session.updated, or a commit before finish(), which the
    // account road accepts as a cut made by the server.
    QList<Case> cases{
        {"not JSON", "not json"},
        {"not an object", "[]"},
        {"no type", R"({"kind":"x"})"},
        {"over the message cap", "{\"type\":\"x\",\"pad\":\"" + QByteArray(262'144, 'a') + "\"}"},
        {"error", R"({"type":"error","error":{"message":"nope"}})"},
        {"failed transcription", R"({"type":"conversation.item.input_audio_transcription.failed","item_id":"a"})"},
        {"second acknowledgement", updated()},
        {"early commit on the vendor road", committed(u"a"_s)},
        {"content index one", R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a","content_index":1,"delta":"x"})"},
        {"empty item id", delta(u""_s, u"x"_s)},
        {"item id of 257 bytes", delta(QString(257, u'i'), u"x"_s)},
        {"delta without text", R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a"})"},
        {"created of another kind", R"({"type":"session.created","session":{"type":"realtime"}})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        socket = std::make_shared<ScriptedCloudSocket>();
        failures.clear();
        events.clear();
        makeReady(vendorOptions());
        ASSERT_TRUE(appendFrames(1).done);
        // One partial is delivered first, so the test can show that a later failure neither takes
        // it back nor adds text from the bad message.
        push(delta(u"kept"_s, u"partial"_s));
        // Holding sends keeps an append pending when the bad message arrives, which shows that a
        // failure on the receiving side also ends callers waiting on a write.
        socket->holdSends = true;
        auto waiting = session->append(QByteArray(4'800, '\0'), m_cursor, 0.1);
        push(c.message);
        EXPECT_EQ(failures, QList<QString>{transcriptionFailed});
        EXPECT_EQ(ended(waiting).sentence, transcriptionFailed);
        EXPECT_EQ(call(session->finish()).sentence, transcriptionFailed);
        EXPECT_EQ(texts(false), QList<QString>{u"partial"_s});
        m_cursor = 0;
    }
}

TEST_F(SessionTest, ItemIdentityAndLimits)
{
    // Accepted forms of the content index and the longest item id.
    makeReady(vendorOptions());
    ASSERT_TRUE(appendFrames(1).done);
    // The content index may be 0, absent, null or even the text "1"; the number 1 is what fails
    // the session in the test above. Event types the session has no use for, such as
    // rate_limits.updated, are ignored.
    for (const QByteArray &message : QList<QByteArray>{
             R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a","content_index":0,"delta":"x"})",
             R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a","delta":"x"})",
             R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a","content_index":null,"delta":"x"})",
             R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a","content_index":"1","delta":"x"})",
             delta(QString(256, u'i'), u"x"_s),
             R"({"type":"input_audio_buffer.speech_started"})",
             R"({"type":"rate_limits.updated"})",
         })
        push(message);
    EXPECT_TRUE(failures.isEmpty());

    // An item event before any audio.
    socket = std::make_shared<ScriptedCloudSocket>();
    makeReady(vendorOptions());
    // The session is ready but has sent no audio, so no item can belong to it yet and a delta
    // counts as a failure.
    push(delta(u"a"_s, u"x"_s));
    EXPECT_EQ(failures, QList<QString>{transcriptionFailed});

    // The 129th distinct item.
    socket = std::make_shared<ScriptedCloudSocket>();
    failures.clear();
    makeReady(vendorOptions());
    ASSERT_TRUE(appendFrames(1).done);
    // The limit counts distinct ids: item0 to item127 fill it, more text for item5 is still fine,
    // and item128 is one too many.
    for (int i = 0; i < 128; ++i)
        push(delta(u"item"_s + QString::number(i), u"x"_s));
    EXPECT_TRUE(failures.isEmpty());
    push(delta(u"item5"_s, u"y"_s));
    EXPECT_TRUE(failures.isEmpty());
    push(delta(u"item128"_s, u"x"_s));
    EXPECT_EQ(failures, QList<QString>{transcriptionFailed});

    // Received text past 1 MiB.
    socket = std::make_shared<ScriptedCloudSocket>();
    failures.clear();
    makeReady(vendorOptions());
    ASSERT_TRUE(appendFrames(1).done);
    // The text is sent in pieces because each message has its own size cap. Five pieces make
    // 1,000,000 bytes, and 48,577 more give 1,048,577, one past 1 MiB. The letter takes one byte
    // in UTF-8, so characters and bytes agree.
    const QString chunk(200'000, u'w');
    for (int i = 0; i < 5; ++i)
        push(delta(u"a"_s, chunk));
    EXPECT_TRUE(failures.isEmpty());
    push(delta(u"a"_s, QString(48'577, u'w')));
    EXPECT_EQ(failures, QList<QString>{transcriptionFailed});
}

TEST_F(SessionTest, ReceiveFailuresAndTheQuotaNotice)
{
    makeReady(accountOptions());
    socket->breakReceive(std::make_exception_ptr(NativeIssue(u"reset"_s)));
    settle();
    EXPECT_EQ(failures, QList<QString>{transcriptionFailed});

    socket = std::make_shared<ScriptedCloudSocket>();
    failures.clear();
    makeReady(accountOptions());
    // A usage limit keeps its own message instead of the general failure sentence. The expected
    // text is made from the same object because it depends on the locale.
    const UsageLimitReached limit(UsageLimitReached::Kind::dictation, Date(now - 978'307'200 + 3'600), true);
    socket->breakReceive(std::make_exception_ptr(limit));
    settle();
    EXPECT_EQ(failures, QList<QString>{limit.message(QLocale(), false)});
}

TEST_F(SessionTest, CancelEndsEveryWaitWithoutAFailure)
{
    makeReady(vendorOptions());
    ASSERT_TRUE(appendFrames(1).done);
    socket->holdSends = true;
    auto append = session->append(QByteArray(4'800, '\0'), m_cursor, 0.1);
    // finish() is called while an append is still held, so the cancel meets two different waits.
    // Both end with a cancellation and not with an error sentence, and the failure callback stays
    // silent.
    auto finishing = session->finish();
    settle();
    session->cancel();
    EXPECT_TRUE(ended(append).cancelled);
    EXPECT_TRUE(ended(finishing).cancelled);
    push(delta(u"a"_s, u"late"_s));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(session->gate().state(), DeliveryGate::State::closed);
    // A cancelled session has no failure to repeat, so a later append gets the general sentence.
    // After a failure it would get the stored one.
    EXPECT_EQ(call(session->append(QByteArray(4'800, '\0'), 10, 0.1)).sentence, notReady);

    // A waiting caller that stops ends the whole session the same way.
    socket = std::make_shared<ScriptedCloudSocket>();
    make(vendorOptions());
    std::stop_source stop;
    auto connecting = session->connect(stop.get_token());
    // Stopping one caller's token cancels the session itself and not just that caller's wait, as
    // the phase shows.
    stop.request_stop();
    EXPECT_TRUE(ended(connecting).cancelled);
    EXPECT_EQ(session->phase(), OpenAITranscriptionSession::Phase::cancelled);
    EXPECT_TRUE(failures.isEmpty());

    // Cancelling a failed session changes nothing it already said.
    socket = std::make_shared<ScriptedCloudSocket>();
    makeReady(vendorOptions());
    // This text is not JSON, so the session has failed before cancel() is called, and the list
    // must still hold that one sentence.
    push("broken");
    session->cancel();
    EXPECT_EQ(failures, QList<QString>{transcriptionFailed});
}

TEST_F(SessionTest, FailureWhileFinishingIsReportedOnce)
{
    makeReady(vendorOptions());
    ASSERT_TRUE(appendFrames(2).done);
    auto finishing = session->finish();
    settle();
    push(delta(u"a"_s, u"partial text"_s));
    // finish() has a deadline of 20 s. The bad message and the broken receive that follow reach a
    // session that has already failed, so they add no second report, and another finish() repeats
    // the first sentence.
    clock.advance(20s);
    EXPECT_EQ(ended(finishing).sentence, finishTimedOut);
    push("not json");
    socket->breakReceive(std::make_exception_ptr(NativeIssue(u"x"_s)));
    settle();
    EXPECT_EQ(failures, QList<QString>{finishTimedOut});
    // The vendor road never turns a partial into a final on its own.
    EXPECT_TRUE(texts(true).isEmpty());
    EXPECT_EQ(call(session->finish()).sentence, finishTimedOut);
}

// The account service may cut the audio by itself; speech after a cut still becomes final, and no
// text goes out twice.
TEST_F(SessionTest, ServerCutsOnTheAccountRoad)
{
    // The cut's final, then more audio, then a finish with its own commit.
    makeReady(accountOptions());
    ASSERT_TRUE(appendFrames(10).done);
    push(committed(u"a"_s));
    push(delta(u"a"_s, u"first"_s));
    push(completed(u"a"_s, u"First part."_s));
    // On the account road a final for a cut goes out at once, without waiting for finish().
    EXPECT_EQ(texts(true), QList<QString>{u"First part."_s});
    ASSERT_TRUE(appendFrames(10).done);
    auto finishing = session->finish();
    settle();
    EXPECT_EQ(sentTypes().count(u"input_audio_buffer.commit"_s), 1);
    // The new item names the one already delivered as its previous item. Its final must carry the
    // second part alone, since the first has gone out.
    push(committed(u"b"_s, u"a"_s));
    push(delta(u"b"_s, u"second"_s));
    push(completed(u"b"_s, u"Second part."_s));
    EXPECT_TRUE(ended(finishing).done);
    EXPECT_EQ(texts(true), (QList<QString>{u"First part."_s, u"Second part."_s}));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(SessionTest, ServerCutEdgesOnTheAccountRoad)
{
    // Two cuts deliver their own items each.
    makeReady(accountOptions());
    // The server acknowledges items here although the client has sent no commit. Each
    // acknowledgement starts a new stretch of audio, and the minimum for a commit is measured from
    // there.
    ASSERT_TRUE(appendFrames(5).done);
    push(committed(u"a"_s));
    push(completed(u"a"_s, u"One."_s));
    ASSERT_TRUE(appendFrames(5).done);
    push(committed(u"b"_s, u"a"_s));
    push(completed(u"b"_s, u"Two."_s));
    EXPECT_EQ(texts(true), (QList<QString>{u"One."_s, u"Two."_s}));
    // Less than a tenth of a second since the cut: no commit, done at once.
    ASSERT_TRUE(call(session->append(QByteArray(4'700, '\0'), m_cursor, 4'700 / 48'000.0)).done);
    // Just 4,700 bytes, or 2,350 samples, came after the last cut. That is under 2,400, so
    // finish() sends no commit even though the whole recording is longer than a second.
    EXPECT_TRUE(call(session->finish()).done);
    EXPECT_FALSE(sentTypes().contains(u"input_audio_buffer.commit"_s));
    EXPECT_EQ(texts(true), (QList<QString>{u"One."_s, u"Two."_s}));

    // Text still partial when the session completes goes out as one final first.
    socket = std::make_shared<ScriptedCloudSocket>();
    events.clear();
    makeReady(accountOptions());
    ASSERT_TRUE(appendFrames(5).done);
    push(committed(u"a"_s));
    push(completed(u"a"_s, u"One."_s));
    push(delta(u"c"_s, u"trailing words"_s));
    // No audio followed the cut, so finish() completes without a commit. Item c was neither
    // acknowledged nor completed, yet its partial text is delivered as a final so that it is not
    // lost.
    EXPECT_TRUE(call(session->finish()).done);
    EXPECT_EQ(texts(true), (QList<QString>{u"One."_s, u"trailing words"_s}));

    // ... and when the finish deadline fires, before its sentence.
    socket = std::make_shared<ScriptedCloudSocket>();
    events.clear();
    failures.clear();
    makeReady(accountOptions());
    ASSERT_TRUE(appendFrames(5).done);
    push(committed(u"a"_s));
    push(completed(u"a"_s, u"One."_s));
    ASSERT_TRUE(appendFrames(5).done);
    auto finishing = session->finish();
    settle();
    push(committed(u"b"_s, u"a"_s));
    push(delta(u"b"_s, u"unfinished"_s));
    clock.advance(20s);
    EXPECT_EQ(ended(finishing).sentence, finishTimedOut);
    // Item b was acknowledged but not completed, so its partial becomes the final when the
    // deadline fires. The call still fails, and the part delivered earlier is not sent again.
    EXPECT_EQ(texts(true), (QList<QString>{u"One."_s, u"unfinished"_s}));
    EXPECT_EQ(failures, QList<QString>{finishTimedOut});
}
