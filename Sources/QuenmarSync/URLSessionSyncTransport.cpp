#include "QuenmarSync/URLSessionSyncTransport.h"

#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Concurrency/CancellableWait.h"
#include "QuenmarCore/Refinement/CleanupRejections.h"
#include "QuenmarCore/Support/OneShotBody.h"
#include "QuenmarSync/SyncHTTPFailure.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

#include <cmath>
#include <memory>
#include <variant>

namespace quenmar {

namespace {

QString connectionSentence()
{
    return QStringLiteral("The account connection failed. Retry after checking your connection. Local changes have "
                          "been kept.");
}

// An error that shows the exchange itself broke (network, time-out, protocol, resend), as opposed
// to Qt's error name for a refused status whose reply arrived whole.
bool exchangeBroke(QNetworkReply::NetworkError error, bool hasStatus)
{
    if (error == QNetworkReply::NoError)
        return false;
    const int code = int(error);
    return (code >= 1 && code <= 99) || error == QNetworkReply::ProtocolFailure
           || error == QNetworkReply::ContentReSendError || !hasStatus;
}

// One exchange: collects the reply under its caps and settles the waiting caller exactly once.
class SyncTransfer
{
public:
    SyncTransfer(QNetworkReply *reply, CancellableWait &wait, Date now)
        : m_reply(reply)
        , m_wait(wait)
        , m_now(now)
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
                m_reply->abort(); // ends as a time-out: OperationCanceledError, not our stop
        });
        m_resourceTimer.start(std::chrono::milliseconds(qint64(seconds * 1000)));
    }

    QByteArray takeOutcome()
    {
        if (auto *error = std::get_if<std::exception_ptr>(&m_outcome))
            std::rethrow_exception(*error);
        return std::move(std::get<QByteArray>(m_outcome));
    }

    // Also after a stop: nothing is delivered any more and the connection is dropped.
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
            return; // not yet a response head
        m_headRead = true;
        m_status = status.toInt();
        const QVariant declared = m_reply->header(QNetworkRequest::ContentLengthHeader);
        const qint64 length = declared.isValid() ? declared.toLongLong() : -1;
        if (m_status >= 200 && m_status <= 299) {
            if (length > URLSessionSyncTransport::maximumBytes)
                finish(NativeIssue(QStringLiteral("The account response exceeded its size limit.")));
            return;
        }
        // The relay's refusals of a cleanup or a rewrite are their own errors, on their own path only.
        const QString path = m_reply->request().url().path();
        if (path == u"/api/v1/quenmar/ai/cleanup") {
            if (const auto rejection = CleanupRejection::cleanupFromResponse(m_status, header(CleanupRejection::cleanupHeader()))) {
                finish(DictationCleanupRejectionError(*rejection));
                return;
            }
        } else if (path == u"/api/v1/quenmar/ai/rewrite") {
            if (const auto rejection = CleanupRejection::rewriteFromResponse(m_status, header(CleanupRejection::rewriteHeader()))) {
                finish(VoiceRewriteRejectionError(*rejection));
                return;
            }
        }
        const QByteArray retryAfter = m_reply->rawHeader("Retry-After");
        m_failureRetryAfter = SyncHTTPFailure::retryAfter(
            m_reply->hasRawHeader("Retry-After") ? std::optional(QString::fromLatin1(retryAfter)) : std::nullopt,
            m_now);
        m_failureStatus = m_status;
        if (length > URLSessionSyncTransport::maximumFailureBytes)
            finish(SyncHTTPFailure(*m_failureStatus, std::nullopt, m_failureRetryAfter));
    }

    std::optional<QString> header(const QString &name) const
    {
        const QByteArray key = name.toLatin1();
        if (!m_reply->hasRawHeader(key))
            return std::nullopt;
        return QString::fromLatin1(m_reply->rawHeader(key));
    }

    void readBody()
    {
        readHead();
        if (m_finished)
            return;
        const QByteArray chunk = m_reply->isOpen() ? m_reply->readAll() : QByteArray();
        const qint64 cap = m_failureStatus ? URLSessionSyncTransport::maximumFailureBytes
                                           : URLSessionSyncTransport::maximumBytes;
        if (m_data.size() + chunk.size() > cap) {
            if (m_failureStatus)
                finish(SyncHTTPFailure(*m_failureStatus, std::nullopt, m_failureRetryAfter));
            else
                finish(NativeIssue(QStringLiteral("The account response exceeded its size limit.")));
            return;
        }
        m_data.append(chunk);
    }

    void complete()
    {
        readBody();
        if (m_finished)
            return;
        const QNetworkReply::NetworkError error = m_reply->error();
        const bool broke = exchangeBroke(error, m_headRead);
        if (m_failureStatus) {
            if (*m_failureStatus == 429 && !broke) {
                if (auto notice = UsageLimitReached::fromBody(m_data)) {
                    finish(*notice);
                    return;
                }
            }
            const auto code = broke ? std::nullopt : SyncHTTPFailure::code(m_data);
            finish(SyncHTTPFailure(*m_failureStatus, code, m_failureRetryAfter));
        } else if (broke) {
            finish(NativeIssue(connectionSentence(), URLSessionSyncTransport::neverReachedServer(error)));
        } else if (!m_headRead) {
            finish(NativeIssue(QStringLiteral("The account server returned an invalid response.")));
        } else {
            m_finished = true;
            m_outcome = std::move(m_data);
            m_wait.wake();
        }
    }

    template<class E>
    void finish(const E &error)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_outcome = std::make_exception_ptr(error);
        m_data.clear();
        m_resourceTimer.stop();
        if (m_reply->isRunning())
            m_reply->abort(); // emits finished at once; complete() sees m_finished
        m_wait.wake();
    }

    QNetworkReply *m_reply;
    CancellableWait &m_wait;
    Date m_now;
    QTimer m_resourceTimer;
    bool m_finished = false;
    bool m_headRead = false;
    int m_status = 0;
    std::optional<int> m_failureStatus;
    std::optional<double> m_failureRetryAfter;
    QByteArray m_data;
    std::variant<QByteArray, std::exception_ptr> m_outcome;
};

} // namespace

