/*
 * Drives ManagedMeetingClient through the life of a remote transcription job, with a scripted
 * service and a manual clock. The client creates a job, uploads the audio, submits it and polls
 * until a transcript comes back; a saved job enters this path at whatever state the service
 * reports. ScriptedTransport logs each request before the test's handler answers it, and the
 * fixture writes announcements of new job identifiers into the same log, so comparing one list
 * proves the order of both. Calls run through capture end as an Outcome, whether they returned or
 * threw one of the expected errors.
 */
#include "Printing.h"
#include "QuenmarCloud/ManagedMeetingClient.h"
#include "QuenmarCore/Support/Errors.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString otherService = QStringLiteral("This meeting belongs to a different transcription service.");
const QString invalidResponse =
    QStringLiteral("Quenmar returned an invalid meeting response. Your original audio is preserved.");
const QString pending =
    QStringLiteral("Meeting processing is still pending. Resume this saved job later; it will not be submitted twice.");
const QString unavailable = QStringLiteral(
    "Speaker identification is temporarily unavailable. Choose on-device transcription or try again later.");
const QString copyMissing =
    QStringLiteral("The saved upload copy is missing. Your recording is preserved; process it again.");
const QString fourHours = QStringLiteral("Meeting audio must be a local file of up to four hours.");
const QString badTimeout = QStringLiteral("Invalid meeting processing timeout.");
// A lowercase version 4 UUID behind the qn_ prefix. The refused identifiers further down each
// break one of these traits.
const QString jobA = QStringLiteral("qn_0b7e2f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b");

// A null provider or an empty transcript leaves its key out altogether, which is how the tests
// build answers that lack them. The transcript is inserted as raw JSON, not as a string.
QByteArray jobState(const QString &id, const char *state, const char *provider = "deepgram",
                    const QByteArray &transcript = {})
{
    QByteArray body = R"({"id":")" + id.toLatin1() + R"(","state":")" + state + '"';
    if (provider)
        body += R"(,"provider":")" + QByteArray(provider) + '"';
    if (!transcript.isEmpty())
        body += R"(,"transcript":)" + transcript;
    return body + '}';
}

// The transcript repeats the job identifier because converting it compares the two. Turn times are
// milliseconds, so the second turn, 1500 to 4000, is expected later as start 1.5 and duration 2.5.
QByteArray transcriptFor(const QString &id)
{
    return R"({"id":")" + id.toLatin1()
        + R"(","status":"completed","text":"hello there","audio_duration":10,"speech_model_used":"nova-3",)"
          R"("utterances":[{"speaker":"A","text":"hello","start":0,"end":1500},)"
          R"({"speaker":"B","text":"there","start":1500,"end":4000,"speaker_confidence":0.9}]})";
}

// Gives a log line of kind and job identifier. Availability is the kind without a job, so it falls
// to the last branch and logs a bare word.
QString describe(const ManagedMeetingRequest &request)
{
    return std::visit(
        [](const auto &r) -> QString {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ManagedMeetingRequest::Create>)
                return u"create " + r.id;
            else if constexpr (std::is_same_v<R, ManagedMeetingRequest::Upload>)
                return u"upload " + r.id;
            else if constexpr (std::is_same_v<R, ManagedMeetingRequest::Submit>)
                return u"submit " + r.id;
            else if constexpr (std::is_same_v<R, ManagedMeetingRequest::Get>)
                return u"get " + r.id;
            else if constexpr (std::is_same_v<R, ManagedMeetingRequest::Delete>)
                return u"delete " + r.id;
            else
                return QStringLiteral("availability");
        },
        request.kind);
}

// The service side of the job flow, answered by the test: each request is logged with its kind
// and job, and the handler answers or throws as the transport would.
class ScriptedTransport : public ManagedMeetingTransport
{
public:
    // Has to be set before the first request, since calling an empty std::function throws. A
    // handler may also throw, which reaches the client as a failed request.
    std::function<QByteArray(const ManagedMeetingRequest &)> answer;
    QStringList log;
    // Holds requests alone, while the log also receives announcements and refreshes, so the two do
    // not share indexes. For a new job the create is entry 2 in the log but entry 1 here.
    QList<ManagedMeetingRequest> requests;

    QCoro::Task<QByteArray> send(ManagedMeetingRequest request, CloudSpeechOptions::Authorization,
                                 std::stop_token) override
    {
        // Logged before the handler runs, so a request whose answer throws still shows up in the
        // order checks.
        log.append(describe(request));
        requests.append(request);
        co_return answer(request);
    }

