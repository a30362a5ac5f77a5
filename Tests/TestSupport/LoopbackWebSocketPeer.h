#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QThread;
class QWebSocket;
class QWebSocketServer;

namespace quenmar::testing {

// A scripted WebSocket peer on 127.0.0.1, port 0, on its own thread: plain ws, or wss with a
// certificate of the run's authority. It records every handshake, text frame and close code, and
// answers each frame through the script, which runs on the peer's thread.
class LoopbackWebSocketPeer
{
public:
    // One accepted connection, as the script sees it (peer thread only).
    class Link
    {
    public:
        int index = 0;
        void sendText(const QByteArray &message);
        void sendBinary(const QByteArray &message);
        void close(int code = 1000);
        void abort();

        QWebSocket *socket = nullptr;
    };

    struct Handshake
    {
        QString path;
        QMap<QByteArray, QByteArray> headers; // lower-case names
    };

    using Script = std::function<void(Link &link, const QByteArray &message)>;
    using OnConnect = std::function<void(Link &link)>;

    LoopbackWebSocketPeer();
    ~LoopbackWebSocketPeer();

    // Starts listening; certificate and key empty for plain ws.
    bool listen(const QByteArray &certificate = {}, const QByteArray &key = {});
    quint16 port() const { return m_port; }
    QString origin() const; // http(s)://127.0.0.1:<port>

    void setScript(Script script);
    void setOnConnect(OnConnect onConnect);

    // From the test's thread, to the newest connection.
    void send(const QByteArray &message);
    void cut();

    QList<QByteArray> messages() const;
    QList<Handshake> handshakes() const;
    QList<int> closeCodes() const;
    int connections() const;

    // Runs the caller's event loop until `done` holds, re-testing whenever the peer records something.
    bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10));

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QThread> m_thread;
    QObject *m_worker = nullptr;
    quint16 m_port = 0;
    bool m_secure = false;
};

} // namespace quenmar::testing
