/*
 * Answers HTTP requests on a loopback port, over TLS when given a certificate, with steps a test
 * scripts for each request. The server and its sockets live on a thread of their own, so the test
 * thread may block while it is served. Arriving bytes go through read, which splits them into head
 * and body, records the request, asks the handler for an answer and lets pump carry out its steps;
 * when they run out, pump goes back to read for the next request. The recorded requests and
 * counters are shared with the test thread under one mutex. start comes before use, and stop ends
 * the thread.
 */
#include "TestSupport/ScriptedHttpPeer.h"

#include <QFile>
#include <QHostAddress>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace quenmar::testing {

// The first match wins when a header is repeated. An absent header gives nullopt, which differs
// from one present with an empty value.
std::optional<QByteArray> HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QByteArray HttpRequest::path() const
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

// declaredLength picks the framing: without it the body goes out chunked, a negative value
// declares the body's real size, and another value is declared as given, even if it disagrees with
// the body, so a client can be shown a body that is too short or too long.
HttpAnswer HttpAnswer::status(int code, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers,
                              std::optional<qint64> declaredLength, qsizetype chunk)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(code) + " Status\r\n";
    bool typed = false;
    for (const auto &[name, value] : headers) {
        head += name + ": " + value + "\r\n";
        typed = typed || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
    }
    if (!typed)
        head += "Content-Type: application/json\r\n";
    HttpAnswer answer;
    if (declaredLength) {
        head += "Content-Length: " + QByteArray::number(*declaredLength < 0 ? body.size() : *declaredLength) + "\r\n\r\n";
        answer.then(Step::write, head + body);
        return answer;
    }
    head += "Transfer-Encoding: chunked\r\n\r\n";
    answer.then(Step::write, head);
    // A 10-byte body with chunk 4 goes out as pieces of 4, 4 and 2 bytes. Sizes are written in
    // hexadecimal, as chunked coding requires, so 26 bytes are announced as 1a. chunk must be
    // above zero, since it is the loop's step.
    for (qsizetype at = 0; at < body.size(); at += chunk) {
        const QByteArray piece = body.mid(at, chunk);
        answer.then(Step::write, QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    }
    answer.then(Step::write, "0\r\n\r\n");
    return answer;
}

namespace {

struct Connection
{
    QTcpSocket *socket = nullptr;
    QByteArray buffer;
    std::optional<HttpRequest> request; // head read, body still coming
    // Counts down from Content-Length; the request is complete at exactly zero.
    qint64 bodyLeft = 0;
    std::optional<qint64> cutAfter;
    std::unique_ptr<QFile> sink;
    QList<HttpAnswer::Step> steps;
    qint64 streamLeft = 0;
    // While set, new bytes only gather in buffer, so a request sent early waits for the current
    // answer to end.
    bool answering = false;
    bool silent = false; // the answer stopped short on purpose; the connection stays open
    // Set when this side ends the connection, before the socket is closed, so that drop does not
    // count it as abandoned by the client.
    bool done = false;
    bool dropped = false;
};

} // namespace

// Once moved to the peer's thread, it alone touches the connections there, so their state needs no
// lock; the mutex is taken just for what the test thread reads too.
class ScriptedHttpPeer::Worker : public QObject
{
public:
    explicit Worker(ScriptedHttpPeer &peer)
        : m_peer(peer)
    {}

    ~Worker() override
    {
        for (auto &connection : m_connections) {
            // abort reports a disconnection; with the signals cut first, a connection still open
            // at shutdown neither reaches drop nor counts as abandoned.
            QObject::disconnect(connection->socket, nullptr, this, nullptr);
            connection->socket->abort();
            delete connection->socket;
        }
    }

    quint16 listen(const QByteArray &certificate, const QByteArray &key)
    {
        if (certificate.isEmpty()) {
            m_server = new QTcpServer(this);
        } else {
            auto *secure = new QSslServer(this);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(QSslCertificate(certificate));
            configuration.setPrivateKey(QSslKey(key, QSsl::Rsa));
            secure->setSslConfiguration(configuration);
            m_server = secure;
        }
        QObject::connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                accept(socket);
        });
        // Port 0 lets the system choose a free port. A result of 0 therefore means that listening
        // failed, which start turns into false.
        return m_server->listen(QHostAddress::LocalHost, 0) ? m_server->serverPort() : 0;
    }

