#pragma once

#include "QuenmarCore/Concurrency/CancellableWait.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;
class QNetworkRequest;

namespace quenmar {

// What every direct HTTP exchange asks of Qt: no redirect followed, no cache, no cookie, and an
// upload that is never buffered (so never sent twice behind the caller's back).
void preparePrivateRequest(QNetworkRequest &request);
// A fresh manager for one exchange: no connection, credential or cookie outlives the call.
std::unique_ptr<QNetworkAccessManager> privateNetworkManager();

// One exchange's reply read under a transport's own rules: the head is judged once it arrives,
// the body counted as it comes, and the waiting caller settled exactly once. A transport
// subclasses it with its caps and sentences and awaits run().
class CappedReply
{
public:
    CappedReply(QNetworkReply *reply, std::stop_token stop);
    CappedReply(const CappedReply &) = delete;
    CappedReply &operator=(const CappedReply &) = delete;
    virtual ~CappedReply();

    // The body, or the failure the rules chose, or CancellationError once `stop` is requested.
    // The resource timer ends a slow exchange as a broken one, never as the caller's stop.
    // Afterwards nothing is delivered any more and the connection is dropped.
    QCoro::Task<QByteArray> run(double resourceSeconds);

protected:
    // The response head, once: its status and declared length. May fail().
    virtual void head(int status, std::optional<qint64> declaredLength) = 0;
    // The most body bytes the exchange may hold now, and the failure past it.
    virtual qint64 cap() const = 0;
    virtual void overCap() = 0;
    // The reply has ended without a failure so far: fail() or succeed().
    virtual void ended(QNetworkReply::NetworkError error) = 0;

    void fail(std::exception_ptr failure);
    template<class E>
    void fail(const E &failure)
    {
        fail(std::make_exception_ptr(failure));
    }
    void succeed();

    QNetworkReply &reply() const { return *m_reply; }
    const QByteArray &body() const { return m_data; }
    bool headRead() const { return m_headRead; }

private:
    void readHead();
    void readBody();
    void complete();
    void close();

    QNetworkReply *m_reply;
    CancellableWait m_wait;
    QTimer m_resourceTimer;
    bool m_finished = false;
    bool m_headRead = false;
    QByteArray m_data;
    std::exception_ptr m_failure;
};

} // namespace quenmar