    // Matches on the start of the line, so "upload" counts uploads of whatever job.
    qsizetype count(const QString &prefix) const
    {
        return std::count_if(log.begin(), log.end(), [&](const QString &line) { return line.startsWith(prefix); });
    }
};

// Holds how a call ended: one of these is set, by the return value or by the exception caught in
// capture. A test that reads one field therefore also fails when the call ended another way.
struct Outcome
{
    std::optional<DiarizationResult> result;
    std::optional<QString> sentence;
    std::optional<MeetingJobTerminal> terminal;
    bool conflict = false;
    bool cancelled = false;
};

struct MeetingClientTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        upload = makeUpload(u"copy.flac", 4096);
    }

    // Makes a file of the given size on disk, without writing audio into it, and an upload whose
    // byte count agrees with it. The format is FLAC with 1000 samples whatever the name says, so
    // the WAV tests use just the file's URL.
    MeetingUpload makeUpload(QStringView name, qint64 bytes)
    {
        const QString path = folder.filePath(name.toString());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(bytes));
        return MeetingUpload{QUrl::fromLocalFile(path), bytes, MeetingUpload::Format::flac, 1000};
    }

    // The default interval of zero keeps polling from waiting on the manual clock, which nobody
    // advances in the plain tests. Tests about pauses pass their own interval.
    ManagedMeetingClient client(Clock::Duration interval = 0s, Clock::Duration timeout = 1800s)
    {
        return ManagedMeetingClient(transport, interval, timeout, clock);
    }

    static CloudSpeechOptions::Authorization account()
    {
        return CloudSpeechOptions::Account{QUrl(QStringLiteral("https://accounts.example")), QString(40, u'a'),
                                           []() -> QCoro::Task<void> { co_return; }};
    }

    // Takes a callable rather than a task, so that an exception thrown while the call is being
    // made is caught as well. Types not listed, such as SystemError, pass through; tests that
    // expect those call the client directly.
    template<class Call>
    Outcome capture(Call call)
    {
        Outcome outcome;
        try {
            outcome.result = runUntilDone(call(), 5s);
        } catch (const NativeIssue &issue) {
            EXPECT_FALSE(issue.unreachable());
            outcome.sentence = issue.message();
        } catch (const MeetingJobTerminal &terminal) {
            outcome.terminal = terminal;
        } catch (const ManagedMeetingConflict &) {
            outcome.conflict = true;
        } catch (const CancellationError &) {
            outcome.cancelled = true;
        }
        return outcome;
    }

    // An empty existing identifier starts a new job, and a given one resumes that job. Without a
    // refresh callback the client has no way to get a new upload copy, which changes how it
    // handles stale copies and conflicts.
    Outcome run(std::optional<QString> existing, ManagedMeetingClient::Refresh refresh = {})
    {
        return capture([&] {
            return client().transcribe(upload, account(), existing, refresh, onJobID());
        });
    }

    // Writes to announced for the value and to the transport's log for the position relative to
    // the requests.
    ManagedMeetingClient::JobIDHandler onJobID()
    {
        return [this](QString id) -> QCoro::Task<void> {
            announced.append(id);
            transport->log.append(u"announce " + id);
            co_return;
        };
    }

    // A service that moves the job forward the way the real one does.
    void serveJobs(const char *resumedState = "created")
    {
        // The given state is the reply to a create, which for a saved job reports where that job
        // stands. The handler reads polls and deleteAnswer at each request, so a test can change
        // them between runs without installing it again.
        transport->answer = [this, resumedState](const ManagedMeetingRequest &request) -> QByteArray {
            // An availability request carries no job, hence the fallback to an empty identifier.
            const QString id = request.jobID().value_or(QString());
            return std::visit(
                [&](const auto &r) -> QByteArray {
                    using R = std::decay_t<decltype(r)>;
                    if constexpr (std::is_same_v<R, ManagedMeetingRequest::Availability>)
                        return R"({"available":true,"provider":"deepgram"})";
                    else if constexpr (std::is_same_v<R, ManagedMeetingRequest::Create>)
                        return jobState(id, resumedState);
                    else if constexpr (std::is_same_v<R, ManagedMeetingRequest::Upload>)
                        return jobState(id, "uploaded");
                    else if constexpr (std::is_same_v<R, ManagedMeetingRequest::Submit>)
                        return jobState(id, "processing");
                    else if constexpr (std::is_same_v<R, ManagedMeetingRequest::Get>) {
                        // The first poll says processing and the second completed, so a full run
                        // logs two gets. The counter outlives a run; without a reset the next job
                        // would complete on its first poll.
                        if (++polls < 2)
                            return jobState(id, "processing");
                        return jobState(id, "completed", "deepgram", transcriptFor(id));
                    } else
                        return jobState(id, deleteAnswer);
                },
                request.kind);
        };
    }

    QTemporaryDir folder;
    MeetingUpload upload;
    ManualClock clock;
    // Shared with each client the fixture makes, so the log and the handler can be used by the
    // test before, during and after a call.
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    QStringList announced;
    int polls = 0;
    // The state the service reports after a delete. Another value than "deleted" plays a service
    // that kept the job.
    const char *deleteAnswer = "deleted";
};

} // namespace

