#pragma once

#include <QuenmarCore/Store/NativeStore.h>
#include <QuenmarCore/Support/Errors.h>

#include <TestSupport/RecordFixtures.h>
#include <TestSupport/RunUntilDone.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quenmar::StoreTesting {

// A profile folder inside a fresh temporary folder; the profile itself is not made.
struct Profile
{
    QTemporaryDir root;
    QString path = root.path() + QStringLiteral("/profile");
    QString file() const { return path + QStringLiteral("/store.json"); }
};

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline void writeFile(const QString &path, const QByteArray &bytes, mode_t mode = 0600)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), mode), 0);
}

inline void makeFolder(const QString &path, mode_t mode = 0700)
{
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), mode), 0);
}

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
    const QByteArray tail = "\"version\":17}";
    EXPECT_TRUE(encoded.endsWith(tail));
    return encoded.left(encoded.size() - tail.size()) + "\"version\":" + QByteArray::number(version) + '}';
}

inline std::shared_ptr<NativeStore> openStore(const QString &path)
{
    return runUntilDone(NativeStore::open(path), std::chrono::seconds(10));
}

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

template<class T>
T wait(QCoro::Task<T> &&task)
{
    return runUntilDone(std::move(task), std::chrono::seconds(10));
}

// The sentence a store operation was refused with; empty when it succeeded.
template<class T>
QString refusal(QCoro::Task<T> &&task)
{
    try {
        wait(std::move(task));
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
    return {};
}

inline QStringList temporaryFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".store-*.tmp")}, QDir::Hidden | QDir::Files);
}

} // namespace quenmar::StoreTesting
