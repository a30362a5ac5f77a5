/*
 * Sends one meeting-job request over HTTP and returns the answer's bytes. send() checks the
 * account's session, prepare() reduces the request to a method, path and optional body, and
 * exchange() runs it through a MeetingReply. Failures inside the exchange are thrown in the
 * transfer's own terms, and send() then maps them to the errors its caller sees. The session is
 * validated twice, before the request is built and again after the answer has arrived. A
 * rate-limit refusal is the one refusal whose body is read.
 */
#include "QuenmarCloud/URLSessionManagedMeetingTransport.h"

#include "QuenmarCloud/ManagedMeetingClient.h"
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Support/OneShotBody.h"
#include "QuenmarNetwork/CappedReply.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <memory>
#include <variant>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

NativeIssue sizeIssue()
{
    return NativeIssue(u"The meeting service response exceeded its size limit."_s);
}

NativeIssue interrupted()
{
    return NativeIssue(u"The meeting connection was interrupted and the upload may not have finished. Your audio is "
                       "safe. When you are online, process this meeting again; if it shows a failed job, release it "
                       "to try again."_s);
}

// One exchange: decides on the head, counts the body as it arrives (inflated bytes included).
class MeetingReply final : public CappedReply
{
public:
    MeetingReply(QNetworkReply *reply, std::stop_token stop, qint64 maximumBytes)
        : CappedReply(reply, std::move(stop))
        , m_maximumBytes(maximumBytes)
    {}

private:
    void head(int status, std::optional<qint64> declared) override
    {
        // A 3xx fails here like any other status outside 200 to 299. A missing declared length
        // counts as 0, so a 429 without one is still read, with cap() holding it to 4096 bytes; a
        // 429 that declares 5000 bytes fails at once with its bare status.
        if (status < 200 || status > 299) {
            // Only a rate-limit body is read, for the usage notice it may carry.
            if (status == 429 && declared.value_or(0) <= URLSessionManagedMeetingTransport::maximumRefusalBytes)
                m_rateLimited = true;
            else
                fail(MeetingHTTPFailure(status));
            return;
        }
        // A declared length over the limit fails before the body is read. An absent or understated
        // length passes here and is left to the running count against cap().
        if (declared && *declared > m_maximumBytes)
            fail(sizeIssue());
    }
    // Relies on head() having run first, since m_rateLimited is what switches the limit from a
    // full answer to a refusal.
    qint64 cap() const override
    {
        return m_rateLimited ? URLSessionManagedMeetingTransport::maximumRefusalBytes : m_maximumBytes;
    }
    void overCap() override { fail(sizeIssue()); }
    void ended(QNetworkReply::NetworkError error) override
    {
        // This case has to come first: Qt reports a 429 as a network error as well, so the branch
        // below would swallow the usage notice. A cancelled reply is left out because its body may
        // be incomplete.
        if (m_rateLimited && error != QNetworkReply::OperationCanceledError) {
            if (std::optional<UsageLimitReached> notice = UsageLimitReached::fromBody(body()))
                fail(*notice);
            else
                fail(MeetingHTTPFailure(429));
        } else if (error != QNetworkReply::NoError) {
            fail(NativeIssue(u"The meeting connection failed. Any saved job can be resumed without a new submission."_s));
        } else if (!headRead()) {
            // Reached when the reply finished without an error but no response head was ever read,
            // so there is no status to trust.
            fail(NativeIssue(u"Invalid meeting service response."_s));
        } else {
            succeed();
        }
    }

    qint64 m_maximumBytes;
    bool m_rateLimited = false;
};

// The audio file as a body Qt cannot rewind: a connection that breaks mid-upload ends the
// exchange instead of being sent again behind the caller's back.
class OneShotFile : public QIODevice
{
public:
    explicit OneShotFile(const QString &path)
        : m_file(path)
    {}