TEST_F(MeetingClientTest, NewJobIsAnnouncedBeforeAnythingIsSentAndRunsToItsTranscript)
{
    serveJobs();
    const Outcome outcome = run(std::nullopt);
    ASSERT_TRUE(outcome.result) << outcome.sentence.value_or(QString()).toStdString();
    ASSERT_EQ(announced.size(), 1);
    const QString id = announced[0];
    EXPECT_NO_THROW(ManagedMeetingClient::validateID(id));
    // The announcement comes first, so the caller can save the identifier before the service knows
    // it. If a later step fails, the job can then be resumed instead of being created twice.
    EXPECT_EQ(transport->log, (QStringList{u"announce " + id, u"availability"_s, u"create " + id, u"upload " + id,
                                           u"submit " + id, u"get " + id, u"get " + id}));
    // Entry 0 is the availability request; the announcement is not a request and takes no place
    // here.
    const auto &create = std::get<ManagedMeetingRequest::Create>(transport->requests[1].kind);
    EXPECT_EQ(create.bytes, 4096);
    EXPECT_EQ(create.flacSamples, 1000);

    const DiarizationResult &result = *outcome.result;
    EXPECT_EQ(result.jobID, id);
    ASSERT_EQ(result.utterances.size(), 2);
    // The second turn ran from 1500 to 4000 ms, so it starts at 1.5 and lasts 2.5 seconds.
    EXPECT_EQ(result.utterances[1], (DiarizedUtterance{id + u"-1", u"B"_s, u"there"_s, 1.5, 2.5, 0.9}));
}

TEST_F(MeetingClientTest, ResumedJobContinuesFromTheServiceStateAndIsSubmittedAtMostOnce)
{
    struct Case
    {
        const char *state;
        QStringList expected;
        std::optional<MeetingJobTerminal::Reason> terminal;
    };
    // A resumed run starts with a create for the same identifier, whose answer gives the current
    // state, and skips the availability request.
    const QString c = u"create " + jobA, u = u"upload " + jobA, s = u"submit " + jobA, g = u"get " + jobA;
    // Each state enters the path at its own step: "created" still needs audio, "uploaded" just the
    // submit. "submitting" goes straight to polling, because a second submit could process the
    // recording twice. The last three end at once with a terminal error and no further request.
    const QList<Case> cases = {
        {"created", {c, u, s, g, g}, std::nullopt},
        {"uploaded", {c, s, g, g}, std::nullopt},
        {"processing", {c, g, g}, std::nullopt},
        {"submitting", {c, g, g}, std::nullopt},
        {"failed", {c}, MeetingJobTerminal::Reason::failed},
        {"deleted", {c}, MeetingJobTerminal::Reason::missing},
        {"uncertain", {c}, MeetingJobTerminal::Reason::unconfirmed},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.state);
        transport->log.clear();
        // Without this reset the polls of the previous case would count, and the second expected
        // get would be missing.
        polls = 0;
        serveJobs(test.state);
        const Outcome outcome = run(jobA);
        EXPECT_EQ(transport->log, test.expected);
        // A saved identifier is already known to the caller, so it is not announced again.
        EXPECT_TRUE(announced.isEmpty());
        if (test.terminal)
            EXPECT_EQ(outcome.terminal, MeetingJobTerminal(jobA, *test.terminal));
        else
            EXPECT_TRUE(outcome.result);
    }

    transport->log.clear();
    // When the create already answers with a finished transcript, it is used directly, with no
    // upload, submit or poll.
    transport->answer = [](const ManagedMeetingRequest &) { return jobState(jobA, "completed", "deepgram", transcriptFor(jobA)); };
    EXPECT_TRUE(run(jobA).result);
    EXPECT_EQ(transport->log, QStringList{u"create " + jobA});

    // An unknown state and a completed state without a transcript are told apart by their
    // sentences; neither is treated as still processing.
    transport->answer = [](const ManagedMeetingRequest &) { return jobState(jobA, "archived"); };
    EXPECT_EQ(run(jobA).sentence, u"Quenmar returned an unknown meeting state. Your audio is preserved."_s);
    transport->answer = [](const ManagedMeetingRequest &) { return jobState(jobA, "completed"); };
    EXPECT_EQ(run(jobA).sentence, u"Quenmar returned an incomplete meeting transcript. Your audio is preserved."_s);
}

