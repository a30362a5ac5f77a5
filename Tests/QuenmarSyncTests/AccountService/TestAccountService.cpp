/*
 * Answers HTTP/1.1 requests on a loopback port, over plain TCP or TLS, with accounts, codes and
 * tokens held in memory. listen() must come first, since port() and origin() read the server it
 * creates. accept() ties each socket to a Connection, readFrom() cuts the buffered bytes into
 * whole requests and records them, and answer() picks who replies: the speech relay, the
 * responder, the next scripted reply for the path, or fromMemory(). Scripted replies go out
 * through pump(), which paces long bodies; relayed connections become a two-way pipe and are
 * parsed no more.
 */
#include "DictationSummaryReply.h"
#include "ServiceReplies.h"
#include "TestAccountServiceQuestions.h"
#include "MeetingReviewReply.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrlQuery>

namespace quenmar::testing {

// Names match in any letter case, and the first match wins when a header is repeated. An absent
// header gives none, which differs from one with an empty value.
std::optional<QByteArray> ReceivedRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

namespace {

QByteArray reason(int code)
{
    switch (code) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    // Other codes in use, such as 400, 403 and 413, get this placeholder phrase; the number
    // carries the meaning.
    default: return "Status";
    }
}

QByteArray plainReply(int code, const QByteArray &body)
{
    return ScriptedReply::status(code, body).raw;
}

using ServiceReplies::refusal;

QString randomToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 8);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// declaredLength chooses the framing: none sends the body in chunks, a negative value declares the
// body's true size, and any other value is declared as given, even when the body is longer or
// shorter.
ScriptedReply ScriptedReply::status(int code, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers,
                                    std::optional<qint64> declaredLength)
{
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason(code) + "\r\n";
    raw += "Content-Type: application/json\r\n";
    for (const auto &[name, value] : headers)
        raw += name + ": " + value + "\r\n";
    if (declaredLength) {
        raw += "Content-Length: " + QByteArray::number(*declaredLength < 0 ? body.size() : *declaredLength) + "\r\n";
        raw += "\r\n" + body;
    } else {
        raw += "Transfer-Encoding: chunked\r\n\r\n";
        // A body of 100000 bytes goes out as chunks of 65536 and 34464, with sizes written in hex
        // as 10000 and 86a0. An empty body writes no chunk, since a chunk of size 0 is the end
        // mark.
        constexpr qsizetype chunk = 64 * 1024;
        for (qsizetype at = 0; at < body.size(); at += chunk) {
            const QByteArray piece = body.mid(at, chunk);
            raw += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        raw += "0\r\n\r\n";
    }
    return {raw};
}

ScriptedReply ScriptedReply::endless(int code, qint64 bytes)
{
    // Declaring 0 makes status() choose the length form, and the line is then cut out. With
    // neither a length nor chunks, the client takes the body to run until the connection closes.
    ScriptedReply reply = status(code, {}, {{"Connection", "close"}}, 0);
    reply.raw.replace("Content-Length: 0\r\n", "");
    reply.stream = bytes;
    return reply;
}

// Lives as long as its socket, which may close in the middle of an answer.
struct TestAccountService::Connection : QObject
{
    explicit Connection(QTcpSocket *s)
        : QObject(s)
        , socket(s)
    {}

    QTcpSocket *socket = nullptr;
    QByteArray buffer;
    qint64 streamLeft = 0;
    bool hangUp = false;
    bool busy = false; // a scripted reply is being written or held: read nothing more
    QTcpSocket *relay = nullptr; // the speech relay this connection was handed to
};

TestAccountService::TestAccountService() = default;

TestAccountService::~TestAccountService()
{
    // The handlers are cut off first, because abort() emits disconnected and the handler would
    // change m_connections during teardown. keys() is a copy of the list.
    for (QTcpSocket *socket : m_connections.keys()) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
}

bool TestAccountService::listen(const QByteArray &certificatePem, const QByteArray &keyPem)
{
    if (certificatePem.isEmpty()) {
        m_server = new QTcpServer(this);
    } else {
        auto *secure = new QSslServer(this);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(certificatePem));
        configuration.setPrivateKey(QSslKey(keyPem, QSsl::Rsa));
        secure->setSslConfiguration(configuration);
        m_server = secure;
    }
    // A TLS server offers a connection only once its handshake is done.
    QObject::connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // One signal can stand for several waiting connections, so take them until none is left.
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            accept(socket);
    });
    // Port 0 lets the system pick a free port, which port() then reports.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 TestAccountService::port() const
{
    return m_server->serverPort();
}

QString TestAccountService::origin() const
{
    const bool tls = qobject_cast<QSslServer *>(m_server) != nullptr;
    return (tls ? u"https://127.0.0.1:" : u"http://127.0.0.1:") + QString::number(port());
}