    bool openFile()
    {
        // Both opens are needed: the inner file supplies the bytes, and QIODevice refuses reads on
        // a device that is not open itself.
        return m_file.open(QIODevice::ReadOnly) && open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    qint64 size() const override { return m_file.size(); }
    // Bytes can wait in the file or in QIODevice's own read buffer, so 100 left in the file and 20
    // buffered make 120. atEnd() needs both to be empty for the same reason; testing the file
    // alone would cut off the buffered tail.
    qint64 bytesAvailable() const override { return m_file.bytesAvailable() + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_file.atEnd() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char *data, qint64 maximum) override { return m_file.read(data, maximum); }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
};

// A request reduced to what HTTP needs. At most one of body and file is set, and fileBytes has a
// meaning only together with file.
struct Prepared
{
    QByteArray method;
    QString path;
    std::optional<QByteArray> body;
    std::optional<QString> file;
    qint64 fileBytes = 0;
};

// The kind is chosen at compile time. One that no branch names ends in the last else and becomes a
// DELETE of the job, so a new kind needs a branch of its own.
Prepared prepare(const ManagedMeetingRequest &request)
{
    return std::visit(
        [](const auto &r) -> Prepared {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ManagedMeetingRequest::Availability>) {
                return {"GET", u"availability"_s, std::nullopt, std::nullopt, 0};
            } else {
                // The id becomes part of the URL path, so it is checked before any path is built
                // from it.
                ManagedMeetingClient::validateID(r.id);
                if constexpr (std::is_same_v<R, ManagedMeetingRequest::Create>)
                    return {"PUT", r.id, ManagedMeetingRequest::reservationBody(r), std::nullopt, 0};
                else if constexpr (std::is_same_v<R, ManagedMeetingRequest::Upload>) {
                    // Measured before anything is sent, because the size sets both the
                    // Content-Length and the time allowed for the upload.
                    const qint64 bytes = ManagedMeetingClient::audioBytes(r.file);
                    return {"PUT", r.id + u"/audio", std::nullopt, r.file.toLocalFile(), bytes};
                } else if constexpr (std::is_same_v<R, ManagedMeetingRequest::Submit>)
                    return {"POST", r.id + u"/submit", std::nullopt, std::nullopt, 0};
                else if constexpr (std::is_same_v<R, ManagedMeetingRequest::Get>)
                    return {"GET", r.id, std::nullopt, std::nullopt, 0};
                else
                    return {"DELETE", r.id, std::nullopt, std::nullopt, 0};
            }
        },
        request.kind);
}

// The exchange itself; its failures are still the transfer's own, mapped by the caller.
QCoro::Task<QByteArray> exchange(QNetworkRequest request, Prepared prepared,
                                 URLSessionManagedMeetingTransport::Configuration configuration, std::stop_token stop)
{
    // The order of these locals matters. They are destroyed in reverse, so the reply goes before
    // the body device it reads from and before the manager that created it.
    const auto manager = privateNetworkManager();
    std::unique_ptr<QIODevice> upload;
    if (prepared.file) {
        auto file = std::make_unique<OneShotFile>(*prepared.file);
        if (!file->openFile())
            throw NativeIssue(u"The meeting audio file could not be opened."_s);
        upload = std::move(file);
    } else if (prepared.body) {
        upload = std::make_unique<OneShotBody>(*prepared.body);
    }
    const std::unique_ptr<QNetworkReply> reply(
        manager->sendCustomRequest(request, prepared.method, upload ? upload.get() : nullptr));
    MeetingReply answer(reply.get(), stop, ManagedMeetingTransport::maximumAnswerBytes);
    auto exchange = answer.run(configuration.resourceTimeoutSeconds);
    co_return co_await exchange;
}

// A 409 does not reach this table, because send() turns it into ManagedMeetingConflict first.
// Statuses without a case, such as 302 or 500, get the default sentence.
QString statusSentence(int code)
{
    switch (code) {
    case 401:
    case 403:
        return u"Sign in to Quenmar again to continue this meeting."_s;
    case 404:
        return u"This meeting job is unavailable for the current account. Sign in to the original Quenmar account."_s;
    case 429:
        return u"Meeting processing is busy. Try again shortly; your audio is safe."_s;
    case 503:
        return u"Speaker identification is temporarily unavailable. Choose on-device transcription or try again later."_s;
    default:
        return u"Quenmar could not process this meeting request. Resume it later; your audio is safe."_s;
    }
}

} // namespace

URLSessionManagedMeetingTransport::Configuration
URLSessionManagedMeetingTransport::configuration(std::optional<qint64> uploadBytes) const
{
    // Without a file, one value serves as both the idle limit and the limit for the whole
    // exchange, 40 seconds by default.
    if (!uploadBytes)
        return {requestTimeoutSeconds, requestTimeoutSeconds};
    // A negative size counts as 0. With the defaults, 60,000,000 bytes need 300 s at the assumed
    // rate, so the 600 s minimum applies and the total is 1800 s; 200,000,000 bytes need 1000 s
    // and get 2200 s.
    const double bytes = double(std::max<qint64>(*uploadBytes, 0));
    return {uploadIdleSeconds, std::max(bytes / uploadBytesPerSecond, uploadMinimumSeconds) + uploadAllowanceSeconds};
}

