/*
 * Drives the meeting archive through its life in a temporary folder: create, append packets,
 * finish or drop, reopen, list, track provider jobs and move to the Trash. The tests compare three
 * views of a recording: the snapshot an open archive returns, the record stored in recording.json,
 * and the bytes of the WAV tracks. Refusals are checked by their exact sentence. Disk space is set
 * through a test double, and damage is done straight to the files between a close or release and
 * the next opening, since an open archive holds a lock on its folder.
 */
#include "RecordingTesting.h"

#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonCoding.h>

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace quenmar;
using namespace quenmar::RecordingTesting;
using namespace Qt::StringLiterals;

namespace {

// Turns the outcome of a task into one string that a table can hold: empty for success, the plain
// message for a NativeIssue. Another Error gets the prefix "other: ", so an error of the wrong
// type cannot pass for the expected sentence even if its text is the same.
template<class T>
QString failureOf(QCoro::Task<T> &&task)
{
    try {
        await(std::move(task));
        return {};
    } catch (const NativeIssue &issue) {
        return issue.message();
    } catch (const Error &error) {
        return u"other: "_s + error.localizedDescription();
    }
}

// Gives each test its own temporary root and one current recording id. folder(), track() and
// onDisk() work out their paths from id at the time of the call, so a test that assigns a new id
// moves all three to another recording.
class MeetingArchiveTest : public ::testing::Test
{
protected:
    QTemporaryDir temp;
    // Built from temp, so it must stay declared after it. The folder itself does not exist yet;
    // the first create makes it.
    QString root = temp.path() + u"/Recordings"_s;
    QUuid id = QUuid::createUuid();
    // Passed to create through io. Storing a number in free sets the disk space the archive
    // believes it has.
    TestIO testIO;

    MeetingArchive::Pointer create(double limit = 60, QList<MeetingRecordingSource> sources = MeetingArchive::standardSources(),
                                   MeetingTranscriptionProvider provider = MeetingTranscriptionProvider::online)
    {
        // The fixed nullopt and false make a first part that continues no other meeting and does
        // not replace live turns. The live boundary test calls MeetingArchive::create itself
        // because it needs both to vary.
        return await(MeetingArchive::create(root, id, provider, u"en-US"_s, limit, std::nullopt, false, testIO.io, sources));
    }
    QString folder() const { return folderOf(root, id); }
    QString track(const char *name) const { return folder() + u'/' + QLatin1StringView(name); }
    // Parses the file again on each call, so it shows what was really stored. Comparing it with a
    // snapshot proves that the archive's memory and its file agree.
    MeetingRecording onDisk() const
    {
        const QByteArray bytes = readAll(folder() + u"/recording.json"_s);
        const Json::Document document = Json::parse(bytes);
        return Json::ObjectReader(document.root()).required<MeetingRecording>("recording"_L1);
    }
    // Skips the 44-byte header and takes two little-endian bytes per frame: frame 11,999 is at
    // byte 44 + 23,998 = 24,042. The frame must lie inside the track, as the range is not checked
    // here.
    qint16 sampleAt(const char *name, qint64 frame) const
    {
        const QByteArray bytes = readAll(track(name));
        return qFromLittleEndian<qint16>(bytes.constData() + 44 + 2 * frame);
    }
};

TEST_F(MeetingArchiveTest, CreateMakesAPrivateLockedFolderWithEmptyTracks)
{
    MeetingArchive::Pointer archive = create();
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(folder()), 0700u);
    for (const char *name : {"microphone.wav", "system.wav", "recording.json", ".lock"})
        EXPECT_EQ(modeOf(track(name)), 0600u) << name;
    EXPECT_EQ(readAll(track("system.wav")), MeetingArchive::header(0));
    // Bytes 40 to 43 of the header hold the length of the audio data, which is zero for a track
    // without frames.
    EXPECT_EQ(MeetingArchive::header(0).mid(40, 4), QByteArray(4, '\0'));
    EXPECT_EQ(onDisk().state, MeetingRecordingState::recording);
    EXPECT_TRUE(readAll(folder() + u"/recording.json"_s).contains("\"version\":3"));

    // Locked against a second opening, in this process too, until released.
    EXPECT_EQ(failureOf(MeetingArchive::open(root, id)), u"This recording is already open or its lock is unsafe."_s);
    // Releasing gives up the lock without finishing, so the stored state is still recording and
    // the next opening turns it into interrupted. Calling close here would delete the recording,
    // because it holds no audio.
    await(archive->release());
    const QByteArray before = readAll(folder() + u"/recording.json"_s);
    MeetingArchive::Pointer reopened = await(MeetingArchive::open(root, id));
    EXPECT_EQ(await(reopened->snapshot()).state, MeetingRecordingState::interrupted);
}

