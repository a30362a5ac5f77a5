#pragma once

#include "TestSupport/ScriptedHttpPeer.h"

#include <QHash>
#include <QTemporaryDir>

namespace quenmar::testing {

// The account service's meeting-job API on a ScriptedHttpPeer: jobs reserved by the client's
// identifier, uploads written to a temporary file, a count of submissions per job, and scripted
// answers that take the place of the service's own for one request.
class MeetingJobsPeer
{
public:
    struct Job
    {
        QString state;
        QString provider = QStringLiteral("deepgram");
        QByteArray reservation;
        qint64 uploadedBytes = 0;
        int submits = 0;
        int polls = 0;
    };

    explicit MeetingJobsPeer(QString token);
    ~MeetingJobsPeer() { m_peer.stop(); } // before the jobs its thread reads go

    bool start(const QByteArray &certificatePem = {}, const QByteArray &keyPem = {});
    QString origin() const { return m_peer.origin(); }
    ScriptedHttpPeer &http() { return m_peer; }

    // The next request whose path ends with `suffix` (e.g. "/submit", "availability") gets this
    // answer instead of the service's.
    // Qt sends a request again when its connection broke before the answer; a broken answer is
    // scripted for every attempt.
    void script(const QByteArray &suffix, HttpAnswer answer, int times = 1);
    void clearScripts();
    // Drops the next upload's connection after this many body bytes.
    void cutNextUploadAfter(qint64 bytes);

    void setJob(const QString &id, Job job);
    std::optional<Job> job(const QString &id) const;
    int submits() const;
    // Gets answered "processing" before a job completes.
    int pollsBeforeCompletion = 1;
    // A delete that the service does not carry out.
    bool keepJobsOnDelete = false;

    static QByteArray transcriptFor(const QString &id);

private:
    HttpAnswer answer(const HttpRequest &request);
    static HttpAnswer state(const QString &id, const Job &job);

    ScriptedHttpPeer m_peer;
    QString m_token;
    QTemporaryDir m_uploads;
    mutable QMutex m_mutex;
    QHash<QString, Job> m_jobs;
    QList<QPair<QByteArray, HttpAnswer>> m_scripts;
    std::optional<qint64> m_cutUpload;
};

} // namespace quenmar::testing