private:
    void accept(QTcpSocket *socket)
    {
        // The server is the socket's parent by default; detached, the socket is deleted by drop or
        // by the destructor instead.
        socket->setParent(nullptr);
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        m_connections.append(connection);
        Connection *c = connection.get();
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, c] { read(*c); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, c] { pump(*c); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, c] { drop(c); });
        // Bytes may have arrived before readyRead was connected, and no further signal is certain
        // to announce them.
        read(*c);
    }

    void drop(Connection *c)
    {
        if (c->dropped)
            return;
        c->dropped = true;
        // The client left in mid-request or mid-answer. A head that is still incomplete does not
        // count; leaving after a silence step does, because answering stays set.
        if (!c->done && (c->answering || c->request)) {
            QMutexLocker lock(&m_peer.m_mutex);
            ++m_peer.m_abandoned;
        }
        c->done = true;
        // Disconnection may be reported inside a read or an abort of this connection: it goes
        // once the current call has returned.
        QMetaObject::invokeMethod(
            this,
            [this, c] {
                for (qsizetype i = 0; i < m_connections.size(); ++i) {
                    if (m_connections[i].get() == c) {
                        QObject::disconnect(c->socket, nullptr, this, nullptr);
                        c->socket->deleteLater();
                        m_connections.removeAt(i);
                        return;
                    }
                }
            },
            Qt::QueuedConnection);
    }

    void read(Connection &c)
    {
        const QByteArray incoming = c.socket->readAll();
        {
            QMutexLocker lock(&m_peer.m_mutex);
            m_peer.m_bytesReceived += incoming.size();
        }
        // Bytes that arrive after this side has finished are still drained and counted, but not
        // parsed.
        if (c.done)
            return;
        c.buffer += incoming;
        while (!c.answering && !c.done) {
            if (!c.request && !readHead(c))
                return;
            if (!readBody(c))
                return;
            HttpRequest request = std::move(*c.request);
            c.request.reset();
            c.sink.reset();
            {
                // Recorded before the handler runs, and the lock is released first, so a handler
                // can call requests() without a deadlock and finds its own request there.
                QMutexLocker lock(&m_peer.m_mutex);
                m_peer.m_requests.append(request);
            }
            HttpAnswer answer = m_peer.handler ? m_peer.handler(request) : HttpAnswer::status(404);
            c.steps = std::move(answer.steps);
            c.answering = true;
            pump(c);
        }
    }

    bool readHead(Connection &c)
    {
        // Without the blank line the head is incomplete: the buffer is kept and parsing starts
        // over when more bytes arrive.
        const qsizetype headEnd = c.buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QList<QByteArray> lines = c.buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        HttpRequest request{requestLine.value(0), requestLine.value(1), {}, {}, 0};
        qint64 length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            request.headers.append({name, line.mid(colon + 1).trimmed()});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = line.mid(colon + 1).trimmed().toLongLong();
        }
        c.buffer.remove(0, headEnd + 4);
        c.bodyLeft = length;
        // Both hooks see the request line and headers but an empty body, since they decide what
        // happens to the body before any of it is taken.
        c.cutAfter = m_peer.cutBodyAfter ? m_peer.cutBodyAfter(request) : std::nullopt;
        const QString file = m_peer.bodyFile ? m_peer.bodyFile(request) : QString();
        if (!file.isEmpty()) {
            c.sink = std::make_unique<QFile>(file);
            c.sink->open(QIODevice::WriteOnly | QIODevice::Truncate);
        }
        c.request = std::move(request);
        return true;
    }

    bool readBody(Connection &c)
    {
        // Takes no more than this body's share and leaves the rest for the next request. With
        // Content-Length 100 and 60 bytes buffered, it takes 60, leaves 40 to come and returns
        // false.
        const qint64 take = std::min<qint64>(c.bodyLeft, c.buffer.size());
        if (take > 0) {
            if (c.sink)
                c.sink->write(c.buffer.constData(), take);
            else
                c.request->body.append(c.buffer.constData(), take);
            // Counted for a body sent to a file as well, where request.body stays empty.
            c.request->bodyBytes += take;
            c.bodyLeft -= take;
            c.buffer.remove(0, take);
        }
        // Checked after the whole available piece is taken, so bodyBytes can exceed the limit. A
        // limit of 0 cuts as soon as the head is read. The partial request is recorded, though the
        // handler is not asked.
        if (c.cutAfter && c.request->bodyBytes >= *c.cutAfter) {
            {
                QMutexLocker lock(&m_peer.m_mutex);
                m_peer.m_requests.append(*c.request);
            }
            c.done = true;
            c.socket->abort();
            return false;
        }
        return c.bodyLeft == 0;
    }

    // Runs the answer's steps; a stream or a pause resumes from bytesWritten or a timer.
    void pump(Connection &c)
    {
        constexpr qint64 chunk = 64 * 1024;
        while (c.answering && !c.done && !c.silent) {
            if (c.streamLeft > 0) {
                // Keeps at most about 256 KiB waiting in the socket, so a long stream does not
                // fill memory; bytesWritten calls back here as it drains. A stream of 150000 bytes
                // is written as 65536, 65536 and 18928.
                if (c.socket->bytesToWrite() >= 4 * chunk)
                    return;
                const qint64 size = std::min(chunk, c.streamLeft);
                c.streamLeft -= size;
                c.socket->write(QByteArray(size, 'x'));
                continue;
            }
            if (c.steps.isEmpty()) {
                c.answering = false;
                read(c); // the next request on a kept connection
                return;
            }
            const HttpAnswer::Step step = c.steps.takeFirst();
            switch (step.kind) {
            case HttpAnswer::Step::write:
                c.socket->write(step.bytes);
                break;
            case HttpAnswer::Step::stream:
                c.streamLeft = step.count;
                break;
            case HttpAnswer::Step::pause: {
                Connection *at = &c;
                QTimer::singleShot(std::chrono::milliseconds(step.count), this, [this, at] {
                    // The client may have gone meanwhile.
                    for (const auto &connection : m_connections) {
                        if (connection.get() == at)
                            return pump(*at);
                    }
                });
                return;
            }
            case HttpAnswer::Step::close:
                c.done = true;
                // Lets bytes already written go out before closing, whereas the abort of a cut
                // discards them.
                c.socket->disconnectFromHost();
                return;
            case HttpAnswer::Step::cut:
                c.done = true;
                c.socket->abort();
                return;
            case HttpAnswer::Step::silence:
                c.silent = true;
                return;
            }
        }
    }

    ScriptedHttpPeer &m_peer;
    QTcpServer *m_server = nullptr;
    QList<std::shared_ptr<Connection>> m_connections;
};