TEST_F(MeetingArchiveTest, CreateRefusalsLeaveNothingOrTheExistingFolder)
{
    // The space needed is two tracks of 60 s at 48,000 bytes per second (24,000 frames of 2 bytes)
    // plus 50,000,000 bytes, together 55,760,000. One byte less is refused before a folder is
    // made, and the exact amount is accepted below.
    testIO.free->store(2 * 60 * 48000 + 50000000 - 1);
    EXPECT_EQ(failureOf(MeetingArchive::create(root, id, MeetingTranscriptionProvider::online, u"en"_s, 60, std::nullopt, false, testIO.io)),
              u"There is not enough free disk space for the selected meeting limit."_s);
    EXPECT_FALSE(QFile::exists(folder()));
    testIO.free->store(2 * 60 * 48000 + 50000000);
    MeetingArchive::Pointer archive = create();
    // Ten frames keep close from deleting the recording as empty, so its folder is still there for
    // the second create to run into.
    await(archive->append(tone(0, 10), AudioChannel::system));
    await(archive->close());
    EXPECT_EQ(failureOf(MeetingArchive::create(root, id, MeetingTranscriptionProvider::online, u"en"_s, 60, std::nullopt, false, testIO.io)),
              u"This recording directory already exists or could not be created."_s);
    EXPECT_TRUE(QFile::exists(track("microphone.wav")));
    // Uses a new id so that the existing folder cannot be the cause; the limit of 0 seconds alone
    // breaks the metadata rules.
    EXPECT_EQ(failureOf(MeetingArchive::create(root, QUuid::createUuid(), MeetingTranscriptionProvider::online, u"en"_s, 0, std::nullopt,
                                               false, testIO.io)),
              u"Recording metadata is invalid."_s);

    QDir().mkpath(temp.path() + u"/real"_s);
    QFile::link(temp.path() + u"/real"_s, temp.path() + u"/link"_s);
    // The link leads to an empty real folder where this id is not taken, so the refusal can come
    // only from the root being a symbolic link.
    EXPECT_EQ(failureOf(MeetingArchive::create(temp.path() + u"/link"_s, id, MeetingTranscriptionProvider::online, u"en"_s, 60,
                                               std::nullopt, false, testIO.io)),
              u"Meeting storage cannot be a symbolic link."_s);
}

TEST_F(MeetingArchiveTest, AppendPlacesAudioAtItsTimeAndFinishesEqualTracks)
{
    MeetingArchive::Pointer archive = create();
    await(archive->append(tone(0, 2400), AudioChannel::microphone));
    // 0.0019 s late continues the stretch; 0.0021 s late is a gap of silence.
    await(archive->append(tone(0.1019, 2400), AudioChannel::microphone));
    // A gap is filled according to the packet's own time: 0.204 s times 24,000 is frame 4,896. The
    // two earlier packets wrote 4,800 frames, so 96 frames of silence go in between. The 0.0019 s
    // passed over for the second packet is thereby made up here.
    await(archive->append(tone(0.2019 + 0.0021, 2400), AudioChannel::microphone));
    await(archive->append(tone(0.5, 2400), AudioChannel::system));
    // Both tracks are filled with silence up to the end time of 2 s, which is 48,000 frames. The
    // microphone had reached frame 7,296 (4,896 + 2,400) and the system track 14,400 (12,000 +
    // 2,400).
    const MeetingRecording done = await(archive->finish(false, 2.0));
    EXPECT_EQ(done.state, MeetingRecordingState::recorded);
    EXPECT_EQ(done.sources.at(0).frameCount, 48000);
    EXPECT_EQ(done.sources.at(1).frameCount, 48000);
    EXPECT_DOUBLE_EQ(done.duration, 2.0);
    EXPECT_EQ(onDisk(), done);
    EXPECT_EQ(readAll(track("microphone.wav")).left(44), MeetingArchive::header(48000));
    EXPECT_EQ(readAll(track("system.wav")).size(), 44 + 2 * 48000);
    // The sizes a player reads: the RIFF chunk is the file less its first 8 bytes, the data chunk
    // the file less the 44-byte header.
    for (const char *name : {"microphone.wav", "system.wav"}) {
        const QByteArray wav = readAll(track(name));
        EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 4), quint32(wav.size() - 8)) << name;
        EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 40), quint32(wav.size() - 44)) << name;
    }
    // The system tone starts at 0.5 s, silence before it.
    EXPECT_EQ(sampleAt("system.wav", 11999), 0);
    // 0.5 s is frame 12,000, so 11,999 is the last frame of silence. The check looks a few frames
    // into the tone because a waveform may itself begin at zero.
    EXPECT_NE(sampleAt("system.wav", 12006), 0);
    // The first two packets are one stretch of 4,800 frames; the third starts at frame 4,896.
    const auto silent = [&](qint64 from, qint64 to) {
        for (qint64 f = from; f < to; ++f)
            if (sampleAt("microphone.wav", f) != 0)
                return false;
        return true;
    };
    EXPECT_FALSE(silent(2400, 2500));
    EXPECT_TRUE(silent(4800, 4896));
    EXPECT_FALSE(silent(4896, 5000));
    // Audio past the end time is kept; finishing is done once.
    EXPECT_EQ(await(archive->finish(false, 0.5)), done);
}