QCoro::Task<QByteArray> URLSessionManagedMeetingTransport::send(ManagedMeetingRequest meetingRequest,
                                                                CloudSpeechOptions::Authorization authorization,
                                                                std::stop_token stop)
{
    // Any authorization other than an account is refused before the network is used.
    const auto *account = std::get_if<CloudSpeechOptions::Account>(&authorization);
    if (!account)
        throw NativeIssue(u"Sign in to Quenmar to identify meeting speakers."_s);
    const CloudSpeechOptions::Account credentials = *account;
    // A throwaway options object, built only to run its validation on these credentials.
    CloudSpeechOptions(credentials.origin, credentials.token, {}, {}, CloudSpeechOptions::Model::recorded, std::nullopt,
                       credentials.validate)
        .validate();
    co_await credentials.validate();
    // The session check may suspend for a while, so a stop requested meanwhile is honoured before
    // anything is sent.
    if (stop.stop_requested())
        throw CancellationError();

    const Prepared prepared = prepare(meetingRequest);
    // Scheme, host and port come from the account's origin; setPath replaces any path it had.
    QUrl url = credentials.origin;
    url.setPath(u"/api/v1/quenmar/meeting-jobs/" + prepared.path);
    if (std::holds_alternative<ManagedMeetingRequest::Availability>(meetingRequest.kind))
        url.setQuery(u"provider=deepgram"_s);

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + credentials.token.toLatin1());
    request.setRawHeader("x-client-id", "quenmar");
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      prepared.file ? QByteArrayLiteral("application/octet-stream") : QByteArrayLiteral("application/json"));
    // OneShotFile is sequential, so Qt cannot learn the length from the device and the measured
    // size has to be stated.
    if (prepared.file)
        request.setHeader(QNetworkRequest::ContentLengthHeader, prepared.fileBytes);
    else if (prepared.body)
        request.setHeader(QNetworkRequest::ContentLengthHeader, prepared.body->size());
    preparePrivateRequest(request);
    // The presence of a file, not its size, selects the upload limits, so even a tiny recording
    // gets the long ones.
    const Configuration timeouts = configuration(prepared.file ? std::optional(prepared.fileBytes) : std::nullopt);
    // Qt takes whole milliseconds, so 40 s becomes 40000. This is the idle limit only; the limit
    // for the whole exchange goes to run().
    request.setTransferTimeout(int(timeouts.requestTimeoutSeconds * 1000));
    // Inflated bytes are counted against the cap as they arrive; Qt's own ratio check would
    // otherwise refuse a well-compressed answer below it.
    request.setDecompressedSafetyCheckThreshold(maximumAnswerBytes);
    // setCaCertificates replaces the authorities instead of adding to them, so with a list given
    // the system's store no longer counts.
    if (trustedAuthorities) {
        QSslConfiguration tls = request.sslConfiguration();
        tls.setCaCertificates(*trustedAuthorities);
        request.setSslConfiguration(tls);
    }

    QByteArray body;
    std::exception_ptr failure;
    // Cancellation and the usage notice pass through unchanged, so callers can still tell them
    // apart by type. They need handlers of their own, or the catch-all would turn them into a
    // connection failure.
    try {
        body = co_await exchange(std::move(request), prepared, timeouts, stop);
    } catch (const MeetingHTTPFailure &refusal) {
        if (refusal.statusCode == 409)
            failure = std::make_exception_ptr(ManagedMeetingConflict());
        else
            failure = std::make_exception_ptr(NativeIssue(statusSentence(refusal.statusCode)));
    } catch (const CancellationError &) {
        failure = std::current_exception();
    } catch (const UsageLimitReached &) {
        failure = std::current_exception();
    } catch (...) {
        // Covers the NativeIssue errors raised by MeetingReply and exchange() too: their texts are
        // replaced by this one sentence.
        failure = std::make_exception_ptr(interrupted());
    }
    if (failure)
        std::rethrow_exception(failure);
    // The service did the work: a session that ended meanwhile is reported as such, not as a
    // broken connection.
    co_await credentials.validate();
    // A stop requested during the last check still wins, and the answer already received is
    // dropped.
    if (stop.stop_requested())
        throw CancellationError();
    co_return body;
}

} // namespace quenmar
