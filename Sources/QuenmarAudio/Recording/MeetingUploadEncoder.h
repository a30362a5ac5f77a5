#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <stop_token>

namespace quenmar {

// Turns a finished meeting track into its verified FLAC upload copy.
namespace MeetingUploadEncoder {
// Encodes the 24 kHz mono track at `from` into a new file at `to` (which must not exist) on a
// thread of its own; progress gets strictly rising whole percentages from any thread. Throws
// NativeIssue, SystemError or CancellationError; never deletes its output.
QCoro::Task<void> encodeFLAC(QString from, QString to, qint64 frames, std::function<void(int)> progress, std::stop_token stop = {});
// The same, on the calling thread.
void encodeFLACNow(const QString &from, const QString &to, qint64 frames, const std::function<void(int)> &progress,
                   std::stop_token stop = {});
// 64 lower-case hexadecimal digits of the file's SHA-256.
QString sha256(const QString &path);
// The stream's sample count; refuses anything but 24 kHz mono 16-bit FLAC with samples.
qint64 totalSamples(const QString &path);
} // namespace MeetingUploadEncoder

} // namespace quenmar