TEST_F(MeetingArchiveTest, BadPacketsAreRefusedAndFailuresInterruptWithAudioKept)
{
    MeetingArchive::Pointer archive = create(10);
    const QString bounds = u"The meeting source exceeded its format, timestamp, or duration bounds."_s;
    AudioPacket untimed = tone(0, 100);
    untimed.bufferStartTime.reset();
    AudioPacket nan = tone(0, 100);
    // Zero over zero gives a time that is not a number. Unlike a missing time it is present, so a
    // check for presence alone would let it through.
    nan.bufferStartTime = MediaTime{0, 0};
    // The third packet lasts 24,003 / 24,000 = 1.000125 s, just over the one second a packet may
    // last. The last one ends at 9.999 + 48 / 24,000 = 10.001 s in a recording limited to 10 s.
    const struct
    {
        const char *name;
        AudioPacket packet;
    } refused[] = {
        {"no time", untimed},
        {"not a number", nan},
        {"1.0001 s", tone(0, 24003)},
        {"9 channels", tone(0, 100, 24000, 9)},
        {"past the limit", tone(9.999, 48)},
    };
    // These refusals do not stop the recording: the appends after the loop still succeed and start
    // at frame 0, so nothing of the refused packets was written.
    for (const auto &r : refused)
        EXPECT_EQ(failureOf(archive->append(r.packet, AudioChannel::microphone)), bounds) << r.name;
    await(archive->append(tone(0, 24000), AudioChannel::microphone)); // exactly one second
    await(archive->append(tone(1.0, 2400), AudioChannel::microphone));
    // The audio so far ends at 1.1 s and this packet starts at 1.0979 s. An overlap of 0.0021 s is
    // too much to be taken as a continuation.
    EXPECT_EQ(failureOf(archive->append(tone(1.1 - 0.0021, 240), AudioChannel::microphone)),
              u"Meeting audio timestamps moved backwards. The recording has been retained."_s);
    // After a failure, finish does not fill up to the end time. The track keeps its 24,000 + 2,400
    // = 26,400 frames, where 5 s would have made 120,000.
    const MeetingRecording done = await(archive->finish(false, 5));
    EXPECT_EQ(done.state, MeetingRecordingState::interrupted);
    EXPECT_EQ(done.sources.at(0).frameCount, 26400);
    EXPECT_EQ(onDisk(), done);
}

TEST_F(MeetingArchiveTest, AFullDiskStopsWritingAndKeepsWhatWasWritten)
{
    MeetingArchive::Pointer archive = create();
    await(archive->append(tone(0, 12000), AudioChannel::system));
    // A write of 12,000 frames needs its 24,000 bytes and 1,000,000 bytes besides. With 1,023,999
    // free, one byte is lacking, so the packet is refused before it touches the track.
    testIO.free->store(1000000 + 2 * 12000 - 1);
    EXPECT_EQ(failureOf(archive->append(tone(0.5, 12000), AudioChannel::system)),
              u"The disk is full. The recorded audio has been retained."_s);
    // The end time of 3 s is not filled with silence, since that would write to the full disk. The
    // track stays at the 12,000 frames of the first packet.
    const MeetingRecording done = await(archive->finish(false, 3));
    EXPECT_EQ(done.state, MeetingRecordingState::interrupted);
    EXPECT_EQ(done.sources.at(1).frameCount, 12000);
    EXPECT_EQ(readAll(track("system.wav")).size(), 44 + 24000);
}

TEST_F(MeetingArchiveTest, TheFrameLimitStopsTheWriteThatWouldPassIt)
{
    // The packet starts at frame 2 and holds 23,999 frames, so the track would need 24,001 where
    // one second allows 24,000. The sentence is not the one for bad bounds, which shows that the
    // time check let the packet in and the frame count stopped it.
    MeetingArchive::Pointer archive = create(1);
    // Ending 1/24,000 s past the limit passes the bounds; the write of frame 24,001 does not.
    EXPECT_EQ(failureOf(archive->append(tone(1.0 / 24000 * 2, 24000 - 1), AudioChannel::microphone)),
              u"Meeting recording reached its duration limit."_s);
}

TEST_F(MeetingArchiveTest, OpeningAfterACrashTakesTheFramesFromTheFiles)
{
    {
        MeetingArchive::Pointer archive = create();
        for (int i = 0; i < 10; ++i)
            await(archive->append(tone(i, 24000), AudioChannel::microphone));
        // Dropped without finishing, as an ended process leaves it.
    }
    // The state is still recording because finish did not run, yet the duration below is already
    // 10 s. Appending therefore saves the record along the way.
    EXPECT_EQ(onDisk().state, MeetingRecordingState::recording);
    EXPECT_DOUBLE_EQ(onDisk().duration, 10.0);
    {
        QFile file(track("microphone.wav"));
        ASSERT_TRUE(file.open(QIODevice::Append));
        // The 24,001 bytes are 12,000 frames and half a frame. The opener counts whole frames,
        // 240,000 + 12,000 = 252,000 or 10.5 s, and cuts the odd byte off so that header and file
        // size agree again.
        file.write(QByteArray(24000 + 1, '\x01')); // half a second more and an odd byte
    }
    // A temporary file left by an unfinished save must not keep the folder from opening.
    QFile::copy(folder() + u"/recording.json"_s, folder() + u"/.metadata-LEFT.tmp"_s);
    MeetingArchive::Pointer reopened = await(MeetingArchive::open(root, id));
    const MeetingRecording repaired = await(reopened->snapshot());
    EXPECT_EQ(repaired.state, MeetingRecordingState::interrupted);
    EXPECT_EQ(repaired.sources.at(0).frameCount, 252000);
    EXPECT_DOUBLE_EQ(repaired.duration, 10.5);
    EXPECT_EQ(onDisk(), repaired);
    EXPECT_EQ(readAll(track("microphone.wav")).size(), 44 + 2 * 252000);
    EXPECT_EQ(readAll(track("microphone.wav")).left(44), MeetingArchive::header(252000));
}

