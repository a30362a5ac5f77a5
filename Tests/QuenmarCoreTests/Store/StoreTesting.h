/*
 * Supplies the store tests with throwaway profile folders, raw file access, a ready document and
 * blocking calls into the asynchronous store. A test makes a Profile, may put bytes in it with
 * makeFolder() and writeFile(), opens it with openStore(), and runs operations through wait() or,
 * when it expects a refusal, through refusal(). Declare the Profile before the store, so the store
 * is destroyed before the folder is deleted. SyncRecorder replaces the flush function that
 * StoreDisk uses, which is shared state, so it must live for as long as flushes are to be counted.
 */
#pragma once

#include <QuenmarCore/Store/NativeStore.h>
#include <QuenmarCore/Store/StoreDisk.h>
#include <QuenmarCore/Support/Errors.h>

#include <TestSupport/RecordFixtures.h>
#include <TestSupport/RunUntilDone.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmar::StoreTesting {

// A profile folder inside a fresh temporary folder; the profile itself is not made.
struct Profile
{
    // Must stay above path, whose initialiser reads it: members are initialised in the order of
    // declaration. Its destructor deletes the folder and the profile inside.
    QTemporaryDir root;
    QString path = root.path() + QStringLiteral("/profile");
    QString file() const { return path + QStringLiteral("/store.json"); }
};

// Gives empty bytes when the file cannot be opened, so a file that does not exist looks the same
// as an empty one.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The ASSERT macros need a function returning void, and a failure leaves only this helper, not the
// test that called it.
inline void writeFile(const QString &path, const QByteArray &bytes, mode_t mode = 0600)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    // Sets the mode explicitly, since the mode of a newly created file depends on the process's
    // umask.
    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), mode), 0);
}

inline void makeFolder(const QString &path, mode_t mode = 0700)
{
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), mode), 0);
}

// Uses lstat, so a symbolic link is reported itself and not its target. The mask removes the file
// type: 0100600 becomes 0600. A failed call gives 0.
inline mode_t modeOf(const QString &path)
{
    struct stat status {};
    if (::lstat(path.toLocal8Bit().constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// A valid version-17 document: sound settings, the fixture dictation and an empty meeting.
inline StoreDocument document()
{
    // A fixed date keeps the encoded document from depending on when the test runs.
    StoreDocument d = StoreDocument::makeDefault(Date{790000000});
    d.settings.learnWordsAutomatically = false;
    SavedTranscript dictation = RecordFixtures::dictationTranscript();
    SavedTranscript meeting;
    meeting.id = RecordFixtures::uuid(0x90);
    meeting.mode = CaptureMode::meeting;
    meeting.title = QStringLiteral("Empty meeting");
    d.history = {dictation, meeting};
    return d;
}

// The same document as written under another format version.
inline QByteArray withVersion(const QByteArray &encoded, qint64 version)
{
    // Relies on the version being the last key of the encoded document; replacing just this tail
    // leaves the other bytes as they were.
    const QByteArray tail = "\"version\":17}";
    EXPECT_TRUE(encoded.endsWith(tail));
    return encoded.left(encoded.size() - tail.size()) + "\"version\":" + QByteArray::number(version) + '}';
}

inline std::shared_ptr<NativeStore> openStore(const QString &path)
{
    return runUntilDone(NativeStore::open(path), std::chrono::seconds(10));
}

// Returns the word "opened" on success, so a test can compare one string for either outcome.
// assistantFailure() does the same with "read".
inline QString openFailure(const QString &path)
{
    try {
        openStore(path);
    } catch (const Error &error) {
        return error.localizedDescription();
    }
    return QStringLiteral("opened");
}

inline QString assistantFailure(const QString &path)
{
    try {
        NativeStore::readAssistantHistory(path);
    } catch (const Error &error) {
        return error.localizedDescription();
    }
    return QStringLiteral("read");
}

// Takes the task by rvalue, so it is consumed and cannot be awaited twice. Exceptions thrown by
// the operation come out here.
template<class T>
T wait(QCoro::Task<T> &&task)
{
    return runUntilDone(std::move(task), std::chrono::seconds(10));
}

// The sentence a store operation was refused with; empty when it succeeded.
template<class T>
QString refusal(QCoro::Task<T> &&task)
{
    // Only NativeIssue counts as a refusal. A SystemError, for example from a failed write, passes
    // through and fails the test.
    try {
        wait(std::move(task));
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
    return {};
}

inline QStringList temporaryFiles(const QString &folder)
{
    // The names begin with a dot, so without QDir::Hidden the list would come back empty whatever
    // the folder held.
    return QDir(folder).entryList({QStringLiteral(".store-*.tmp")}, QDir::Hidden | QDir::Files);
}

// Stands in for fsync(2) while it lives: counts the flushes of each path, and fails those of the
// paths `failing` names with an input/output error.
class SyncRecorder
{
public:
    explicit SyncRecorder(std::function<bool(const QByteArray &path)> failing = {})
        : m_failing(std::move(failing))
    {
        // The function captures this, which is why copying is forbidden and the destructor takes
        // it out again.
        StoreDisk::setSyncing([this](int fd, const QByteArray &path) {
            {
                // Held only while counting, not during the callback or fsync. The count goes up
                // first, so flushes made to fail are counted too.
                const QMutexLocker locker(&m_lock);
                ++m_counts[path];
            }
            if (m_failing && m_failing(path)) {
                errno = EIO;
                return -1;
            }
            return ::fsync(fd);
        });
    }
    ~SyncRecorder() { StoreDisk::setSyncing({}); }
    SyncRecorder(const SyncRecorder &) = delete;
    SyncRecorder &operator=(const SyncRecorder &) = delete;

    QMap<QByteArray, int> counts() const
    {
        const QMutexLocker locker(&m_lock);
        return m_counts;
    }
    // A path that was never flushed gives 0.
    int count(const QString &path) const { return counts().value(path.toLocal8Bit()); }
    void clear()
    {
        const QMutexLocker locker(&m_lock);
        m_counts.clear();
    }

private:
    std::function<bool(const QByteArray &)> m_failing;
    mutable QMutex m_lock;
    QMap<QByteArray, int> m_counts;
};

} // namespace quenmar::StoreTesting
