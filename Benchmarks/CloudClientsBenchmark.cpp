// The cloud transports against loopback peers, next to bare QNetworkAccessManager exchanges of the
// same bytes on a fresh manager each time: a 4 KiB post each way over TLS to the vendor peer, and
// a 200 MB meeting upload streamed from its file to the meeting-jobs peer (with the peak resident
// memory it added); and the meeting-notes procedure over a four-hour transcript with an instant
// answer, next to writing its section documents alone.
#include "QuenmarCloud/OpenAIMeetingSummarizer.h"
#include "QuenmarCloud/URLSessionCloudTransport.h"
#include "QuenmarCore/Support/JsonWriter.h"
#include "QuenmarCloud/URLSessionManagedMeetingTransport.h"
#include "TestSupport/MeetingJobsPeer.h"
#include "TestSupport/RunUntilDone.h"
#include "TestSupport/ScriptedHttpPeer.h"
#include "TestSupport/TestCertificateAuthority.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

// The vendor peer sends the body back unchanged, so this one size covers both directions, and both
// post benchmarks compare the answer's length with it.
constexpr qsizetype postBytes = 4 * 1024;
// The file's length, the job's reservation, the bare request's Content-Length and the reported
// throughput all take this value, so change it here and nowhere else.
constexpr qint64 uploadBytes = 200'000'000;
const QString key = QStringLiteral("sk-bench-key");
const QString token = QString(40, u't');
const QString job = QStringLiteral("qn_0b7e2f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b");

// Peak resident memory of the process so far, in bytes.
qint64 peakResident()
{
    // Linux reports the high-water mark in kB after a six-character label. stoll skips the blanks
    // and stops at the unit, so "VmHWM: 51200 kB" gives 51200 * 1024 = 52,428,800.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    }
    // Without a readable status file or that line the answer is 0, so a growth figure made from
    // two such readings is 0 as well.
    return 0;
}

// A TLS peer and a transport set up to reach it, shared by both post benchmarks so that they talk
// to the same server with the same body.
struct Vendor
{
    ScriptedHttpPeer peer;
    URLSessionCloudTransport transport;
    QByteArray body = QByteArray(postBytes, 'q');
    QUrl url;

    Vendor()
    {
        const TestCertificateAuthority &authority = TestCertificateAuthority::shared();
        // Echoing the body lets a benchmark tell from the answer's length that all 4,096 bytes
        // went out and came back.
        peer.handler = [](const HttpRequest &request) { return HttpAnswer::status(200, request.body); };
        if (!authority.isValid() || !peer.start(authority.loopbackCertificate, authority.loopbackKey))
            qFatal("the loopback vendor did not start");
        // The loopback certificate comes from the test authority, which the system does not know,
        // so the handshake depends on this list. The bare benchmark reads the same list and needs
        // it to be set.
        transport.trustedAuthorities = QList{QSslCertificate(authority.authority)};
        transport.endpoint = {QStringLiteral("127.0.0.1"), peer.port()};
        url = QUrl(peer.origin() + u"/v1/responses");
    }
};

Vendor &vendor()
{
    // Built on the first call, which both benchmarks make ahead of their timed loop, so making
    // certificates and starting the peer stay out of the figures.
    static Vendor shared;
    return shared;
}

// The meeting-jobs peer, the file to upload and the job it belongs to. The temporary folder owns
// the file and removes it when this object is destroyed.
struct Jobs
{
    MeetingJobsPeer peer{token};
    URLSessionManagedMeetingTransport transport;
    QTemporaryDir folder;
    QString file;

    Jobs()
    {
        // Whatever is written to /dev/null is dropped, so a 200 MB body sent there takes up
        // neither disk nor memory.
        peer.http().bodyFile = [](const HttpRequest &) { return QStringLiteral("/dev/null"); };
        if (!folder.isValid() || !peer.start())
            qFatal("the loopback meeting-jobs service did not start");
        file = folder.filePath(QStringLiteral("meeting.flac"));
        QFile audio(file);
        // Resizing a new file sets its length without writing the data. It reads back as
        // 200,000,000 zero bytes, so no audio has to be produced first.
        if (!audio.open(QIODevice::WriteOnly) || !audio.resize(uploadBytes))
            qFatal("the meeting file could not be made");
        // The job is in place before any upload, and its reservation, {"audioBytes":200000000},
        // names exactly the length of the file. Both upload benchmarks send to this same job.
        MeetingJobsPeer::Job reserved;
        reserved.state = QStringLiteral("created");
        reserved.reservation = "{\"audioBytes\":" + QByteArray::number(uploadBytes) + '}';
        peer.setJob(job, reserved);
    }

