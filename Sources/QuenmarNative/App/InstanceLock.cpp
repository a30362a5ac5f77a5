#include "QuenmarNative/App/InstanceLock.h"

#include "QuenmarCore/Support/Check.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

namespace quenmar {

namespace {

const QByteArray reopenMessage = QByteArrayLiteral("reopen\n");
// Followed by the callback address, percent-encoded so that it stays on one line.
const QByteArray signInPrefix = QByteArrayLiteral("signin ");
const QByteArray answerMessage = QByteArrayLiteral("ok\n");

} // namespace

QString InstanceLock::key(const QString &profileDirectory)
{
    const QString absolute = QFileInfo(profileDirectory).absoluteFilePath();
    return QString::fromLatin1(QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha256).toHex());
}

InstanceLock::InstanceLock(const QString &profileDirectory, const QString &runtimeDirectory)
    : m_lockPath(runtimeDirectory + QLatin1Char('/') + key(profileDirectory) + QStringLiteral(".lock"))
    // A socket path has room for about a hundred bytes: the bare digest leaves the most for the folder.
    , m_socketPath(runtimeDirectory + QLatin1Char('/') + key(profileDirectory))
    , m_lock(m_lockPath)
{
    // Only a holder that is no longer alive makes the lock stale, however old it is.
    m_lock.setStaleLockTime(0);
}

InstanceLock::~InstanceLock()
{
    m_server.reset();
    m_lock.unlock();
}

InstanceLock::Outcome InstanceLock::acquire(std::chrono::milliseconds answerLimit)
{
    QDir().mkpath(QFileInfo(m_lockPath).absolutePath());
    if (m_lock.tryLock(0)) {
        listen();
        return Outcome::owner;
    }
    if (m_lock.error() != QLockFile::LockFailedError)
        return Outcome::failed;
    return forward(reopenMessage, answerLimit, true);
}

bool InstanceLock::listen()
{
    // A socket file left by a holder that died is ours to replace now that we hold the lock.
    QLocalServer::removeServer(m_socketPath);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        // The profile is still ours; later starts just cannot reach us.
        [[maybe_unused]] const bool listening = check(false, "the instance socket listens once the lock is held");
        return false;
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this]() noexcept {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket]() noexcept { answer(socket); });
        }
    });
    return true;
}

void InstanceLock::answer(QLocalSocket *socket)
{
    const qsizetype limit = signInPrefix.size() + 3 * maximumCallbackBytes + 1;
    if (!socket->canReadLine()) {
        // A line longer than any request is not one of ours.
        if (socket->bytesAvailable() > limit)
            socket->disconnectFromServer();
        return;
    }
    const QByteArray line = socket->readLine(limit + 1);
    std::function<void()> run;
    if (line == reopenMessage) {
        run = [this] {
            if (onReopen)
                onReopen();
        };
    } else if (line.startsWith(signInPrefix) && line.endsWith('\n')) {
        const QByteArray encoded = line.mid(signInPrefix.size()).chopped(1);
        const QString callback = QString::fromUtf8(QByteArray::fromPercentEncoding(encoded));
        if (callback.isEmpty() || callback.toUtf8().size() > maximumCallbackBytes) {
            socket->disconnectFromServer();
            return;
        }
        run = [this, callback] {
            if (onSignInCallback)
                onSignInCallback(callback);
        };
    } else {
        socket->disconnectFromServer();
        return;
    }
    socket->write(answerMessage);
    socket->flush();
    try {
        run();
    } catch (...) {
        logEscapedFailure("answering a later start of Quenmar");
    }
}

InstanceLock::Outcome InstanceLock::forwardSignIn(const QString &callback, std::chrono::milliseconds answerLimit)
{
    QDir().mkpath(QFileInfo(m_lockPath).absolutePath());
    if (m_lock.tryLock(0)) {
        m_lock.unlock();
        return Outcome::notRunning;
    }
    if (m_lock.error() != QLockFile::LockFailedError)
        return Outcome::failed;
    return forward(signInPrefix + callback.toUtf8().toPercentEncoding() + '\n', answerLimit, false);
}

InstanceLock::Outcome InstanceLock::forward(const QByteArray &message, std::chrono::milliseconds answerLimit, bool mayOwn)
{
    // The owner may have taken the lock a moment ago and not be listening yet: keep trying
    // until the limit.
    const QDeadlineTimer deadline(answerLimit);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(message);
            socket.flush();
            while (!socket.canReadLine() && !deadline.hasExpired()
                   && socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            }
            if (socket.canReadLine() && socket.readLine(64) == answerMessage)
                return Outcome::forwarded;
            return Outcome::unanswered;
        }
        // Maybe the holder died meanwhile and its lock is now stale.
        if (m_lock.tryLock(0)) {
            if (!mayOwn) {
                m_lock.unlock();
                return Outcome::notRunning;
            }
            listen();
            return Outcome::owner;
        }
        QThread::msleep(20);
    }
    return Outcome::unanswered;
}

} // namespace quenmar
