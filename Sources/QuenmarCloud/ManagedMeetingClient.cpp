/*
 * Takes one recording through a remote transcription job: create, upload, submit, poll and read
 * the transcript. The loop in transcribe is a state machine driven by the state named in the
 * latest answer, and each request replaces that state. Run carries the identifier, upload and
 * credentials across suspensions, and its request step ties each answer to the job it was sent
 * for. The client picks the job identifier and gives it to the caller before the job is created,
 * which is what makes a later resume possible.
 */
#include "QuenmarCloud/ManagedMeetingClient.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonValue.h"

#include <QFile>
#include <QUuid>

#include <sys/stat.h>

#include <cerrno>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

NativeIssue issue(const char16_t *text)
{
    return NativeIssue(QString::fromUtf16(text));
}

NativeIssue invalidResponse()
{
    return issue(u"Quenmar returned an invalid meeting response. Your original audio is preserved.");
}

NativeIssue unavailable()
{
    return issue(u"Speaker identification is temporarily unavailable. Choose on-device transcription or try again later.");
}

// Matches what validateID accepts: Qt creates random version 4 UUIDs, whose 36 characters without
// braces make 39 with the prefix.
QString newJobID()
{
    return u"qn_" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// Judges only the values stated in the upload. The file itself is measured by audioBytes.
void checkUpload(const MeetingUpload &upload)
{
    if (!upload.file.isLocalFile() || upload.bytes < MeetingUpload::minimumBytes
        || upload.bytes > MeetingUpload::maximumBytes || upload.samples < 1
        || upload.samples > MeetingUpload::maximumSamples)
        throw issue(u"Meeting audio must be a local file of up to four hours.");
}

// Only a FLAC upload states its sample count in the create request; a WAV upload sends none.
std::optional<qint64> flacSamples(const MeetingUpload &upload)
{
    if (upload.format == MeetingUpload::Format::flac)
        return upload.samples;
    return std::nullopt;
}

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

} // namespace

// The steps of one transcription, sharing the job identifier, the upload and the deadline.
struct ManagedMeetingClient::Run
{
    // A copy, so the run does not depend on the caller's client while suspended. The clock is
    // copied only as a pointer and must itself outlive the run.
    ManagedMeetingClient client;
    CloudSpeechOptions::Authorization authorization;
    std::stop_token stop;
    QString id;
    MeetingUpload upload;

    // The identifier is checked before anything is sent, and readState refuses an answer that
    // names another job. It is taken by value, so the expected identifier stays fixed while the
    // request is suspended.
    QCoro::Task<State> request(ManagedMeetingRequest request, QString expectedID)
    {
        validateID(expectedID);
        const QByteArray body = co_await client.m_transport->send(std::move(request), authorization, stop);
        co_return readState(body, expectedID);
    }

    // Also the first request for a resumed job: the same identifier is sent again, and the loop
    // goes on from whichever state comes back.
    QCoro::Task<State> create()
    {
        co_return co_await request(ManagedMeetingRequest::create(id, upload.bytes, flacSamples(upload)), id);
    }

    // Drops the job and creates a new one from a fresh copy. The old job must be gone first: a job
    // the service kept would otherwise stay billable with its identifier forgotten.
    QCoro::Task<State> replace(const Refresh &refresh, const JobIDHandler &onJobID)
    {
        const State removed = co_await request(ManagedMeetingRequest::remove(id), id);
        if (removed.state != u"deleted")
            throw ManagedMeetingConflict();
        // The run keeps its old upload and identifier until the fresh copy has passed its check
        // and the caller has accepted the new identifier. If either step throws, neither field has
        // changed. The identifier is announced before the create request, so the caller knows it
        // even if that request fails.
        MeetingUpload fresh = co_await refresh();
        checkUpload(fresh);
        QString next = newJobID();
        co_await onJobID(next);
        upload = std::move(fresh);
        id = std::move(next);
        co_return co_await create();
    }

