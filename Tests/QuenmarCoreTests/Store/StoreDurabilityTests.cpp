#include "StoreTesting.h"

#include <QuenmarCore/Store/StoreDocument.h>
#include <QuenmarCore/Support/JsonCoding.h>

#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace quenmar;
using namespace quenmar::StoreTesting;
using namespace Qt::StringLiterals;

namespace {

QString failure(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &error) {
        return error.localizedDescription();
    }
    return u"done"_s;
}

// Each folder the store makes is flushed into its parent once, up to the first that existed; a
// write flushes its file and then the profile folder.
TEST(StoreDurability, EveryNewFolderAndEveryWriteIsFlushed)
{
    QTemporaryDir root;
    const QString top = root.path() + u"/a"_s, middle = top + u"/b"_s, profile = middle + u"/profile"_s;
    SyncRecorder syncs;
    const auto store = openStore(profile);
    EXPECT_EQ(syncs.counts(), (QMap<QByteArray, int>{{root.path().toLocal8Bit(), 1}, {top.toLocal8Bit(), 1},
                                                     {middle.toLocal8Bit(), 1}}));

    syncs.clear();
    wait(store->setAssistantAccess(true));
    const QMap<QByteArray, int> written = syncs.counts();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written.value(profile.toLocal8Bit()), 1);
    const QByteArray temporary = written.firstKey() == profile.toLocal8Bit() ? written.lastKey() : written.firstKey();
    EXPECT_TRUE(temporary.startsWith((profile + u"/.store-"_s).toLocal8Bit()) && temporary.endsWith(".tmp")) << temporary.constData();
    EXPECT_EQ(written.value(temporary), 1);

    syncs.clear();
    openStore(profile);
    EXPECT_TRUE(syncs.counts().isEmpty()) << "folders that exist are not flushed again";
}

// A flush that fails is a failed save, never reported as saved.
TEST(StoreDurability, AFailedFolderFlushFailsTheChange)
{
    Profile profile;
    const auto store = openStore(profile.path);
    wait(store->setAssistantAccess(false));
    const QByteArray before = readFile(profile.file());
    {
        SyncRecorder syncs([&](const QByteArray &path) { return path == profile.path.toLocal8Bit(); });
        EXPECT_EQ(failure([&] { wait(store->setAssistantAccess(true)); }),
                  u"Quenmar could not save its history file (Input/output error)."_s);
        EXPECT_EQ(syncs.count(profile.path), 1);
    }
    // The file is as the rename made it, whole, and no temporary file is left.
    EXPECT_NE(readFile(profile.file()), before);
    EXPECT_TRUE(readFile(profile.file()).contains(R"("assistantAccess":true)"));
    EXPECT_TRUE(temporaryFiles(profile.path).isEmpty());

    // A failed flush of the written file keeps the old file.
    const QByteArray renamed = readFile(profile.file());
    {
        SyncRecorder syncs([&](const QByteArray &path) { return path.endsWith(".tmp"); });
        EXPECT_EQ(failure([&] { wait(store->setAssistantAccess(false)); }),
                  u"Quenmar could not save its history file (Input/output error)."_s);
    }
    EXPECT_EQ(readFile(profile.file()), renamed);
    EXPECT_TRUE(temporaryFiles(profile.path).isEmpty());

    // A folder the store made whose parent cannot be flushed is not a usable profile.
    QTemporaryDir root;
    SyncRecorder syncs([&](const QByteArray &path) { return path == root.path().toLocal8Bit(); });
    EXPECT_EQ(openFailure(root.path() + u"/made/profile"_s), u"Quenmar could not create its data folder (Input/output error)."_s);
}

// A write killed after it made its temporary file, after it wrote it and after it flushed it:
// the next open removes those files, and only those.
TEST(StoreDurability, OpenRemovesWhatKilledWritesLeft)
{
    Profile profile;
    makeFolder(profile.path);
    const QByteArray oldBytes = document().encode();
    writeFile(profile.file(), oldBytes);
    StoreDocument changed = document();
    changed.assistantAccess = true;
    const QByteArray newBytes = changed.encode();
    for (const StoreFile::WriteStep step :
         {StoreFile::WriteStep::created, StoreFile::WriteStep::written, StoreFile::WriteStep::synced}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            StoreFile::writeAtomically(profile.path, newBytes, [&](StoreFile::WriteStep reached) {
                if (reached == step)
                    ::raise(SIGKILL);
            });
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    const QStringList leftovers = temporaryFiles(profile.path);
    ASSERT_EQ(leftovers.size(), 3);

    const QString id = Json::uuidText(QUuid::createUuid());
    const QStringList foreign{
        u".store-"_s + id.toLower() + u".tmp"_s,  // not the store's own spelling
        u".store-"_s + id + u".tmp.bak"_s,
        u"store-"_s + id + u".tmp"_s,
        u".store-"_s + id.left(35) + u".tmp"_s,
        u".store-"_s + QString(id).replace(8, 1, u'_') + u".tmp"_s,
        u".metadata-"_s + id + u".tmp"_s,
        u".store-notes.tmp"_s,
    };
    for (const QString &name : foreign)
        writeFile(profile.path + u'/' + name, "kept");
    const QString folderNamedLikeOne = profile.path + u'/' + StoreDisk::temporaryName(QUuid::createUuid());
    makeFolder(folderNamedLikeOne);

    const auto store = openStore(profile.path);
    for (const QString &name : leftovers)
        EXPECT_FALSE(QFile::exists(profile.path + u'/' + name)) << name.toStdString();
    for (const QString &name : foreign)
        EXPECT_EQ(readFile(profile.path + u'/' + name), QByteArray("kept")) << name.toStdString();
    EXPECT_TRUE(QFileInfo(folderNamedLikeOne).isDir());
    EXPECT_EQ(readFile(profile.file()), oldBytes);
    EXPECT_FALSE(wait(store->assistantAccessEnabled()));
}

} // namespace

namespace {

// A second store opened on the folder while the first one's write waits at its flush (its
// temporary file made and written) leaves that file alone: the write completes. A folder no
// store holds is still cleared on open.
TEST(StoreDurability, ASecondOpenOfTheFolderLeavesAWriteInFlightAlone)
{
    Profile profile;
    const auto first = openStore(profile.path);
    QSemaphore flushing, resume;
    StoreDisk::setSyncing([&](int fd, const QByteArray &path) {
        if (path.endsWith(".tmp")) {
            flushing.release();
            resume.acquire();
        }
        return ::fsync(fd);
    });
    const auto restore = qScopeGuard([] { StoreDisk::setSyncing({}); });
    auto saving = first->setAssistantAccess(true);
    ASSERT_TRUE(flushing.tryAcquire(1, 10000));
    const auto second = openStore(profile.path);
    EXPECT_EQ(temporaryFiles(profile.path).size(), 1) << "the write's file is still there";
    resume.release();
    EXPECT_EQ(failure([&] { wait(std::move(saving)); }).toStdString(), "done");
    EXPECT_TRUE(wait(openStore(profile.path)->assistantAccessEnabled()));
}

} // namespace
