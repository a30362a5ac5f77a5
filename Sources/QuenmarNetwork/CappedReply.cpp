/*
 * Collects one HTTP reply in memory and hands its outcome to the coroutine awaiting run(). Qt's
 * signals drive readHead(), readBody() and complete(), which consult the subclass through head(),
 * cap(), overCap() and ended(). The subclass settles the exchange with fail() or succeed(); the
 * first of them sets m_finished and wakes the wait, and later ones do nothing. run() then closes
 * the reply and returns the body or throws.
 */
#include "QuenmarNetwork/CappedReply.h"

#include "QuenmarCore/Support/Errors.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace quenmar {

void preparePrivateRequest(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
}

std::unique_ptr<QNetworkAccessManager> privateNetworkManager()
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return manager;
}

CappedReply::CappedReply(QNetworkReply *reply, std::stop_token stop)
    : m_reply(reply)
    , m_wait(std::move(stop))
{}

CappedReply::~CappedReply() = default;

QCoro::Task<QByteArray> CappedReply::run(double resourceSeconds)
{
    QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, [this] { readHead(); });
    QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, [this] { readBody(); });
    QObject::connect(m_reply, &QNetworkReply::finished, m_reply, [this] { complete(); });
    m_resourceTimer.setSingleShot(true);
    QObject::connect(&m_resourceTimer, &QTimer::timeout, &m_resourceTimer, [this] {
        if (!m_finished)
            m_reply->abort(); // ends as a broken exchange (OperationCanceledError), not as the caller's stop
    });
    // Started once and not extended by arriving data, so it limits the whole exchange: 2.5 seconds
    // become 2500 ms.
    m_resourceTimer.start(std::chrono::milliseconds(qint64(resourceSeconds * 1000)));

    std::exception_ptr stopped;
    try {
        co_await m_wait;
    } catch (const CancellationError &) {
        // Held back so that close() runs on this path too. The caller's stop then takes precedence
        // over a failure already stored.
        stopped = std::current_exception();
    }
    close();
    if (stopped)
        std::rethrow_exception(stopped);
    if (m_failure)
        std::rethrow_exception(m_failure);
    co_return std::move(m_data);
}

void CappedReply::readHead()
{
    if (m_finished || m_headRead)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return; // not yet a response head
    m_headRead = true;
    const QVariant declared = m_reply->header(QNetworkRequest::ContentLengthHeader);
    head(status.toInt(), declared.isValid() ? std::optional(declared.toLongLong()) : std::nullopt);
}

void CappedReply::readBody()
{
    // Makes sure the head is judged before any byte is kept. head() may fail the exchange, hence
    // the check that follows.
    readHead();
    if (m_finished || !m_headRead)
        return;
    const QByteArray chunk = m_reply->isOpen() ? m_reply->readAll() : QByteArray();
    // Checked before appending, so the excess is never stored: with a cap of 100 and 90 bytes
    // held, 10 more fit and 11 do not.
    if (m_data.size() + chunk.size() > cap()) {
        overCap();
        return;
    }
    m_data.append(chunk);
}

void CappedReply::complete()
{
    // Takes the last bytes first; they may still break the cap and settle the exchange, and then
    // ended() is skipped.
    readBody();
    if (!m_finished)
        ended(m_reply->error());
}

void CappedReply::fail(std::exception_ptr failure)
{
    if (m_finished)
        return;
    m_finished = true;
    m_failure = std::move(failure);
    m_data.clear();
    m_resourceTimer.stop();
    // The caller aborts the reply once it resumes from the loop: aborting inside Qt's own signal
    // would report the reply's end twice.
    m_wait.wake();
}

void CappedReply::succeed()
{
    if (m_finished)
        return;
    m_finished = true;
    m_resourceTimer.stop();
    m_wait.wake();
}

void CappedReply::close()
{
    m_finished = true;
    m_resourceTimer.stop();
    // Comes before abort(), which emits `finished` and would otherwise lead back into complete().
    QObject::disconnect(m_reply, nullptr, nullptr, nullptr);
    if (m_reply->isRunning())
        m_reply->abort();
}

} // namespace quenmar
