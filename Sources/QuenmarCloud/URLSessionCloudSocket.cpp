/*
 * Carries messages over one QWebSocket and turns its signals into awaitable calls. open builds a
 * Connection, wires the socket's slots to it and starts the handshake; send, receive and ping
 * queue waiters in that shared state, which the slots settle. The first error or close is kept in
 * `broken` and fails the waiters queued at that moment. This happens once per connection, so a
 * call must check `broken` before it queues a waiter, or that waiter would be left behind. close
 * and the destructor detach the connection and let the socket finish closing on its own.
 */
#include "QuenmarCloud/URLSessionCloudSocket.h"

#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarCloud/CloudWaiter.h"
#include "QuenmarCore/Support/Errors.h"

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>
#include <QWebSocket>

#include <deque>
#include <optional>

using namespace Qt::StringLiterals;

namespace quenmar {

// The state of one opened socket, shared with the callers that wait on it, so that a caller resumed
// after a close or after the socket object is gone finds a settled waiter and nothing else.
struct URLSessionCloudSocket::Connection
{
    struct Write
    {
        qint64 end = 0; // the written-byte count at which the frame has left
        std::shared_ptr<CloudWaiter<void>> waiter;
    };
    struct Ping
    {
        QByteArray payload;
        std::shared_ptr<CloudWaiter<void>> waiter;
    };

    std::unique_ptr<QWebSocket> socket;
    bool connected = false;
    // Set once, by breakWith; non-null means the connection is over, and it holds the first cause.
    std::exception_ptr broken;
    qint64 written = 0;
    quint64 pings = 0;
    // Messages that arrived while no receiver was waiting, oldest first.
    std::deque<QByteArray> messages;
    std::deque<std::shared_ptr<CloudWaiter<QByteArray>>> receivers;
    std::deque<std::shared_ptr<CloudWaiter<void>>> handshake;
    std::deque<Write> writes;
    std::deque<Ping> pongs;

    // Hands the message to the oldest receiver still waiting. Receivers that were settled in the
    // meantime, by a stop for instance, are dropped on the way, so that they do not swallow a
    // message; with none left it is kept for the next receive.
    void deliver(QByteArray message)
    {
        while (!receivers.empty()) {
            auto waiter = std::move(receivers.front());
            receivers.pop_front();
            if (waiter->pending()) {
                waiter->succeed(std::move(message));
                return;
            }
        }
        messages.push_back(std::move(message));
    }

    void settleWrites()
    {
        // Frames leave in the order they were queued, so looking at the front is enough. An empty
        // send buffer means that everything has left, whatever the count says.
        while (!writes.empty() && (writes.front().end <= written || (socket && socket->bytesToWrite() == 0))) {
            writes.front().waiter->succeed();
            writes.pop_front();
        }
    }

