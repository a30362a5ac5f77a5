#include "QuenmarCloud/URLSessionManagedMeetingTransport.h"

#include "QuenmarCloud/ManagedMeetingClient.h"
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Concurrency/CancellableWait.h"
#include "QuenmarCore/Support/OneShotBody.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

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

// One exchange: decides on the head, counts the body as it arrives (inflated bytes included) and
// settles the waiting caller once.
class MeetingTransfer
{
public:
    MeetingTransfer(QNetworkReply *reply, CancellableWait &wait, qint64 maximumBytes)
        : m_reply(reply)
        , m_wait(wait)
        , m_maximumBytes(maximumBytes)
    {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { readHead(); });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { readBody(); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [this] { complete(); });
    }

    void startResourceTimer(double seconds)
    {
        m_resourceTimer.setSingleShot(true);
        QObject::connect(&m_resourceTimer, &QTimer::timeout, &m_resourceTimer, [this] {
            if (!m_finished)
                m_reply->abort(); // a broken exchange, not the caller's stop
        });
        m_resourceTimer.start(std::chrono::milliseconds(qint64(seconds * 1000)));
    }

    QByteArray takeOutcome()
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
        return std::move(m_data);
    }

    void close()
    {
        m_finished = true;
        m_resourceTimer.stop();
        QObject::disconnect(m_reply, nullptr, nullptr, nullptr);
        if (m_reply->isRunning())
            m_reply->abort();
    }

private:
    void readHead()
    {
        if (m_finished || m_headRead)
            return;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        m_headRead = true;
        const int code = status.toInt();
        const QVariant declaredValue = m_reply->header(QNetworkRequest::ContentLengthHeader);
        const std::optional<qint64> declared =
            declaredValue.isValid() ? std::optional(declaredValue.toLongLong()) : std::nullopt;
        if (code < 200 || code > 299) {
            // Only a rate-limit body is read, for the usage notice it may carry.
            if (code == 429 && declared.value_or(0) <= URLSessionManagedMeetingTransport::maximumRefusalBytes)
                m_rateLimited = true;
            else
                fail(std::make_exception_ptr(MeetingHTTPFailure(code)));
            return;
        }
        if (declared && *declared > m_maximumBytes)
            fail(std::make_exception_ptr(sizeIssue()));
    }

    void readBody()
    {
        readHead();
        if (m_finished || !m_headRead)
            return;
        const QByteArray chunk = m_reply->isOpen() ? m_reply->readAll() : QByteArray();
        const qint64 limit = m_rateLimited ? URLSessionManagedMeetingTransport::maximumRefusalBytes : m_maximumBytes;
        if (m_data.size() + chunk.size() > limit) {
            fail(std::make_exception_ptr(sizeIssue()));
            return;
        }
        m_data.append(chunk);
    }

    void complete()
    {
        readBody();
        if (m_finished)
            return;
        if (m_rateLimited && m_reply->error() != QNetworkReply::OperationCanceledError) {
            if (std::optional<UsageLimitReached> notice = UsageLimitReached::fromBody(m_data))
                fail(std::make_exception_ptr(*notice));
            else
                fail(std::make_exception_ptr(MeetingHTTPFailure(429)));
        } else if (m_reply->error() != QNetworkReply::NoError) {
            fail(std::make_exception_ptr(
                NativeIssue(u"The meeting connection failed. Any saved job can be resumed without a new submission."_s)));
        } else if (!m_headRead) {
            fail(std::make_exception_ptr(NativeIssue(u"Invalid meeting service response."_s)));
        } else {
            m_finished = true;
            m_resourceTimer.stop();
            m_wait.wake();
        }
    }

    void fail(std::exception_ptr failure)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_failure = std::move(failure);
        m_data.clear();
        m_resourceTimer.stop();
        // The caller aborts the reply from the loop: aborting inside Qt's own signal would report
        // the reply's end twice.
        m_wait.wake();
    }

    QNetworkReply *m_reply;
    CancellableWait &m_wait;
    qint64 m_maximumBytes;
    QTimer m_resourceTimer;
    bool m_finished = false;
    bool m_headRead = false;
    bool m_rateLimited = false;
    QByteArray m_data;
    std::exception_ptr m_failure;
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
        return m_file.open(QIODevice::ReadOnly) && open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    qint64 size() const override { return m_file.size(); }
    qint64 bytesAvailable() const override { return m_file.bytesAvailable() + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_file.atEnd() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char *data, qint64 maximum) override { return m_file.read(data, maximum); }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
};

struct Prepared
{
    QByteArray method;
    QString path;
    std::optional<QByteArray> body;
    std::optional<QString> file;
    qint64 fileBytes = 0;
};

