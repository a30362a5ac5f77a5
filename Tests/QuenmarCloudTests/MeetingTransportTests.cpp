/*
 * Sends meeting job requests over real connections to a local peer that plays the jobs service,
 * and checks what reaches the caller: answer bytes, a sentence for the user, a usage limit, a
 * conflict or a cancellation. Most tests go through the fixture's send(), which runs one exchange
 * to its end and turns the returned value or the thrown exception into an Outcome. What the peer
 * answers is scripted per job or path before the request is made. The account handed to the
 * transport counts how often it is validated, so a test can let the session end before or after
 * the exchange.
 */
#include "Printing.h"
#include "QuenmarCloud/ManagedMeetingClient.h"
#include "QuenmarCloud/URLSessionManagedMeetingTransport.h"
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Support/Errors.h"
#include "TestSupport/MeetingJobsPeer.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/TestCertificateAuthority.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Expected whenever the exchange itself breaks: a cut or silent connection, a malformed or
// oversized answer, a timeout or a failed TLS handshake.
const QString interrupted = u"The meeting connection was interrupted and the upload may not have finished. Your audio "
                            "is safe. When you are online, process this meeting again; if it shows a failed job, "
                            "release it to try again."_s;
const QString couldNotProcess = u"Quenmar could not process this meeting request. Resume it later; your audio is safe."_s;
const QString busy = u"Meeting processing is busy. Try again shortly; your audio is safe."_s;
// Forty characters are accepted as a token; AccountChecksComeBeforeAndAfterTheExchange shows that
// "short" is refused before sending.
const QString token = QString(40, u't');
// The accepted form is "qn_" followed by a UUID; "qn_bad" is refused below without a request.
const QString jobA = u"qn_0b7e2f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b"_s;
const QByteArray jobPath = "/api/v1/quenmar/meeting-jobs/" + jobA.toLatin1();

// At most one result is set, because send() fills it from the return value or from a single catch.
// An empty sentence therefore does not prove success: a 409 leaves it empty and sets conflict
// instead.
struct Outcome
{
    std::optional<QByteArray> bytes;
    std::optional<QString> sentence;
    std::optional<UsageLimitReached> limit;
    bool conflict = false;
    bool cancelled = false;
};

struct MeetingTransportTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(service.start());
        // Stays well below the 30 s that send() waits, so a hanging exchange ends by the
        // transport's own timeout first.
        transport->requestTimeoutSeconds = 5;
    }

    // Builds an account for the in-process peer, or for another origin if one is given. The
    // validation callback captures the fixture, so the authorization must not outlive it.
    CloudSpeechOptions::Authorization account(QString origin = {})
    {
        return CloudSpeechOptions::Account{QUrl(origin.isEmpty() ? service.origin() : origin), token,
                                           [this]() -> QCoro::Task<void> {
                                               ++validations;
                                               // The count rises before the comparison. With a
                                               // threshold of 0 the first check throws; with 1 the
                                               // first passes and the second throws.
                                               if (validations > failValidationAfter)
                                                   throw NativeIssue(u"Your Quenmar session ended."_s);
                                               co_return;
                                           }};
    }

    // Makes a file that has a name and a length but no real audio, which is enough for the
    // transport's file check. The default name is reused, so a second call in the same test
    // overwrites the first file.
    QUrl audio(qint64 bytes, QStringView name = u"track.flac")
    {
        const QString path = folder.filePath(name.toString());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(bytes));
        return QUrl::fromLocalFile(path);
    }

    // Exceptions of other types are not caught here and fail the test through the framework. A
    // missing authorization means the fixture's own account.
    Outcome send(ManagedMeetingRequest request, std::optional<CloudSpeechOptions::Authorization> authorization = {},
                 std::stop_token stop = {})
    {
        Outcome outcome;
        try {
            outcome.bytes = runUntilDone(transport->send(std::move(request), authorization.value_or(account()), stop), 30s);
        } catch (const NativeIssue &issue) {
            // No refusal or broken exchange in these tests may be flagged as unreachable, even
            // when the connection was lost.
            EXPECT_FALSE(issue.unreachable());
            outcome.sentence = issue.message();
        } catch (const UsageLimitReached &limit) {
            outcome.limit = limit;
        } catch (const ManagedMeetingConflict &) {
            outcome.conflict = true;
        } catch (const CancellationError &) {
            outcome.cancelled = true;
        }
        return outcome;
    }

    Outcome get() { return send(ManagedMeetingRequest::get(jobA)); }

    QTemporaryDir folder;
    MeetingJobsPeer service{token};
    std::shared_ptr<URLSessionManagedMeetingTransport> transport = std::make_shared<URLSessionManagedMeetingTransport>();
    int validations = 0;
    // High enough that validation passes unless a test lowers it.
    int failValidationAfter = 1'000;
};

} // namespace