// A finished recording whose header misstates its length is mended from the file and stays
// finished; one whose file holds less than its record says comes out interrupted.
TEST_F(MeetingArchiveTest, AFinishedRecordingIsInterruptedOnlyWhenItsAudioChanged)
{
    // The stored record says 240,000 frames in each case. The first two leave the file at that
    // length and falsify the header alone. In the third, header and file agree on 24,000, so the
    // loss shows only against recording.json, and that comparison decides the state.
    const struct
    {
        const char *name;
        qint64 statedFrames, fileFrames;
        MeetingRecordingState state;
    } cases[] = {
        {"header states twice the audio", 480000, 240000, MeetingRecordingState::recorded},
        {"header states two seconds", 48000, 240000, MeetingRecordingState::recorded},
        {"file cut to one second", 24000, 24000, MeetingRecordingState::interrupted},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        id = QUuid::createUuid();
        {
            MeetingArchive::Pointer archive = create();
            for (int i = 0; i < 10; ++i)
                await(archive->append(tone(i, 24000), AudioChannel::microphone));
            await(archive->finish(false, 10));
            await(archive->close());
        }
        {
            QFile file(track("microphone.wav"));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.resize(44 + 2 * c.fileFrames));
            // Opening with ReadWrite keeps the contents and starts at position 0, so this replaces
            // the 44 header bytes and leaves the samples after them as they are.
            file.write(MeetingArchive::header(c.statedFrames));
        }
        MeetingArchive::Pointer reopened = await(MeetingArchive::open(root, id));
        const MeetingRecording mended = await(reopened->snapshot());
        await(reopened->close());
        EXPECT_EQ(mended.state, c.state);
        EXPECT_EQ(mended.sources.at(0).frameCount, c.fileFrames);
        EXPECT_EQ(readAll(track("microphone.wav")).left(44), MeetingArchive::header(c.fileFrames));
        EXPECT_EQ(onDisk(), mended);
    }
}

TEST_F(MeetingArchiveTest, AnInterruptedRecordingWithoutAudioDisappears)
{
    MeetingArchive::Pointer archive = create();
    await(archive->close());
    EXPECT_FALSE(QFile::exists(folder()));

    id = QUuid::createUuid();
    archive = create();
    // The one frame goes to the system track, but the check below reads source 0, the microphone.
    // It also counts 1 because closing brings both tracks to the same length.
    await(archive->append(tone(0, 1), AudioChannel::system));
    await(archive->close());
    EXPECT_EQ(onDisk().state, MeetingRecordingState::interrupted);
    EXPECT_EQ(onDisk().sources.at(0).frameCount, 1);
}

