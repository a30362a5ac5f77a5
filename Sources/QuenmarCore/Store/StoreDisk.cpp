/*
 * Carries out the file-system steps a store needs around its files. Flushes go through sync(),
 * which uses a replacement function when one is set and fsync otherwise. Creating or flushing a
 * folder reports failure as a SystemError, while clearing leftovers and taking the lock give up
 * quietly. FolderLock runs its callback under an exclusive lock and then settles on a shared one,
 * so clearing belongs in that callback, before any store relies on the folder.
 */
#include "QuenmarCore/Store/StoreDisk.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"

#include <QMutex>

#include <utility>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quenmar::StoreDisk {
namespace {

QMutex syncingLock;
Syncing &replacement()
{
    static Syncing syncing;
    return syncing;
}

const QByteArray lockName = QByteArrayLiteral("/.store.lock");
const QString temporaryPrefix = u".store-"_s;
const QString temporarySuffix = u".tmp"_s;

bool isUpperHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

} // namespace

void setSyncing(Syncing syncing)
{
    const QMutexLocker locker(&syncingLock);
    replacement() = std::move(syncing);
}

int sync(int fd, const QByteArray &path)
{
    // Copied under the lock but called outside it, so a slow flush holds up no other thread and a
    // replacement may itself call setSyncing.
    Syncing syncing;
    {
        const QMutexLocker locker(&syncingLock);
        syncing = replacement();
    }
    return syncing ? syncing(fd, path) : ::fsync(fd);
}

void syncFolder(const QByteArray &folder, const QString &sentence)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0)
        throw SystemError(sentence, errno == 0 ? EIO : errno);
    const int synced = sync(fd, folder);
    // Taken before close, which may overwrite errno.
    const int code = errno;
    ::close(fd); // read-only: nothing a failed close could lose
    if (synced != 0)
        throw SystemError(sentence, code == 0 ? EIO : code);
}

// Every missing folder on the way is made private, not only the last one, and is only there once
// the folder holding it is flushed: otherwise a power cut could take the profile, with every change
// confirmed in it, along with the folder.
void makeFolders(const QString &directory)
{
    const QString sentence = u"Quenmar could not create its data folder."_s;
    const QByteArray path = directory.toLocal8Bit();
    // Stops at each slash and at the end: "/a/b" tries "/a", then "/a/b". Starting at 1 passes
    // over the root.
    for (qsizetype end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path.at(end) != '/')
            continue;
        const QByteArray prefix = path.left(end);
        if (::mkdir(prefix.constData(), 0700) == 0)
            syncFolder(parentFolder(prefix), sentence);
        else if (errno != EEXIST)
            throw SystemError(sentence, errno);
    }
}

QByteArray parentFolder(const QByteArray &path)
{
    // "/a/b/" gives "/a", "/b" gives "/", "b" gives "." and "/" stays "/".
    QByteArray trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : trimmed.left(slash);
}

QString temporaryName(const QUuid &id)
{
    return temporaryPrefix + Json::uuidText(id) + temporarySuffix;
}

bool isTemporaryName(QStringView name)
{
    // 36 is the length of a UUID with its dashes, so a match is 7 + 36 + 4 = 47 units long.
    // Lower-case digits are refused, since temporaryName writes upper case.
    if (name.size() != temporaryPrefix.size() + 36 + temporarySuffix.size() || !name.startsWith(temporaryPrefix)
        || !name.endsWith(temporarySuffix))
        return false;
    const QStringView id = name.mid(temporaryPrefix.size(), 36);
    for (qsizetype i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != u'-' : !isUpperHex(id[i]))
            return false;
    }
    return true;
}

void removeLeftovers(const QString &directory)
{
    const QByteArray folder = directory.toLocal8Bit();
    DIR *entries = ::opendir(folder.constData());
    if (!entries)
        return;
    const int parent = ::dirfd(entries);
    while (const dirent *entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (!isTemporaryName(QString::fromLocal8Bit(name)))
            continue;
        struct stat status {};
        // A symbolic link is judged as itself, not by its target, so it is not a regular file and
        // stays.
        if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
            ::unlinkat(parent, name.constData(), 0);
    }
    ::closedir(entries);
}

namespace {

int lockFile(int fd, int operation)
{
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

FolderLock::FolderLock(const QString &directory, const std::function<void()> &whileAlone)
{
    const QByteArray path = directory.toLocal8Bit() + lockName;
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return;
    }
    // LOCK_NB makes this fail at once when another store holds the folder, and the callback is
    // skipped. The second call turns the same descriptor's lock into a shared one.
    if (lockFile(fd, LOCK_EX | LOCK_NB) == 0)
        whileAlone();
    // Waits only while another open clears the folder.
    if (lockFile(fd, LOCK_SH) != 0) {
        ::close(fd);
        return;
    }
    // Set only once the shared lock is held, so a descriptor here means a held lock.
    m_fd = fd;
}

FolderLock::FolderLock(FolderLock &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{}

FolderLock &FolderLock::operator=(FolderLock &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // The source is left at -1, so its destructor cannot release the lock that moved here.
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FolderLock::~FolderLock()
{
    // Closing the descriptor also gives up the flock.
    if (m_fd >= 0)
        ::close(m_fd); // nothing was written to it
}

} // namespace quenmar::StoreDisk