ScriptedHttpPeer::ScriptedHttpPeer() = default;

ScriptedHttpPeer::~ScriptedHttpPeer()
{
    stop();
}

bool ScriptedHttpPeer::start(const QByteArray &certificatePem, const QByteArray &keyPem)
{
    m_tls = !certificatePem.isEmpty();
    m_thread.start();
    m_worker = new Worker(*this);
    m_worker->moveToThread(&m_thread);
    // The server must be created on the thread that serves it. Blocking until listen returns keeps
    // the captured references valid and has m_port set before it is read.
    QMetaObject::invokeMethod(
        m_worker, [&] { m_port = m_worker->listen(certificatePem, keyPem); }, Qt::BlockingQueuedConnection);
    return m_port != 0;
}

void ScriptedHttpPeer::stop()
{
    if (!m_worker)
        return;
    // The sockets must be destroyed on their own thread, while its event loop still runs, hence
    // before quit. Calling stop from a handler would deadlock, as that thread would wait for
    // itself. A second call finds no worker and returns, so the destructor may follow an explicit
    // stop.
    QMetaObject::invokeMethod(m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_worker = nullptr;
    m_thread.quit();
    m_thread.wait();
}

QString ScriptedHttpPeer::origin() const
{
    return (m_tls ? u"https://127.0.0.1:" : u"http://127.0.0.1:") + QString::number(m_port);
}

QList<HttpRequest> ScriptedHttpPeer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

qsizetype ScriptedHttpPeer::requestCount(QByteArrayView path) const
{
    QMutexLocker lock(&m_mutex);
    // Compares without the query, so a request for /a?x=1 counts for /a. Requests cut in mid-body
    // count too.
    return std::count_if(m_requests.begin(), m_requests.end(), [&](const HttpRequest &r) { return r.path() == path; });
}

qint64 ScriptedHttpPeer::bytesReceived() const
{
    QMutexLocker lock(&m_mutex);
    return m_bytesReceived;
}

int ScriptedHttpPeer::abandonedConnections() const
{
    QMutexLocker lock(&m_mutex);
    return m_abandoned;
}

} // namespace quenmar::testing
