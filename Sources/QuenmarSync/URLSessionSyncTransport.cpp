/*
 * Sends one prepared request through Qt's network classes and ends with the body of a 2xx reply or
 * with an error that tells what went wrong. send() builds the request and runs a SyncReply over
 * it. There head() sorts the status, cap() and overCap() bound the body, and ended() settles the
 * outcome. A refused status noted by head() is the state the later steps branch on: it selects the
 * smaller cap and the kind of error.
 */
#include "QuenmarSync/URLSessionSyncTransport.h"

#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Refinement/CleanupRejections.h"
#include "QuenmarCore/Support/OneShotBody.h"
#include "QuenmarNetwork/CappedReply.h"
#include "QuenmarSync/SyncHTTPFailure.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <cmath>
#include <memory>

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
    // Codes 1 to 99 are Qt's network-layer errors. A 404 arrives as 203 and is not a break once a
    // status was read, while the resend error, 205, lies outside the range and is named
    // separately.
    const int code = int(error);
    return (code >= 1 && code <= 99) || error == QNetworkReply::ProtocolFailure
           || error == QNetworkReply::ContentReSendError || !hasStatus;
}

// One exchange: collects the reply under its caps; a refusal keeps only a small body, for the
// failure code it may carry.
class SyncReply final : public CappedReply
{
public:
    SyncReply(QNetworkReply *reply, std::stop_token stop, Date now)
        : CappedReply(reply, std::move(stop))
        , m_now(now)
    {}

private:
    void head(int status, std::optional<qint64> declared) override
    {
        // An undeclared length becomes -1 and passes both limits below; cap() then bounds the body
        // as it arrives.
        const qint64 length = declared.value_or(-1);
        if (status >= 200 && status <= 299) {
            if (length > URLSessionSyncTransport::maximumBytes)
                fail(sizeIssue());
            return;
        }
        // The relay's refusals of a cleanup or a rewrite are their own errors, on their own path only.
        const QString path = reply().request().url().path();
        if (path == u"/api/v1/quenmar/ai/cleanup") {
            if (const auto rejection = CleanupRejection::cleanupFromResponse(status, header(CleanupRejection::cleanupHeader()))) {
                fail(DictationCleanupRejectionError(*rejection));
                return;
            }
        } else if (path == u"/api/v1/quenmar/ai/rewrite") {
            if (const auto rejection = CleanupRejection::rewriteFromResponse(status, header(CleanupRejection::rewriteHeader()))) {
                fail(VoiceRewriteRejectionError(*rejection));
                return;
            }
        }
        // Read now because each later failure path for this status reports it. It is measured
        // against m_now when the header needs a clock.
        m_failureRetryAfter = SyncHTTPFailure::retryAfter(header(QStringLiteral("Retry-After")), m_now);
        // From here on cap() gives the smaller limit, and ended() can no longer succeed.
        m_failureStatus = status;
        if (length > URLSessionSyncTransport::maximumFailureBytes)
            fail(SyncHTTPFailure(status, std::nullopt, m_failureRetryAfter));
    }

    std::optional<QString> header(const QString &name) const
    {
        const QByteArray key = name.toLatin1();
        if (!reply().hasRawHeader(key))
            return std::nullopt;
        return QString::fromLatin1(reply().rawHeader(key));
    }

    static NativeIssue sizeIssue() { return NativeIssue(QStringLiteral("The account response exceeded its size limit.")); }

    qint64 cap() const override
    {
        return m_failureStatus ? URLSessionSyncTransport::maximumFailureBytes : URLSessionSyncTransport::maximumBytes;
    }
    void overCap() override
    {
        // An oversized refusal still reports its status and retry time; only the failure code is
        // given up.
        if (m_failureStatus)
            fail(SyncHTTPFailure(*m_failureStatus, std::nullopt, m_failureRetryAfter));
        else
            fail(sizeIssue());
    }

    void ended(QNetworkReply::NetworkError error) override
    {
        const bool broke = exchangeBroke(error, headRead());
        if (m_failureStatus) {
            // A 429 may carry a usage-limit notice, which takes precedence over the general
            // failure. A body cut off midway is not searched for one.
            if (*m_failureStatus == 429 && !broke) {
                if (auto notice = UsageLimitReached::fromBody(body())) {
                    fail(*notice);
                    return;
                }
            }
            // The status was already received, so a break during the body loses only the code, not
            // the refusal.
            const auto code = broke ? std::nullopt : SyncHTTPFailure::code(body());
            fail(SyncHTTPFailure(*m_failureStatus, code, m_failureRetryAfter));
        } else if (broke) {
            fail(SyncConnectionFailure(connectionSentence(), URLSessionSyncTransport::neverReachedServer(error)));
        } else if (!headRead()) {
            fail(NativeIssue(QStringLiteral("The account server returned an invalid response.")));
        } else {
            succeed();
        }
    }

    Date m_now;
    std::optional<int> m_failureStatus;
    std::optional<double> m_failureRetryAfter;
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
    // Only these two errors show that no connection was made. After a time-out or a drop the
    // service may already have acted, so those do not count.
    return error == QNetworkReply::ConnectionRefusedError || error == QNetworkReply::HostNotFoundError;
}

QCoro::Task<QByteArray> URLSessionSyncTransport::send(SyncRequest request, std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancellationError();

    const Timeouts allowed = limits(request.timeoutSeconds);
    QNetworkRequest prepared(request.url);
    for (const auto &[name, value] : request.headers)
        prepared.setRawHeader(name, value);
    // Qt inflates a compressed reply and delivers it whole, past the caps.
    prepared.setRawHeader("Accept-Encoding", "identity");
    // A request without a body is sent as an empty one, with a declared length of 0.
    const QByteArray body = request.body.value_or(QByteArray());
    prepared.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    preparePrivateRequest(prepared);
    // Qt takes milliseconds and aborts when no data moves for that long; the whole exchange is
    // bounded separately by allowed.resource.
    prepared.setTransferTimeout(int(allowed.request * 1000));
    // Runs after the other settings, so it sees the finished request and can still change it.
    if (protocolClasses)
        (*protocolClasses)(prepared);

    const auto manager = privateNetworkManager();
    // Declared before the reply, which reads from it, so that it is destroyed after the reply; the
    // manager outlives both.
    auto upload = std::make_unique<OneShotBody>(body);
    const std::unique_ptr<QNetworkReply> reply(manager->sendCustomRequest(prepared, request.method.toLatin1(), upload.get()));
    SyncReply answer(reply.get(), stop, now());
    auto exchange = answer.run(allowed.resource);
    co_return co_await exchange;
}

} // namespace quenmar
