/*
 * Runs a WebSocket server on its own thread and hands what it sees to the test through one shared
 * block. Signal handlers on the peer thread record handshakes, texts and close codes under the
 * mutex, call the test's callbacks outside it, and post an empty call to an object of the test's
 * thread to wake its event loop. send() and cut() go the other way as calls queued to the server
 * object, so they need listen() to have run first.
 */
#include "TestSupport/LoopbackWebSocketPeer.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <vector>

using namespace Qt::StringLiterals;

namespace quenmar::testing {

// Queued calls and signal handlers hold their own shared pointers to this block, so it lasts as
// long as the last of them.
struct LoopbackWebSocketPeer::Shared
{
    mutable QMutex mutex;
    Script script;
    OnConnect onConnect;
    QList<QByteArray> messages;
    QList<Handshake> handshakes;
    QList<int> closeCodes;
    // Notified on the test's thread whenever something is recorded.
    QObject notifier;
    std::vector<std::unique_ptr<Link>> links; // peer thread only
};

void LoopbackWebSocketPeer::Link::sendText(const QByteArray &message)
{
    // The Link stays in the list after its connection ends, with a null socket, so a late send
    // from a script does nothing.
    if (socket)
        socket->sendTextMessage(QString::fromUtf8(message));
}

void LoopbackWebSocketPeer::Link::sendBinary(const QByteArray &message)
{
    if (socket)
        socket->sendBinaryMessage(message);
}

void LoopbackWebSocketPeer::Link::close(int code)
{
    if (socket)
        socket->close(QWebSocketProtocol::CloseCode(code));
}

void LoopbackWebSocketPeer::Link::abort()
{
    // Drops the connection without the closing handshake that close() performs, which is how cut()
    // imitates a broken network.
    if (socket)
        socket->abort();
}

LoopbackWebSocketPeer::LoopbackWebSocketPeer()
    : m_shared(std::make_shared<Shared>())
    , m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(u"websocket peer"_s);
    m_thread->start();
}

LoopbackWebSocketPeer::~LoopbackWebSocketPeer()
{
    // Null until listen() has run; before that there are no sockets or server to take down.
    if (m_worker) {
        // The sockets and the server belong to the peer thread and have to be deleted there, while
        // its event loop still runs. Blocking until that is done keeps the captured `this` valid
        // and lets quit() come after it.
        QMetaObject::invokeMethod(m_worker, [this] {
            for (auto &link : m_shared->links) {
                // Clearing the link and disconnecting the signals come before abort(), because the
                // disconnected handler would otherwise run and read the socket through a link that
                // is already null.
                if (QWebSocket *socket = std::exchange(link->socket, nullptr)) {
                    QObject::disconnect(socket, nullptr, nullptr, nullptr);
                    socket->abort();
                    delete socket;
                }
            }
            m_shared->links.clear();
            delete m_worker;
        }, Qt::BlockingQueuedConnection);
    }
    m_thread->quit();
    m_thread->wait();
}

