/*
 * Opens an audio file through libsndfile and hands out its frames as interleaved 32-bit floats,
 * one chunk per call. Opening fixes the format and length from the file's header; each read then
 * moves the library's own position forward until no frames are left. Failures of the file become
 * UnreadableAudio, while a bad chunk size or a failed allocation is a plain NativeIssue. The
 * duration rules at the end are separate checks on a number of seconds.
 */
#include "QuenmarAudio/AudioFileReader.h"

#include "QuenmarCore/Support/Errors.h"

#include <QFile>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenmar {

struct AudioFileReader::File
{
    SNDFILE *handle = nullptr;
    ~File()
    {
        if (handle)
            sf_close(handle);
    }
};

namespace {

QString reasonOf(SNDFILE *handle)
{
    // Trailing full stops go because callers put the reason in parentheses inside their own
    // sentence.
    QString reason = QString::fromUtf8(sf_strerror(handle)).trimmed();
    while (reason.endsWith(u'.'))
        reason.chop(1);
    return reason;
}

} // namespace

std::unique_ptr<AudioFileReader> AudioFileReader::open(const QString &path)
{
    SF_INFO info{};
    SNDFILE *handle = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    // A failed open leaves no handle, so the reason is asked for with a null one, which gives
    // libsndfile's last open error.
    if (!handle)
        throw UnreadableAudio(QString(u"The audio file could not be opened (" + reasonOf(nullptr) + u")."));
    // The handle gets its owner before the header is checked, so a throw below still closes it.
    auto file = std::make_unique<File>();
    file->handle = handle;
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0)
        throw UnreadableAudio(QStringLiteral("The audio file has no readable audio."));
    std::unique_ptr<AudioFileReader> reader(new AudioFileReader(std::move(file)));
    reader->m_format = PcmFormat::standard(SampleFormat::float32, double(info.samplerate), info.channels);
    reader->m_length = qint64(info.frames);
    return reader;
}

AudioFileReader::AudioFileReader(std::unique_ptr<File> file)
    : m_file(std::move(file))
{}

AudioFileReader::~AudioFileReader() = default;

double AudioFileReader::duration() const
{
    // Written as a negation so that a NaN rate also ends here.
    if (!(m_format.sampleRate > 0))
        return std::numeric_limits<double>::quiet_NaN();
    return double(m_length) / m_format.sampleRate;
}

std::optional<PcmBuffer> AudioFileReader::read(qint64 frames)
{
    if (frames < 1 || frames > 1048576)
        throw NativeIssue(QStringLiteral("Audio is read from a file in chunks of 1 to 1,048,576 frames."));
    std::optional<PcmBuffer> buffer = PcmBuffer::allocate(m_format, frames);
    if (!buffer)
        throw NativeIssue(QStringLiteral("Unable to allocate the buffer for reading the audio file."));
    // The count is in frames, not samples: 1,024 stereo frames fill 2,048 floats.
    const sf_count_t read = sf_readf_float(m_file->handle, buffer->mutableSamples<float>(), sf_count_t(frames));
    // Checked before the count, so a failed read is not taken for the end of the file.
    if (sf_error(m_file->handle) != SF_ERR_NO_ERROR)
        throw UnreadableAudio(QString(u"The audio file could not be read (" + reasonOf(m_file->handle) + u")."));
    if (read <= 0)
        return std::nullopt;
    // The last chunk may be shorter than asked; only this many frames hold audio.
    buffer->frameLength = qint64(read);
    return buffer;
}

namespace FileTranscriptionRules {

void checkLocalDuration(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        throw UnreadableAudio(QStringLiteral("Local transcription needs a nonempty audio file with a valid duration."));
}

void checkCloudDuration(double seconds)
{
    // Exactly 3,300 seconds still passes.
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > 3300)
        throw NativeIssue(QStringLiteral("Cloud transcription needs a nonempty recording of at most 55 minutes."));
}

QString stalledSentence()
{
    return QStringLiteral("On-device speech recognition stopped making progress on this recording.");
}

} // namespace FileTranscriptionRules

} // namespace quenmar