// Folders an opener must refuse, and leave as they are.
TEST_F(MeetingArchiveTest, HostileFoldersAreRefusedUntouched)
{
    // Makes a finished, closed recording under a new id. It opens without complaint until it is
    // damaged, and its lock is free, so a refusal comes from the damage. The limit of 1 s keeps
    // the largest allowed track small.
    const auto prepared = [&] {
        id = QUuid::createUuid();
        MeetingArchive::Pointer archive = create(1);
        await(archive->append(tone(0, 2400), AudioChannel::microphone));
        await(archive->finish(false, 0.1));
        await(archive->close());
    };
    const auto json = [&]() -> QString { return folder() + u"/recording.json"_s; };
    const auto editJson = [&](const std::function<void(QByteArray &)> &edit) {
        QByteArray bytes = readAll(json());
        edit(bytes);
        writeAll(json(), bytes);
    };
    // The damage functions read id when they run, so they must be called after prepared(). Each
    // changes one thing: the spaces added to the metadata leave it valid JSON, so only its size of
    // 65,537 bytes is wrong, and the sparse track of 48,046 bytes is the 44-byte header, the
    // 48,000 bytes of the 1 s limit and one frame more.
    const struct
    {
        const char *name;
        std::function<void()> damage;
        QString expected;
    } cases[] = {
        {"lock is a link", [&] { QFile::remove(track(".lock")); QFile::link(track("system.wav"), track(".lock")); },
         u"The recording lock could not be opened safely."_s},
        {"lock has a second link", [&] { ::link(QFile::encodeName(track(".lock")).constData(), QFile::encodeName(temp.path() + u"/x"_s + Json::uuidText(id)).constData()); },
         u"This recording is already open or its lock is unsafe."_s},
        {"track is a link", [&] { QFile::rename(track("system.wav"), temp.path() + u"/s"_s + Json::uuidText(id)); QFile::link(temp.path() + u"/s"_s + Json::uuidText(id), track("system.wav")); },
         u"A recording file is missing or unsafe."_s},
        {"track has mode 0644", [&] { ::chmod(QFile::encodeName(track("system.wav")).constData(), 0644); }, u"A recording file is not privately owned."_s},
        {"folder has mode 0755", [&] { ::chmod(QFile::encodeName(folder()).constData(), 0755); }, u"The recording directory is not private to this user."_s},
        {"empty metadata", [&] { writeAll(json(), {}); }, u"Recording metadata has an invalid size."_s},
        {"65,537-byte metadata", [&] { editJson([](QByteArray &b) { b.append(QByteArray(65537 - b.size(), ' ')); }); },
         u"Recording metadata has an invalid size."_s},
        {"version 4", [&] { editJson([](QByteArray &b) { b.replace("\"version\":3", "\"version\":4"); }); },
         u"Recording metadata has an unsupported identity or version."_s},
        {"wrong id", [&] { editJson([&](QByteArray &b) { b.replace(Json::uuidText(id).toLatin1(), Json::uuidText(QUuid::createUuid()).toLatin1()); }); },
         u"Recording metadata has an unsupported identity or version."_s},
        {"bad WAV header", [&] {
             QByteArray wav = readAll(track("microphone.wav"));
             // Byte 22 is the low byte of the channel count in a WAV header, so the track now
             // claims to be stereo.
             wav[22] = 2;
             writeAll(track("microphone.wav"), wav);
         }, u"A retained recording has an unsupported WAV format."_s},
        {"sparse track over the limit", [&] { ::truncate(QFile::encodeName(track("system.wav")).constData(), 2 * 24000 + 46); },
         u"A recording source has an invalid size."_s},
        {"broken rule", [&] { editJson([](QByteArray &b) { b.replace("\"maximumDurationSeconds\":1", "\"maximumDurationSeconds\":0"); }); },
         u"Recording metadata is invalid."_s},
    };
    for (const auto &c : cases) {
        prepared();
        c.damage();
        // Read after the damage and before the opening, so the comparisons below show whether the
        // refused opening itself changed a file.
        const QByteArray metadata = readAll(json());
        const QByteArray microphone = readAll(track("microphone.wav"));
        EXPECT_EQ(failureOf(MeetingArchive::open(root, id)), c.expected) << c.name;
        EXPECT_EQ(readAll(json()), metadata) << c.name;
        EXPECT_EQ(readAll(track("microphone.wav")), microphone) << c.name;
    }

    prepared();
    editJson([](QByteArray &b) { b = "not json" + b; });
    const MeetingArchiveListing listing = await(MeetingArchive::inspect(root));
    ASSERT_FALSE(listing.issues.isEmpty());
    // The folders damaged in the loop are still under the same root and report issues of their
    // own, so the one for this id is searched for instead of expected at a fixed place.
    EXPECT_TRUE(std::any_of(listing.issues.cbegin(), listing.issues.cend(), [&](const MeetingArchiveIssue &i) {
        return i.id == id && i.message == u"Recording metadata could not be read. The retained source files have been preserved."_s;
    }));
}

TEST_F(MeetingArchiveTest, OlderVersionsOpenAndAreStoredAsTheCurrentOne)
{
    MeetingArchive::Pointer archive = create();
    await(archive->append(tone(0, 100), AudioChannel::system));
    await(archive->finish(false, 0));
    await(archive->release());
    QByteArray bytes = readAll(folder() + u"/recording.json"_s);
    // Changes the number alone. The rest of the record keeps the shape of version 3, so the test
    // covers the acceptance of the older number.
    bytes.replace("\"version\":3", "\"version\":1");
    writeAll(folder() + u"/recording.json"_s, bytes);
    archive = await(MeetingArchive::open(root, id));
    // Any change that saves the record would do here. The save writes the current version over the
    // 1 that was read.
    await(archive->markSubmissionUncertain(AudioChannel::system));
    EXPECT_TRUE(readAll(folder() + u"/recording.json"_s).contains("\"version\":3"));
}

TEST_F(MeetingArchiveTest, ListingSkipsForeignNamesAndReportsFolders)
{
    // A root that does not exist gives an empty listing, and looking at it must not create it.
    EXPECT_EQ(await(MeetingArchive::inspect(root)), MeetingArchiveListing{});
    EXPECT_FALSE(QFile::exists(root));

    MeetingArchive::Pointer older = create();
    await(older->append(tone(0, 10), AudioChannel::system));
    await(older->finish(false, 0));
    await(older->close());
    const QUuid olderID = id;
    id = QUuid::createUuid();
    MeetingArchive::Pointer open = create(); // still recording: locked
    const QUuid openID = id;
    id = QUuid::createUuid();
    { MeetingArchive::Pointer crashed = create(); await(crashed->append(tone(0, 10), AudioChannel::system)); }
    const QUuid crashedID = id;
    // A name counts as a recording only in the letter case that uuidText writes, so this folder is
    // passed over without an issue, as are the two files below.
    QDir(root).mkdir(Json::uuidText(QUuid::createUuid()).toLower());
    writeAll(root + u"/.hidden"_s, "x");
    writeAll(root + u"/notes"_s, "x");
    const QUuid fileID = QUuid::createUuid();
    // The name is a proper recording id but belongs to a file, so it is reported and not skipped.
    writeAll(root + u'/' + Json::uuidText(fileID), "x");

    const MeetingArchiveListing listing = await(MeetingArchive::inspect(root));
    // Listing opens each recording, so the dropped one is already interrupted in the result. It
    // was made after the finished one and comes before it.
    ASSERT_EQ(listing.recordings.size(), 2);
    EXPECT_EQ(listing.recordings.at(0).id, crashedID);
    EXPECT_EQ(listing.recordings.at(0).state, MeetingRecordingState::interrupted);
    EXPECT_EQ(listing.recordings.at(1).id, olderID);
    QList<MeetingArchiveIssue> expected = {{openID, u"This recording is already open or its lock is unsafe."_s},
                                           {fileID, u"The recording directory is missing or unsafe."_s}};
    // Issues come in the order of their id text. The ids are random in each run, so the expected
    // list has to be sorted the same way.
    std::sort(expected.begin(), expected.end(), [](auto &a, auto &b) { return Json::uuidText(a.id) < Json::uuidText(b.id); });
    EXPECT_EQ(listing.issues, expected);
    // Where inspect returns issues beside the readable recordings, list fails as a whole as soon
    // as there is one.
    EXPECT_EQ(failureOf(MeetingArchive::list(root)),
              u"One or more retained recordings could not be opened. Their files have been preserved."_s);
    await(open->close());
}

