/*
 * Tests importing an audio file as a stored meeting, and later removing such a meeting's audio.
 * Input is generated with the sox program or libsndfile in a temporary directory, the import is
 * run to its end with await, and the result is checked in the returned recording or by reopening
 * the archive. The fixture's root and id tie these steps together: the import, the reopened
 * archive and the folder checks all read them. The last two tests cover when audio may be removed,
 * and that the move callback runs only once the provider job is settled.
 */
#include "RecordingTesting.h"

#include <QuenmarAudio/Recording/MeetingAudioImport.h>
#include <QuenmarCore/Support/Errors.h>

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <vector>

#include <unistd.h>

using namespace quenmar;
using namespace quenmar::RecordingTesting;
using namespace Qt::StringLiterals;

namespace {

// True only if sox ends normally with exit code 0 within 60 seconds, so a missing program also
// gives false. The -R option seeds sox's random generators with a fixed number, which keeps
// generated files the same from run to run.
bool sox(const QStringList &arguments)
{
    QProcess process;
    process.start(u"sox"_s, QStringList{u"-R"_s} + arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class MeetingAudioImportTest : public ::testing::Test
{
protected:
    QTemporaryDir temp;
    // Built from temp, which must stay declared above it because members are initialized in
    // declaration order.
    QString root = temp.path() + u"/Recordings"_s;
    QUuid id = QUuid::createUuid();

    // Writes a 440 Hz sine; sox picks the file format from the extension in `name`. A failure is
    // recorded but the path is still returned, since an ASSERT cannot be used in a function that
    // returns a value.
    QString fixture(const QString &name, double seconds, int rate = 44100, int channels = 2)
    {
        const QString path = temp.path() + u'/' + name;
        EXPECT_TRUE(sox({u"-n"_s, u"-r"_s, QString::number(rate), u"-c"_s, QString::number(channels), path, u"synth"_s,
                         QString::number(seconds), u"sine"_s, u"440"_s}))
            << name.toStdString();
        return path;
    }
    // Uses whatever root and id the fixture holds at the time of the call. A `check` that throws
    // stops the import, which is how the cancellation test works.
    QCoro::Task<MeetingRecording> import(const QString &path, std::function<void()> check = [] {})
    {
        return MeetingAudioImport::retain(QUrl::fromLocalFile(path), root, id, MeetingTranscriptionProvider::online, u"en"_s, check);
    }
    // Gives the message of a NativeIssue, or an empty string on success. Other exceptions, such as
    // CancellationError, pass through to the caller.
    QString failureOf(QCoro::Task<MeetingRecording> &&task)
    {
        try {
            await(std::move(task));
            return {};
        } catch (const NativeIssue &issue) {
            return issue.message();
        }
    }
};

TEST_F(MeetingAudioImportTest, ImportsTheSupportedFormatsAsRecordedMeetings)
{
    // Lossy formats may pad their start and end, so their length is only near the played one.
    const struct
    {
        const char *extension;
        bool exact;
    } formats[] = {{"wav", true}, {"aiff", true}, {"flac", true}, {"ogg", false}, {"mp3", false}, {"opus", false}};
    for (const auto &f : formats) {
        SCOPED_TRACE(f.extension);
        // Each pass needs its own meeting folder, because root stays the same for all formats.
        id = QUuid::createUuid();
        QString path;
        if (QLatin1StringView(f.extension) == "opus"_L1) {
            // sox cannot write Opus; libsndfile can.
            path = temp.path() + u"/in.opus"_s;
            SF_INFO info{};
            info.samplerate = 48000;
            info.channels = 2;
            info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
            SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
            ASSERT_NE(file, nullptr);
            // Interleaved stereo: 2.5 s * 48000 frames * 2 channels is 240000 samples.
            std::vector<float> samples(size_t(2.5 * 48000 * 2));
            // The integer division i / 2 gives both channels of a frame the same value: samples 0
            // and 1 are frame 0, samples 2 and 3 are frame 1.
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = float(0.4 * std::sin(2 * M_PI * 440 * double(i / 2) / 48000));
            // This call counts frames, not samples, hence the half: 120000.
            sf_writef_float(file, samples.data(), sf_count_t(samples.size() / 2));
            sf_close(file);
        } else {
            path = fixture(u"in."_s + QLatin1StringView(f.extension), 2.5);
        }
        const MeetingRecording recording = await(import(path));
        EXPECT_EQ(recording.state, MeetingRecordingState::recorded) << f.extension;
        ASSERT_EQ(recording.sources.size(), 1);
        EXPECT_EQ(recording.sources.at(0).channel, AudioChannel::system);
        if (f.exact) {
            // Tracks are stored at 24000 frames a second whatever the input rate, so 2.5 s of 44.1
            // kHz input becomes exactly 60000 frames.
            EXPECT_DOUBLE_EQ(recording.duration, 2.5) << f.extension;
            EXPECT_EQ(recording.sources.at(0).frameCount, 60000) << f.extension;
        } else {
            EXPECT_NEAR(recording.duration, 2.5, 0.1) << f.extension;
        }
        // A 44-byte header and two bytes per mono frame: 60000 frames make a file of 120044 bytes.
        EXPECT_EQ(readAll(folderOf(root, id) + u"/system.wav"_s).size(), 44 + 2 * recording.sources.at(0).frameCount) << f.extension;
    }
}

TEST_F(MeetingAudioImportTest, ALengthOffTheFrameGridRoundsTheLimitUp)
{
    const QString path = temp.path() + u"/odd.wav"_s;
    // 48001 samples at 48 kHz are 24000.5 frames at 24 kHz. The limit must round up to 24001, or
    // the recording could be longer than its own maximum.
    ASSERT_TRUE(sox({u"-n"_s, u"-r"_s, u"48000"_s, u"-c"_s, u"1"_s, path, u"synth"_s, u"48001s"_s, u"sine"_s, u"440"_s}));
    const MeetingRecording recording = await(import(path));
    EXPECT_DOUBLE_EQ(recording.maximumDurationSeconds, 24001.0 / 24000);
    EXPECT_GE(recording.sources.at(0).frameCount, 24000);
}

TEST_F(MeetingAudioImportTest, RefusesWhatItCannotKeep)
{
    EXPECT_EQ(failureOf(MeetingAudioImport::retain(QUrl(u"https://example.invalid/a.wav"_s), root, id,
                                                   MeetingTranscriptionProvider::online, u"en"_s)),
              u"Choose a local audio file to import as a meeting."_s);
    // A WAV header with no samples after it, so the refusal is about the missing audio and not
    // about an unreadable file.
    writeAll(temp.path() + u"/empty.wav"_s, MeetingArchive::header(0));
    EXPECT_EQ(failureOf(import(temp.path() + u"/empty.wav"_s)),
              u"Meeting imports need a nonempty audio file of up to four hours, with a supported sample rate and channel count."_s);
    // Both refusals used this id, and neither may leave a meeting folder behind.
    EXPECT_FALSE(QFile::exists(folderOf(root, id)));
}

TEST_F(MeetingAudioImportTest, ATruncatedFileKeepsWhatWasRead)
{
    const QString path = fixture(u"long.flac"_s, 6, 16000, 1);
    // Half the bytes are cut off the end, while the header at the front still declares six
    // seconds.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), QFileInfo(path).size() / 2), 0);
    EXPECT_EQ(failureOf(import(path)), u"The audio file ended before its declared duration. Accepted audio has been retained."_s);
    auto opening = MeetingArchive::open(root, id);
    MeetingArchive::Pointer archive = await(std::move(opening));
    const MeetingRecording kept = await(archive->snapshot());
    EXPECT_EQ(kept.state, MeetingRecordingState::interrupted);
    // More than one second survived, but less than the six declared; the exact point depends on
    // how the FLAC data was cut.
    EXPECT_GT(kept.sources.at(0).frameCount, 24000);
    EXPECT_LT(kept.sources.at(0).frameCount, 6 * 24000);
}

TEST_F(MeetingAudioImportTest, CancellingKeepsTheChunksAlreadyAppended)
{
    int checks = 0;
    bool cancelled = false;
    try {
        await(import(fixture(u"c.wav"_s, 5, 24000, 1), [&] {
            // The fifth call throws. By then three one-second chunks are stored, 72000 frames of
            // the file's 120000.
            if (++checks == 5)
                throw CancellationError();
        }));
    } catch (const CancellationError &) {
        cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    MeetingArchive::Pointer archive = await(MeetingArchive::open(root, id));
    const MeetingRecording kept = await(archive->snapshot());
    EXPECT_EQ(kept.state, MeetingRecordingState::interrupted);
    EXPECT_EQ(kept.sources.at(0).frameCount, 3 * 24000);
}

// Changes one condition at a time on a single recording, so each expectation depends on the
// changes made above it.
TEST(MeetingAudioRetentionTest, EligibilityNeedsAgeTranscriptAndResolvedJobs)
{
    MeetingRecording r;
    r.createdAt = Date{1000};
    r.state = MeetingRecordingState::recorded;
    r.transcriptionCompleted = true;
    r.sources = {MeetingRecordingSource::standard(AudioChannel::system)};
    // 30 * 86400 is 2592000 seconds after creation. Exactly that age is eligible, and one second
    // less is not.
    const Date thirtyDays{1000 + 30 * 86400.0};
    EXPECT_TRUE(MeetingAudioRetention::isEligible(r, 30, thirtyDays, true));
    EXPECT_FALSE(MeetingAudioRetention::isEligible(r, 30, Date{thirtyDays.secondsSinceReferenceDate - 1}, true));
    // 14 days is refused at any age; the periods accepted in this test are 7, 30 and 90.
    EXPECT_FALSE(MeetingAudioRetention::isEligible(r, 14, Date{1e12}, true));
    EXPECT_FALSE(MeetingAudioRetention::isEligible(r, 30, thirtyDays, false));
    EXPECT_FALSE(MeetingAudioRetention::isEligible(r, 30, Date{NAN}, true));
    r.state = MeetingRecordingState::interrupted;
    EXPECT_TRUE(MeetingAudioRetention::isEligible(r, 7, thirtyDays, true));
    // A provider job blocks removal until its remote cleanup is marked complete, even when the
    // audio is old enough.
    r.sources[0].providerJobID = u"job"_s;
    EXPECT_FALSE(MeetingAudioRetention::isEligible(r, 30, thirtyDays, true));
    r.sources[0].remoteCleanupCompleted = true;
    EXPECT_TRUE(MeetingAudioRetention::isEligible(r, 90, Date{1000 + 90 * 86400.0}, true));
    r.state = MeetingRecordingState::recording;
    EXPECT_FALSE(MeetingAudioRetention::isEligible(r, 30, thirtyDays, true));
}

TEST_F(MeetingAudioImportTest, RemovalMovesTheFolderOnlyOnceJobsAreResolved)
{
    await(import(fixture(u"r.wav"_s, 1, 24000, 1)));
    MeetingArchive::Pointer archive = await(MeetingArchive::open(root, id));
    await(archive->setProviderJobID(u"job"_s, AudioChannel::system));
    await(archive->release());
    QStringList moved;
    const auto move = [&](const QString &path) { moved.append(path); };
    bool refused = false;
    try {
        // The job has no cleanup yet, so this must throw before `move` is called.
        await(MeetingAudioRetention::remove(root, id, move));
    } catch (const NativeIssue &) {
        refused = true;
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(moved.isEmpty());

    archive = await(MeetingArchive::open(root, id));
    // Completion is marked before cleanup because a recording with cleanup done but no finished
    // transcript does not pass validation.
    await(archive->markTranscriptionComplete());
    await(archive->markRemoteCleanupComplete(AudioChannel::system));
    await(archive->release());
    // The callback does the moving itself. Renaming the folder lets the last check show that the
    // audio was moved whole and not deleted.
    await(MeetingAudioRetention::remove(root, id, [&](const QString &path) {
        moved.append(path);
        QFile::rename(path, temp.path() + u"/trashed"_s);
    }));
    EXPECT_EQ(moved, QStringList{folderOf(root, id)});
    EXPECT_TRUE(QFile::exists(temp.path() + u"/trashed/system.wav"_s));
}

} // namespace