TEST_F(MeetingTransportTest, JobRunsAgainstTheServiceAndIsSubmittedOnce)
{
    ManagedMeetingClient client(transport, 0s, 60s);
    // The sizes given here come back in the checks on the create body and on the upload's
    // Content-Length.
    const MeetingUpload upload{audio(100'000), 100'000, MeetingUpload::Format::flac, 2'400};
    QStringList announced;
    const DiarizationResult result = runUntilDone(
        client.transcribe(upload, account(), std::nullopt, {},
                          [&](QString id) -> QCoro::Task<void> {
                              // No job ID is passed in, so the client chooses one and reports it
                              // here. The callback must run once, with the ID that the result
                              // carries.
                              announced.append(id);
                              co_return;
                          }),
        30s);
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(result.jobID, announced[0]);
    EXPECT_EQ(result.utterances.size(), 2);
    EXPECT_EQ(service.submits(), 1);

    const QList<HttpRequest> requests = service.http().requests();
    QStringList lines;
    for (const HttpRequest &request : requests)
        lines.append(QString::fromLatin1(request.method + ' ' + request.target));
    const QString base = u"/api/v1/quenmar/meeting-jobs/"_s;
    const QString id = announced[0];
    // Comparing the whole list fixes the order too: availability, create, upload, submit, then two
    // status reads. An extra poll or a repeated submit would fail here.
    EXPECT_EQ(lines, (QStringList{u"GET "_s + base + u"availability?provider=deepgram", u"PUT " + base + id,
                                  u"PUT " + base + id + u"/audio", u"POST " + base + id + u"/submit",
                                  u"GET " + base + id, u"GET " + base + id}));
    for (const HttpRequest &request : requests) {
        EXPECT_EQ(request.header("Authorization"), "Bearer " + token.toLatin1());
        EXPECT_EQ(request.header("x-client-id"), "quenmar");
        EXPECT_FALSE(request.header("Cookie"));
    }
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_TRUE(requests[0].body.isEmpty());
    // Compared byte for byte, so key order and the absence of spaces matter as well as the values.
    EXPECT_EQ(requests[1].body, R"({"audioBytes":100000,"format":"flac","provider":"deepgram","samples":2400})");
    EXPECT_EQ(requests[2].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(requests[2].header("Content-Length"), "100000");
    // Content-Length is what the client announced; this is what the peer really received.
    EXPECT_EQ(requests[2].bodyBytes, 100'000);
    // Six requests with two checks each make 12.
    EXPECT_EQ(validations, 12) << "the account is checked before and after each request";
}

TEST_F(MeetingTransportTest, ResumingAfterAnUploadCutMidwayUploadsAgainAndSubmitsOnce)
{
    ManagedMeetingClient client(transport, 0s, 60s);
    // The sample count agrees with a 44-byte WAV header and two-byte samples: (4,000,000 - 44) / 2
    // = 1,999,978.
    const MeetingUpload upload{audio(4'000'000), 4'000'000, MeetingUpload::Format::wav, 1'999'978};
    // The first upload breaks after a quarter of the file; the second run then meets no cut.
    service.cutNextUploadAfter(1'000'000);
    // Builds a new task per call, since each run needs its own. Both pass jobA, so the second
    // resumes the job that the first left behind.
    const auto run = [&] {
        return client.transcribe(upload, account(), jobA, {}, [](QString) -> QCoro::Task<void> { co_return; });
    };
    try {
        runUntilDone(run(), 30s);
        FAIL() << "the cut upload finished";
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), interrupted);
    }
    // The cut upload must not move the job forward, otherwise the second run could not upload
    // again.
    EXPECT_EQ(service.job(jobA)->state, u"created");
    EXPECT_EQ(runUntilDone(run(), 30s).jobID, jobA);
    EXPECT_EQ(service.submits(), 1);
    EXPECT_EQ(service.http().requestCount(QByteArray(jobPath + "/audio")), 2);
}

TEST_F(MeetingTransportTest, StatusesBecomeTheirSentences)
{
    struct Case
    {
        const char *name;
        HttpAnswer answer;
        std::optional<QString> sentence;
        bool conflict = false;
    };
    const QByteArray limitBody = R"({"code":"limit-reached","kind":"meeting","resetsAt":"2027-01-01T00:00:00Z"})";
    // Both 5,000-byte 429 answers are over the 4,096 limit, yet a declared length still gives the
    // busy sentence, while a body that outgrows the limit as it arrives counts as an interruption.
    // The cap on ordinary answers is tried in three ways: by declared length, by streamed bytes
    // and by inflated bytes, where the compressed body on the wire is small.
    const QList<Case> cases = {
        {"401", HttpAnswer::status(401), u"Sign in to Quenmar again to continue this meeting."_s},
        {"403", HttpAnswer::status(403), u"Sign in to Quenmar again to continue this meeting."_s},
        {"404", HttpAnswer::status(404),
         u"This meeting job is unavailable for the current account. Sign in to the original Quenmar account."_s},
        {"409", HttpAnswer::status(409), std::nullopt, true},
        {"429 plain", HttpAnswer::status(429, "{}"), busy},
        {"429 declaring 5,000", HttpAnswer::status(429, QByteArray(5'000, ' ')), busy},
        {"429 growing past 4,096", HttpAnswer::status(429, QByteArray(5'000, ' '), {}, std::nullopt, 1'000), interrupted},
        {"500", HttpAnswer::status(500), couldNotProcess},
        {"503", HttpAnswer::status(503),
         u"Speaker identification is temporarily unavailable. Choose on-device transcription or try again later."_s},
        {"302", HttpAnswer::status(302, {}, {{"Location", service.origin().toLatin1() + "/elsewhere"}}), couldNotProcess},
        {"not HTTP", HttpAnswer::raw("SSH-2.0-OpenSSH\r\n").close(), interrupted},
        {"cut mid-body", HttpAnswer::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":").close(), interrupted},
        {"lying length", HttpAnswer::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}").cut(), interrupted},
        {"declared over the cap", HttpAnswer::status(200, {}, {}, ManagedMeetingTransport::maximumAnswerBytes + 1).silence(),
         interrupted},
        {"streamed past the cap",
         HttpAnswer::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n").stream(ManagedMeetingTransport::maximumAnswerBytes + 1).close(),
         interrupted},
        {"inflating past the cap",
         HttpAnswer::status(200, gzip(QByteArray(ManagedMeetingTransport::maximumAnswerBytes + 1, ' ')),
                            {{"Content-Encoding", "gzip"}}),
         interrupted},
    };
    for (const Case &test : cases) {
        service.script(jobA.toLatin1(), test.answer, 8);
        const Outcome outcome = get();
        EXPECT_EQ(outcome.sentence, test.sentence) << test.name;
        EXPECT_EQ(outcome.conflict, test.conflict) << test.name;
        // Drops answers that the case did not use, so they cannot reach the next one.
        service.clearScripts();
    }
    // The redirect is reported as a failure and never followed, so the bearer token does not
    // travel to the new address.
    EXPECT_EQ(service.http().requestCount("/elsewhere"), 0);

    // A well-formed limit body turns the 429 into UsageLimitReached; the "{}" body above fell back
    // to the busy sentence.
    service.script(jobA.toLatin1(), HttpAnswer::status(429, limitBody));
    const Outcome limited = get();
    ASSERT_TRUE(limited.limit) << limited.sentence.value_or(QString()).toStdString();
    EXPECT_EQ(limited.limit->kind, UsageLimitReached::Kind::meeting);

    // At the cap the answer is the caller's, in plain and inflated form.
    const QByteArray full(ManagedMeetingTransport::maximumAnswerBytes, ' ');
    service.script(jobA.toLatin1(), HttpAnswer::status(200, full));
    Outcome whole = get();
    EXPECT_EQ(whole.bytes, full) << whole.sentence.value_or(QString()).toStdString();
    // The compressed body is far shorter than the cap, so equality with the full text shows that
    // the caller gets the inflated bytes.
    service.script(jobA.toLatin1(), HttpAnswer::status(200, gzip(full), {{"Content-Encoding", "gzip"}}));
    whole = get();
    EXPECT_EQ(whole.bytes, full) << whole.sentence.value_or(QString()).toStdString();
}

TEST_F(MeetingTransportTest, SilentServiceEndsAtTheTimeout)
{
    transport->requestTimeoutSeconds = 0.3;
    service.script(jobA.toLatin1(), HttpAnswer{}.silence());
    EXPECT_EQ(get().sentence, interrupted);
    // A trickle that never pauses long is still bounded by the whole-exchange timer.
    service.script(jobA.toLatin1(), HttpAnswer::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
                                        .pause(150).then(HttpAnswer::Step::write, "{").pause(150)
                                        .then(HttpAnswer::Step::write, "{").pause(150).then(HttpAnswer::Step::write, "{")
                                        .silence());
    // Each pause of 150 ms is shorter than the 0.3 s limit, but three of them make 450 ms, so the
    // total runs out while bytes are still trickling in.
    EXPECT_EQ(get().sentence, interrupted);
    EXPECT_EQ(transport->configuration(std::nullopt).resourceTimeoutSeconds, 0.3);
    // A fresh transport is needed to see the defaults, because the fixture's one has had its
    // timeout replaced.
    URLSessionManagedMeetingTransport defaults;
    EXPECT_EQ(defaults.configuration(std::nullopt).requestTimeoutSeconds, 40);
    // 1,800 s acts as a floor: 1,000 and the negative value both give it, while 200,000,000 raises
    // it to 2,200 s.
    EXPECT_EQ(defaults.configuration(1'000).resourceTimeoutSeconds, 1'800);
    EXPECT_EQ(defaults.configuration(200'000'000).resourceTimeoutSeconds, 2'200);
    EXPECT_EQ(defaults.configuration(-5).resourceTimeoutSeconds, 1'800);
    EXPECT_EQ(defaults.configuration(200'000'000).requestTimeoutSeconds, 1'200);
}

TEST_F(MeetingTransportTest, AccountChecksComeBeforeAndAfterTheExchange)
{
    EXPECT_EQ(send(ManagedMeetingRequest::availability(), CloudSpeechOptions::ProviderKey{u"sk-key"_s}).sentence,
              u"Sign in to Quenmar to identify meeting speakers."_s);
    EXPECT_EQ(send(ManagedMeetingRequest::availability(),
                   CloudSpeechOptions::Account{QUrl(service.origin()), u"short"_s, [] () -> QCoro::Task<void> { co_return; }})
                  .sentence,
              u"Sign in to Quenmar again to use online transcription."_s);
    EXPECT_EQ(send(ManagedMeetingRequest::availability(), account(u"http://example.com"_s)).sentence,
              u"Quenmar's speech service address is invalid."_s);
    EXPECT_EQ(send(ManagedMeetingRequest::get(u"qn_bad"_s)).sentence,
              u"This meeting belongs to a different transcription service."_s);
    failValidationAfter = 0;
    EXPECT_EQ(send(ManagedMeetingRequest::availability()).sentence, u"Your Quenmar session ended."_s);
    // The byte count is a running total, so it covers all the refusals above and must be read
    // before the next request goes out.
    EXPECT_EQ(service.http().bytesReceived(), 0) << "nothing was sent";

    // The service did the request; the session that ended meanwhile is the caller's news.
    validations = 0;
    // The counter was reset because earlier sends raised it. Now the check before the exchange
    // counts 1 and passes, and the one after it counts 2 and throws.
    failValidationAfter = 1;
    EXPECT_EQ(send(ManagedMeetingRequest::availability()).sentence, u"Your Quenmar session ended."_s);
    EXPECT_EQ(service.http().requestCount("/api/v1/quenmar/meeting-jobs/availability"), 1);
}

TEST_F(MeetingTransportTest, UploadFileIsCheckedBeforeSending)
{
    // A .wav name does not help a file of 44 bytes, which is too small to be accepted.
    EXPECT_EQ(send(ManagedMeetingRequest::upload(jobA, audio(44, u"short.wav"))).sentence,
              u"Meeting audio must be a regular WAV or FLAC file of up to four hours."_s);
    EXPECT_EQ(send(ManagedMeetingRequest::upload(jobA, QUrl(u"https://example.com/a.wav"_s))).sentence,
              u"Meeting audio must be a local WAV or FLAC file."_s);
    EXPECT_EQ(service.http().bytesReceived(), 0);
}

TEST_F(MeetingTransportTest, StopMidUploadAbortsTheTransfer)
{
    // The job is put straight into the peer in the state that follows a create request, so that
    // the upload is the one exchange under test.
    MeetingJobsPeer::Job reserved;
    reserved.state = u"created"_s;
    service.setJob(jobA, reserved);
    service.script("/audio", HttpAnswer{}.silence());
    std::stop_source stop;
    // Fires well before the 5 s timeout, which would end the exchange as an interruption instead
    // of a cancellation.
    QTimer::singleShot(300ms, [&] { stop.request_stop(); });
    service.http().cutBodyAfter = {};
    const Outcome outcome = send(ManagedMeetingRequest::upload(jobA, audio(20'000'000)), {}, stop.get_token());
    EXPECT_TRUE(outcome.cancelled);
    // The peer may notice the closed connection slightly after the client gives up, so allow it up
    // to 100 x 10 ms = 1 s.
    for (int i = 0; i < 100 && service.http().abandonedConnections() == 0; ++i)
        QThread::msleep(10);
    EXPECT_EQ(service.http().abandonedConnections(), 1);
}

TEST_F(MeetingTransportTest, UntrustedServiceGetsNoRequestBytes)
{
    const TestCertificateAuthority &authority = TestCertificateAuthority::shared();
    ASSERT_TRUE(authority.isValid());
    struct Case
    {
        const char *name;
        QByteArray certificate, key;
        QList<QSslCertificate> trusted;
    };
    // Each failing case breaks one condition: the second has a trusted authority but the wrong
    // host name, the third the right name but no trusted authority.
    for (const Case &test : {Case{"trusted", authority.loopbackCertificate, authority.loopbackKey, {QSslCertificate(authority.authority)}},
                             Case{"another host's name", authority.otherHostCertificate, authority.otherHostKey, {QSslCertificate(authority.authority)}},
                             Case{"untrusted authority", authority.loopbackCertificate, authority.loopbackKey, {}}}) {
        MeetingJobsPeer secure(token);
        ASSERT_TRUE(secure.start(test.certificate, test.key));
        // The transport is shared by the rounds, so the trust list has to be replaced before each
        // send.
        transport->trustedAuthorities = test.trusted;
        const Outcome outcome = send(ManagedMeetingRequest::availability(), account(secure.origin()));
        // Goes through string_view because == on two char pointers would compare addresses.
        if (std::string_view(test.name) == "trusted") {
            EXPECT_TRUE(outcome.bytes) << outcome.sentence.value_or(QString()).toStdString();
        } else {
            EXPECT_EQ(outcome.sentence, interrupted) << test.name;
            EXPECT_EQ(secure.http().bytesReceived(), 0) << test.name;
        }
    }
}

TEST_F(MeetingTransportTest, ServiceKilledMidUpload)
{
    // The peer runs as its own process so that SIGKILL can end it abruptly without ending the
    // test.
    QProcess peer;
    peer.start(QCoreApplication::applicationDirPath() + u"/../TestSupport/quenmar-test-peer", {token});
    ASSERT_TRUE(peer.waitForStarted(5000));
    ASSERT_TRUE(peer.waitForReadyRead(5000));
    // The peer prints its origin as its first line. It is read before the handler below is
    // connected, since that handler's readAll would swallow it.
    const QString origin = QString::fromLatin1(peer.readLine().trimmed());
    ASSERT_TRUE(origin.startsWith(u"http://127.0.0.1:"));
    QObject::connect(&peer, &QProcess::readyRead, &peer, [&peer] {
        if (peer.readAll().contains("upload"))
            ::kill(pid_t(peer.processId()), SIGKILL);
    });
    // The create must succeed, or the upload could fail for a reason other than the kill.
    ASSERT_EQ(send(ManagedMeetingRequest::create(jobA, 60'000'000, std::nullopt), account(origin)).sentence, std::nullopt);
    EXPECT_EQ(send(ManagedMeetingRequest::upload(jobA, audio(60'000'000)), account(origin)).sentence, interrupted);
    // Lets the killed process finish before its QProcess object is destroyed.
    peer.waitForFinished(5000);
}