TEST_F(MeetingArchiveTest, TooManyEntriesAreRefused)
{
    QDir().mkpath(root);
    for (int i = 0; i < 10000; ++i)
        ::close(::open(QFile::encodeName(root + u"/e"_s + QString::number(i)).constData(), O_CREAT | O_WRONLY, 0600));
    // These 10,000 names are skipped as foreign, so the listing is empty, but they still count
    // toward the limit. One more entry makes the whole inspection fail.
    EXPECT_EQ(await(MeetingArchive::inspect(root)), MeetingArchiveListing{});
    writeAll(root + u"/one-more"_s, "x");
    EXPECT_EQ(failureOf(MeetingArchive::inspect(root)), u"There are too many recording archive entries to list safely."_s);
}

TEST_F(MeetingArchiveTest, TrashAndSourceAudioWaitForResolvedJobs)
{
    MeetingArchive::Pointer archive = create();
    QStringList moved;
    // Notes the path and moves nothing, so the folder stays in place and the test can tell whether
    // the archive got as far as asking for the move.
    const MeetingArchive::TrashMove move = [&](const QString &path) { moved.append(path); };
    EXPECT_EQ(failureOf(archive->sourceURL(AudioChannel::system)), u"Stop recording before opening its source audio."_s);
    await(archive->append(tone(0, 100), AudioChannel::system));
    await(archive->finish(false, 0));
    EXPECT_EQ(await(archive->sourceURL(AudioChannel::system)), track("system.wav"));

    // From here an unresolved job blocks the Trash. Completing the transcription is not enough;
    // the block lasts until the remote cleanup of this source is marked complete too.
    await(archive->setProviderJobID(u"job-1"_s, AudioChannel::system));
    const QString refused = u"Stop recording and resolve all remote provider jobs before moving this recording to Trash."_s;
    EXPECT_EQ(failureOf(archive->moveToTrash(move)), refused);
    await(archive->markTranscriptionComplete());
    EXPECT_EQ(failureOf(archive->moveToTrash(move)), refused);
    await(archive->markRemoteCleanupComplete(AudioChannel::system));

    // A folder put in the place of the one the archive holds open is not moved.
    const QString aside = temp.path() + u"/aside"_s;
    // The directory the archive holds open goes along with the rename, while a new one takes its
    // old path. The copy gets the same mode and the same three data files, so those do not give
    // the exchange away; the refusal rests on which directory the path leads to.
    QFile::rename(folder(), aside);
    QDir().mkdir(folder());
    ::chmod(QFile::encodeName(folder()).constData(), 0700);
    for (const char *name : {"microphone.wav", "system.wav", "recording.json"})
        QFile::copy(aside + u'/' + QLatin1StringView(name), track(name));
    EXPECT_EQ(failureOf(archive->moveToTrash(move)), u"The recording path changed. Reopen its archive before processing."_s);
    EXPECT_TRUE(moved.isEmpty());
    QDir(folder()).removeRecursively();
    QFile::rename(aside, folder());

    await(archive->moveToTrash(move));
    EXPECT_EQ(moved, QStringList{folder()});
    // After the move the archive takes no more changes, yet its last snapshot can still be read,
    // as the next check shows.
    EXPECT_EQ(failureOf(archive->setLiveTurnsEnd(1)), u"This recording archive is closed. Reopen it before making changes."_s);
    EXPECT_EQ(await(archive->snapshot()).sources.at(1).remoteCleanupCompleted, true);
    await(archive->close());
}

