#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar::testing {

// A request as it reached the peer. A body sent to a file is not kept in memory.
struct HttpRequest
{
    QByteArray method;
    QByteArray target; // path and query, still percent-encoded
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qint64 bodyBytes = 0;

    std::optional<QByteArray> header(QByteArrayView name) const;
    QByteArray path() const;
};

// What the peer sends for one request, step by step: exact bytes, pauses, filler streamed at the
// pace the client reads, and how the connection ends (kept open, closed after the bytes, cut at
// once, or left silent).
struct HttpAnswer
{
    struct Step
    {
        enum Kind { write, pause, stream, close, cut, silence } kind;
        QByteArray bytes;
        qint64 count = 0; // filler bytes, or milliseconds of a pause
    };
    QList<Step> steps;

    // A well-formed answer: `declaredLength` < 0 declares the body's own length; absent sends the
    // body in chunks of `chunk` bytes.
    static HttpAnswer status(int code, QByteArray body = {}, QList<QPair<QByteArray, QByteArray>> headers = {},
                             std::optional<qint64> declaredLength = -1, qsizetype chunk = 16 * 1024);
    static HttpAnswer raw(QByteArray bytes) { return HttpAnswer{}.then(Step::write, std::move(bytes)); }

    HttpAnswer &then(Step::Kind kind, QByteArray bytes = {}, qint64 count = 0)
    {
        steps.append({kind, std::move(bytes), count});
        return *this;
    }
    HttpAnswer &pause(qint64 milliseconds) { return then(Step::pause, {}, milliseconds); }
    HttpAnswer &stream(qint64 bytes) { return then(Step::stream, {}, bytes); }
    HttpAnswer &close() { return then(Step::close); }
    HttpAnswer &cut() { return then(Step::cut); }
    HttpAnswer &silence() { return then(Step::silence); }
};

// An HTTP/1.1 responder on 127.0.0.1 at a free port, over TLS (QSslServer, a certificate of the
// run's own authority) or plain TCP, on a thread of its own. Every answer comes from `handler`,
// called on the peer's thread once the whole request is in.
class ScriptedHttpPeer
{
public:
    using Handler = std::function<HttpAnswer(const HttpRequest &)>;

    ScriptedHttpPeer();
    ~ScriptedHttpPeer();
    ScriptedHttpPeer(const ScriptedHttpPeer &) = delete;
    ScriptedHttpPeer &operator=(const ScriptedHttpPeer &) = delete;

    // Set before start(), or from the handler's own thread.
    Handler handler;
    // Where a request's body goes; empty keeps it in memory. Called with the head.
    std::function<QString(const HttpRequest &)> bodyFile;
    // Body bytes after which the connection is dropped unanswered; none reads the whole body.
    std::function<std::optional<qint64>(const HttpRequest &)> cutBodyAfter;

    // With a certificate and key (PEM) the peer speaks TLS.
    bool start(const QByteArray &certificatePem = {}, const QByteArray &keyPem = {});
    void stop();

    quint16 port() const { return m_port; }
    QString origin() const;

    QList<HttpRequest> requests() const;
    qsizetype requestCount(QByteArrayView path) const;
    // Every byte that reached the peer's HTTP side (after TLS), requests started or not.
    qint64 bytesReceived() const;
    // Connections closed by the client before their answer was complete.
    int abandonedConnections() const;

private:
    class Worker;
    friend class Worker;

    QThread m_thread;
    Worker *m_worker = nullptr;
    quint16 m_port = 0;
    bool m_tls = false;
    mutable QMutex m_mutex;
    QList<HttpRequest> m_requests;
    qint64 m_bytesReceived = 0;
    int m_abandoned = 0;
};

} // namespace quenmar::testing