    // Compares the size on disk with the size stated for the upload; the contents are not
    // compared.
    bool copyMatches() const
    {
        try {
            return audioBytes(upload.file) == upload.bytes;
        } catch (const std::exception &) {
            return false; // a copy that can no longer be read is stale too
        }
    }

    void checkStop() const
    {
        if (stop.stop_requested())
            throw CancellationError();
    }
};

// The clock is kept by address, so the caller must keep it alive as long as the client and its
// runs.
ManagedMeetingClient::ManagedMeetingClient(std::shared_ptr<ManagedMeetingTransport> transport,
                                           Clock::Duration interval, Clock::Duration timeout, const Clock &clock)
    : m_transport(std::move(transport))
    , m_interval(interval)
    , m_timeout(timeout)
    , m_clock(&clock)
{}

void ManagedMeetingClient::validateID(const QString &id)
{
    // "qn_" then 8-4-4-4-12 lower-case hexadecimal digits, version 4, RFC variant.
    const auto valid = [&id] {
        if (id.size() != 39 || !id.startsWith(u"qn_"))
            return false;
        for (qsizetype i = 3; i < id.size(); ++i) {
            const qsizetype at = i - 3;
            const bool hyphen = at == 8 || at == 13 || at == 18 || at == 23;
            // Fails both ways: a missing hyphen at one of the four places, or a hyphen anywhere
            // else.
            if (hyphen != (id[i] == u'-'))
                return false;
            if (!hyphen && !isHex(id[i]))
                return false;
        }
        // The length test above keeps both offsets in range. In
        // 123e4567-e89b-42d3-a456-426614174000, position 14 is the version digit 4 and position 19
        // is the variant digit a.
        const QChar variant = id[3 + 19];
        return id[3 + 14] == u'4' && (variant == u'8' || variant == u'9' || variant == u'a' || variant == u'b');
    }();
    if (!valid)
        throw issue(u"This meeting belongs to a different transcription service.");
}

qint64 ManagedMeetingClient::audioBytes(const QUrl &file)
{
    if (!file.isLocalFile())
        throw issue(u"Meeting audio must be a local WAV or FLAC file.");
    // lstat reads afresh every time and does not follow a link.
    struct stat status {};
    if (::lstat(QFile::encodeName(file.toLocalFile()).constData(), &status) != 0)
        throw SystemError(QStringLiteral("Quenmar could not read the meeting audio file."), errno);
    // Since lstat describes a link rather than its target, a symbolic link is refused here, as are
    // directories and devices.
    if (!S_ISREG(status.st_mode) || status.st_size < MeetingUpload::minimumBytes
        || status.st_size > MeetingUpload::maximumBytes)
        throw issue(u"Meeting audio must be a regular WAV or FLAC file of up to four hours.");
    return status.st_size;
}

// The size is tested before parsing, so an oversized answer is never decoded. A malformed
// transcript gives the same sentence as a malformed state, while its durations, limits and turn
// order are judged only later by result.
ManagedMeetingClient::State ManagedMeetingClient::readState(const QByteArray &body, const QString &id)
{
    if (body.size() > ManagedMeetingTransport::maximumAnswerBytes)
        throw invalidResponse();
    State state;
    try {
        const Json::Document document = Json::parse(body);
        const Json::Value &root = document.root();
        if (root.kind() != Json::Value::Kind::object)
            throw invalidResponse();
        const auto required = [&root](QLatin1StringView key) {
            const std::optional<Json::Value> value = root.member(key);
            if (!value || value->isNull())
                throw invalidResponse();
            return value->toString();
        };
        state.id = required("id"_L1);
        state.state = required("state"_L1);
        if (auto provider = root.member("provider"_L1); provider && !provider->isNull())
            state.provider = provider->toString();
        if (auto transcript = root.member("transcript"_L1); transcript && !transcript->isNull())
            state.transcript = MeetingTranscriptResponse::readJson(*transcript);
    } catch (const DecodingError &) {
        throw invalidResponse();
    }
    // A well-formed answer about another job must not steer this one.
    if (state.id != id)
        throw invalidResponse();
    return state;
}