TEST_F(MeetingArchiveTest, JobOwnershipMovesOnlyAlongItsStates)
{
    MeetingArchive::Pointer archive = create();
    await(archive->append(tone(0, 100), AudioChannel::microphone));
    await(archive->finish(false, 0));
    const QString invalidJob = u"The provider job identity is invalid."_s;
    // An id is refused at 257 characters, when empty, and when it contains a slash. None of these
    // refusals stores anything that would get in the way of job-1 later.
    EXPECT_EQ(failureOf(archive->setProviderJobID(QString(257, u'a'), AudioChannel::microphone)), invalidJob);
    EXPECT_EQ(failureOf(archive->setProviderJobID(QString(), AudioChannel::microphone)), invalidJob);
    EXPECT_EQ(failureOf(archive->setProviderJobID(u"a/b"_s, AudioChannel::microphone)), invalidJob);

    // An uncertain submission counts as pending, as a remote job may exist whose id is unknown. It
    // blocks completion until a job id settles it.
    await(archive->markSubmissionUncertain(AudioChannel::microphone));
    EXPECT_EQ(failureOf(archive->markTranscriptionComplete()),
              u"Stop recording and resolve pending provider jobs before completing transcription."_s);
    await(archive->setProviderJobID(u"job-1"_s, AudioChannel::microphone));
    const QByteArray stored = readAll(folder() + u"/recording.json"_s);
    // Storing the same id again succeeds and leaves the file byte for byte the same, so a caller
    // may repeat the step. A different id is refused while job-1 is owned.
    await(archive->setProviderJobID(u"job-1"_s, AudioChannel::microphone));
    EXPECT_EQ(readAll(folder() + u"/recording.json"_s), stored);
    EXPECT_EQ(failureOf(archive->setProviderJobID(u"job-2"_s, AudioChannel::microphone)),
              u"This source already owns another provider job. Resume that job instead of submitting again."_s);
    // The text kept with a failed job may have at most 512 characters. One more is refused with
    // the same sentence as a job in the wrong state, and job-1 stays unfinished, so the next call
    // can still mark it.
    EXPECT_EQ(failureOf(archive->markProviderJobTerminal(AudioChannel::microphone, QString(513, u'x'))),
              u"Only a known, unfinished provider job can be marked as failed."_s);
    await(archive->markProviderJobTerminal(AudioChannel::microphone, QString(512, u'x')));

    // The other source still owns a live job, so the recording cannot move to the device.
    await(archive->setProviderJobID(u"job-3"_s, AudioChannel::system));
    EXPECT_EQ(failureOf(archive->releaseFailedProviderJobs(MeetingTranscriptionProvider::onDevice)),
              u"Another source still owns a provider job. Resume or resolve it before switching this recording to on-device processing."_s);
    EXPECT_EQ(await(archive->snapshot()).sources.at(0).providerJobID, u"job-1"_s);
    // Staying with the online provider needs no clearing of the other source: the failed job-1 is
    // dropped although job-3 is still live. The refused switch before it had left job-1 in place.
    await(archive->releaseFailedProviderJobs(MeetingTranscriptionProvider::online));
    EXPECT_FALSE(await(archive->snapshot()).sources.at(0).providerJobID);
    EXPECT_EQ(onDisk(), await(archive->snapshot()));
}

TEST_F(MeetingArchiveTest, AFailedRenameKeepsTheOldRecord)
{
    MeetingArchive::Pointer archive = create();
    await(archive->append(tone(0, 100), AudioChannel::microphone));
    await(archive->finish(false, 0));
    await(archive->release());
    // recording.json replaced by a folder cannot be renamed over.
    const QByteArray before = readAll(folder() + u"/recording.json"_s);
    archive = await(MeetingArchive::open(root, id));
    QFile::rename(folder() + u"/recording.json"_s, temp.path() + u"/saved.json"_s);
    QDir(folder()).mkdir(u"recording.json"_s);
    // A file cannot be renamed over a directory, so the save fails at its last step, after the
    // temporary file was written.
    writeAll(folder() + u"/recording.json/x"_s, "x");
    EXPECT_EQ(failureOf(archive->markSubmissionUncertain(AudioChannel::microphone)), u"Recording metadata could not be saved."_s);
    // The change must not show in memory either: a snapshot that ran ahead of the file would claim
    // a state that a reopening could not find.
    EXPECT_FALSE(await(archive->snapshot()).sources.at(0).submissionUncertain);
    // The names start with a dot, so without QDir::Hidden a temporary file left behind would not
    // be listed and the check would prove nothing.
    EXPECT_TRUE(QDir(folder()).entryList({u".metadata-*"_s}, QDir::Hidden | QDir::Files).isEmpty());
    QFile::remove(folder() + u"/recording.json/x"_s);
    QDir(folder()).rmdir(u"recording.json"_s);
    QFile::rename(temp.path() + u"/saved.json"_s, folder() + u"/recording.json"_s);
    // The comparison goes back to the bytes read before the opening, so it also shows that opening
    // a finished recording left its record unchanged.
    EXPECT_EQ(readAll(folder() + u"/recording.json"_s), before);
}

} // namespace

namespace {

const QString invalidBoundary = u"Invalid live transcript boundary."_s;

} // namespace