TEST_F(MeetingClientTest, StaleCopyIsReplacedOnlyOnceTheServiceConfirmsTheOldJobIsGone)
{
    serveJobs();
    upload.bytes = 4000; // the copy on disk has 4096 bytes now
    int refreshes = 0;
    // Logs its own line, so the test can prove that a new copy is made after the delete is
    // confirmed and before the new identifier is announced.
    const auto refresh = [&]() -> QCoro::Task<MeetingUpload> {
        ++refreshes;
        transport->log.append(u"refresh"_s);
        co_return makeUpload(u"fresh.flac", 5000);
    };

    Outcome outcome = run(jobA, refresh);
    ASSERT_TRUE(outcome.result);
    ASSERT_EQ(announced.size(), 1);
    const QString next = announced[0];
    EXPECT_NE(next, jobA);
    // The service says the old job is still waiting for audio, but the copy's size is 4000 on
    // record and 4096 on disk. The old job is deleted first, and the replacement then goes through
    // announce, create and upload under a new identifier.
    EXPECT_EQ(transport->log.mid(0, 6), (QStringList{u"create " + jobA, u"delete " + jobA, u"refresh"_s,
                                                     u"announce " + next, u"create " + next, u"upload " + next}));
    // Requests so far are the old create, the delete and then this create. It must carry the size
    // of the fresh copy, not the stale 4000.
    EXPECT_EQ(std::get<ManagedMeetingRequest::Create>(transport->requests[2].kind).bytes, 5000);

    // A job the service kept stays the caller's: no new copy, no new identifier.
    transport->log.clear();
    announced.clear();
    // The delete now reports a job that is still running. Replacing it would leave two jobs for
    // one recording, so the run ends in a conflict and refresh is not called a second time.
    deleteAnswer = "processing";
    outcome = run(jobA, refresh);
    EXPECT_TRUE(outcome.conflict);
    EXPECT_EQ(transport->log, (QStringList{u"create " + jobA, u"delete " + jobA}));
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_EQ(refreshes, 1);

    transport->log.clear();
    // With no refresh callback there is nothing to replace the copy with, so the old job is not
    // even deleted.
    EXPECT_EQ(run(jobA).sentence, copyMissing);
    EXPECT_EQ(transport->log, QStringList{u"create " + jobA});
}

TEST_F(MeetingClientTest, ConflictOnTheFirstCreateIsReplacedOnlyForAJobStillWaitingForAudio)
{
    const auto refresh = [&]() -> QCoro::Task<MeetingUpload> { co_return makeUpload(u"fresh.flac", 5000); };
    int creates = 0;
    const char *serviceState = "uploaded";
    const char *removed = "deleted";
    transport->answer = [&](const ManagedMeetingRequest &request) -> QByteArray {
        const QString id = *request.jobID();
        // The counter moves on create requests alone, since the type is tested first. The first
        // create conflicts and the one for the replacement job goes through; setting creates to 0
        // arms the conflict again.
        if (std::holds_alternative<ManagedMeetingRequest::Create>(request.kind) && creates++ == 0)
            throw ManagedMeetingConflict();
        if (std::holds_alternative<ManagedMeetingRequest::Get>(request.kind))
            return jobState(id, serviceState);
        if (std::holds_alternative<ManagedMeetingRequest::Delete>(request.kind))
            return jobState(id, removed);
        return jobState(id, "completed", "deepgram", transcriptFor(id));
    };

    // Without a refresh callback the conflict goes straight to the caller, with no look at the
    // job's state.
    EXPECT_TRUE(run(jobA).conflict);
    EXPECT_EQ(transport->log, QStringList{u"create " + jobA});

    creates = 0;
    transport->log.clear();
    // With a callback the client asks for the state first. "uploaded" means the service already
    // has audio, so the job is left alone and the conflict is reported.
    EXPECT_TRUE(run(jobA, refresh).conflict);
    EXPECT_EQ(transport->log, (QStringList{u"create " + jobA, u"get " + jobA}));

    creates = 0;
    transport->log.clear();
    // A job in state "created" has received no audio yet, so it may be deleted and replaced. The
    // new create is answered with "completed", which ends the run without an upload.
    serviceState = "created";
    const Outcome replaced = run(jobA, refresh);
    ASSERT_TRUE(replaced.result);
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(replaced.result->jobID, announced[0]);
    EXPECT_EQ(transport->log, (QStringList{u"create " + jobA, u"get " + jobA, u"delete " + jobA,
                                           u"announce " + announced[0], u"create " + announced[0]}));

    creates = 0;
    transport->log.clear();
    announced.clear();
    // The state allowed a replacement, but the delete was not confirmed, so no new identifier may
    // be announced.
    removed = "uploaded";
    EXPECT_TRUE(run(jobA, refresh).conflict);
    EXPECT_TRUE(announced.isEmpty());
}