QCoro::Task<void> ManagedMeetingClient::available(CloudSpeechOptions::Authorization authorization,
                                                  std::stop_token stop) const
{
    // Holds the transport through the suspension, after which the client itself is no longer
    // touched.
    const auto transport = m_transport;
    const QByteArray body = co_await transport->send(ManagedMeetingRequest::availability(), authorization, stop);
    // Stays false unless the answer has the boolean true and the expected provider as a string.
    // The string "true", a missing key and unparsable JSON all count as unavailable.
    bool confirmed = false;
    try {
        const Json::Document document = Json::parse(body);
        const Json::Value &root = document.root();
        if (root.kind() == Json::Value::Kind::object) {
            const std::optional<Json::Value> available = root.member("available"_L1);
            const std::optional<Json::Value> provider = root.member("provider"_L1);
            confirmed = available && available->kind() == Json::Value::Kind::boolean && available->toBool() && provider
                && provider->kind() == Json::Value::Kind::string && provider->toString() == u"deepgram";
        }
    } catch (const DecodingError &) {
        confirmed = false;
    }
    if (!confirmed)
        throw unavailable();
}

QCoro::Task<DiarizationResult> ManagedMeetingClient::transcribe(QUrl file,
                                                                CloudSpeechOptions::Authorization authorization,
                                                                std::optional<QString> existingJobID,
                                                                JobIDHandler onJobID, std::stop_token stop) const
{
    const ManagedMeetingClient self = *this;
    // Measured before the URL is moved into the upload on the next line.
    const qint64 bytes = audioBytes(file);
    // Takes off 44 bytes and counts two bytes per sample, so 32,044 bytes give 16,000 samples.
    MeetingUpload upload{std::move(file), bytes, MeetingUpload::Format::wav, (bytes - 44) / 2};
    // The empty refresh handler means that a conflict or a changed file ends the run instead of
    // replacing the job.
    co_return co_await self.transcribe(std::move(upload), std::move(authorization), std::move(existingJobID), {},
                                       std::move(onJobID), stop);
}