    // The coroutine handed over as the last part finishes at once and does nothing, so awaiting it
    // would add no real work to the upload's time.
    CloudSpeechOptions::Authorization account() const
    {
        return CloudSpeechOptions::Account{QUrl(peer.origin()), token, []() -> QCoro::Task<void> { co_return; }};
    }
};

Jobs &jobs()
{
    static Jobs shared;
    return shared;
}

// Sends one request and blocks in a local event loop until the reply finishes. The body device
// must stay open until this returns. A failed request finishes too and yields whatever bytes
// arrived, so callers have to check the content.
QByteArray exchange(QNetworkAccessManager &manager, const QNetworkRequest &request, const QByteArray &verb,
                    QIODevice *body)
{
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, verb, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply has already finished, its signal is past and nothing would quit the loop, so
    // the loop is entered only while the reply is pending.
    if (!reply->isFinished())
        loop.exec();
    return reply->readAll();
}

void CloudPost4KiB(benchmark::State &state)
{
    Vendor &v = vendor();
    for (auto _ : state) {
        // Drives the event loop until the post completes, with ten seconds as the limit, so the
        // time covers the whole exchange and not just the start of it.
        const QByteArray answer = runUntilDone(v.transport.post(v.url, v.body, key, {}), 10s);
        if (answer.size() != postBytes)
            state.SkipWithError("the vendor answered with other bytes");
    }
}

// The request is prepared once, outside the loop. What is timed is a new manager, its connection
// and TLS handshake, and the exchange itself.
void BarePost4KiBFreshManager(benchmark::State &state)
{
    Vendor &v = vendor();
    QNetworkRequest request(v.url);
    request.setRawHeader("Authorization", "Bearer " + key.toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QSslConfiguration tls = request.sslConfiguration();
    // This replaces the default authorities with the vendor's test authority for this request, so
    // the bare client checks the certificate against the same list as the transport.
    tls.setCaCertificates(*v.transport.trustedAuthorities);
    request.setSslConfiguration(tls);
    for (auto _ : state) {
        // A manager keeps connections open for reuse. Moving it out of the loop would let later
        // posts skip the handshake and change what the figure means.
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.post(request, v.body));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        if (reply->readAll().size() != postBytes)
            state.SkipWithError("the vendor answered with other bytes");
    }
}

void MeetingUpload200MB(benchmark::State &state)
{
    Jobs &j = jobs();
    // Read after jobs() has built its peer and file, so their memory is already in the starting
    // value. The peak cannot fall, so the difference is how far the uploads raised it: 80 MB
    // before and 92 MB after gives 12.
    const qint64 before = peakResident();
    for (auto _ : state) {
        const QByteArray answer = runUntilDone(
            j.transport.send(ManagedMeetingRequest::upload(job, QUrl::fromLocalFile(j.file)), j.account(), {}), 120s);
        if (!answer.contains("\"uploaded\""))
            state.SkipWithError("the upload was not taken");
    }
    // The library divides this total by the elapsed time to print a rate. Five iterations make 5 *
    // 200,000,000 = 1,000,000,000 bytes.
    state.SetBytesProcessed(state.iterations() * uploadBytes);
    state.counters["peak_rss_growth_MB"] = double(peakResident() - before) / 1e6;
}

void BarePut200MBFromFile(benchmark::State &state)
{
    Jobs &j = jobs();
    QNetworkRequest request(QUrl(j.peer.origin() + u"/api/v1/quenmar/meeting-jobs/" + job + u"/audio"));
    request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    request.setRawHeader("x-client-id", "quenmar");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, uploadBytes);
    // Asks Qt to stream from the device without keeping its own copy of the upload, which would
    // otherwise weigh on memory and time. The length is stated in the header above.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    for (auto _ : state) {
        QNetworkAccessManager manager;
        // Opened anew for each upload, because the one before leaves its read position at the end
        // of the file.
        QFile file(j.file);
        if (!file.open(QIODevice::ReadOnly))
            state.SkipWithError("the meeting file did not open");
        if (!exchange(manager, request, "PUT", &file).contains("\"uploaded\""))
            state.SkipWithError("the upload was not taken");
    }
    state.SetBytesProcessed(state.iterations() * uploadBytes);
}