void TestAccountService::script(const QByteArray &path, ScriptedReply reply)
{
    m_scripts[path].append(std::move(reply));
}

TestAccountService::Account TestAccountService::addAccount(const QString &email, const QString &password,
                                                           const QString &displayName)
{
    const Account account{QUuid::createUuid(), email, password, displayName};
    m_accounts.insert(account.id, account);
    return account;
}

void TestAccountService::registerCode(const QString &code, const QString &challenge, const QUuid &accountID)
{
    // challenge is what the exchange route later compares with the verifier's hash: unpadded
    // URL-safe base64 of its SHA-256.
    m_codes.insert(code, {challenge, accountID});
}

QString TestAccountService::issueToken(const QUuid &accountID)
{
    const QString token = randomToken();
    // Each call adds a token beside the account's earlier ones, which stay valid until their own
    // logout or account deletion.
    m_tokens.insert(token, accountID);
    return token;
}

qsizetype TestAccountService::requestCount(const QByteArray &path) const
{
    return std::count_if(m_requests.begin(), m_requests.end(),
                         [&](const ReceivedRequest &request) { return request.path() == path; });
}

void TestAccountService::accept(QTcpSocket *socket)
{
    // Ours to delete, also when it closes after the last turn of the event loop.
    socket->setParent(this);
    auto *connection = new Connection(socket);
    m_connections.insert(socket, connection);
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(*connection); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, connection] { pump(*connection); });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_connections.remove(socket);
        socket->deleteLater();
    });
    // Bytes may have arrived before readyRead was connected and wouldn't be signalled again, so
    // look now.
    readFrom(*connection);
}

