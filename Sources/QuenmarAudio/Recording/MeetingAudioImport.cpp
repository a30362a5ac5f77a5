/*
 * Copies a local audio file into a new meeting archive, and decides when an archived recording may
 * be discarded and moves it out. An import checks the file, creates an archive with a single
 * system-channel source, then appends decoded audio in chunks of about a second until the file
 * ends, and finishes and closes the archive. Failures after the archive exists close it before the
 * error goes on to the caller. The retention check is a pure test on a record; removal opens the
 * archive and hands it the move.
 */
#include "QuenmarAudio/Recording/MeetingAudioImport.h"

#include "QuenmarAudio/AudioFileReader.h"
#include "QuenmarCore/Support/Errors.h"

#include <QFile>

#include <sndfile.h>

#include <cmath>
#include <exception>
#include <memory>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace MeetingAudioImport {

QCoro::Task<MeetingRecording> retain(QUrl file, QString directory, QUuid id, MeetingTranscriptionProvider provider,
                                     QString localeIdentifier, std::stop_token stop)
{
    // The lambda holds its own copy of the token, which shares the caller's stop state, so a later
    // stop request is still seen at each check.
    auto task = retain(file, directory, id, provider, localeIdentifier, [stop] {
        if (stop.stop_requested())
            throw CancellationError();
    });
    co_return co_await task;
}

namespace {

struct Source
{
    std::unique_ptr<AudioFileReader> reader;
    qint64 length = 0;
    double rate = 0;
    double duration = 0;
    double maximum = 0;
    bool estimatedLength = false;
};

// libsndfile estimates an MP3's length from its bit rate, so its audio may end a little before
// the stated length; for such a file the end of its audio is the end of the file.
bool lengthIsEstimated(const QString &path)
{
    // libsndfile expects the format field to be zero when it opens a file for reading.
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    // A file libsndfile cannot open counts as having an exact length, so a short read of it is an
    // error.
    if (!file)
        return false;
    sf_close(file);
    return (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
}

Source openSource(const QUrl &file)
{
    if (!file.isLocalFile())
        throw NativeIssue(u"Choose a local audio file to import as a meeting."_s);
    Source source;
    source.reader = AudioFileReader::open(file.toLocalFile());
    source.estimatedLength = lengthIsEstimated(file.toLocalFile());
    source.length = source.reader->length();
    source.rate = source.reader->processingFormat().sampleRate;
    const int channels = source.reader->processingFormat().channelCount;
    source.duration = source.rate > 0 ? double(source.length) / source.rate : 0;
    // The negated duration comparison also rejects NaN. Exactly 14400 seconds is still accepted.
    if (source.length <= 0 || !std::isfinite(source.rate) || source.rate < 8000 || source.rate > 192000 || channels < 1
        || channels > 8 || !(source.duration > 0) || source.duration > 14400)
        throw NativeIssue(u"Meeting imports need a nonempty audio file of up to four hours, with a supported sample rate and channel count."_s);
    // Rounded up to a whole track frame, so the last one still fits.
    source.maximum = std::min(std::ceil(source.duration * 24000) / 24000, 14400.0);
    return source;
}

[[noreturn]] void endedEarly()
{
    throw NativeIssue(u"The audio file ended before its declared duration. Accepted audio has been retained."_s);
}

// A compressed file cut short fails its next decode rather than coming up short: for the user
// both are a file that ended early, with what came before it kept.
std::optional<PcmBuffer> readChunk(AudioFileReader &reader, qint64 frames)
{
    try {
        return reader.read(frames);
    } catch (const NativeIssue &) {
        // Only NativeIssue is translated; any other exception passes through unchanged.
        endedEarly();
    }
}

} // namespace

QCoro::Task<MeetingRecording> retain(QUrl file, QString directory, QUuid id, MeetingTranscriptionProvider provider,
                                     QString localeIdentifier, std::function<void()> cancellationCheck)
{
    // Cancelling here leaves no archive behind, since none has been created yet.
    cancellationCheck();
    Source input = openSource(file);
    const qint64 length = input.length;
    const double rate = input.rate;
    QList<MeetingRecordingSource> sources{MeetingRecordingSource::standard(AudioChannel::system)};
    auto creating = MeetingArchive::create(directory, id, provider, localeIdentifier, input.maximum, std::nullopt, false,
                                           MeetingArchiveIO::standard(), sources);
    MeetingArchive::Pointer archive = co_await creating;
    // The exception is carried out of the handler because C++ forbids co_await inside a catch
    // block, and closing has to be awaited.
    std::exception_ptr failure;
    try {
        cancellationCheck();
        const qint64 chunk = qint64(std::floor(rate));
        qint64 position = 0;
        while (position < length) {
            std::optional<PcmBuffer> buffer = readChunk(*input.reader, std::min(length - position, chunk));
            // With an estimated length, an empty read ends the import normally once some audio has
            // been read. An empty first read is still an error, as is a decode that throws.
            if ((!buffer || buffer->frameLength == 0) && input.estimatedLength && position > 0)
                break;
            if (!buffer || buffer->frameLength == 0)
                endedEarly();
            // Read before the buffer is moved into the packet.
            const qint64 frames = buffer->frameLength;
            // Computed from the total position rather than by adding chunk durations, so rounding
            // does not build up: at 44100 Hz, position 66150 gives 1500000000 ns.
            const MediaTime start{qint64(std::llround(double(position) / rate * 1e9)), 1000000000};
            auto appending = archive->append(AudioPacket{std::make_shared<const PcmBuffer>(std::move(*buffer)), start}, AudioChannel::system);
            co_await appending;
            position += frames;
            // Also runs after the last chunk, so a late cancellation still skips finish.
            cancellationCheck();
        }
        // Uses the frames actually read, not the stated length, which may be larger for an
        // estimated file.
        auto finishing = archive->finish(false, double(position) / rate);
        const MeetingRecording recording = co_await finishing;
        auto closing = archive->close();
        co_await closing;
        co_return recording;
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever was appended stays as an interrupted recording.
    auto closing = archive->close();
    co_await closing;
    std::rethrow_exception(failure);
}

} // namespace MeetingAudioImport

namespace MeetingAudioRetention {

bool isEligible(const MeetingRecording &recording, int days, Date now, bool transcriptPersisted)
{
    if (days != 7 && days != 30 && days != 90)
        return false;
    const double age = now.secondsSinceReferenceDate - recording.createdAt.secondsSinceReferenceDate;
    // An age of exactly the limit qualifies, 604800 seconds for 7 days. A creation date in the
    // future gives a negative age and does not.
    if (!std::isfinite(age) || age < double(days) * 86400)
        return false;
    if (recording.state == MeetingRecordingState::recording || !transcriptPersisted || !recording.transcriptionCompleted)
        return false;
    // One source with an uncertain submission, or with a provider job not yet cleaned up remotely,
    // keeps the whole recording.
    for (const MeetingRecordingSource &source : recording.sources)
        if (source.submissionUncertain || (source.providerJobID && !source.remoteCleanupCompleted))
            return false;
    return true;
}

QCoro::Task<void> remove(QString directory, QUuid id, MeetingArchive::TrashMove move)
{
    MeetingArchive::Pointer archive = co_await MeetingArchive::open(directory, id);
    std::exception_ptr failure;
    try {
        auto moving = archive->moveToTrash(move);
        co_await moving;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached only when the move threw; the archive is closed before the caller sees the error.
    auto closing = archive->close();
    co_await closing;
    std::rethrow_exception(failure);
}

} // namespace MeetingAudioRetention

} // namespace quenmar