TEST_F(MeetingClientTest, NewJobMustBeBoundToTheSpeechProvider)
{
    // Covers a wrong provider and a missing one. The cast gives both list elements the same type,
    // without which the loop's list type could not be deduced.
    for (const char *provider : {"other", static_cast<const char *>(nullptr)}) {
        transport->log.clear();
        transport->answer = [provider](const ManagedMeetingRequest &request) -> QByteArray {
            // Availability names the right provider, so the run gets as far as the create and it
            // is the job's own provider that is refused.
            if (!request.jobID())
                return R"({"available":true,"provider":"deepgram"})";
            return jobState(*request.jobID(), "created", provider);
        };
        EXPECT_EQ(run(std::nullopt).sentence,
                  u"Quenmar could not confirm Deepgram for this recording. No audio was uploaded. Try again after the "
                  "service is updated."_s);
        EXPECT_EQ(transport->count(u"upload"_s), 0);
        // A resumed job is checked at its "created" state instead.
        EXPECT_EQ(run(jobA).sentence, u"Quenmar could not confirm this recording's transcription service. No audio "
                                      "was uploaded. Your saved job and audio are preserved."_s);
        EXPECT_EQ(transport->count(u"upload"_s), 0);
    }
}

TEST_F(MeetingClientTest, DeadlineBoundsPollingAndShortensTheLastPause)
{
    transport->answer = [](const ManagedMeetingRequest &request) { return jobState(*request.jobID(), "processing"); };
    // The flow waits on the manual clock: each pause is observed, then the clock moves past it.
    QCoro::Task<DiarizationResult> running = client(3s, 5s).transcribe(upload, account(), jobA, {}, onJobID());
    runPendingEvents();
    // The deadlines are compared exactly, to show that the full interval is used while it still
    // fits in the timeout.
    ASSERT_EQ(clock.pendingDeadlines(), QList{Clock::Instant{} + 3s});
    clock.advance(3s);
    runPendingEvents();
    // After the poll at 3 s a full pause would last until 6 s, past the deadline, so it is cut to
    // end at 5 s.
    ASSERT_EQ(clock.pendingDeadlines(), QList{Clock::Instant{} + 5s});
    clock.advance(2s);
    try {
        runUntilDone(running, 5s);
        FAIL() << "the job finished";
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), pending);
    }
    // One poll follows each pause, at 3 s and at 5 s, so the shortened pause still gives the job a
    // last chance. The run then ends as pending and leaves the job to be resumed.
    EXPECT_EQ(transport->log, (QStringList{u"create " + jobA, u"get " + jobA, u"get " + jobA}));
    EXPECT_EQ(transport->count(u"submit"_s), 0);
}

TEST_F(MeetingClientTest, DeadlineIsSetAgainWhenTheUploadIsAnswered)
{
    // The upload takes longer than the whole timeout; the job still gets its full time afterwards.
    transport->answer = [this](const ManagedMeetingRequest &request) -> QByteArray {
        const QString id = *request.jobID();
        if (std::holds_alternative<ManagedMeetingRequest::Upload>(request.kind)) {
            // Ten times the client's 10 s timeout. Measured from the start of the run the deadline
            // would be long past, and the poll that follows could not succeed.
            clock.advance(100s);
            return jobState(id, "processing");
        }
        if (std::holds_alternative<ManagedMeetingRequest::Get>(request.kind))
            return jobState(id, "completed", "deepgram", transcriptFor(id));
        return jobState(id, "created");
    };
    EXPECT_TRUE(capture([&] { return client(0s, 10s).transcribe(upload, account(), jobA, {}, onJobID()); }).result);

    // A completed state arriving after the deadline is reported as still pending.
    transport->answer = [this](const ManagedMeetingRequest &request) -> QByteArray {
        if (std::holds_alternative<ManagedMeetingRequest::Create>(request.kind))
            return jobState(*request.jobID(), "processing");
        // The clock moves inside the poll, so the transcript arrives at 100 s against a deadline
        // of 10 s. It is not returned, and the saved job can deliver it on a later run.
        clock.advance(100s);
        return jobState(*request.jobID(), "completed", "deepgram", transcriptFor(*request.jobID()));
    };
    EXPECT_EQ(capture([&] { return client(0s, 10s).transcribe(upload, account(), jobA, {}, onJobID()); }).sentence,
              pending);
}