void TestAccountService::readFrom(Connection &connection)
{
    connection.buffer += connection.socket->readAll();
    if (connection.relay) {
        // Until the relay has connected, its handshake takes what waits here.
        if (connection.relay->state() == QAbstractSocket::ConnectedState)
            connection.relay->write(std::exchange(connection.buffer, {}));
        return;
    }
    // One read can hold several requests, so go on until the rest is incomplete. Both conditions
    // are checked again each time because answer() may set busy or abort the socket.
    while (!connection.busy && connection.socket->state() == QAbstractSocket::ConnectedState) {
        const qsizetype headEnd = connection.buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = connection.buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        ReceivedRequest request{requestLine.value(0), requestLine.value(1), {}, {}};
        qint64 length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            if (line.left(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = line.mid(colon + 1).trimmed().toLongLong();
        }
        // The 4 is the blank line's CR LF CR LF. With headEnd at 100 and a length of 20, nothing
        // is taken before 124 bytes are there; until then the buffer stays whole and the head is
        // parsed again on the next read.
        if (connection.buffer.size() < headEnd + 4 + length)
            return;
        request.body = connection.buffer.mid(headEnd + 4, length);
        connection.buffer.remove(0, headEnd + 4 + length);
        m_requests.append(request);
        // Runs after the request is recorded and before it's answered, so the callback sees the
        // service's state without the request's effect.
        if (onRequest)
            onRequest(request);
        answer(connection, request);
    }
}

void TestAccountService::answer(Connection &connection, const ReceivedRequest &request)
{
    if (speechRelayPort && request.path() == "/api/v1/quenmar/speech/stream") {
        splice(connection, request, *speechRelayPort);
        return;
    }
    std::optional<ScriptedReply> answered = responder ? responder(request) : std::nullopt;
    auto scripts = m_scripts.find(request.path());
    if (!answered && scripts != m_scripts.end() && !scripts->isEmpty())
        answered = scripts->takeFirst();
    if (answered) {
        const ScriptedReply reply = *answered;
        // Nothing clears busy later, so a scripted reply is the last one on its connection; the
        // client needs a new connection to go on.
        connection.busy = true;
        connection.streamLeft = reply.stream;
        connection.hangUp = reply.hangUp;
        // An empty raw with no stream sends nothing: with hangUp the connection closes unanswered,
        // otherwise it stays open without a reply.
        if (!reply.raw.isEmpty())
            connection.socket->write(reply.raw);
        pump(connection);
        return;
    }
    // The request takes effect before the reply is dropped, so the client sees a lost connection
    // for work that was done, and a retry meets the changed state.
    const QByteArray reply = fromMemory(request);
    if (const auto lost = lostReplies.find(request.path()); lost != lostReplies.end() && *lost > 0) {
        --*lost;
        connection.socket->abort();
        return;
    }
    connection.socket->write(reply);
}

// The client's upgrade request goes on to the relay as it came, then both ends are piped until
// either closes.
void TestAccountService::splice(Connection &connection, const ReceivedRequest &request, quint16 port)
{
    QByteArray head = request.method + ' ' + request.target + " HTTP/1.1\r\n";
    for (const auto &[name, value] : request.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n" + request.body;
    auto *relay = new QTcpSocket(connection.socket);
    // From here on readFrom() passes bytes on and no longer parses requests.
    connection.relay = relay;
    connection.busy = true;
    QTcpSocket *client = connection.socket;
    // What the client sent while the relay was connecting waits in buffer and must follow the
    // head, so both go out in one write.
    QObject::connect(relay, &QTcpSocket::connected, relay, [relay, head, &connection] {
        relay->write(head + std::exchange(connection.buffer, {}));
    });
    QObject::connect(relay, &QTcpSocket::readyRead, relay, [relay, client] { client->write(relay->readAll()); });
    QObject::connect(relay, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    // A refused connection is reported as an error, so the client's wait ends here as well.
    QObject::connect(relay, &QTcpSocket::errorOccurred, client, [client] { client->abort(); });
    QObject::connect(client, &QTcpSocket::disconnected, relay, [relay] { relay->disconnectFromHost(); });
    relay->connectToHost(QHostAddress::LocalHost, port);
}

// Writes the filler of a streamed reply as the client drains it, then hangs up when asked.
void TestAccountService::pump(Connection &connection)
{
    // bytesWritten calls this after ordinary replies too; only scripted replies and relayed
    // connections get past here, and a relayed one has nothing to stream.
    if (!connection.busy)
        return;
    constexpr qint64 chunk = 64 * 1024;
    if (connection.streamLeft > 0) {
        // At most one 64 KiB piece is added per call, and only while under 256 KiB wait, so a huge
        // stream never sits in memory whole. Writing it leads to the next bytesWritten, which
        // calls back here.
        if (connection.socket->bytesToWrite() < 4 * chunk) {
            const qint64 size = std::min(chunk, connection.streamLeft);
            connection.streamLeft -= size;
            connection.socket->write(QByteArray(size, 'x'));
        }
        return;
    }
    // Closing waits until the socket's write buffer is empty, so the reply is out first; hangUp is
    // cleared so that this happens once.
    if (connection.hangUp && connection.socket->bytesToWrite() == 0) {
        connection.hangUp = false;
        connection.socket->disconnectFromHost();
    }
}

std::optional<QUuid> TestAccountService::bearer(const ReceivedRequest &request) const
{
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    if (!authorization.startsWith("Bearer "))
        return std::nullopt;
    const auto found = m_tokens.find(QString::fromLatin1(authorization.mid(7)));
    if (found == m_tokens.end())
        return std::nullopt;
    return *found;
}

QByteArray TestAccountService::sessionReply(const QUuid &accountID, bool withToken)
{
    // accountID must be a known account, as operator[] adds an empty entry for any other. Account
    // deletion removes the tokens too, so none is left pointing at a removed account.
    const Account &account = m_accounts[accountID];
    QJsonObject session{
        {QStringLiteral("user"),
         QJsonObject{{QStringLiteral("id"), account.id.toString(QUuid::WithoutBraces)},
                     {QStringLiteral("email"), account.email},
                     {QStringLiteral("displayName"), account.displayName},
                     {QStringLiteral("emailVerified"), true}}},
        {QStringLiteral("expiresAt"),
         QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODateWithMs)},
    };
    if (withToken)
        session.insert(QStringLiteral("token"), issueToken(accountID));
    return ServiceReplies::reply(200, session);
}

void TestAccountService::setSignInPage(const QUuid &accountID, SignInPage page)
{
    m_signInPage = qMakePair(accountID, page);
}

QByteArray TestAccountService::signInPage(const ReceivedRequest &request)
{
    if (!m_signInPage || request.method != "GET")
        return refusal(404, "not-found");
    const QUrlQuery query(QString::fromLatin1(request.target.mid(request.target.indexOf('?') + 1)));
    const QString challenge = query.queryItemValue(QStringLiteral("challenge"), QUrl::FullyDecoded);
    QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    const auto [accountID, page] = *m_signInPage;
    if (page == SignInPage::noRedirect)
        return plainReply(200, "<html><body>Signed in. You can close this page.</body></html>");
    QString answer;
    if (page == SignInPage::accessDenied) {
        answer = QStringLiteral("error=access_denied");
    } else {
        // 43 characters of the URL-safe alphabet, like the service's own codes.
        const QString code = QString(QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128))
                                 .left(43);
        registerCode(code, challenge, accountID);
        answer = QStringLiteral("code=") + code;
        // The code is registered and usable here too; only the state differs from the one the
        // client sent.
        if (page == SignInPage::wrongState)
            state = QStringLiteral("forged-") + state;
    }
    // The state comes from the client and may hold characters such as & or =, so it is encoded
    // again after the decoding above.
    const QByteArray location = "com.halvist.quenmar.native:/auth/callback?" + answer.toLatin1() + "&state="
                                + QUrl::toPercentEncoding(state);
    return ScriptedReply::status(302, {}, {{"Location", location}}).raw;
}

QByteArray TestAccountService::fromMemory(const ReceivedRequest &request)
{
    const QByteArray prefix = "/api/v1/quenmar/";
    const QByteArray path = request.path();
    if (path == "/test/echo")
        return plainReply(200, request.body);
    if (path == "/desktop-sign-in")
        return signInPage(request);
    if (!path.startsWith(prefix))
        return refusal(404, "not-found");
    const QByteArray route = path.mid(prefix.size());
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // A missing key, a non-string value or a body that isn't JSON all read as an empty string.
    const auto text = [&](const char *key) { return body.value(QLatin1StringView(key)).toString(); };
    const auto findAccount = [&](const QString &email) -> std::optional<Account> {
        for (const Account &account : std::as_const(m_accounts)) {
            if (account.email == email)
                return account;
        }
        return std::nullopt;
    };

    if (route == "auth/desktop/exchange" && request.method == "POST") {
        const auto code = m_codes.find(text("code"));
        if (code == m_codes.end())
            return refusal(401, "invalid-code");
        const QByteArray digest = QCryptographicHash::hash(text("verifier").toUtf8(), QCryptographicHash::Sha256);
        const QString challenge = QString::fromLatin1(
            digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        // Copied out first, because erasing the code ends the entry the iterator points at.
        const auto [expected, accountID] = *code;
        m_codes.erase(code); // one attempt per code, right or wrong
        if (challenge != expected)
            return refusal(401, "invalid-verifier");
        return sessionReply(accountID, true);
    }
    if (route == "auth/register" && request.method == "POST") {
        if (findAccount(text("email")))
            return refusal(409, "account-exists");
        addAccount(text("email"), text("password"), text("displayName"));
        return plainReply(200, R"({"accepted":true})");
    }
    if (route == "auth/login" && request.method == "POST") {
        const auto account = findAccount(text("email"));
        if (!account || account->password != text("password"))
            return refusal(401, "invalid-credentials");
        return sessionReply(account->id, true);
    }
    if (route == "auth/request-password-reset" || route == "auth/request-email-verification")
        return plainReply(200, R"({"accepted":true})");

    // Routes above work without a token; those below need one, and accountID is the account they
    // act for.
    const auto accountID = bearer(request);
    if (!accountID)
        return refusal(401, "unauthorized");
    if (route == "auth/session" && request.method == "GET")
        return sessionReply(*accountID, false);
    if (route == "auth/logout" && request.method == "POST") {
        m_tokens.remove(QString::fromLatin1(request.header("Authorization")->mid(7)));
        return plainReply(200, "{}");
    }
    if (route == "auth/delete-account" && request.method == "POST") {
        if (m_accounts[*accountID].password != text("password"))
            return refusal(403, "wrong-password");
        qint64 sessions = 0;
        // erase() returns the next entry, so the iterator is advanced by hand only in the other
        // branch. The count includes the token this request came with, so it's at least 1.
        for (auto it = m_tokens.begin(); it != m_tokens.end();) {
            if (*it == *accountID) {
                it = m_tokens.erase(it);
                ++sessions;
            } else {
                ++it;
            }
        }
        m_accounts.remove(*accountID);
        return ServiceReplies::reply(200, {{QStringLiteral("deleted"), true},
                                           {QStringLiteral("notes"), 0},
                                           {QStringLiteral("preferences"), 0},
                                           {QStringLiteral("sessions"), sessions}});
    }
    // Order matters from here to the echo: each special ai/ route must come before the catch-all,
    // which would otherwise answer it with its own request.
    if (route == "ai/rewrite" && request.method == "POST") return rewriteReply(request);
    if (route == "ai/summary" && request.method == "POST" && text("kind") == u"dictation") return dictationSummaryReply(body);
    if (auto answer = request.method == "POST" ? meetingQuestionReply(route, request.body) : std::nullopt)
        return plainReply(200, *answer);
    if (auto review = meetingReviewReply(request, route)) return *review;
    if (route.startsWith("ai/") && request.method == "POST")
        return plainReply(200, request.body); // the relay's answer: the request, echoed
    // A group that returns none passes the route on to the next, and the first answer ends the
    // search; what nobody takes gets the 404 at the end.
    if (auto reply = libraryReply(request, *accountID, route))
        return *reply;
    if (auto reply = teamReply(request, *accountID, route))
        return *reply;
    if (auto reply = inboxReply(request, *accountID, route))
        return *reply;
    if (auto reply = invitationReply(request, *accountID, route))
        return *reply;
    if (auto reply = meetingReply(request, *accountID, route))
        return *reply;
    if (auto reply = meetingJobs.answer(request, *accountID, route)) return *reply;
    return refusal(404, "not-found");
}

} // namespace quenmar::testing
