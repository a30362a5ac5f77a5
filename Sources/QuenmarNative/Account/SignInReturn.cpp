/*
 * Carries a sign-in address from a newly started process to the one waiting for it, over a local
 * socket, and registers the program for the callback scheme. The sender writes one percent-encoded
 * line and waits for "ok". On the other side the generic socket listener passes the line to the
 * sign-in listener, which decodes it and supplies the reply. That reply is written before the
 * callback runs, because the callback may close the socket it came through. Both ends check the
 * folder, the path and the peer's uid before any line is exchanged.
 */
#include "QuenmarNative/Account/SignInReturn.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarSync/BrowserSignInRequest.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmar {

namespace {

const QByteArray prefix = QByteArrayLiteral("signin ");
const QByteArray answer = QByteArrayLiteral("ok");
// Seven bytes of prefix, three characters for each of 8192 escaped bytes, and the newline: 7 +
// 24576 + 1 = 24584. A change to the prefix must change the 7 with it.
constexpr qsizetype lineLimit = 7 + 3 * SignInReturn::maximumCallbackBytes + 1; // every byte escaped

enum class PathKind { missing, socket, other };

// What is at the path itself, a link never followed.
PathKind pathKind(const QString &path)
{
    // lstat describes a link itself, so a link to a socket comes out as `other`. So does another
    // user's socket, which keeps listen from unlinking it.
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return PathKind::missing;
    return S_ISSOCK(info.st_mode) && info.st_uid == ::getuid() ? PathKind::socket : PathKind::other;
}

bool peerIsThisUser(qintptr descriptor)
{
    struct ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

bool UserSocket::privateFolder(const QString &folder)
{
    struct stat info;
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    // Any group or other bit rules the folder out: 0700 & 0077 is 0, while 0750 & 0077 leaves
    // 0050. A link to a private folder fails S_ISDIR.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

UserSocket::Reply UserSocket::send(const QByteArray &line, const QString &socketPath,
                                   std::chrono::milliseconds answerLimit)
{
    // Only this user's own socket in this user's own folder: a link or a file there is not an
    // instance.
    if (!privateFolder(QFileInfo(socketPath).path()) || pathKind(socketPath) != PathKind::socket)
        return {Outcome::notRunning, {}};
    // One budget covers connecting and reading: of 2000 ms, a connection that took 300 leaves 1700
    // for the answer. Each wait asks for at least 1 ms, even when the budget is used up.
    const QDeadlineTimer deadline(answerLimit);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime()))))
        return {Outcome::notRunning, {}};
    // Checked before the write, so that the line does not go to another user's process.
    if (!peerIsThisUser(socket.socketDescriptor()))
        return {Outcome::unanswered, {}};
    socket.write(line + '\n');
    socket.flush();
    while (!socket.canReadLine() && !deadline.hasExpired()
           && socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
    }
    if (!socket.canReadLine())
        return {Outcome::unanswered, {}};
    QByteArray reply = socket.readLine(4096);
    if (!reply.endsWith('\n'))
        return {Outcome::unanswered, {}};
    reply.chop(1);
    return {Outcome::answered, reply};
}

UserSocketListener::UserSocketListener(QString socketPath, qsizetype lineLimit)
    : m_socketPath(std::move(socketPath)), m_lineLimit(lineLimit)
{}

UserSocketListener::~UserSocketListener()
{
    close();
}

UserSocketListener::Listen UserSocketListener::listen(Handler onLine)
{
    close();
    if (!UserSocket::privateFolder(QFileInfo(m_socketPath).path()))
        return Listen::failed;
    switch (pathKind(m_socketPath)) {
    case PathKind::missing:
        break;
    case PathKind::other:
        return Listen::failed; // a link or a file: never followed, never removed
    case PathKind::socket: {
        // A connection that succeeds shows a live owner, while a socket file whose process has
        // gone refuses it. The probe sends no line, so the other instance's handler does not run.
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        if (probe.waitForConnected(500)) {
            probe.disconnectFromServer();
            return Listen::taken;
        }
        // Left by an instance that ended.
        if (::unlink(QFile::encodeName(m_socketPath).constData()) != 0)
            return Listen::failed;
        break;
    }
    }
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath))
        return Listen::failed;
    ::chmod(QFile::encodeName(m_socketPath).constData(), 0600);
    m_onLine = std::move(onLine);
    QLocalServer *raw = server.get();
    QObject::connect(raw, &QLocalServer::newConnection, raw, [this, raw]() noexcept {
        while (QLocalSocket *socket = raw->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(socket->socketDescriptor())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // A line longer than the grammar's is never held whole.
            socket->setReadBufferSize(m_lineLimit + 1);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket]() noexcept { read(socket); });
        }
    });
    m_server = std::move(server);
    return Listen::listening;
}

void UserSocketListener::close()
{
    if (!m_server)
        return;
    m_server->close();
    // It may be closing from inside one of its sockets' signals.
    m_server.release()->deleteLater();
    // The sockets are children of the server and can still deliver a line before it is deleted.
    // Without a handler, read drops their connection.
    m_onLine = nullptr;
}

void UserSocketListener::read(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > m_lineLimit)
            socket->disconnectFromServer();
        return;
    }
    QByteArray line = socket->readLine(m_lineLimit + 1);
    if (!line.endsWith('\n')) {
        socket->disconnectFromServer();
        return;
    }
    line.chop(1);
    // The handler may close the listener: keep what it needs.
    const auto onLine = m_onLine;
    const std::optional<Answer> reply = onLine ? onLine(line) : std::nullopt;
    if (!reply) {
        socket->disconnectFromServer();
        return;
    }
    // The sender gets its line before `then` runs, since `then` may close the server that owns
    // this socket. Nothing of this object is used afterwards.
    socket->write(reply->line + '\n');
    socket->flush();
    if (reply->then)
        reply->then();
}

