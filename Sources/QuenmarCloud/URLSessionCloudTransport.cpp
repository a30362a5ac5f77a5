#include "QuenmarCloud/URLSessionCloudTransport.h"

#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarCore/Concurrency/CancellableWait.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/OneShotBody.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <cstring>
#include <memory>
#include <variant>

namespace quenmar {

namespace {

NativeIssue sizeIssue()
{
    return NativeIssue(QStringLiteral("Cloud response exceeded its size limit."));
}

QString refusalSentence(int status)
{
    switch (status) {
    case 401:
        return QStringLiteral("Cloud authentication failed. Check your API key.");
    case 403:
        return QStringLiteral("Your API project does not have access to this cloud feature.");
    case 429:
        return QStringLiteral("Cloud usage or rate limit reached. Check your API project.");
    default:
        return QStringLiteral("Cloud service rejected the request. Try again later.");
    }
}

// One post: decides on the head, counts the body as it arrives and settles the waiting caller once.
class CloudTransfer
{
public:
    CloudTransfer(QNetworkReply *reply, CancellableWait &wait)
        : m_reply(reply)
        , m_wait(wait)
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
                m_reply->abort(); // ends as a broken exchange, not as the caller's stop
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
            return;
        m_headRead = true;
        const int code = status.toInt();
        // A refusal is decided on its status; its body is never read.
        if (code < 200 || code > 299) {
            finish(NativeIssue(refusalSentence(code)));
            return;
        }
        const QVariant declared = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > URLSessionCloudTransport::maximumBytes)
            finish(sizeIssue());
    }

    void readBody()
    {
        readHead();
        if (m_finished || !m_headRead)
            return;
        const QByteArray chunk = m_reply->isOpen() ? m_reply->readAll() : QByteArray();
        if (m_data.size() + chunk.size() > URLSessionCloudTransport::maximumBytes) {
            finish(sizeIssue());
            return;
        }
        m_data.append(chunk);
    }

    void complete()
    {
        readBody();
        if (m_finished)
            return;
        if (m_reply->error() != QNetworkReply::NoError) {
            finish(NativeIssue(QStringLiteral("Cloud request failed. Check your connection and try again.")));
        } else if (!m_headRead) {
            finish(NativeIssue(QStringLiteral("Invalid cloud response.")));
        } else {
            m_finished = true;
            m_resourceTimer.stop();
            m_outcome = std::move(m_data);
            m_wait.wake();
        }
    }

    void finish(const NativeIssue &issue)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_outcome = std::make_exception_ptr(issue);
        m_data.clear();
        m_resourceTimer.stop();
        // The caller resumes from the loop and aborts the reply there: aborting inside Qt's own
        // signal would report the reply's end twice.
        m_wait.wake();
    }

    QNetworkReply *m_reply;
    CancellableWait &m_wait;
    QTimer m_resourceTimer;
    bool m_finished = false;
    bool m_headRead = false;
    QByteArray m_data;
    std::variant<QByteArray, std::exception_ptr> m_outcome;
};

} // namespace

QCoro::Task<QByteArray> URLSessionCloudTransport::post(QUrl url, QByteArray body, QString bearer, std::stop_token stop)
{
    const bool portMatches = endpoint.port ? url.port() == int(*endpoint.port) : url.port() == -1;
    if (!url.isValid() || url.scheme() != u"https" || url.host() != endpoint.host || !portMatches
        || !url.userName().isEmpty() || !url.password().isEmpty() || body.size() > maximumBytes)
        throw NativeIssue(QStringLiteral("Invalid cloud request."));
    CloudSpeechOptions::validateAPIKey(bearer);
    if (stop.stop_requested())
        throw CancellationError();

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + bearer.toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(int(requestTimeoutSeconds * 1000));
    if (trustedAuthorities) {
        QSslConfiguration tls = request.sslConfiguration();
        tls.setCaCertificates(*trustedAuthorities);
        request.setSslConfiguration(tls);
    }

    // A fresh manager per post: no connection, credential or cookie outlives the call.
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    auto upload = std::make_unique<OneShotBody>(std::move(body));
    std::unique_ptr<QNetworkReply> reply(manager->post(request, upload.get()));

    CancellableWait wait(stop);
    CloudTransfer transfer(reply.get(), wait);
    transfer.startResourceTimer(resourceTimeoutSeconds);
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
