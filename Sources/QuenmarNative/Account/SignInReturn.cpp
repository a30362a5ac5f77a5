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

namespace quenmar {

namespace {

const QByteArray prefix = QByteArrayLiteral("signin ");
const QByteArray answer = QByteArrayLiteral("ok\n");
constexpr qsizetype lineLimit = 7 + 3 * SignInReturn::maximumCallbackBytes + 1; // every byte escaped

} // namespace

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
    const QDeadlineTimer deadline(answerLimit);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime()))))
        return Outcome::notRunning;
    socket.write(prefix + callback.toUtf8().toPercentEncoding() + '\n');
    socket.flush();
    while (!socket.canReadLine() && !deadline.hasExpired()
           && socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
    }
    if (socket.canReadLine() && socket.readLine(16) == answer)
        return Outcome::forwarded;
    return Outcome::unanswered;
}

SignInListener::SignInListener(QString socketPath) : m_socketPath(std::move(socketPath)) {}

SignInListener::~SignInListener()
{
    close();
}

bool SignInListener::listen(std::function<void(const QString &)> onCallback)
{
    close();
    {
        // A live socket belongs to another instance's pending sign-in: its browser return would
        // otherwise come here.
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        if (probe.waitForConnected(500)) {
            probe.disconnectFromServer();
            throw NativeIssue(SignInReturn::alreadyOpenSentence);
        }
    }
    QLocalServer::removeServer(m_socketPath); // left by an instance that ended
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath))
        return false;
    m_onCallback = std::move(onCallback);
    QLocalServer *raw = server.get();
    QObject::connect(raw, &QLocalServer::newConnection, raw, [this, raw]() noexcept {
        while (QLocalSocket *socket = raw->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket]() noexcept { read(socket); });
        }
    });
    m_server = std::move(server);
    return true;
}

void SignInListener::close()
{
    if (!m_server)
        return;
    m_server->close();
    // It may be closing from inside one of its sockets' signals.
    m_server.release()->deleteLater();
    m_onCallback = nullptr;
}

void SignInListener::read(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > lineLimit)
            socket->disconnectFromServer();
        return;
    }
    const QByteArray line = socket->readLine(lineLimit + 1);
    if (!line.startsWith(prefix) || !line.endsWith('\n')) {
        socket->disconnectFromServer();
        return;
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(line.mid(prefix.size()).chopped(1));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString callback = utf8(bytes);
    if (utf8.hasError() || callback.isEmpty() || bytes.size() > SignInReturn::maximumCallbackBytes) {
        socket->disconnectFromServer();
        return;
    }
    socket->write(answer);
    socket->flush();
    if (m_onCallback)
        m_onCallback(callback);
}

namespace {

// What xdg-open's generic mode can run as written.
bool runsUnquoted(const QString &path)
{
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
    QSaveFile entry(applicationsFolder + u'/' + entryName);
    if (!entry.open(QIODevice::WriteOnly))
        return false;
    const QString scheme = QStringLiteral("x-scheme-handler/") + BrowserSignInRequest::callbackScheme;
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
    if (!mime.waitForFinished(5000)) {
        mime.kill();
        mime.waitForFinished(1000);
        return false;
    }
    return mime.exitStatus() == QProcess::NormalExit && mime.exitCode() == 0;
}

} // namespace quenmar
