/*
 * These tests run a cloud speech session against a peer executable in a process of its own, so
 * that real signals can freeze or kill the far end. The first group talks to the vendor peer
 * through a fixture; the second talks to the same executable in relay mode, with the account-road
 * session kept in a helper. Two kinds of time are in play: the session's deadlines move only when
 * a test advances the manual clock, while sockets progress only when the event loop runs for real
 * milliseconds. A test therefore alternates the two, then checks that one failure was reported
 * and, on the relay road, that the recognised text survived it.
 */
#include "QuenmarCloud/ManagedSpeechSocket.h"
#include "QuenmarCloud/OpenAITranscriptionSession.h"
#include "QuenmarCloud/URLSessionCloudSocket.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/TestCertificateAuthority.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace quenmar;
using namespace Qt::StringLiterals;
using quenmar::testing::TestCertificateAuthority;
using namespace std::chrono_literals;

namespace {

const QString stoppedResponding = u"Cloud connection stopped responding."_s;
const QString uploadTimedOut = u"Cloud upload timed out."_s;

// Stands in for the HTTPS service that issues client secrets. The answer is fixed, with an expiry
// in epoch seconds far ahead, so it can't expire during a run.
class NoSecret final : public CloudHTTPTransport
{
public:
    QCoro::Task<QByteArray> post(QUrl, QByteArray, QString, std::stop_token) override
    {
        QByteArray answer = R"({"value":"ek_process","expires_at":4102444800,"session":{"type":"transcription"}})";
        co_return answer;
    }
};

// The vendor peer in a process of its own, stopped and killed by its pid.
struct ProcessPeerTest : ::testing::Test
{
    // A fatal assertion here skips the test body but TearDown still runs, so TearDown has to cope
    // with a peer that never started and a null session.
    void SetUp() override
    {
        const auto &authority = TestCertificateAuthority::shared();
        ASSERT_TRUE(authority.isValid());
        ASSERT_TRUE(folder.isValid());
        // Returns the path of the written file. The QFile is flushed and closed on return, and the
        // arguments are evaluated before start runs, so the peer finds both files complete. EXPECT
        // is used because ASSERT can't return from a lambda that has a value.
        const auto write = [&](const QString &name, const QByteArray &bytes) {
            QFile file(folder.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
            return file.fileName();
        };
        peer.start(QStringLiteral(QUENMAR_SOCKET_PEER),
                   {write(u"peer.pem"_s, authority.loopbackCertificate), write(u"peer.key"_s, authority.loopbackKey)});
        ASSERT_TRUE(peer.waitForStarted(10'000));
        ASSERT_TRUE(peer.waitForReadyRead(10'000));
        // The peer's first output line is the port it listens on. Text that isn't a number becomes
        // 0, which the next assertion rejects.
        port = quint16(peer.readLine().trimmed().toUInt());
        ASSERT_NE(port, 0);

        RealtimeSessionEnvironment environment;
        environment.http = std::make_shared<NoSecret>();
        environment.socket = std::make_shared<URLSessionCloudSocket>(CloudEndpoint{u"127.0.0.1"_s, port},
                                                                     QList{QSslCertificate(authority.authority)});
        environment.clock = &clock;
        session = std::make_unique<OpenAITranscriptionSession>(
            CloudSpeechOptions(u"sk-user-key"_s, {}, {}, CloudSpeechOptions::Model::live), AudioChannel::microphone,
            [](const SpeechEvent &) {}, [this](const NativeIssue &issue) { failures.append(issue.message()); },
            environment);
        runUntilDone(session->connect(), 10s);
    }

    void TearDown() override
    {
        // The state check matters: processId() is 0 once the process has ended, and kill() with
        // pid 0 signals the whole process group, this test included.
        if (peer.state() != QProcess::NotRunning) {
            ::kill(pid_t(peer.processId()), SIGCONT);
            ::kill(pid_t(peer.processId()), SIGKILL);
            peer.waitForFinished(10'000);
        }
        // The session's failure callback appends to a list declared after the session, which would
        // be destroyed before it. Ending the session here, then draining queued events, keeps the
        // list and the clock alive for any late work.
        session.reset();
        for (int pass = 0; pass < 64; ++pass)
            runPendingEvents();
    }

    // A failed assertion leaves only this helper; the calling test goes on.
    void signal(int number) { ASSERT_EQ(::kill(pid_t(peer.processId()), number), 0); }

    void stop() { stopProcess(peer); }

    // SIGSTOP lands when the system gets to it: wait until the peer is really stopped.
    static void stopProcess(QProcess &peer)
    {
        ASSERT_EQ(::kill(pid_t(peer.processId()), SIGSTOP), 0);
        QFile status(u"/proc/"_s + QString::number(peer.processId()) + u"/stat"_s);
        for (int wait = 0; wait < 200; ++wait) {
            if (status.open(QIODevice::ReadOnly)) {
                // For "4242 (peer) T 1", the last ")" is at index 10 and the state at 12. The
                // search runs from the end because a command name may itself contain ")". The file
                // is reopened on each pass to get a fresh state.
                const QByteArray line = status.readAll();
                status.close();
                // The state follows the command name in parentheses.
                if (line.mid(line.lastIndexOf(')') + 2, 1) == "T")
                    return;
            }
            spin(5ms);
        }
        FAIL() << "the peer did not stop";
    }

    // Runs the loop for a moment of real time: the network's part.
    static void spin(std::chrono::milliseconds duration)
    {
        // Only real time passes here; the manual clock stands still, so no session deadline comes
        // due by waiting.
        QEventLoop loop;
        QTimer::singleShot(duration, &loop, &QEventLoop::quit);
        loop.exec();
    }

    QTemporaryDir folder;
    QProcess peer;
    quint16 port = 0;
    // Declared before the session, which keeps a pointer to it.
    ManualClock clock;
    std::unique_ptr<OpenAITranscriptionSession> session;
    QList<QString> failures;
};

} // namespace

TEST_F(ProcessPeerTest, AStoppedPeerStopsAnsweringPings)
{
    stop();
    // The ping falls due at 20 s. The peer must already be stopped, or it could still answer
    // during the spin.
    clock.advance(20s);
    spin(200ms);
    EXPECT_TRUE(failures.isEmpty());
    // Now 30 s in all: the unanswered ping has used up its 10 s, and the failure that was absent a
    // moment ago must appear.
    clock.advance(10s);
    spin(50ms);
    EXPECT_EQ(failures, QList<QString>{stoppedResponding});
}

TEST_F(ProcessPeerTest, APeerThatStopsReadingTimesTheUploadOut)
{
    stop();
    // Two-second frames until one no longer leaves: the peer's and the system's buffers are full.
    double start = 0;
    for (int frame = 0; frame < 2'000; ++frame, start += 2) {
        // 96,000 bytes for 2 s is the same rate as the 4,800 bytes per 0.1 s used elsewhere. A
        // stopped process still has its socket buffers filled by the system, so early frames
        // complete normally.
        auto append = session->append(QByteArray(96'000, '\x22'), start, 2.0);
        for (int wait = 0; wait < 20 && !append.isReady(); ++wait)
            spin(10ms);
        // Still pending after about 200 ms means the write is stuck. The clock has not moved until
        // now, so advancing 10 s reaches the write deadline without reaching the ping at 20 s.
        if (!append.isReady()) {
            clock.advance(10s);
            spin(50ms);
            ASSERT_TRUE(append.isReady());
            EXPECT_THROW(runUntilDone(append), NativeIssue);
            break;
        }
        runUntilDone(append);
    }
    // Also catches a run in which no frame ever stalled, since the list would then be empty.
    EXPECT_EQ(failures, QList<QString>{uploadTimedOut});
}

TEST_F(ProcessPeerTest, AKilledPeerEndsTheSessionWithOneSentence)
{
    runUntilDone(session->append(QByteArray(4'800, '\0'), 0, 0.1), 10s);
    signal(SIGKILL);
    peer.waitForFinished(10'000);
    // The clock is left alone: the lost connection itself has to end the session, not a deadline.
    for (int wait = 0; wait < 200 && failures.isEmpty(); ++wait)
        spin(10ms);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.front(), u"Cloud connection or transcription failed. The captured partial text is preserved."_s);
    EXPECT_THROW(runUntilDone(session->finish()), NativeIssue);
}

namespace {

// The account relay in a process of its own over plain ws, killed by its pid mid-session.
struct RelayProcess
{
    // A constructor can't use ASSERT, so a failed start leaves the port at 0 and each test checks
    // for that. The last argument tells the relay whether to answer the commit.
    explicit RelayProcess(bool answerCommit)
    {
        peer.start(QStringLiteral(QUENMAR_SOCKET_PEER),
                   {u"--relay"_s, QString::number(cutAtFrame), answerCommit ? u"1"_s : u"0"_s});
        if (peer.waitForStarted(10'000) && peer.waitForReadyRead(10'000))
            port = quint16(peer.readLine().trimmed().toUInt());
    }
    ~RelayProcess()
    {
        if (peer.state() != QProcess::NotRunning) {
            ::kill(pid_t(peer.processId()), SIGKILL);
            peer.waitForFinished(10'000);
        }
    }

    // Given to the relay and also used to work out how many frames to stream, so both sides agree
    // on where the cut falls.
    static constexpr int cutAtFrame = 20;
    QProcess peer;
    quint16 port = 0;
};

// Moves the clock only to the relay's reconnection waits (at most 1.5 s ahead), never to the
// keep-alive or write deadlines behind the network's back.
void advanceToReconnection(ManualClock &clock)
{
    for (const Clock::Instant deadline : clock.pendingDeadlines()) {
        if (deadline - clock.now() <= 1500ms) {
            // With deadlines 0.5 s and 10 s ahead, the clock moves 0.5 s; with only the 10 s one
            // it stays put. One step per call, because the copied list is out of date once the
            // clock has moved.
            clock.advance(deadline - clock.now());
            return;
        }
    }
}

} // namespace

namespace {

// A session on the account road through the relay process, on a manual clock.
struct RelayRun
{
    // Builds the session without connecting it. The socket and the session share the same options
    // and clock, so one advance drives the timers of both.
    explicit RelayRun(quint16 port)
        : options(QUrl(u"http://127.0.0.1:"_s + QString::number(port)), u"tok_abcdefghijklmnopqrstuvwxyz012345"_s, {},
                  {}, CloudSpeechOptions::Model::live, std::nullopt, {})
    {
        RealtimeSessionEnvironment environment;
        environment.clock = &clock;
        environment.socket = std::make_shared<ManagedSpeechSocket>(
            options,
            [](const QUrl &origin) { return std::make_shared<URLSessionCloudSocket>(origin, std::nullopt, std::nullopt); },
            clock);
        session = std::make_unique<OpenAITranscriptionSession>(
            options, AudioChannel::microphone,
            [this](const SpeechEvent &event) { events.append(std::get<SpeechTranscript>(event)); },
            [this](const NativeIssue &issue) {
                failures.append(issue.message());
                // If this still equals the event count at the end of a test, no text was delivered
                // after the failure. It stays -1 when nothing failed.
                eventsAtFailure = events.size();
            },
            environment);
    }

    // Counts partial and final events alike, so a result of 1 also rules out a repeat.
    qsizetype heard(const QString &text) const
    {
        return std::count_if(events.begin(), events.end(), [&](const auto &e) { return e.text == text; });
    }

    QList<QString> finals() const
    {
        QList<QString> out;
        for (const SpeechTranscript &event : events)
            if (event.isFinal)
                out.append(event.text);
        return out;
    }

    // Connected, past the relay's own cut and the next item's first words.
    void streamPastTheCut()
    {
        runUntilDone(session->connect(), 10s);
        for (int frame = 0; frame < RelayProcess::cutAtFrame + 10; ++frame)
            runUntilDone(session->append(QByteArray(4'800, char(frame)), frame * 0.1, 0.1), 10s);
        // Thirty frames, 3 s of audio, have gone by now. The wait gives up silently after about 2
        // s, so callers must check that the words were heard.
        for (int wait = 0; wait < 200 && heard(u"still speaking"_s) == 0; ++wait)
            ProcessPeerTest::spin(10ms);
    }

    ManualClock clock;
    CloudSpeechOptions options;
    QList<SpeechTranscript> events;
    QList<QString> failures;
    qsizetype eventsAtFailure = -1;
    // Declared last so that it is destroyed first, while the lists its callbacks write to still
    // exist.
    std::unique_ptr<OpenAITranscriptionSession> session;
};

} // namespace

TEST(RelayProcessPeer, AStoppedRelayStopsAnsweringPingsAndKeepsTheText)
{
    RelayProcess relay(/*answerCommit=*/true);
    ASSERT_NE(relay.port, 0);
    RelayRun run(relay.port);
    run.streamPastTheCut();
    ASSERT_EQ(run.heard(u"still speaking"_s), 1);
    ProcessPeerTest::stopProcess(relay.peer);
    run.clock.advance(20s); // the keep-alive's ping goes out and stays unanswered
    ProcessPeerTest::spin(200ms);
    EXPECT_TRUE(run.failures.isEmpty());
    run.clock.advance(10s);
    ProcessPeerTest::spin(50ms);
    EXPECT_EQ(run.failures, QList<QString>{u"Cloud connection stopped responding."_s});
    EXPECT_EQ(run.eventsAtFailure, run.events.size());
    EXPECT_EQ(run.finals(), QList<QString>{u"Spoken before the cut."_s});
    EXPECT_EQ(run.heard(u"still speaking"_s), 1);
    ::kill(pid_t(relay.peer.processId()), SIGCONT);
    run.session.reset();
    for (int pass = 0; pass < 64; ++pass)
        runPendingEvents();
    // Closing the session after it has failed must not report a second failure.
    EXPECT_EQ(run.failures.size(), 1);
}

TEST(RelayProcessPeer, AKilledRelayEndsTheSessionWithOneSentenceAndKeepsEveryRecognisedText)
{
    const QString failed = u"Cloud connection or transcription failed. The captured partial text is preserved."_s;
    // Finishing is either already waiting for its commit when the relay dies, or called only after
    // the failure; both must throw the same sentence.
    for (const bool duringFinish : {false, true}) {
        SCOPED_TRACE(duringFinish ? "killed while finishing" : "killed while streaming");
        RelayProcess relay(/*answerCommit=*/false);
        ASSERT_NE(relay.port, 0);
        RelayRun run(relay.port);
        run.streamPastTheCut();
        ASSERT_EQ(run.heard(u"still speaking"_s), 1);
        // A second more after the cut was seen: finishing needs a commit of its own.
        for (int frame = RelayProcess::cutAtFrame + 10; frame < RelayProcess::cutAtFrame + 20; ++frame)
            runUntilDone(run.session->append(QByteArray(4'800, char(frame)), frame * 0.1, 0.1), 10s);

        std::optional<QCoro::Task<>> finishing;
        if (duringFinish) {
            finishing.emplace(run.session->finish());
            ProcessPeerTest::spin(100ms); // its commit goes out and stays unanswered
            ASSERT_FALSE(finishing->isReady());
        }
        ASSERT_EQ(::kill(pid_t(relay.peer.processId()), SIGKILL), 0);
        ASSERT_TRUE(relay.peer.waitForFinished(10'000));
        // Three reconnections to nobody, then the session ends.
        for (int round = 0; round < 400 && run.failures.isEmpty(); ++round) {
            // Each retry needs both parts: the clock to end its wait, then real time for the
            // connection attempt to fail.
            advanceToReconnection(run.clock);
            ProcessPeerTest::spin(10ms);
        }
        ASSERT_EQ(run.failures, QList<QString>{failed});
        if (!finishing)
            finishing.emplace(run.session->finish());
        try {
            runUntilDone(*finishing, 10s);
            ADD_FAILURE() << "finish succeeded";
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(issue.message(), failed);
        }
        // What was recognised went out once, before the failure, and nothing after it.
        EXPECT_EQ(run.eventsAtFailure, run.events.size());
        EXPECT_EQ(run.finals(), QList<QString>{u"Spoken before the cut."_s});
        EXPECT_EQ(run.heard(u"still speaking"_s), 1);
        run.session.reset();
        for (int pass = 0; pass < 64; ++pass)
            runPendingEvents();
        EXPECT_EQ(run.failures.size(), 1);
    }
}
