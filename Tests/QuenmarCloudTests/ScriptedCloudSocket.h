/*
 * Coroutine doubles for the cloud transports, with nothing behind them but queues, counters and
 * preset answers. A socket call that has to wait parks a CloudWaiter in a deque, and the test ends
 * that wait later by pushing a message, breaking the receive, releasing the sends or closing. An
 * error placed in one of the optional fields stays in force until the test clears it. Closing is
 * permanent: open does not reset the count, so a send or receive after a close ends in
 * cancellation.
 */
#pragma once

#include "QuenmarCloud/CloudHTTPTransport.h"
#include "QuenmarCloud/CloudSocketTransport.h"
#include "QuenmarCloud/CloudWaiter.h"

#include <QByteArray>
#include <QList>

#include <deque>
#include <functional>
#include <optional>

namespace quenmar::testing {

// An in-memory socket the session tests drive by hand: it records what is sent, hands over what
// the test pushes, and can hold sends and pings to play a peer that stops reading or answering.
class ScriptedCloudSocket final : public CloudSocketTransport
{
public:
    QList<QByteArray> sent;
    // Filled before openError is looked at, so a refused open leaves its bearer here too.
    QList<QString> bearers;
    int closes = 0;
    bool holdSends = false;
    bool holdPings = false;
    std::optional<NativeIssue> openError;
    std::optional<NativeIssue> sendError;
    std::optional<NativeIssue> pingError;
    // Runs on every accepted send, as the peer's reaction.
    std::function<void(const QByteArray &)> onSend;

    QCoro::Task<> open(QString bearer, std::stop_token) override
    {
        bearers.append(bearer);
        if (openError)
            throw *openError;
        co_return;
    }

    // The checks run in order: closed, then sendError, then the hold. The message is recorded only
    // after all three, so a held send is missing from sent until releaseSends lets it go on.
    QCoro::Task<> send(QByteArray message, std::stop_token stop) override
    {
        if (closes > 0)
            throw CancellationError();
        if (sendError)
            throw *sendError;
        if (holdSends) {
            auto waiter = CloudWaiter<void>::make(stop);
            m_heldSends.push_back(waiter);
            co_await waiter->wait(waiter);
        }
        sent.append(message);
        if (onSend)
            onSend(message);
    }

    QCoro::Task<QByteArray> receive(std::stop_token stop) override
    {
        if (closes > 0)
            throw CancellationError();
        // Messages pushed ahead of time are served first, in order; a receive waits only when none
        // is queued.
        if (!m_inbound.empty()) {
            QByteArray next = std::move(m_inbound.front());
            m_inbound.pop_front();
            co_return next;
        }
        auto waiter = CloudWaiter<QByteArray>::make(stop);
        m_receivers.push_back(waiter);
        co_return co_await waiter->wait(waiter);
    }

    QCoro::Task<> ping(std::stop_token stop) override
    {
        // Counted before the error and the hold, so failed and held pings are included.
        ++pings;
        if (pingError)
            throw *pingError;
        if (holdPings) {
            auto waiter = CloudWaiter<void>::make(stop);
            m_heldPings.push_back(waiter);
            co_await waiter->wait(waiter);
        }
    }

    QCoro::Task<> close() override
    {
        ++closes;
        failAll(m_receivers, std::make_exception_ptr(CancellationError()));
        // The list is emptied before the loop, so a send added while these are being ended cannot
        // disturb the iteration.
        for (auto &waiter : std::exchange(m_heldSends, {}))
            waiter->fail(std::make_exception_ptr(CancellationError()));
        co_return;
    }

    // One message from the peer.
    void push(QByteArray message)
    {
        // A waiter that is no longer pending is dropped, so the message goes to the oldest receive
        // still waiting, or is queued when there is none.
        while (!m_receivers.empty()) {
            auto waiter = std::move(m_receivers.front());
            m_receivers.pop_front();
            if (waiter->pending()) {
                waiter->succeed(std::move(message));
                return;
            }
        }
        m_inbound.push_back(std::move(message));
    }

    // The next receive fails with this error.
    void breakReceive(std::exception_ptr error)
    {
        while (!m_receivers.empty()) {
            auto waiter = std::move(m_receivers.front());
            m_receivers.pop_front();
            if (waiter->pending()) {
                waiter->fail(error);
                return;
            }
        }
    }

    void releaseSends()
    {
        holdSends = false;
        for (auto &waiter : std::exchange(m_heldSends, {}))
            waiter->succeed();
    }

    // Entries leave only through releaseSends or close, so a held send whose token was stopped
    // still counts.
    int heldSends() const { return int(m_heldSends.size()); }
    int pings = 0;

private:
    std::deque<QByteArray> m_inbound;
    std::deque<std::shared_ptr<CloudWaiter<QByteArray>>> m_receivers;
    std::deque<std::shared_ptr<CloudWaiter<void>>> m_heldSends;
    std::deque<std::shared_ptr<CloudWaiter<void>>> m_heldPings;
};

// The client-secret endpoint, answering every post with the same body.
class ScriptedCloudHTTP final : public CloudHTTPTransport
{
public:
    QByteArray answer;
    QList<QUrl> urls;
    QList<QByteArray> bodies;

    QCoro::Task<QByteArray> post(QUrl url, QByteArray body, QString, std::stop_token) override
    {
        urls.append(url);
        bodies.append(body);
        // A copy: co_return moves from what it is given.
        QByteArray reply = answer;
        co_return reply;
    }
};

} // namespace quenmar::testing
