/*
 * Writes small sound files with libsndfile and reads them back through AudioFileReader, comparing
 * format, length, chunk sizes and sample values with what was written. Refusals are checked by
 * their sentence: failureOf turns a thrown NativeIssue into its text, so an accepted and a refused
 * call can be compared the same way. The last test feeds durations, one of them taken from a file
 * without frames, to the local and cloud rules of FileTranscriptionRules.
 */
#include <QuenmarAudio/AudioFileReader.h>

#include <QuenmarCore/Support/Errors.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sndfile.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace quenmar;

namespace {

// Writes `frames` frames of a ramp per channel (channel c of frame i: (i % 100) / 200 + c / 4).
QString writeFile(const QTemporaryDir &dir, const char *name, int format, int rate, int channels, qint64 frames)
{
    const QString path = dir.filePath(QString::fromUtf8(name));
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(size_t(frames * channels));
    // Frame 250 of channel 1 becomes 50 / 200 + 1 / 4 = 0.5. With two channels the largest value
    // is 0.745, so nothing clips in the integer formats.
    for (qint64 i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[size_t(i * channels + c)] = float(double(i % 100) / 200 + c / 4.0);
    // EXPECT_NE does not end the function, so a failed open must skip the write and the close. The
    // close also completes the file before a reader opens it.
    if (file) {
        EXPECT_EQ(sf_writef_float(file, samples.data(), frames), frames);
        sf_close(file);
    }
    return path;
}

// Only NativeIssue is turned into text; another exception type leaves this function and fails the
// test. The word "accepted" stands for a call that did not throw.
QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
    return QStringLiteral("accepted");
}

TEST(AudioFileReaderTests, ReadsEveryFrameInChunksAsFloatAtTheFilesRateAndChannels)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        int format;
        double tolerance;
    };
    // A 16-bit step is 1/32768, so the WAV tolerance is two steps. A 24-bit step is about 1.2e-7,
    // so 1e-6 allows roughly eight.
    const Case cases[] = {
        {"take.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0 / 16384},
        {"take.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1e-6},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const QString path = writeFile(dir, test.name, test.format, 8000, 2, 2500);
        auto reader = AudioFileReader::open(path);
        EXPECT_EQ(reader->processingFormat(), PcmFormat::standard(SampleFormat::float32, 8000, 2));
        EXPECT_EQ(reader->length(), 2500);
        EXPECT_DOUBLE_EQ(reader->duration(), 2500.0 / 8000);

        std::vector<qint64> chunks;
        // Counts on across the chunks, so a frame lost or repeated at a chunk border shifts the
        // ramp and shows up in the worst error.
        qint64 frame = 0;
        double worst = 0;
        while (auto buffer = reader->read(1024)) {
            chunks.push_back(buffer->frameLength);
            const float *samples = buffer->samples<float>();
            for (qint64 i = 0; i < buffer->frameLength; ++i, ++frame)
                for (int c = 0; c < 2; ++c)
                    worst = std::max(worst, std::abs(double(samples[i * 2 + c]) - (double(frame % 100) / 200 + c / 4.0)));
        }
        // 2500 frames are two full chunks of 1024 and a rest of 2500 - 2048 = 452.
        EXPECT_EQ(chunks, (std::vector<qint64>{1024, 1024, 452}));
        EXPECT_LE(worst, test.tolerance);
        EXPECT_FALSE(reader->read(1024)) << "the end stays the end";
    }
}

TEST(AudioFileReaderTests, FilesThatAreNotAudioAndBadChunkSizesAreRefusedWithASentence)
{
    QTemporaryDir dir;
    QFile text(dir.filePath(u"notes.wav"_qs));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not audio at all, only words");
    text.close();

    // A path that does not exist and a file that holds only text must give the same sentence; the
    // reason inside the parentheses is left open.
    for (const QString &path : {dir.filePath(u"missing.wav"_qs), text.fileName()}) {
        SCOPED_TRACE(qPrintable(path));
        const QString failure = failureOf([&] { AudioFileReader::open(path); });
        EXPECT_TRUE(failure.startsWith(u"The audio file could not be opened ("_qs)) << qPrintable(failure);
        EXPECT_TRUE(failure.endsWith(u")."_qs)) << qPrintable(failure);
    }

    auto reader = AudioFileReader::open(writeFile(dir, "short.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, 10));
    for (qint64 frames : {qint64(0), qint64(-1), qint64(1048577)})
        EXPECT_EQ(failureOf([&] { reader->read(frames); }),
                  u"Audio is read from a file in chunks of 1 to 1,048,576 frames."_qs);
    // The largest allowed chunk may exceed the file: ten frames still give a buffer, and the
    // refused sizes before it have not used them up.
    ASSERT_TRUE(reader->read(1048576));
}

TEST(FileTranscriptionRulesTests, DurationBoundsOfBothRoutesAndTheFinishDeadline)
{
    const QString local = u"Local transcription needs a nonempty audio file with a valid duration."_qs;
    const QString cloud = u"Cloud transcription needs a nonempty recording of at most 55 minutes."_qs;
    const QString accepted = u"accepted"_qs;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double seconds;
        QString local;
        QString cloud;
    };
    // 3300 s is 55 minutes, the last duration the cloud accepts, while five hours still pass
    // locally. NaN needs its own row because each ordered comparison with it is false.
    const Case cases[] = {
        {0, local, cloud},
        {-1, local, cloud},
        {nan, local, cloud},
        {inf, local, cloud},
        {1.0 / 48000, accepted, accepted},
        {3300, accepted, accepted},
        {3300 + 1.0 / 48000, accepted, cloud}, // one frame more
        {18000, accepted, cloud},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.seconds);
        EXPECT_EQ(failureOf([&] { FileTranscriptionRules::checkLocalDuration(test.seconds); }), test.local);
        EXPECT_EQ(failureOf([&] { FileTranscriptionRules::checkCloudDuration(test.seconds); }), test.cloud);
    }

    // A file with no frames: refused before any channel exists.
    QTemporaryDir dir;
    auto empty = AudioFileReader::open(writeFile(dir, "empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, 0));
    EXPECT_EQ(empty->length(), 0);
    EXPECT_EQ(failureOf([&] { FileTranscriptionRules::checkLocalDuration(empty->duration()); }), local);
}

} // namespace
