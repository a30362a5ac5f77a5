#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quenmar::testing {

struct ReceivedRequest;

// The account service's meeting-job routes ("meeting-jobs/…"), kept in memory per account: a job
// reserved by the client's identifier, its audio taken only at the reserved size, a submission
// counted, a few "processing" answers, then a speaker-labelled transcript. The service hears where
// the uploaded track has speech, not what is said: each track with speech gets the next of `lines`
// as its words, laid over the span its speech covers; a silent track gets an empty transcript.
class MeetingJobRoutes
{
public:
    struct Job
    {
        QUuid owner;
        QString state;
        QByteArray reservation;
        qint64 uploadedBytes = 0;
        int submits = 0;
        int polls = 0;
        // Found in the upload: its length and the span with speech, in milliseconds.
        double durationSeconds = 0;
        std::optional<std::pair<double, double>> speech;
        QString text; // the words given to the speech, empty for a silent track
    };

    QStringList lines;
    // "processing" answers before a job completes.
    int pollsBeforeCompletion = 1;
    // While set, every submitted job stays "processing".
    bool hold = false;

    const QMap<QString, Job> &jobs() const { return m_jobs; }
    int submits() const;

    // The answer to one meeting-job request of `account`; none for any other route.
    std::optional<QByteArray> answer(const ReceivedRequest &request, const QUuid &account, const QByteArray &route);

private:
    QByteArray state(const QString &id, const Job &job) const;
    void hear(Job &job, const QByteArray &audio);

    QMap<QString, Job> m_jobs;
    qsizetype m_linesUsed = 0;
};

} // namespace quenmar::testing
