#include "QuenmarNative/App/InstanceLock.h"

#include "QuenmarCore/Store/StoreDisk.h"
#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmar {

namespace {

const QByteArray reopenMessage = QByteArrayLiteral("reopen\n");
// Followed by the callback address, percent-encoded so that it stays on one line.
const QByteArray signInPrefix = QByteArrayLiteral("signin ");
const QByteArray answerMessage = QByteArrayLiteral("ok\n");

} // namespace

QString InstanceLock::key(const QString &profileDirectory)
{
    const QFileInfo folder(profileDirectory);
    const QString resolved = folder.canonicalFilePath();
    const QString absolute = resolved.isEmpty() ? folder.absoluteFilePath() : resolved;
    return QString::fromLatin1(QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha256).toHex());
}

InstanceLock::InstanceLock(const QString &profileDirectory, const QString &runtimeDirectory)
    : m_profileDirectory(profileDirectory)
    , m_runtimeDirectory(runtimeDirectory)
{
}

InstanceLock::~InstanceLock()
{
    m_server.reset();
    unlock();
}

void InstanceLock::resolve()
{
    // Named only once the folder exists, so that a link to it or a parent reached through one
    // gives the same socket as every other start.
    m_lockPath = m_profileDirectory + QLatin1Char('/') + lockFileName;
    // A socket path has room for about a hundred bytes: the bare digest leaves the most for the folder.
    m_socketPath = m_runtimeDirectory + QLatin1Char('/') + key(m_profileDirectory);
}

InstanceLock::Lock InstanceLock::tryLock(bool create)
{
    if (create) {
        try {
            StoreDisk::makeFolders(QDir::cleanPath(QFileInfo(m_profileDirectory).absoluteFilePath()));
        } catch (const Error &) {
            return Lock::failed;
        }
    }
    resolve();
    const QByteArray path = QFile::encodeName(m_lockPath);
    const int descriptor = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (descriptor < 0)
        return errno == ENOENT || errno == ENOTDIR ? Lock::missing : Lock::failed;
    // The kernel drops the lock when its holder ends, however it ends: no lock is ever stale.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(descriptor);
        return held ? Lock::held : Lock::failed;
    }
    m_lockDescriptor = descriptor;
    return Lock::taken;
}

void InstanceLock::unlock()
{
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
    m_lockDescriptor = -1;
}

InstanceLock::Outcome InstanceLock::acquire(std::chrono::milliseconds answerLimit)
{
    switch (tryLock(true)) {
    case Lock::taken:
        listen();
        return Outcome::owner;
    case Lock::held:
        return forward(reopenMessage, answerLimit, true);
    case Lock::missing:
    case Lock::failed:
        break;
    }
    return Outcome::failed;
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
    // Never creates the profile: a folder or lock file that is not there has nobody running on it.
    switch (tryLock(false)) {
    case Lock::taken:
        unlock();
        return Outcome::notRunning;
    case Lock::missing:
        return Outcome::notRunning;
    case Lock::failed:
        return Outcome::failed;
    case Lock::held:
        break;
    }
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
        // Maybe the holder ended meanwhile and released the profile.
        if (tryLock(false) == Lock::taken) {
            if (!mayOwn) {
                unlock();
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