QCoro::Task<DiarizationResult> ManagedMeetingClient::transcribe(MeetingUpload upload,
                                                                CloudSpeechOptions::Authorization authorization,
                                                                std::optional<QString> existingJobID, Refresh refresh,
                                                                JobIDHandler onJobID, std::stop_token stop) const
{
    Run run{*this, std::move(authorization), stop, {}, std::move(upload)};
    const Clock &clock = *run.client.m_clock;
    // A zero interval is allowed and polls without a pause, but a zero timeout would expire before
    // the first step.
    if (run.client.m_interval < Clock::Duration::zero() || run.client.m_timeout <= Clock::Duration::zero())
        throw issue(u"Invalid meeting processing timeout.");
    checkUpload(run.upload);
    const bool resumed = existingJobID.has_value();
    run.id = resumed ? *existingJobID : newJobID();
    validateID(run.id);
    run.checkStop();

    // Only a new job is announced, since a resumed one came from the caller. This happens before
    // the first request, so a handler that throws leaves nothing behind at the service.
    if (!resumed) {
        co_await onJobID(run.id);
        co_await run.client.available(run.authorization, stop);
    }
    std::optional<State> created;
    bool conflicted = false;
    try {
        created = co_await run.create();
    } catch (const ManagedMeetingConflict &) {
        if (!refresh)
            throw;
        // The conflict is only noted here because C++ does not allow co_await inside a catch
        // handler.
        conflicted = true;
    }
    if (conflicted) {
        const State current = co_await run.request(ManagedMeetingRequest::get(run.id), run.id);
        // Replacing deletes the old job, so it is done only while the service still reports it as
        // created. In any other state the conflict goes to the caller and the job is left alone.
        if (current.state != u"created")
            throw ManagedMeetingConflict();
        created = co_await run.replace(refresh, onJobID);
    }
    State state = std::move(*created);
    // A new job must name the provider whatever its state. A resumed one is held to this only in
    // the created state, where audio would still be sent.
    if (!resumed && state.provider != u"deepgram")
        throw issue(u"Quenmar could not confirm Deepgram for this recording. No audio was uploaded. Try again after "
                    u"the service is updated.");
    Clock::Instant deadline = clock.now() + run.client.m_timeout;

    for (;;) {
        run.checkStop();
        if (clock.now() >= deadline)
            throw issue(u"Meeting processing is still pending. Resume this saved job later; it will not be submitted "
                        u"twice.");
        // Refers into state, which the branches below overwrite, so it must not be read after such
        // an assignment in the same pass.
        const QString &name = state.state;
        if (name == u"created") {
            if (state.provider != u"deepgram")
                throw issue(u"Quenmar could not confirm this recording's transcription service. No audio was "
                            u"uploaded. Your saved job and audio are preserved.");
            if (run.copyMatches()) {
                state = co_await run.request(ManagedMeetingRequest::upload(run.id, run.upload.file), run.id);
                // The time allowed starts afresh after the upload, so a slow transfer does not use
                // up the processing time. Replacing a job in this loop does not extend it.
                deadline = clock.now() + run.client.m_timeout;
            } else if (refresh) {
                state = co_await run.replace(refresh, onJobID);
            } else {
                throw issue(u"The saved upload copy is missing. Your recording is preserved; process it again.");
            }
        } else if (name == u"uploaded") {
            state = co_await run.request(ManagedMeetingRequest::submit(run.id), run.id);
        } else if (name == u"uploading" || name == u"submitting" || name == u"processing") {
            const Clock::Duration left = deadline - clock.now();
            // Sleeps for the shorter of the interval and the time left: with an interval of 5 s
            // and 2 s left, it waits 2 s. The lower bound covers a deadline that passes between
            // the check above and this line.
            const Clock::Duration pause = std::max(Clock::Duration::zero(), std::min(run.client.m_interval, left));
            co_await clock.sleep(pause, stop);
            state = co_await run.request(ManagedMeetingRequest::get(run.id), run.id);
        } else if (name == u"completed") {
            if (!state.transcript)
                throw issue(u"Quenmar returned an incomplete meeting transcript. Your audio is preserved.");
            // The checks of result apply here too, so a completed job can still fail if its
            // transcript breaks a limit or names another job.
            co_return state.transcript->result(run.id);
        } else if (name == u"failed") {
            // This and the next two states end the run with the job identifier attached, so the
            // caller can tell which job is finished and why.
            throw MeetingJobTerminal(run.id, MeetingJobTerminal::Reason::failed);
        } else if (name == u"deleted") {
            throw MeetingJobTerminal(run.id, MeetingJobTerminal::Reason::missing);
        } else if (name == u"uncertain") {
            throw MeetingJobTerminal(run.id, MeetingJobTerminal::Reason::unconfirmed);
        } else {
            // A state this client does not know ends the run at once instead of being polled until
            // the deadline.
            throw issue(u"Quenmar returned an unknown meeting state. Your audio is preserved.");
        }
    }
}

QCoro::Task<void> ManagedMeetingClient::remove(QString jobID, CloudSpeechOptions::Authorization authorization,
                                               std::stop_token stop) const
{
    // The upload is left empty because removal sends only the identifier, which request checks
    // before sending.
    Run run{*this, std::move(authorization), stop, jobID, {}};
    const State state = co_await run.request(ManagedMeetingRequest::remove(jobID), jobID);
    // Any state but deleted is an error, so a normal return means that the service confirmed the
    // deletion.
    if (state.state != u"deleted")
        throw issue(u"Remote meeting cleanup is still pending. Your saved transcript is safe.");
}

} // namespace quenmar