TEST_F(MeetingClientTest, RefusesBadArgumentsBeforeSendingAnything)
{
    serveJobs();
    // An interval of zero is valid, as the other tests show, but a negative one is not; a timeout
    // must be greater than zero.
    EXPECT_EQ(capture([&] { return client(-1s).transcribe(upload, account(), jobA, {}, onJobID()); }).sentence, badTimeout);
    EXPECT_EQ(capture([&] { return client(0s, 0s).transcribe(upload, account(), jobA, {}, onJobID()); }).sentence, badTimeout);
    // In turn: uppercase digits, a UUID whose version digit is 1 instead of 4, and a different
    // prefix.
    EXPECT_EQ(run(u"qn_0B7E2F3A-1C2D-4E5F-8A9B-0C1D2E3F4A5B"_s).sentence, otherService);
    EXPECT_EQ(run(u"qn_0b7e2f3a-1c2d-1e5f-8a9b-0c1d2e3f4a5b"_s).sentence, otherService);
    EXPECT_EQ(run(u"aai_0b7e2f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b"_s).sentence, otherService);
    EXPECT_TRUE(transport->log.isEmpty());

    struct Case
    {
        qint64 bytes;
        qint64 samples;
        bool accepted;
    };
    // Each limit is tried at its last accepted value and one beyond it: 45 bytes is the smallest
    // size, and at least one sample is needed.
    for (const Case &test : {Case{44, 1, false}, Case{45, 1, true}, Case{MeetingUpload::maximumBytes, 1, true},
                             Case{MeetingUpload::maximumBytes + 1, 1, false}, Case{4096, 0, false},
                             Case{4096, MeetingUpload::maximumSamples, true},
                             Case{4096, MeetingUpload::maximumSamples + 1, false}}) {
        upload.bytes = test.bytes;
        upload.samples = test.samples;
        const Outcome outcome = run(jobA);
        // Compares with this one sentence because an accepted case can still fail later: a size of
        // 45 does not match the 4096 bytes on disk, so that run ends with the missing copy
        // sentence. Here it matters only whether the argument check refused it.
        EXPECT_EQ(outcome.sentence == fourHours, !test.accepted) << test.bytes << ' ' << test.samples;
    }
    upload = makeUpload(u"copy.flac", 4096);
    upload.file = QUrl(QStringLiteral("https://example.com/a.flac"));
    EXPECT_EQ(run(jobA).sentence, fourHours);

    EXPECT_EQ(transport->count(u"create"_s), 3) << "only the accepted uploads reached the service";
}

TEST_F(MeetingClientTest, WavFileSamplesFollowFromItsSize)
{
    serveJobs("completed");
    transport->answer = [](const ManagedMeetingRequest &request) {
        return jobState(*request.jobID(), "completed", "deepgram", transcriptFor(*request.jobID()));
    };
    struct Case
    {
        qint64 bytes;
        std::optional<QString> sentence;
    };
    // This overload takes a file URL and works out size and samples itself. A file of 45 bytes
    // passes the audioBytes check tested below, yet is refused here with the sentence that a
    // sample count of 0 also gets. The upper limit lies at 691200044 bytes, and two bytes more are
    // refused.
    for (const Case &test : {Case{45, fourHours}, Case{691'200'044, std::nullopt}, Case{691'200'046, fourHours}}) {
        const MeetingUpload wav = makeUpload(u"track.wav", test.bytes);
        const Outcome outcome = capture([&] { return client().transcribe(wav.file, account(), jobA, onJobID()); });
        EXPECT_EQ(outcome.sentence, test.sentence) << test.bytes;
    }
    // The third file was refused before anything was sent, so the last request belongs to the
    // second. A WAV upload leaves the FLAC sample count unset.
    const auto &create = std::get<ManagedMeetingRequest::Create>(transport->requests.last().kind);
    EXPECT_EQ(create.bytes, 691'200'044);
    EXPECT_FALSE(create.flacSamples);

    // A missing file is reported as a SystemError, not as a NativeIssue with a sentence for the
    // user, so capture would not catch it.
    EXPECT_THROW(runUntilDone(client().transcribe(QUrl::fromLocalFile(folder.filePath(u"none.wav"_s)), account(), jobA,
                                                  onJobID())),
                 SystemError);
}