Prepared prepare(const ManagedMeetingRequest &request)
{
    return std::visit(
        [](const auto &r) -> Prepared {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ManagedMeetingRequest::Availability>) {
                return {"GET", u"availability"_s, std::nullopt, std::nullopt, 0};
            } else {
                ManagedMeetingClient::validateID(r.id);
                if constexpr (std::is_same_v<R, ManagedMeetingRequest::Create>)
                    return {"PUT", r.id, ManagedMeetingRequest::reservationBody(r), std::nullopt, 0};
                else if constexpr (std::is_same_v<R, ManagedMeetingRequest::Upload>) {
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
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QIODevice> upload;
    if (prepared.file) {
        auto file = std::make_unique<OneShotFile>(*prepared.file);
        if (!file->openFile())
            throw NativeIssue(u"The meeting audio file could not be opened."_s);
        upload = std::move(file);
    } else if (prepared.body) {
        upload = std::make_unique<OneShotBody>(*prepared.body);
    }
    std::unique_ptr<QNetworkReply> reply(
        manager->sendCustomRequest(request, prepared.method, upload ? upload.get() : nullptr));

    CancellableWait wait(stop);
    MeetingTransfer transfer(reply.get(), wait, ManagedMeetingTransport::maximumAnswerBytes);
    transfer.startResourceTimer(configuration.resourceTimeoutSeconds);
    std::exception_ptr stopped;
    try {
        co_await wait;
    } catch (const CancellationError &) {
        stopped = std::current_exception();
    }
    transfer.close();
    reply.reset();
    if (stopped)
        std::rethrow_exception(stopped);
    co_return transfer.takeOutcome();
}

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
    if (!uploadBytes)
        return {requestTimeoutSeconds, requestTimeoutSeconds};
    const double bytes = double(std::max<qint64>(*uploadBytes, 0));
    return {uploadIdleSeconds, std::max(bytes / uploadBytesPerSecond, uploadMinimumSeconds) + uploadAllowanceSeconds};
}

QCoro::Task<QByteArray> URLSessionManagedMeetingTransport::send(ManagedMeetingRequest meetingRequest,
                                                                CloudSpeechOptions::Authorization authorization,
                                                                std::stop_token stop)
{
    const auto *account = std::get_if<CloudSpeechOptions::Account>(&authorization);
    if (!account)
        throw NativeIssue(u"Sign in to Quenmar to identify meeting speakers."_s);
    const CloudSpeechOptions::Account credentials = *account;
    CloudSpeechOptions(credentials.origin, credentials.token, {}, {}, CloudSpeechOptions::Model::recorded, std::nullopt,
                       credentials.validate)
        .validate();
    co_await credentials.validate();
    if (stop.stop_requested())
        throw CancellationError();

    const Prepared prepared = prepare(meetingRequest);
    QUrl url = credentials.origin;
    url.setPath(u"/api/v1/quenmar/meeting-jobs/" + prepared.path);
    if (std::holds_alternative<ManagedMeetingRequest::Availability>(meetingRequest.kind))
        url.setQuery(u"provider=deepgram"_s);

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + credentials.token.toLatin1());
    request.setRawHeader("x-client-id", "quenmar");
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      prepared.file ? QByteArrayLiteral("application/octet-stream") : QByteArrayLiteral("application/json"));
    if (prepared.file)
        request.setHeader(QNetworkRequest::ContentLengthHeader, prepared.fileBytes);
    else if (prepared.body)
        request.setHeader(QNetworkRequest::ContentLengthHeader, prepared.body->size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    const Configuration timeouts = configuration(prepared.file ? std::optional(prepared.fileBytes) : std::nullopt);
    request.setTransferTimeout(int(timeouts.requestTimeoutSeconds * 1000));
    // Inflated bytes are counted against the cap as they arrive; Qt's own ratio check would
    // otherwise refuse a well-compressed answer below it.
    request.setDecompressedSafetyCheckThreshold(maximumAnswerBytes);
    if (trustedAuthorities) {
        QSslConfiguration tls = request.sslConfiguration();
        tls.setCaCertificates(*trustedAuthorities);
        request.setSslConfiguration(tls);
    }

    QByteArray body;
    std::exception_ptr failure;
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
        failure = std::make_exception_ptr(interrupted());
    }
    if (failure)
        std::rethrow_exception(failure);
    // The service did the work: a session that ended meanwhile is reported as such, not as a
    // broken connection.
    co_await credentials.validate();
    if (stop.stop_requested())
        throw CancellationError();
    co_return body;
}

} // namespace quenmar