bool LoopbackWebSocketPeer::listen(const QByteArray &certificate, const QByteArray &key)
{
    // The certificate alone decides between wss and ws, here and in origin().
    m_secure = !certificate.isEmpty();
    bool listening = false;
    QSemaphore ready;
    auto shared = m_shared;
    // A queued call runs on the thread of its receiver, so this short-lived object carries the
    // setup to the peer thread. The server created there gets its connections and signals on that
    // thread.
    auto *starter = new QObject;
    starter->moveToThread(m_thread.get());
    QMetaObject::invokeMethod(starter, [&, shared, starter] {
        auto *server = new QWebSocketServer(u"peer"_s, m_secure ? QWebSocketServer::SecureMode
                                                               : QWebSocketServer::NonSecureMode);
        server->setMaxPendingConnections(64);
        if (m_secure) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setLocalCertificate(QSslCertificate(certificate));
            tls.setPrivateKey(QSslKey(key, QSsl::Rsa));
            // Clients need to present no certificate; whether they check the server's is their own
            // setting.
            tls.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(tls);
        }
        QObject::connect(server, &QWebSocketServer::newConnection, server, [server, shared] {
            while (QWebSocket *socket = server->nextPendingConnection()) {
                socket->setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
                socket->setMaxAllowedIncomingFrameSize(64 * 1024 * 1024);
                auto link = std::make_unique<Link>();
                link->socket = socket;
                Link *raw = link.get();
                Handshake handshake;
                const QNetworkRequest request = socket->request();
                handshake.path = request.url().path();
                for (const QByteArray &name : request.rawHeaderList())
                    handshake.headers.insert(name.toLower(), request.rawHeader(name));
                OnConnect onConnect;
                {
                    // The callback is copied under the lock and called after it is released, since
                    // a callback that reads messages() or sets a new script would deadlock on this
                    // non-recursive mutex.
                    QMutexLocker lock(&shared->mutex);
                    // Counts the earlier handshakes, so the first connection gets 0 and the third
                    // gets 2, matching its position in handshakes().
                    raw->index = int(shared->handshakes.size());
                    shared->handshakes.append(handshake);
                    onConnect = shared->onConnect;
                }
                // The raw pointer stays valid for the handlers below: growing the vector moves the
                // owning pointers but not the links, and they are erased only in the destructor.
                shared->links.push_back(std::move(link));
                // The text is stored before the script runs, so a script that looks at messages()
                // already finds it there. Binary frames have no handler and leave no record.
                QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [shared, raw](const QString &text) {
                    const QByteArray bytes = text.toUtf8();
                    Script script;
                    {
                        QMutexLocker lock(&shared->mutex);
                        shared->messages.append(bytes);
                        script = shared->script;
                    }
                    if (script)
                        script(*raw, bytes);
                    QMetaObject::invokeMethod(&shared->notifier, [] {}, Qt::QueuedConnection);
                });
                QObject::connect(socket, &QWebSocket::disconnected, socket, [shared, raw] {
                    {
                        QMutexLocker lock(&shared->mutex);
                        shared->closeCodes.append(int(raw->socket->closeCode()));
                    }
                    // The socket is still emitting this signal, so its deletion waits for the
                    // event loop. The close code is read first, as the link forgets the socket
                    // here.
                    raw->socket->deleteLater();
                    raw->socket = nullptr;
                    QMetaObject::invokeMethod(&shared->notifier, [] {}, Qt::QueuedConnection);
                });
                if (onConnect)
                    onConnect(*raw);
                QMetaObject::invokeMethod(&shared->notifier, [] {}, Qt::QueuedConnection);
            }
        });
        // Port 0 lets the system choose a free port, which can be read only after listening. The
        // server is kept as the worker even when listening fails, so the destructor still deletes
        // it.
        listening = server->listen(QHostAddress::LocalHost, 0);
        m_port = server->serverPort();
        m_worker = server;
        delete starter;
        ready.release();
    });
    // The lambda uses this frame's locals by reference, so the frame must not end before the
    // release. The wait also makes the port and worker visible to the caller.
    ready.acquire();
    return listening;
}

QString LoopbackWebSocketPeer::origin() const
{
    return (m_secure ? u"https://127.0.0.1:"_s : u"http://127.0.0.1:"_s) + QString::number(m_port);
}

void LoopbackWebSocketPeer::setScript(Script script)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->script = std::move(script);
}

void LoopbackWebSocketPeer::setOnConnect(OnConnect onConnect)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->onConnect = std::move(onConnect);
}

void LoopbackWebSocketPeer::send(const QByteArray &message)
{
    auto shared = m_shared;
    QMetaObject::invokeMethod(m_worker, [shared, message] {
        // The newest link is last even if its connection has ended; the call then has no effect
        // and does not fall back to an older one.
        if (!shared->links.empty())
            shared->links.back()->sendText(message);
    });
}

void LoopbackWebSocketPeer::cut()
{
    auto shared = m_shared;
    QMetaObject::invokeMethod(m_worker, [shared] {
        if (!shared->links.empty())
            shared->links.back()->abort();
    });
}

QList<QByteArray> LoopbackWebSocketPeer::messages() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->messages;
}

QList<LoopbackWebSocketPeer::Handshake> LoopbackWebSocketPeer::handshakes() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->handshakes;
}

QList<int> LoopbackWebSocketPeer::closeCodes() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->closeCodes;
}

int LoopbackWebSocketPeer::connections() const
{
    QMutexLocker lock(&m_shared->mutex);
    return int(m_shared->handshakes.size());
}

bool LoopbackWebSocketPeer::waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(limit);
    // The notifier's queued calls wake the loop; a short tick also covers the test's own tasks.
    QTimer tick;
    // The condition is tested on this thread every 5 ms, so it may also depend on state that the
    // peer knows nothing about.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    tick.start(5);
    // A quit from elsewhere re-enters the loop while time remains. The last test after it decides
    // the result, so a condition met just as the limit passes still counts.
    while (!done() && timer.isActive())
        loop.exec();
    return done();
}

} // namespace quenmar::testing
