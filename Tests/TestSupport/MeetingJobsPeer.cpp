/*
 * Plays the server side of an upload-and-transcribe job over HTTP. The constructor installs three
 * callbacks on the HTTP peer: one names the file for an upload's body, one may cut that body
 * short, and one answers the request. Answering tries scripted answers first, then checks the
 * credentials, then moves the job named in the path from created through uploaded and processing
 * to completed, or to deleted. One mutex guards the jobs, scripts and pending cut, which the test
 * and the peer's thread share.
 */
#include "TestSupport/MeetingJobsPeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

namespace quenmar::testing {

namespace {

const QByteArray prefix = "/api/v1/quenmar/meeting-jobs/";

HttpAnswer json(int code, const QJsonObject &object)
{
    return HttpAnswer::status(code, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

MeetingJobsPeer::MeetingJobsPeer(QString token)
    : m_token(std::move(token))
{
    m_peer.handler = [this](const HttpRequest &request) { return answer(request); };
    m_peer.bodyFile = [this](const HttpRequest &head) -> QString {
        if (!head.path().endsWith("/audio"))
            return {};
        // The rest of the path becomes a flat file name: job "j1" uploads to "j1-audio", with no
        // subdirectory needed. A repeated upload of the same job maps to the same file.
        return m_uploads.filePath(QString::fromLatin1(head.path().mid(prefix.size()).replace('/', '-')));
    };
    m_peer.cutBodyAfter = [this](const HttpRequest &head) -> std::optional<qint64> {
        QMutexLocker lock(&m_mutex);
        if (!head.path().endsWith("/audio"))
            return std::nullopt;
        // Taking the value out limits the cut to one upload, so a client's retry goes through
        // whole. Other requests return earlier and leave it pending.
        return std::exchange(m_cutUpload, std::nullopt);
    };
}

bool MeetingJobsPeer::start(const QByteArray &certificatePem, const QByteArray &keyPem)
{
    return m_uploads.isValid() && m_peer.start(certificatePem, keyPem);
}

void MeetingJobsPeer::script(const QByteArray &suffix, HttpAnswer answer, int times)
{
    QMutexLocker lock(&m_mutex);
    // One entry is stored per use, as a match consumes its entry.
    for (int i = 0; i < times; ++i)
        m_scripts.append({suffix, answer});
}

void MeetingJobsPeer::clearScripts()
{
    QMutexLocker lock(&m_mutex);
    m_scripts.clear();
}

void MeetingJobsPeer::cutNextUploadAfter(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_cutUpload = bytes;
}

void MeetingJobsPeer::setJob(const QString &id, Job job)
{
    QMutexLocker lock(&m_mutex);
    m_jobs.insert(id, std::move(job));
}

std::optional<MeetingJobsPeer::Job> MeetingJobsPeer::job(const QString &id) const
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_jobs.find(id);
    return found == m_jobs.end() ? std::nullopt : std::optional(*found);
}

int MeetingJobsPeer::submits() const
{
    QMutexLocker lock(&m_mutex);
    int total = 0;
    for (const Job &job : m_jobs)
        total += job.submits;
    return total;
}

QByteArray MeetingJobsPeer::transcriptFor(const QString &id)
{
    return R"({"id":")" + id.toLatin1()
        + R"(","status":"completed","text":"hello there","audio_duration":10,"speech_model_used":"nova-3",)"
          R"("utterances":[{"speaker":"A","text":"hello","start":0,"end":1500},)"
          R"({"speaker":"B","text":"there","start":1500,"end":4000,"speaker_confidence":0.9}]})";
}

HttpAnswer MeetingJobsPeer::state(const QString &id, const Job &job)
{
    QByteArray body = R"({"id":")" + id.toLatin1() + R"(","provider":")" + job.provider.toLatin1()
        + R"(","state":")" + job.state.toLatin1() + '"';
    // The transcript is part of the answer only in this state; the closing brace is added after it
    // either way.
    if (job.state == u"completed")
        body += R"(,"transcript":)" + transcriptFor(id);
    return HttpAnswer::status(200, body + '}');
}

HttpAnswer MeetingJobsPeer::answer(const HttpRequest &request)
{
    QMutexLocker lock(&m_mutex);
    const QByteArray path = request.path();
    // Scripts come before the credential and route checks and leave the job untouched, so a
    // scripted "/submit" is not counted. Among several matches the one added first is used.
    for (qsizetype i = 0; i < m_scripts.size(); ++i) {
        if (path.endsWith(m_scripts[i].first))
            return m_scripts.takeAt(i).second;
    }
    if (request.header("Authorization") != "Bearer " + m_token.toLatin1() || request.header("x-client-id") != "quenmar")
        return json(401, {{QStringLiteral("code"), QStringLiteral("unauthorized")}});
    if (!path.startsWith(prefix))
        return json(404, {});
    const QByteArray route = path.mid(prefix.size());
    if (route == "availability" && request.method == "GET")
        return json(200, {{QStringLiteral("available"), true}, {QStringLiteral("provider"), QStringLiteral("deepgram")}});

    const QList<QByteArray> parts = route.split('/');
    const QString id = QString::fromLatin1(parts[0]);
    // For "j1/audio" this is "audio"; for a bare "j1" there is no second part and value() gives an
    // empty one, which marks a request on the job itself.
    const QByteArray action = parts.value(1);
    auto found = m_jobs.find(id);
    // Reserving is repeatable: the same body again returns the job in its present state, while a
    // different body for the same identifier is a conflict.
    if (action.isEmpty() && request.method == "PUT") {
        if (found == m_jobs.end()) {
            Job job;
            job.state = QStringLiteral("created");
            job.reservation = request.body;
            found = m_jobs.insert(id, job);
        } else if (found->reservation != request.body) {
            return json(409, {});
        }
        return state(id, *found);
    }
    if (found == m_jobs.end())
        return json(404, {});
    Job &job = *found;
    if (action == "audio" && request.method == "PUT") {
        job.uploadedBytes = request.bodyBytes;
        // A missing size reads as 0. With 1000 bytes reserved and 400 received the answer is 409
        // and the state stays as it was, though the 400 is still recorded.
        const qint64 reserved = QJsonDocument::fromJson(job.reservation).object().value(u"audioBytes").toInteger();
        if (request.bodyBytes != reserved)
            return json(409, {});
        job.state = QStringLiteral("uploaded");
        return state(id, job);
    }
    if (action == "submit" && request.method == "POST") {
        // Repeats count too, which is how submits() reveals a job submitted twice.
        ++job.submits;
        job.state = QStringLiteral("processing");
        return state(id, job);
    }
    if (action.isEmpty() && request.method == "GET") {
        // The old count is compared, and only while processing. With the default of 1, the first
        // poll compares 0 and stays processing; the second compares 1 and completes.
        if (job.state == u"processing" && job.polls++ >= pollsBeforeCompletion)
            job.state = QStringLiteral("completed");
        return state(id, job);
    }
    if (action.isEmpty() && request.method == "DELETE") {
        // The job stays in the table, so a later GET answers 200 with "deleted" and not 404.
        if (!keepJobsOnDelete)
            job.state = QStringLiteral("deleted");
        return state(id, job);
    }
    return json(404, {});
}

} // namespace quenmar::testing
