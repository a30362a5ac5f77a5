#pragma once

// Shared fixtures of the recording storage tests: real temporary folders, packets on a time line,
// archive file operations with a controllable disk.

#include "../AudioTesting.h"

#include <QuenmarAudio/Recording/MeetingArchive.h>
#include <QuenmarCore/Support/JsonCoding.h>

#include "TestSupport/RunUntilDone.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>

#include <sys/stat.h>

namespace quenmar::RecordingTesting {

template<class T>
T await(QCoro::Task<T> &&task)
{
    return runUntilDone(task, std::chrono::seconds(60));
}

// `frames` of a 440 Hz sine starting at `start` seconds, mono float at `rate`.
inline AudioPacket tone(double start, qint64 frames, double rate = 24000, int channels = 1)
{
    const qint64 first = qint64(std::llround(start * rate));
    return AudioTesting::packet(AudioTesting::sine(frames, rate, channels, 440, first),
                                MediaTime{qint64(std::llround(start * 48000)), 48000});
}

// The default operations, with a free-space figure the test can change.
struct TestIO
{
    std::shared_ptr<std::atomic<qint64>> free = std::make_shared<std::atomic<qint64>>(qint64(1) << 40);
    MeetingArchiveIO io = [this] {
        MeetingArchiveIO operations = MeetingArchiveIO::standard();
        operations.availableBytes = [space = free](int) { return space->load(); };
        return operations;
    }();
};

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    ::chmod(QFile::encodeName(path).constData(), 0600);
}

inline mode_t modeOf(const QString &path)
{
    struct stat st{};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

inline QString folderOf(const QString &root, const QUuid &id)
{
    return root + u'/' + Json::uuidText(id);
}

} // namespace quenmar::RecordingTesting