TEST_F(MeetingClientTest, AudioFileCheck)
{
    const MeetingUpload small = makeUpload(u"small.wav", 44);
    const MeetingUpload fine = makeUpload(u"fine.wav", 45);
    // The link points to the accepted 45-byte file, so its refusal comes from being a link and not
    // from its size.
    ASSERT_TRUE(QFile::link(fine.file.toLocalFile(), folder.filePath(u"link.wav"_s)));
    const QString regular = u"Meeting audio must be a regular WAV or FLAC file of up to four hours."_s;
    // Returns an empty string when the file was accepted. A SystemError passes through, which is
    // why the missing file is checked on its own at the end.
    const auto sentence = [](const QUrl &url) -> QString {
        try {
            ManagedMeetingClient::audioBytes(url);
            return {};
        } catch (const NativeIssue &issue) {
            return issue.message();
        }
    };
    EXPECT_EQ(ManagedMeetingClient::audioBytes(fine.file), 45);
    EXPECT_EQ(sentence(small.file), regular);
    EXPECT_EQ(sentence(QUrl::fromLocalFile(folder.filePath(u"link.wav"_s))), regular);
    EXPECT_EQ(sentence(QUrl::fromLocalFile(folder.path())), regular);
    EXPECT_EQ(sentence(QUrl(u"https://example.com/a.wav"_s)), u"Meeting audio must be a local WAV or FLAC file."_s);
    EXPECT_THROW(ManagedMeetingClient::audioBytes(QUrl::fromLocalFile(folder.filePath(u"none.wav"_s))), SystemError);
}

