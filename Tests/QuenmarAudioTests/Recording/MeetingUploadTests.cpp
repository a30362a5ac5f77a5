/*
 * Checks the FLAC copy that is made of a recording for upload, first through the encoder's own
 * functions and then through an archive. Generated samples go into a WAV, the encoder turns that
 * into FLAC, and the result is read back with libsndfile and tested with the flac command line
 * tool. The archive tests start from a finished recording of three seconds and follow one copy
 * through reuse, damage, deletion, a provider job and cancelling. Refusals are compared by their
 * exact text, so a changed sentence fails here too.
 */
#include "RecordingTesting.h"

#include <QuenmarAudio/AudioFileReader.h>
#include <QuenmarAudio/Recording/MeetingUploadEncoder.h>
#include <QuenmarCore/Support/Errors.h>

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <stop_token>

using namespace quenmar;
using namespace quenmar::RecordingTesting;
using namespace Qt::StringLiterals;

namespace {

// Runs the task to its end and returns the message of a NativeIssue, or an empty string when
// nothing was thrown. Other exceptions pass through and fail the test.
template<class T>
QString failureOf(QCoro::Task<T> &&task)
{
    try {
        await(std::move(task));
        return {};
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
}

// A WAV written by libsndfile: rate, channels and 16-bit samples as given.
void writeWav(const QString &path, int rate, int channels, qint64 frames)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    std::vector<short> samples(size_t(frames * channels));
    // Gives a fixed, uneven pattern between -10000 and 9999, which fits 16 bits: samples 0 to 3
    // are -10000, -2081, 5838 and -6243. Lost, repeated or shifted samples therefore show up in a
    // comparison.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = short((i * 7919) % 20000 - 10000);
    // Counts frames, not single samples: a stereo frame takes two values from the buffer.
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
}

// Reads all samples, interleaved. libsndfile recognises the container by its content, so the same
// function serves the WAV and its FLAC copy, and equal results mean that nothing was lost.
std::vector<short> samplesOf(const QString &path)
{
    // libsndfile wants the format field to be zero when it opens a file for reading.
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    std::vector<short> samples(size_t(info.frames * info.channels));
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

// Lets the flac tool decode the whole file without writing output. The tool has to be on the PATH:
// if it can't start, waitForFinished returns false and the check fails.
bool flacTestPasses(const QString &path)
{
    QProcess flac;
    flac.start(u"flac"_s, {u"-s"_s, u"-t"_s, path});
    return flac.waitForFinished(60000) && flac.exitStatus() == QProcess::NormalExit && flac.exitCode() == 0;
}

class MeetingUploadTest : public ::testing::Test
{
protected:
    QTemporaryDir temp;
    QString path(const char *name) const { return temp.path() + u'/' + QLatin1StringView(name); }
};

TEST_F(MeetingUploadTest, EncodesExactSamplesWithRisingProgress)
{
    // One sample more than a second, so the length is no round number of seconds. 24000 of 24001
    // samples are 99.996 percent, which rounded down gives the 99 expected below; 100 has to come
    // once, at the end.
    writeWav(path("a.wav"), 24000, 1, 24001);
    QList<int> progress;
    await(MeetingUploadEncoder::encodeFLAC(path("a.wav"), path("a.flac"), 24001, [&](int p) { progress.append(p); }));
    EXPECT_EQ(progress, (QList<int>{99, 100}));
    EXPECT_EQ(MeetingUploadEncoder::totalSamples(path("a.flac")), 24001);
    EXPECT_EQ(samplesOf(path("a.flac")), samplesOf(path("a.wav")));
    EXPECT_TRUE(flacTestPasses(path("a.flac")));
    EXPECT_EQ(MeetingUploadEncoder::sha256(path("a.flac")),
              QString::fromLatin1(QCryptographicHash::hash(readAll(path("a.flac")), QCryptographicHash::Sha256).toHex()));
    // Only the owner may read or write the copy.
    EXPECT_EQ(modeOf(path("a.flac")), 0600u);
}

TEST_F(MeetingUploadTest, RefusesSourcesAndCopiesOfAnotherShape)
{
    const QString shape = u"The recording is not 24 kHz mono audio of the saved length."_s;
    // Each source breaks one condition: the rate, the channel count, or the length, where 100
    // frames are stored but 101 are claimed.
    writeWav(path("48k.wav"), 48000, 1, 100);
    writeWav(path("stereo.wav"), 24000, 2, 100);
    writeWav(path("mono.wav"), 24000, 1, 100);
    EXPECT_EQ(failureOf(MeetingUploadEncoder::encodeFLAC(path("48k.wav"), path("1.flac"), 100, {})), shape);
    EXPECT_EQ(failureOf(MeetingUploadEncoder::encodeFLAC(path("stereo.wav"), path("2.flac"), 100, {})), shape);
    EXPECT_EQ(failureOf(MeetingUploadEncoder::encodeFLAC(path("mono.wav"), path("3.flac"), 101, {})), shape);
    // A refused source must not leave an output file behind.
    EXPECT_FALSE(QFile::exists(path("1.flac")) || QFile::exists(path("2.flac")) || QFile::exists(path("3.flac")));

    // No frames match the claimed length of 0, so the source itself is not refused; the failure
    // speaks of the copy instead.
    writeWav(path("empty.wav"), 24000, 1, 0);
    EXPECT_EQ(failureOf(MeetingUploadEncoder::encodeFLAC(path("empty.wav"), path("0.flac"), 0, {})),
              u"The upload copy is not 24 kHz mono 16-bit FLAC."_s);

    await(MeetingUploadEncoder::encodeFLAC(path("mono.wav"), path("m.flac"), 100, {}));
    // Byte 4 follows the "fLaC" marker and starts the first metadata block. Its top bit marks the
    // last block and the other seven hold the type, so setting the bit with OR keeps the type.
    QByteArray flac = readAll(path("m.flac"));
    flac[4] = char(flac[4] | 0x80); // flagged as the last block: still accepted
    writeAll(path("last.flac"), flac);
    EXPECT_EQ(MeetingUploadEncoder::totalSamples(path("last.flac")), 100);
    // The marker (4 bytes), the block header (4) and the STREAMINFO block (34) make 42 bytes, so
    // 41 is one too few. The second file is a WAV with a FLAC name: the content decides.
    writeAll(path("short.flac"), flac.left(41));
    writeAll(path("wav.flac"), readAll(path("mono.wav")));
    for (const char *name : {"short.flac", "wav.flac"}) {
        try {
            MeetingUploadEncoder::totalSamples(path(name));
            ADD_FAILURE() << name;
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(issue.message(), u"The upload copy is not a FLAC file."_s) << name;
        }
    }
}

class UploadCopyTest : public ::testing::Test
{
protected:
    QTemporaryDir temp;
    // Built from temp, so it has to be declared after it.
    QString root = temp.path() + u"/Recordings"_s;
    QUuid id = QUuid::createUuid();
    TestIO testIO;
    MeetingArchive::Pointer archive;

    void SetUp() override
    {
        // Three tones of 24000 frames at 24 kHz, starting at 0, 1 and 2 seconds, give 72000
        // samples. Only the microphone is fed, yet the tests below expect the system track to have
        // the same length.
        archive = await(MeetingArchive::create(root, id, MeetingTranscriptionProvider::online, u"en"_s, 60, std::nullopt, false, testIO.io));
        for (int i = 0; i < 3; ++i)
            await(archive->append(tone(i, 24000), AudioChannel::microphone));
        await(archive->finish(false, 3));
    }
    QString file(const char *name) const { return folderOf(root, id) + u'/' + QLatin1StringView(name); }
};

TEST_F(UploadCopyTest, MakesRecordsAndReusesAVerifiedCopy)
{
    const MeetingUpload upload = await(archive->uploadCopy(AudioChannel::microphone, {}));
    EXPECT_EQ(upload.format, MeetingUpload::Format::flac);
    EXPECT_EQ(upload.file.toLocalFile(), file("microphone.flac"));
    EXPECT_EQ(upload.samples, 72000);
    EXPECT_EQ(samplesOf(upload.file.toLocalFile()), samplesOf(file("microphone.wav")));
    EXPECT_TRUE(flacTestPasses(upload.file.toLocalFile()));
    const MeetingRecording record = await(archive->snapshot());
    EXPECT_EQ(record.sources.at(0).uploadBytes, upload.bytes);
    EXPECT_EQ(record.sources.at(0).uploadSHA256, MeetingUploadEncoder::sha256(upload.file.toLocalFile()));
    EXPECT_EQ(await(archive->uploadCopy(AudioChannel::microphone, {})), upload);

    // An edited copy without a job is made again.
    QByteArray bytes = readAll(upload.file.toLocalFile());
    // Changes one byte and keeps the size, so comparing sizes alone would not notice the edit. The
    // edited bytes are used again in the loop below.
    bytes[bytes.size() - 3] = char(bytes[bytes.size() - 3] ^ 0x55);
    writeAll(upload.file.toLocalFile(), bytes);
    EXPECT_EQ(await(archive->uploadCopy(AudioChannel::microphone, {})), upload);
    EXPECT_EQ(samplesOf(upload.file.toLocalFile()), samplesOf(file("microphone.wav")));

    // With a job, an edited or deleted copy is made again only as the same bytes: a copy is never
    // described without being there.
    await(archive->setProviderJobID(u"job"_s, AudioChannel::microphone));
    const QString reservedDigest = *await(archive->snapshot()).sources.at(0).uploadSHA256;
    // The edited round comes first and ends with a good copy in place, which the second round then
    // deletes.
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "edited");
        if (deleted)
            QFile::remove(upload.file.toLocalFile());
        else
            writeAll(upload.file.toLocalFile(), bytes);
        EXPECT_EQ(await(archive->uploadCopy(AudioChannel::microphone, {})), upload);
        EXPECT_EQ(MeetingUploadEncoder::sha256(upload.file.toLocalFile()), reservedDigest);
    }