    void breakWith(std::exception_ptr error)
    {
        // One failure can raise several signals, such as an error followed by disconnected; the
        // first one names the cause and the rest are ignored.
        if (broken)
            return;
        broken = error;
        connected = false;
        failAll(receivers, error);
        failAll(handshake, error);
        // The list is emptied before its waiters are failed, so the loop does not walk a container
        // that a resumed caller could change.
        for (auto &write : std::exchange(writes, {}))
            write.waiter->fail(error);
        for (auto &ping : std::exchange(pongs, {}))
            ping.waiter->fail(error);
    }
};

namespace {

NativeIssue invalidMessage()
{
    return NativeIssue(u"Invalid cloud socket message."_s);
}

std::exception_ptr closedError(const QString &reason)
{
    return std::make_exception_ptr(NativeIssue(u"The cloud connection closed: "_s + reason));
}

// The frame's text, or none when the bytes are not UTF-8; decoded once, for the check and the send.
std::optional<QString> utf8Text(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call: the two bytes E2 82, the start of a three-byte character, give none.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Closes with "going away" and lets the closing handshake finish on its own; a peer that never
// answers it is cut after a second.
void retire(std::unique_ptr<QWebSocket> socket)
{
    if (!socket)
        return;
    QWebSocket *raw = socket.release();
    // From here on the old socket's signals no longer reach the Connection; the two deletion paths
    // below are all that is left to free it.
    QObject::disconnect(raw, nullptr, nullptr, nullptr);
    if (raw->state() == QAbstractSocket::UnconnectedState) {
        raw->deleteLater();
        return;
    }
    QObject::connect(raw, &QWebSocket::disconnected, raw, &QObject::deleteLater);
    // The socket is the timer's context object, so the timer dies with it if the handshake ends
    // sooner.
    QTimer::singleShot(1000, raw, [raw] {
        raw->abort();
        raw->deleteLater();
    });
    raw->close(QWebSocketProtocol::CloseCodeGoingAway);
}

} // namespace

URLSessionCloudSocket::URLSessionCloudSocket(CloudEndpoint endpoint,
                                             std::optional<QList<QSslCertificate>> trustedAuthorities)
    : m_trustedAuthorities(std::move(trustedAuthorities))
{
    m_endpoint.setScheme(u"wss"_s);
    m_endpoint.setHost(endpoint.host);
    if (endpoint.port)
        m_endpoint.setPort(*endpoint.port);
    m_endpoint.setPath(u"/v1/realtime"_s);
}

URLSessionCloudSocket::URLSessionCloudSocket(const QUrl &accountOrigin, std::optional<QUuid> mobileAccountID,
                                             std::optional<QList<QSslCertificate>> trustedAuthorities)
    : m_endpoint(CloudSpeechOptions::socketURL(accountOrigin))
    , m_managed(true)
    , m_mobileAccountID(mobileAccountID)
    , m_trustedAuthorities(std::move(trustedAuthorities))
{}

URLSessionCloudSocket::~URLSessionCloudSocket()
{
    if (m_connection) {
        // Callers still waiting get a cancellation; they hold the Connection themselves, so it
        // outlives this object for as long as they need it.
        m_connection->breakWith(std::make_exception_ptr(CancellationError()));
        retire(std::move(m_connection->socket));
    }
}

QCoro::Task<> URLSessionCloudSocket::open(QString bearer, std::stop_token stop)
{
    // A broken connection still counts as open here; only close clears it and allows another open.
    if (m_connection)
        throw NativeIssue(u"Cloud socket is already open."_s);
    CloudSpeechOptions::validateAPIKey(bearer);
    if (stop.stop_requested())
        throw CancellationError();

    QNetworkRequest request(m_endpoint);
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    if (m_managed)
        request.setRawHeader("x-client-id", "quenmar");
    if (m_mobileAccountID) {
        request.setRawHeader("x-quenmar-session-client", "mobile");
        request.setRawHeader("x-quenmar-account-id", m_mobileAccountID->toByteArray(QUuid::WithoutBraces).toLower());
    }

    auto connection = std::make_shared<Connection>();
    connection->socket = std::make_unique<QWebSocket>();
    QWebSocket *socket = connection->socket.get();
    // A message may arrive in several frames, so both limits are set: two frames of 200,000 bytes
    // each pass the frame limit, but together they exceed the 262,144 allowed for a message.
    socket->setMaxAllowedIncomingMessageSize(maximumMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(maximumMessageBytes);
    if (m_trustedAuthorities) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the default authorities rather than adding to them.
        tls.setCaCertificates(*m_trustedAuthorities);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket->setSslConfiguration(tls);
    }

    // Slots hold the shared state weakly: the socket they are connected to lives in it.
    std::weak_ptr<Connection> weak = connection;
    QObject::connect(socket, &QWebSocket::connected, socket, [weak]() noexcept {
        if (auto c = weak.lock()) {
            c->connected = true;
            for (auto &waiter : std::exchange(c->handshake, {}))
                waiter->succeed();
        }
    });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [weak]() noexcept {
        if (auto c = weak.lock()) {
            const QString reason = c->socket ? c->socket->closeReason() : QString();
            const int code = c->socket ? int(c->socket->closeCode()) : 0;
            c->breakWith(closedError(u"code "_s + QString::number(code) + u' ' + reason));
        }
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket, [weak](QAbstractSocket::SocketError) noexcept {
        if (auto c = weak.lock(); c && c->socket)
            c->breakWith(closedError(c->socket->errorString()));
    });
    QObject::connect(socket, &QWebSocket::sslErrors, socket, [weak](const QList<QSslError> &) noexcept {
        // Never ignored: the handshake fails and errorOccurred follows.
        if (auto c = weak.lock(); c && c->socket)
            c->breakWith(closedError(u"certificate refused"_s));
    });
    // Text goes back to UTF-8 bytes and joins binary messages in one queue, so receive sees both
    // kinds in order of arrival.
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [weak](const QString &text) noexcept {
        if (auto c = weak.lock())
            c->deliver(text.toUtf8());
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [weak](const QByteArray &data) noexcept {
        if (auto c = weak.lock())
            c->deliver(data);
    });
    QObject::connect(socket, &QWebSocket::bytesWritten, socket, [weak](qint64 bytes) noexcept {
        if (auto c = weak.lock()) {
            c->written += bytes;
            c->settleWrites();
        }
    });
    QObject::connect(socket, &QWebSocket::pong, socket, [weak](quint64, const QByteArray &payload) noexcept {
        if (auto c = weak.lock()) {
            // Matched by payload, not by position, so a pong settles the ping it answers even
            // while an older one is still waiting.
            for (auto it = c->pongs.begin(); it != c->pongs.end(); ++it) {
                if (it->payload == payload) {
                    it->waiter->succeed();
                    c->pongs.erase(it);
                    break;
                }
            }
        }
    });

    m_connection = connection;
    // Started only after the slots are connected, so no signal is missed. A failed handshake shows
    // up in send, receive or ping, not here.
    socket->open(request);
    co_return;
}

QCoro::Task<> URLSessionCloudSocket::send(QByteArray message, std::stop_token stop)
{
    auto connection = m_connection;
    std::optional<QString> text;
    // Without a connection the text stays empty, so a send before open or after close ends in the
    // same error as an oversized or non-UTF-8 message, and `connection` is not null below.
    if (connection && message.size() <= maximumMessageBytes)
        text = utf8Text(message);
    if (!text)
        throw invalidMessage();
    if (connection->broken)
        std::rethrow_exception(connection->broken);
    if (!connection->connected) {
        auto waiter = CloudWaiter<void>::make(stop);
        connection->handshake.push_back(waiter);
        co_await waiter->wait(waiter);
    }
    // Looked at again because the connection may have broken or been closed while this call was
    // suspended.
    if (connection->broken)
        std::rethrow_exception(connection->broken);
    if (!connection->socket)
        throw CancellationError();
    QWebSocket *socket = connection->socket.get();
    // sendTextMessage returns the payload bytes it queued. A different count ends the connection
    // for everyone waiting on it, not just for this call.
    if (socket->sendTextMessage(*text) != message.size()) {
        connection->breakWith(closedError(u"the frame was not queued"_s));
        std::rethrow_exception(connection->broken);
    }
    // Everything queued so far, this frame last, has left once the written count reaches it.
    auto waiter = CloudWaiter<void>::make(stop);
    // With 1,000 bytes written and 504 still buffered, the frame has left at 1,504; a signal for
    // 304 bytes leaves it waiting, the next for 200 settles it.
    connection->writes.push_back({connection->written + socket->bytesToWrite(), waiter});
    // The buffer may already be empty, in which case no further bytesWritten signal would wake
    // this caller.
    connection->settleWrites();
    co_await waiter->wait(waiter);
}

QCoro::Task<QByteArray> URLSessionCloudSocket::receive(std::stop_token stop)
{
    auto connection = m_connection;
    if (!connection)
        throw CancellationError();
    // Checked before `broken`, so messages that arrived ahead of a close can still be read after
    // it.
    if (!connection->messages.empty()) {
        QByteArray message = std::move(connection->messages.front());
        connection->messages.pop_front();
        co_return message;
    }
    if (connection->broken)
        std::rethrow_exception(connection->broken);
    auto waiter = CloudWaiter<QByteArray>::make(stop);
    connection->receivers.push_back(waiter);
    co_return co_await waiter->wait(waiter);
}

QCoro::Task<> URLSessionCloudSocket::ping(std::stop_token stop)
{
    auto connection = m_connection;
    if (!connection)
        throw CancellationError();
    if (!connection->connected && !connection->broken) {
        auto waiter = CloudWaiter<void>::make(stop);
        connection->handshake.push_back(waiter);
        co_await waiter->wait(waiter);
    }
    if (connection->broken)
        std::rethrow_exception(connection->broken);
    if (!connection->socket)
        throw CancellationError();
    // The counter gives each ping of this connection its own payload: "1", then "2". The waiter is
    // queued before the ping goes out, so its pong finds it.
    const QByteArray payload = QByteArray::number(++connection->pings);
    auto waiter = CloudWaiter<void>::make(stop);
    connection->pongs.push_back({payload, waiter});
    connection->socket->ping(payload);
    co_await waiter->wait(waiter);
}

QCoro::Task<> URLSessionCloudSocket::close()
{
    if (auto connection = std::exchange(m_connection, nullptr)) {
        // Taken out first, so a caller resumed by breakWith finds no socket to use. A second close
        // finds no connection and does nothing.
        std::unique_ptr<QWebSocket> socket = std::move(connection->socket);
        connection->breakWith(std::make_exception_ptr(CancellationError()));
        retire(std::move(socket));
    }
    co_return;
}

} // namespace quenmar
