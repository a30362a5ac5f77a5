/*
 * Reads a finished track through libsndfile, writes it as FLAC in blocks of up to one second, then
 * reopens the result to compare its sample count with the expected length. The asynchronous form
 * runs the same steps on a worker and resumes its caller afterwards. A failure or cancellation
 * throws and can leave a partial output, which the caller has to deal with. The digest and
 * sample-count functions open the file themselves and share no state with the encoder.
 */
#include "QuenmarAudio/Recording/MeetingUploadEncoder.h"

#include "QuenmarAudio/Recording/FlacWriter.h"
#include "QuenmarCore/Concurrency/Actor.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <sndfile.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quenmar::MeetingUploadEncoder {

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void fail(QStringView sentence)
{
    throw NativeIssue(sentence.toString());
}

int openForReading(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw SystemError(u"The recording could not be read."_s, errno);
    return fd;
}

} // namespace

void encodeFLACNow(const QString &from, const QString &to, qint64 frames, const std::function<void(int)> &progress,
                   std::stop_token stop)
{
    SF_INFO info{};
    const int sourceFd = openForReading(from);
    // SF_TRUE hands the descriptor over to libsndfile, so sf_close closes it too and nothing here
    // may close it again.
    SNDFILE *source = sf_open_fd(sourceFd, SFM_READ, &info, SF_TRUE);
    if (!source)
        throw SystemError(u"The recording could not be read."_s, EIO);
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> closeSource(source, sf_close);
    // Checked before the output is created, so a track that does not match leaves no file behind.
    if (info.frames != frames || info.samplerate != 24000 || info.channels != 1)
        fail(u"The recording is not 24 kHz mono audio of the saved length.");

    // O_EXCL makes an existing file an error instead of overwriting it, and mode 0600 keeps the
    // copy readable by its owner alone.
    const int out = ::open(QFile::encodeName(to).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        throw SystemError(u"The upload copy could not be written."_s, errno);
    // No fsync: a copy lost in a crash fails its digest check and is made again.
    FlacWriter writer(out, 24000, u"The upload copy could not be written."_s, false);

    std::vector<qint16> buffer;
    try {
        buffer.resize(24000);
    } catch (const std::bad_alloc &) {
        fail(u"The upload copy could not allocate its buffer.");
    }
    qint64 position = 0;
    int reported = 0;
    while (position < frames) {
        // Looked at once per block, so a stop request takes effect after at most one second of
        // audio has been encoded.
        if (stop.stop_requested())
            throw CancellationError();
        const sf_count_t got = sf_readf_short(source, buffer.data(), 24000);
        if (got < 0)
            throw SystemError(u"The recording could not be read."_s, EIO);
        // A source that ends early is not reported here; the sample count after the loop comes out
        // short and fails there.
        if (got == 0)
            break;
        writer.write(buffer.data(), got);
        position += got;
        // The loop runs only when frames is above zero, so the division is defined. For 72000
        // frames the three full blocks report 33, 66 and 100; in long tracks, blocks that do not
        // reach a new whole percentage report nothing.
        const int percent = int(position * 100 / frames);
        if (percent > reported) {
            reported = percent;
            if (progress)
                progress(percent);
        }
    }
    writer.finish();
    // Reads the length back from the finished file instead of relying on position. A track of zero
    // frames also fails here, since totalSamples refuses an empty stream.
    if (totalSamples(to) != frames)
        fail(u"The upload copy does not match the recording length.");
}

QCoro::Task<void> encodeFLAC(QString from, QString to, qint64 frames, std::function<void(int)> progress, std::stop_token stop)
{
    // A thread for this copy alone, so the archive that awaits it stays free for other calls.
    auto worker = std::make_shared<Actor>(u"meeting-upload-encoder"_s);
    // Capturing by reference works because the parameters live in this coroutine's frame, which
    // stays in place while the worker runs.
    co_await worker->run([&] { encodeFLACNow(from, to, frames, progress, stop); });
}

QString sha256(const QString &path)
{
    const int fd = openForReading(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(1048576, Qt::Uninitialized);
    while (true) {
        const ssize_t n = ::read(fd, block.data(), size_t(block.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno.
            const int code = errno;
            ::close(fd);
            throw SystemError(u"The upload copy could not be read."_s, code);
        }
        if (n == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), n));
    }
    ::close(fd);
    return QString::fromLatin1(hash.result().toHex());
}

qint64 totalSamples(const QString &path)
{
    const int fd = openForReading(path);
    unsigned char head[42];
    ssize_t got = 0;
    // A read may return fewer bytes than asked for, so it repeats until the 4-byte marker, the
    // 4-byte block header and the 34-byte stream information are all there.
    while (got < 42) {
        const ssize_t n = ::read(fd, head + got, size_t(42 - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    // The mask removes the flag for the last metadata block, leaving the block type, which must be
    // 0. The next three bytes are the block's length.
    if (got < 42 || memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7f) != 0 || head[5] != 0 || head[6] != 0 || head[7] != 34)
        fail(u"The upload copy is not a FLAC file.");
    // These eight bytes pack the sample rate in 20 bits, channels minus one in 3, bits per sample
    // minus one in 5, and the sample count in 36. For 24 kHz mono 16-bit the upper 28 bits are
    // 24000 * 256 + 0 * 32 + 15 = 6144015.
    const quint64 packed = qFromBigEndian<quint64>(head + 18);
    const qint64 samples = qint64(packed & 0xFFFFFFFFFull);
    if ((packed >> 36) != 6144015 || samples == 0)
        fail(u"The upload copy is not 24 kHz mono 16-bit FLAC.");
    return samples;
}

} // namespace quenmar::MeetingUploadEncoder