TEST_F(MeetingClientTest, AnswersThatAreNotThisJobsStateAreRefused)
{
    // Starts with a well-formed state of another job, which must not be taken for this one. The
    // rest fail as text, as JSON or by type: invalid UTF-8, very deep nesting, a number too large
    // for a double, a transcript that is a list, a missing identifier and an answer one byte over
    // the cap. They share one sentence, and no audio may be sent after them.
    const QList<QByteArray> answers = {
        jobState(u"qn_11111111-1c2d-4e5f-8a9b-0c1d2e3f4a5b"_s, "created"),
        "not json",
        "\xff\xfe{}",
        QByteArray(10'000, '[') + QByteArray(10'000, ']'),
        R"({"id":")" + jobA.toLatin1() + R"(","state":7})",
        R"({"id":")" + jobA.toLatin1() + R"(","state":"created","provider":1e999})",
        R"({"id":")" + jobA.toLatin1() + R"(","state":"completed","transcript":[]})",
        R"({"state":"created"})",
        QByteArray(ManagedMeetingTransport::maximumAnswerBytes + 1, ' '),
    };
    for (const QByteArray &answer : answers) {
        // The handler keeps its own copy of the answer, so it does not depend on the loop's list.
        transport->answer = [reply = answer](const ManagedMeetingRequest &) { return reply; };
        EXPECT_EQ(run(jobA).sentence, invalidResponse) << answer.left(60).toStdString();
    }
    EXPECT_EQ(transport->count(u"upload"_s), 0);
}

TEST_F(MeetingClientTest, AvailabilityNeedsTheSpeechProvider)
{
    struct Case
    {
        QByteArray answer;
        bool available;
    };
    // Service counts as available only with a true boolean and the expected provider together; the
    // string "yes" is not converted. Even an answer that is not JSON gives the unavailable
    // sentence here, rather than the one for invalid responses.
    for (const Case &test : {Case{R"({"available":true,"provider":"deepgram"})", true},
                             Case{R"({"available":true})", false},
                             Case{R"({"available":true,"provider":"other"})", false},
                             Case{R"({"available":false,"provider":"deepgram"})", false},
                             Case{R"({"available":"yes","provider":"deepgram"})", false},
                             Case{"<html>", false}}) {
        transport->answer = [reply = test.answer](const ManagedMeetingRequest &) { return reply; };
        std::optional<QString> sentence;
        try {
            runUntilDone(client().available(account()));
        } catch (const NativeIssue &issue) {
            sentence = issue.message();
        }
        EXPECT_EQ(sentence, test.available ? std::nullopt : std::optional(unavailable)) << test.answer.toStdString();
    }
    // Unavailable: the job is announced but never created.
    EXPECT_EQ(run(std::nullopt).sentence, unavailable);
    EXPECT_EQ(transport->count(u"create"_s), 0);
    EXPECT_EQ(transport->count(u"announce"_s), 1);
}

TEST_F(MeetingClientTest, DeleteReturnsOnlyWhenTheServiceConfirms)
{
    const auto remove = [&](const QString &id) -> std::optional<QString> {
        try {
            runUntilDone(client().remove(id, account()));
            return std::nullopt;
        } catch (const NativeIssue &issue) {
            return issue.message();
        }
    };
    transport->answer = [](const ManagedMeetingRequest &request) { return jobState(*request.jobID(), "deleted"); };
    EXPECT_EQ(remove(jobA), std::nullopt);
    // The identifier is checked before sending, so the log below holds just the delete of the
    // valid job.
    EXPECT_EQ(remove(u"job-1"_s), otherService);
    EXPECT_EQ(transport->log, QStringList{u"delete " + jobA});
    // An answer in another state means the job still exists, so the call throws instead of
    // returning as if it were gone.
    transport->answer = [](const ManagedMeetingRequest &request) { return jobState(*request.jobID(), "processing"); };
    EXPECT_EQ(remove(jobA), u"Remote meeting cleanup is still pending. Your saved transcript is safe."_s);
}

TEST_F(MeetingClientTest, StopBeforeTheFirstRequestAndDuringAPause)
{
    serveJobs("processing");
    std::stop_source stop;
    stop.request_stop();
    // The token is already stopped when the call begins, so not even the create goes out.
    EXPECT_TRUE(capture([&] { return client().transcribe(upload, account(), jobA, {}, onJobID(), stop.get_token()); }).cancelled);
    EXPECT_TRUE(transport->log.isEmpty());

    std::stop_source later;
    // The clock is never advanced here, so the pause of 3 s cannot run out and the stop has to end
    // it.
    QCoro::Task<DiarizationResult> running = client(3s).transcribe(upload, account(), jobA, {}, onJobID(), later.get_token());
    runPendingEvents();
    ASSERT_EQ(clock.pendingDeadlines().size(), 1);
    later.request_stop();
    EXPECT_THROW(runUntilDone(running), CancellationError);
    // The poll that would have followed the pause must not be sent after the stop.
    EXPECT_EQ(transport->log, QStringList{u"create " + jobA});
}

TEST(MeetingJobErrors, Descriptions)
{
    const QString service = u"The transcription service"_s;
    EXPECT_EQ(MeetingJobTerminal(jobA, MeetingJobTerminal::Reason::missing).localizedDescription(),
              service + u" no longer has this meeting job (its retention may have expired or it was deleted). The "
                        "original audio is retained; release the saved job to submit it again.");
    EXPECT_EQ(MeetingJobTerminal(jobA, MeetingJobTerminal::Reason::failed).localizedDescription(),
              service + u" could not transcribe this recording. The saved job and original audio are preserved for "
                        "review; release the job to submit it again.");
    EXPECT_EQ(MeetingJobTerminal(jobA, MeetingJobTerminal::Reason::unconfirmed).localizedDescription(),
              service + u" could not confirm the result of this meeting job. The original audio is retained. Release "
                        "the job to process it again; provider charges may apply.");
    // Unknown names give nullopt instead of a default value, so a caller has to handle them.
    EXPECT_EQ(fromRawValue<MeetingJobTerminal::Reason>(u"unconfirmed"), MeetingJobTerminal::Reason::unconfirmed);
    EXPECT_EQ(fromRawValue<MeetingJobTerminal::Reason>(u"gone"), std::nullopt);
    EXPECT_EQ(fromRawValue<MeetingUpload::Format>(u"flac"), MeetingUpload::Format::flac);
    EXPECT_EQ(fromRawValue<MeetingUpload::Format>(u"mp3"), std::nullopt);
    EXPECT_EQ(ManagedMeetingConflict().localizedDescription(),
              u"This meeting job changed. Resume processing to check its saved state."_s);
    EXPECT_EQ(MeetingSubmissionUncertain().localizedDescription(),
              u"The meeting submission may have reached the transcription service, but no job ID was received. It was "
              "not retried, so you are not charged twice. Check Recordings before submitting this recording again."_s);
    struct Case
    {
        int status;
        QString sentence;
    };
    // 401 and 403 share the sign-in sentence and 429 has its own, while 500 shows the general
    // sentence that keeps the saved job.
    for (const Case &test :
         {Case{401, u"Your Quenmar session could not be verified for meeting processing. Sign in again."_s},
          Case{403, u"Your Quenmar session could not be verified for meeting processing. Sign in again."_s},
          Case{429, u"Meeting processing is busy or your usage limit was reached. Try again later."_s},
          Case{500, u"The transcription service rejected the meeting request. The saved recording and any known job "
                    "remain available."_s}})
        EXPECT_EQ(MeetingHTTPFailure(test.status).localizedDescription(), test.sentence) << test.status;
    // Without a FLAC sample count its key is left out of the body rather than sent as null. The
    // job identifier is not part of the body either.
    EXPECT_EQ(ManagedMeetingRequest::reservationBody({jobA, 4096, std::nullopt}), R"({"audioBytes":4096,"provider":"deepgram"})");
}
