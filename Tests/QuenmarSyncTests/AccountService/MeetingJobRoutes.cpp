/*
 * Plays the service side of transcription jobs in memory: a client reserves a job, uploads its
 * audio, submits it and polls until a transcript comes back. answer() parses the route and moves
 * the job through created, uploaded, processing and completed, refusing with 409 an upload or
 * submission that comes out of that order. The upload goes through hear(), which decodes it with
 * libsndfile and stores duration, speech span and words in the job. state() later turns those
 * fields into JSON, and the transcript appears only once the job is completed.
 */
#include "MeetingJobRoutes.h"

#include "ServiceReplies.h"
#include "TestAccountService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenmar::testing {

using ServiceReplies::refusal;
using ServiceReplies::reply;

namespace {

const QString provider = QStringLiteral("deepgram");

// The upload read from memory by the sound library, WAV or FLAC alike.
struct MemoryFile
{
    const QByteArray &bytes;
    sf_count_t at = 0;

    static sf_count_t length(void *self) { return static_cast<MemoryFile *>(self)->bytes.size(); }
    static sf_count_t tell(void *self) { return static_cast<MemoryFile *>(self)->at; }
    // An offset counts from the start unless whence asks for the current position or the end. The
    // clamp keeps at within 0 and the size, so read() never computes a negative remainder.
    static sf_count_t seek(sf_count_t offset, int whence, void *self)
    {
        auto *file = static_cast<MemoryFile *>(self);
        const sf_count_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->bytes.size() : 0;
        file->at = std::clamp<sf_count_t>(base + offset, 0, file->bytes.size());
        return file->at;
    }
    static sf_count_t read(void *into, sf_count_t count, void *self)
    {
        auto *file = static_cast<MemoryFile *>(self);
        const sf_count_t n = std::min<sf_count_t>(count, file->bytes.size() - file->at);
        std::memcpy(into, file->bytes.constData() + file->at, size_t(n));
        file->at += n;
        return n;
    }
    static sf_count_t write(const void *, sf_count_t, void *) { return 0; }
};

// The length is 3 for the prefix and 36 for a UUID written with dashes; hex letters must be
// lowercase. The length test runs first, so begin() + 3 stays in range.
bool validJobID(const QString &id)
{
    return id.size() == 39 && id.startsWith(u"qn_")
           && std::all_of(id.begin() + 3, id.end(), [](QChar c) { return c == u'-' || c.isDigit() || (c >= u'a' && c <= u'f'); });
}

} // namespace

int MeetingJobRoutes::submits() const
{
    int total = 0;
    for (const Job &job : m_jobs)
        total += job.submits;
    return total;
}

// Speech is where 50 ms windows rise above a quiet floor; the span runs from the first such
// window to the end of the last.
void MeetingJobRoutes::hear(Job &job, const QByteArray &audio)
{
    MemoryFile file{audio};
    SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write, &MemoryFile::tell};
    SF_INFO info{};
    SNDFILE *sound = sf_open_virtual(&io, SFM_READ, &info, &file);
    // Audio the library can't open leaves the duration at 0 and speech unset; the upload is still
    // accepted and later gives an empty transcript.
    if (!sound)
        return;
    job.durationSeconds = info.samplerate > 0 ? double(info.frames) / info.samplerate : 0;
    // A twentieth of a second in frames, 800 at 16000 Hz. The floor of 1 keeps the loop moving at
    // very low rates.
    const sf_count_t window = std::max(1, info.samplerate / 20);
    QList<short> samples(window * std::max(1, info.channels));
    std::optional<sf_count_t> first;
    sf_count_t last = 0;
    for (sf_count_t at = 0;; at += window) {
        // Counts frames, not samples: the last window may be short, so the energy and the end of
        // the span use got instead of window.
        const sf_count_t got = sf_readf_short(sound, samples.data(), window);
        if (got <= 0)
            break;
        double energy = 0;
        for (sf_count_t i = 0; i < got * info.channels; ++i)
            energy += double(samples[i]) * samples[i];
        if (std::sqrt(energy / double(got * info.channels)) > 300) {
            first = first.value_or(at);
            last = at + got;
        }
    }
    sf_close(sound);
    if (!first)
        return;
    // Frames to milliseconds: at 16000 Hz, first 8000 and last 24000 give 500 and 1500.
    job.speech = std::pair{*first * 1000.0 / info.samplerate, last * 1000.0 / info.samplerate};
    // Lines are handed out in upload order across all jobs and accounts; a silent track has
    // returned above and uses none up.
    job.text = m_linesUsed < lines.size() ? lines[m_linesUsed++] : QStringLiteral("Words the service heard.");
}