URLSessionSyncTransport::Timeouts URLSessionSyncTransport::timeouts(double requestSeconds)
{
    // A time-out that is not a number takes the request core's 30 seconds.
    const double request = std::isnan(requestSeconds) ? 30 : std::clamp(requestSeconds, 1.0, 90.0);
    return {request, request + 15};
}

bool URLSessionSyncTransport::neverReachedServer(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::ConnectionRefusedError || error == QNetworkReply::HostNotFoundError;
}

QCoro::Task<QByteArray> URLSessionSyncTransport::send(SyncRequest request, std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancellationError();

    const Timeouts limits = timeouts(request.timeoutSeconds);
    QNetworkRequest prepared(request.url);
    for (const auto &[name, value] : request.headers)
        prepared.setRawHeader(name, value);
    // Qt inflates a compressed reply and delivers it whole, past the caps.
    prepared.setRawHeader("Accept-Encoding", "identity");
    const QByteArray body = request.body.value_or(QByteArray());
    prepared.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    prepared.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    prepared.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    prepared.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    prepared.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    prepared.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    prepared.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    prepared.setTransferTimeout(int(limits.request * 1000));
    if (protocolClasses)
        (*protocolClasses)(prepared);

    // A fresh manager per exchange: no connection, credential or cookie outlives the call.
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    auto upload = std::make_unique<OneShotBody>(body);
    std::unique_ptr<QNetworkReply> reply(manager->sendCustomRequest(prepared, request.method.toLatin1(), upload.get()));

    CancellableWait wait(stop);
    SyncTransfer transfer(reply.get(), wait, now());
    transfer.startResourceTimer(limits.resource);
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

} // namespace quenmar