QString SignInReturn::socketPath(const QString &runtimeDirectory)
{
    return runtimeDirectory + QStringLiteral("/quenmar-sign-in");
}

QString SignInReturn::socketPath()
{
    return socketPath(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
}

SignInReturn::Outcome SignInReturn::forward(const QString &callback, const QString &socketPath,
                                            std::chrono::milliseconds answerLimit)
{
    // The encoding turns a newline into %0A, so the address cannot end the line early. `a b`
    // travels as `signin a%20b`.
    const UserSocket::Reply reply =
        UserSocket::send(prefix + callback.toUtf8().toPercentEncoding(), socketPath, answerLimit);
    switch (reply.outcome) {
    case UserSocket::Outcome::answered:
        return reply.line == answer ? Outcome::forwarded : Outcome::unanswered;
    case UserSocket::Outcome::unanswered:
        return Outcome::unanswered;
    case UserSocket::Outcome::notRunning:
        break;
    }
    return Outcome::notRunning;
}

SignInListener::SignInListener(QString socketPath) : m_socket(std::move(socketPath), lineLimit) {}

SignInListener::~SignInListener()
{
    close();
}

bool SignInListener::listen(std::function<void(const QString &)> onCallback)
{
    close();
    m_onCallback = std::move(onCallback);
    switch (m_socket.listen([this](const QByteArray &line) { return read(line); })) {
    case UserSocketListener::Listen::listening:
        return true;
    case UserSocketListener::Listen::taken:
        // Another instance's pending sign-in: its browser return would otherwise come here.
        m_onCallback = nullptr;
        throw NativeIssue(SignInReturn::alreadyOpenSentence);
    case UserSocketListener::Listen::failed:
        break;
    }
    m_onCallback = nullptr;
    return false;
}

void SignInListener::close()
{
    m_socket.close();
    m_onCallback = nullptr;
}

std::optional<UserSocketListener::Answer> SignInListener::read(const QByteArray &line)
{
    if (!line.startsWith(prefix))
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromPercentEncoding(line.mid(prefix.size()));
    // Stateless makes a sequence cut off at the end an error instead of something kept for a next
    // call. The assignment to QString does the decoding, so hasError has to be asked after it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString callback = utf8(bytes);
    // The limit counts decoded bytes, since escaping changes the length: 8192 bytes may arrive as
    // anything from 8192 to 24576 characters.
    if (utf8.hasError() || callback.isEmpty() || bytes.size() > SignInReturn::maximumCallbackBytes)
        return std::nullopt;
    // Answered first: the callback may end the attempt and close this socket.
    return UserSocketListener::Answer{answer, [this, callback] {
                                          // Called through a copy, because close() clears
                                          // m_onCallback and would otherwise destroy the function
                                          // while it runs.
                                          if (const auto onCallback = m_onCallback)
                                              onCallback(callback);
                                      }};
}

namespace {

// What xdg-open's generic mode can run as written.
bool runsUnquoted(const QString &path)
{
    // ASCII letters, digits and the listed marks pass. The space in `/opt/My App/run` does not,
    // nor does a quote, a percent sign or an empty path.
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                           || u == u'/' || u == u'_' || u == u'.' || u == u'-' || u == u'+' || u == u',' || u == u'@';
        if (!plain)
            return false;
    }
    return !path.isEmpty();
}

} // namespace

bool SchemeHandler::install(const QString &program, const QString &applicationsFolder, const QString &linkFolder)
{
    QString path = QFileInfo(program).absoluteFilePath();
    if (!QFileInfo(path).isExecutable())
        return false;
    if (!runsUnquoted(path)) {
        const QString link = linkFolder + QStringLiteral("/quenmar-sign-in");
        if (!runsUnquoted(link) || !QDir().mkpath(linkFolder))
            return false;
        if (QFileInfo(link).symLinkTarget() != path) {
            QFile::remove(link);
            if (!QFile::link(path, link))
                return false;
        }
        path = link;
    }
    if (!QDir().mkpath(applicationsFolder))
        return false;
    // The text goes to a temporary file that replaces the entry only at commit, so a failed write
    // leaves an earlier entry as it was.
    QSaveFile entry(applicationsFolder + u'/' + entryName);
    if (!entry.open(QIODevice::WriteOnly))
        return false;
    const QString scheme = QStringLiteral("x-scheme-handler/") + BrowserSignInRequest::callbackScheme;
    // `%u` is no marker for arg() and stays in the text, where the desktop puts the opened
    // address. `%1` and `%2` are filled in one pass.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Quenmar\n"
                                        "Comment=Finishes signing in to your Quenmar account\n"
                                        "Exec=%1 %u\n"
                                        "NoDisplay=true\n"
                                        "Terminal=false\n"
                                        "MimeType=%2;\n")
                             .arg(path, scheme);
    if (entry.write(text.toUtf8()) < 0 || !entry.commit())
        return false;

    QProcess mime;
    mime.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mime.start(QStringLiteral("xdg-mime"), {QStringLiteral("default"), entryName, scheme});
    // Blocks the caller for up to five seconds. False also covers an xdg-mime that never started;
    // a hung one is killed and given a second to end.
    if (!mime.waitForFinished(5000)) {
        mime.kill();
        mime.waitForFinished(1000);
        return false;
    }
    return mime.exitStatus() == QProcess::NormalExit && mime.exitCode() == 0;
}

} // namespace quenmar