QByteArray MeetingJobRoutes::state(const QString &id, const Job &job) const
{
    QJsonObject answer{{QStringLiteral("id"), id}, {QStringLiteral("provider"), provider}, {QStringLiteral("state"), job.state}};
    if (job.state == u"completed") {
        QJsonArray utterances;
        if (job.speech)
            utterances.append(QJsonObject{{QStringLiteral("speaker"), QStringLiteral("A")},
                                          {QStringLiteral("text"), job.text},
                                          {QStringLiteral("start"), job.speech->first},
                                          {QStringLiteral("end"), job.speech->second},
                                          {QStringLiteral("speaker_confidence"), 0.9}});
        answer.insert(QStringLiteral("transcript"),
                      QJsonObject{{QStringLiteral("id"), id},
                                  {QStringLiteral("status"), QStringLiteral("completed")},
                                  {QStringLiteral("text"), job.text},
                                  {QStringLiteral("audio_duration"), job.durationSeconds},
                                  {QStringLiteral("speech_model_used"), QStringLiteral("loopback-meeting")},
                                  {QStringLiteral("utterances"), utterances}});
    }
    return reply(200, answer);
}

std::optional<QByteArray> MeetingJobRoutes::answer(const ReceivedRequest &request, const QUuid &account,
                                                   const QByteArray &route)
{
    const QByteArray prefix = "meeting-jobs/";
    if (!route.startsWith(prefix))
        return std::nullopt;
    if (request.header("x-client-id") != "quenmar")
        return refusal(400, "client-id-required");
    const QByteArray rest = route.mid(prefix.size());
    if (rest == "availability" && request.method == "GET")
        return reply(200, {{QStringLiteral("available"), true}, {QStringLiteral("provider"), provider}});

    const QList<QByteArray> parts = rest.split('/');
    // split() gives at least one part even for an empty rest, so parts[0] exists and an empty id
    // fails the check below.
    const QString id = QString::fromLatin1(parts[0]);
    const QByteArray action = parts.value(1);
    if (!validJobID(id) || parts.size() > 2)
        return refusal(400, "invalid-job-id");
    auto found = m_jobs.find(id);
    if (found != m_jobs.end() && found->owner != account)
        return refusal(404, "not-found"); // another account's job is never shown
    if (action.isEmpty() && request.method == "PUT") {
        // Sending the same reservation again falls through to the current state; a body that
        // differs in one byte gets 409, even if its JSON means the same.
        if (found == m_jobs.end()) {
            const QJsonObject reservation = QJsonDocument::fromJson(request.body).object();
            if (reservation.value(u"provider").toString() != provider || reservation.value(u"audioBytes").toInteger() <= 0)
                return refusal(400, "invalid-reservation");
            Job job;
            job.owner = account;
            job.state = QStringLiteral("created");
            job.reservation = request.body;
            found = m_jobs.insert(id, job);
        } else if (found->reservation != request.body) {
            return refusal(409, "job-changed");
        }
        return state(id, *found);
    }
    if (found == m_jobs.end())
        return refusal(404, "not-found");
    Job &job = *found;
    if (action == "audio" && request.method == "PUT") {
        const qint64 reserved = QJsonDocument::fromJson(job.reservation).object().value(u"audioBytes").toInteger();
        if (job.state != u"created" || request.body.size() != reserved)
            return refusal(409, "job-changed");
        job.uploadedBytes = request.body.size();
        hear(job, request.body);
        job.state = QStringLiteral("uploaded");
        return state(id, job);
    }
    if (action == "submit" && request.method == "POST") {
        ++job.submits; // counted even when refused: a second submission is the fault to see
        if (job.state != u"uploaded")
            return refusal(409, "job-changed");
        job.state = QStringLiteral("processing");
        return state(id, job);
    }
    if (action.isEmpty() && request.method == "GET") {
        // polls counts only in the processing state. With pollsBeforeCompletion at 1, the first
        // GET makes it 1 and stays processing, the second makes it 2 and completes. It counts on
        // under hold, so the first GET after hold is cleared can complete at once.
        if (job.state == u"processing" && ++job.polls > pollsBeforeCompletion && !hold)
            job.state = QStringLiteral("completed");
        return state(id, job);
    }
    if (action.isEmpty() && request.method == "DELETE") {
        // The entry stays in the map: later reads answer deleted, and the same reservation sent
        // again doesn't revive the job.
        job.state = QStringLiteral("deleted");
        return state(id, job);
    }
    return refusal(404, "not-found");
}

} // namespace quenmar::testing