// The live transcript's boundary moves only in a finished, replacing, not yet transcribed
// recording, to a finite time at or after the part's start; a refusal changes nothing on disk.
TEST_F(MeetingArchiveTest, LiveTurnsEndRefusesWhatNoBoundaryCanBe)
{
    // An empty sentence means the boundary is accepted, matching the empty string failureOf gives
    // for success. The two rows around 12 mark the lower edge: 12 itself is allowed for a part
    // that continues after 12 s, and 11.999 is not.
    const struct
    {
        const char *name;
        bool replaces;
        double offset; // the continued meeting's length; 0 for a first part
        bool finished, completed;
        double seconds;
        QString sentence;
    } cases[] = {
        {"at the part's start", true, 12, true, false, 12, QString()},
        {"after it", true, 12, true, false, 20.5, QString()},
        {"a first part at zero", true, 0, true, false, 0, QString()},
        {"below the continuation's offset", true, 12, true, false, 11.999, invalidBoundary},
        {"below zero", true, 0, true, false, -0.5, invalidBoundary},
        {"not finite", true, 0, true, false, std::numeric_limits<double>::infinity(), invalidBoundary},
        {"not a number", true, 0, true, false, std::numeric_limits<double>::quiet_NaN(), invalidBoundary},
        {"not replacing live turns", false, 0, true, false, 3, invalidBoundary},
        {"transcription completed", true, 0, true, true, 3, invalidBoundary},
        {"while writing", true, 0, false, false, 3, invalidBoundary},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        id = QUuid::createUuid();
        const std::optional<MeetingContinuation> continuation =
            c.offset > 0 ? std::optional(MeetingContinuation(QUuid::createUuid(), 1, c.offset)) : std::nullopt;
        MeetingArchive::Pointer archive = await(MeetingArchive::create(root, id, MeetingTranscriptionProvider::online, u"en-US"_s,
                                                                       60, continuation, c.replaces, testIO.io));
        await(archive->append(tone(0, 4800), AudioChannel::microphone));
        if (c.finished)
            await(archive->finish(false, 1.0));
        if (c.completed)
            await(archive->markTranscriptionComplete());
        // Taken from the archive and not assumed empty, so a refused call is measured against
        // whatever value the recording had.
        const std::optional<double> before = await(archive->snapshot()).liveTurnsEnd;
        EXPECT_EQ(failureOf(archive->setLiveTurnsEnd(c.seconds)), c.sentence);
        const std::optional<double> after = c.sentence.isEmpty() ? std::optional(c.seconds) : before;
        EXPECT_EQ(await(archive->snapshot()).liveTurnsEnd, after);
        // The row that is still writing is checked in memory alone; for finished recordings the
        // accepted or unchanged value must also be in the file.
        if (c.finished) {
            EXPECT_EQ(onDisk().liveTurnsEnd, after);
        }
        await(archive->release());
    }
}

// A user whose data folder does not exist yet still gets the recording in the home Trash; a home
// Trash that cannot be made (a file in its place) keeps the recording where it is, with the
// sentence. Either way nothing lands in whatever folder the program was started from.
TEST(MeetingSystemTrash, TheRecordingGoesToTheHomeTrashOrStaysNeverInTheCurrentFolder)
{
    // In the first case the data folder is not created, so the move has to make the whole path
    // down to Trash/files. In the second the data folder exists, but a plain file bears the name
    // Trash, so no directory can be made there.
    const struct
    {
        const char *name;
        bool trashIsAFile;
    } cases[] = {{"a missing data folder", false}, {"a file where the Trash goes", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp;
        const QString data = temp.path() + u"/home/.local/share"_s;
        const QString work = temp.path() + u"/work"_s;
        const QString recording = temp.path() + u"/Recordings/meeting"_s;
        ASSERT_TRUE(QDir().mkpath(work));
        ASSERT_TRUE(QDir().mkpath(recording));
        QFile audio(recording + u"/microphone.wav"_s);
        ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
        audio.write(MeetingArchive::header(0));
        audio.close();
        if (c.trashIsAFile) {
            ASSERT_TRUE(QDir().mkpath(data));
            QFile blocker(data + u"/Trash"_s);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }

        // The environment and the current folder belong to the whole process. They are saved here
        // and put back before the results are checked, so that a failed check cannot leave later
        // tests with a changed home.
        const QByteArray oldData = qgetenv("XDG_DATA_HOME");
        const QString oldWork = QDir::currentPath();
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        QDir::setCurrent(work);
        // Keeps the outcome until the process state is restored. nullopt means the move raised no
        // issue, which is distinct from an issue with an empty message.
        std::optional<QString> failure;
        try {
            MeetingArchive::moveToSystemTrash(recording);
        } catch (const NativeIssue &issue) {
            failure = issue.message();
        }
        QDir::setCurrent(oldWork);
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing. Testing for null restores both correctly.
        if (oldData.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", oldData);

        if (c.trashIsAFile) {
            EXPECT_EQ(failure, u"The recording could not be moved to the Trash. Its files have been preserved."_s);
            EXPECT_TRUE(QFile::exists(recording + u"/microphone.wav"_s));
        } else {
            EXPECT_EQ(failure, std::nullopt);
            // The recording keeps its folder name under files, with its audio inside, and the
            // original path is gone, so it was moved and not copied.
            EXPECT_TRUE(QFile::exists(data + u"/Trash/files/meeting/microphone.wav"_s));
            EXPECT_FALSE(QFile::exists(recording));
        }
        // A relative Trash path would resolve against the current folder, which was work during
        // the move, so misplaced files would show up here.
        EXPECT_TRUE(QDir(work).isEmpty()) << "nothing is written where the program was started";
    }
}
