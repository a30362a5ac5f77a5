#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <functional>

// How the store's files reach the disk: every flush goes through one call, so that tests can
// count the flushes of each path or fail one; the names of the store's own temporary files,
// so that what a killed write left behind can be told from anything else; and the store's hold on
// its folder, so that a write still under way is not.
namespace quenmar::StoreDisk {

// Flushes an open file's data or a folder's entries; returns 0, or -1 with errno set.
using Syncing = std::function<int(int fd, const QByteArray &path)>;
// Tests only: replaces fsync(2) for every later flush; an empty function restores it.
void setSyncing(Syncing syncing);
int sync(int fd, const QByteArray &path);

// Opens a folder read-only and flushes its entries; throws SystemError with the sentence when
// either fails.
void syncFolder(const QByteArray &folder, const QString &sentence);
// Makes the folder and every missing folder on the way, private, each flushed into its parent;
// throws SystemError with "Quenmar could not create its data folder." when one cannot be made.
void makeFolders(const QString &directory);
// The folder that holds `path`'s last component.
QByteArray parentFolder(const QByteArray &path);

// ".store-", the UUID in upper case, ".tmp": the temporary file of one write of store.json.
QString temporaryName(const QUuid &id);
bool isTemporaryName(QStringView name);
// Removes the regular files in `directory` named like a write's temporary file: left by a write
// that was killed, they hold nothing the store file does not. Anything else stays; a file that
// cannot be removed is left for the next open. Only for a folder no other store holds (FolderLock).
void removeLeftovers(const QString &directory);

// A store's own hold on its folder, a shared flock of ".store.lock" kept for the life of the
// object, so that no open store's write in flight is taken for a leftover. `whileAlone` runs first
// when no other store holds the folder, with the lock held exclusively. A lock file that cannot be
// opened or locked leaves the object holding nothing, and `whileAlone` is not run.
class FolderLock
{
public:
    FolderLock() = default;
    FolderLock(const QString &directory, const std::function<void()> &whileAlone);
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    FolderLock(FolderLock &&other) noexcept;
    FolderLock &operator=(FolderLock &&other) noexcept;
    ~FolderLock();

private:
    int m_fd = -1;
};

} // namespace quenmar::StoreDisk