// Turn i starts at i * 0.288 seconds, so 50,000 turns span 14,400 seconds, which is four hours.
// Each lasts 0.25 seconds and ends before the next begins. Even turns are on the microphone and
// odd ones on the system channel, matching the two speakers' own channels.
SavedTranscript fourHourMeeting()
{
    SavedTranscript t;
    t.id = QUuid::createUuid();
    t.mode = CaptureMode::meeting;
    t.title = QStringLiteral("Long meeting");
    t.sourceRevision = 1;
    // The two ids are kept because the speaker list and the segments must refer to the same
    // values.
    const QUuid ada = QUuid::createUuid();
    const QUuid grace = QUuid::createUuid();
    t.speakers = {MeetingSpeaker{ada, QStringLiteral("Speaker 1"), AudioChannel::microphone, {}, {}, {}},
                  MeetingSpeaker{grace, QStringLiteral("Speaker 2"), AudioChannel::system, {}, {}, {}}};
    // 50,000 turns of 20 characters: one million characters.
    for (int i = 0; i < 50'000; ++i)
        t.segments.append(TranscriptSegment{QUuid::createUuid(), QStringLiteral("We ship on Friday %1").arg(i % 10),
                                            i * 0.288, 0.25, i % 2 ? AudioChannel::system : AudioChannel::microphone,
                                            i % 2 ? grace : ada, std::nullopt, std::nullopt});
    t.text = QStringLiteral("Long meeting");
    return t;
}

// The notes are JSON text inside a JSON string, hence the escaped quotes. All three lists are
// empty, so the answer is complete but brings no findings to merge.
const QByteArray emptyNotes = R"({"status":"completed","output":[{"type":"message","role":"assistant","status":"completed",)"
                              R"("content":[{"type":"output_text","text":"{\"summary\":[],\"decisions\":[],\"actions\":[]}"}]}]})";

// The request function ignores its input and answers immediately, so the time is the summarizer's
// own work over the transcript, with no network in it. Building the meeting happens before the
// loop.
void MeetingNotesFourHours(benchmark::State &state)
{
    const SavedTranscript meeting = fourHourMeeting();
    OpenAIMeetingSummarizer summarizer(nullptr, std::chrono::seconds(600));
    for (auto _ : state) {
        const MeetingReview review = runUntilDone(
            summarizer.summarize(meeting, [](QByteArray) -> QCoro::Task<QByteArray> { co_return emptyNotes; }), 60s);
        benchmark::DoNotOptimize(review);
    }
}

void WriterSectionDocumentsAlone(benchmark::State &state)
{
    const SavedTranscript meeting = fourHourMeeting();
    // The split into sections is done once, ahead of the loop, so the reference measures writing
    // alone.
    const QList<QList<SummarySegment>> sections = OpenAIMeetingSummarizer::sections(meeting.segments);
    const MeetingReview notes{1, Date{0}, QStringLiteral("gpt-5.6-luna"), {}, {}, {}};
    for (auto _ : state) {
        qsizetype bytes = 0;
        for (qsizetype k = 0; k < sections.size(); ++k) {
            // A new buffer for every section, so growing it from empty is part of the cost.
            QByteArray input;
            Json::Writer w(input);
            w.beginObject();
            w.key(QLatin1StringView("previousEvidence"));
            w.beginArray();
            w.endArray();
            w.key(QLatin1StringView("previousReview"));
            // Written as the value of the key just before it. The writer expects a key and then
            // its value, so these pairs must stay together.
            notes.writeJson(w);
            w.key(QLatin1StringView("section"));
            // Sections are numbered from one: the first, k = 0, is written as 1.
            w.integer(k + 1);
            w.key(QLatin1StringView("segments"));
            w.beginArray();
            for (const SummarySegment &piece : sections[k])
                piece.writeJson(w);
            w.endArray();
            w.endObject();
            bytes += input.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}

} // namespace

BENCHMARK(MeetingNotesFourHours)->Unit(benchmark::kMillisecond);
BENCHMARK(WriterSectionDocumentsAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(CloudPost4KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BarePost4KiBFreshManager)->Unit(benchmark::kMicrosecond);
// A fixed count of five keeps the run at 1 GB per benchmark; otherwise the library would pick the
// count by elapsed time.
BENCHMARK(MeetingUpload200MB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BarePut200MBFromFile)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    // The network classes and event loops used by the benchmarks need an application object, so it
    // is made before any of them runs.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