    // When the track no longer gives the job's bytes, there is no copy for that job.
    QFile::remove(upload.file.toLocalFile());
    QByteArray track = readAll(file("microphone.wav"));
    // With a 44-byte header the track has 144,044 bytes, so index 143,943 lies in the sample data.
    // The WAV stays well formed but encodes to other bytes than those recorded for the job.
    track[track.size() - 101] = char(track[track.size() - 101] ^ 0x7f);
    writeAll(file("microphone.wav"), track);
    try {
        await(archive->uploadCopy(AudioChannel::microphone, {}));
        ADD_FAILURE() << "a copy of other bytes was offered for the job";
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.localizedDescription(),
                  u"The saved upload copy is missing. Your recording is preserved; process it again."_s);
    }
    EXPECT_FALSE(QFile::exists(upload.file.toLocalFile()));
    EXPECT_FALSE(QFile::exists(file("microphone.partial.flac")));
    EXPECT_EQ(await(archive->snapshot()).sources.at(0).uploadSHA256, reservedDigest);

    await(archive->markTranscriptionComplete());
    EXPECT_FALSE(QFile::exists(file("microphone.flac")));
}

TEST_F(UploadCopyTest, ALeftoverPartialIsReplacedAndCancellingLeavesNoCopy)
{
    // The leftover is not FLAC at all, so it can't be continued and has to give way to a new
    // encoding.
    writeAll(file("system.partial.flac"), "left by a crash");
    const MeetingUpload upload = await(archive->uploadCopy(AudioChannel::system, {}));
    EXPECT_FALSE(QFile::exists(file("system.partial.flac")));
    EXPECT_EQ(upload.samples, 72000);

    std::stop_source stop;
    bool cancelled = false;
    try {
        // The stop is requested from the progress callback, so it arrives when encoding is already
        // under way.
        await(archive->uploadCopy(AudioChannel::microphone, [&](int) { stop.request_stop(); }, stop.get_token()));
    } catch (const CancellationError &) {
        cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(QFile::exists(file("microphone.partial.flac")));
    EXPECT_FALSE(QFile::exists(file("microphone.flac")));
    // The record must not describe a copy that was not finished.
    EXPECT_FALSE(await(archive->snapshot()).sources.at(0).uploadBytes);
}

// The job is set before any copy exists, so it belongs to the WAV. Asking for a copy afterwards
// has to return that WAV and not a new FLAC.
TEST_F(UploadCopyTest, AJobMadeFromTheWavStaysOnIt)
{
    await(archive->setProviderJobID(u"job"_s, AudioChannel::system));
    const MeetingUpload upload = await(archive->uploadCopy(AudioChannel::system, {}));
    EXPECT_EQ(upload.format, MeetingUpload::Format::wav);
    EXPECT_EQ(upload.file.toLocalFile(), file("system.wav"));
    // A 44-byte header and two bytes for each of 72000 samples: 144,044 bytes.
    EXPECT_EQ(upload.bytes, 44 + 2 * 72000);
}

} // namespace
