/*
 * Runs a helper process that records into a new archive, waits for its printed count of written
 * seconds, kills it with SIGKILL and opens the same folder from this process. The opened archive
 * is then compared with the track files and with recording.json. The seed fixes the number of
 * seconds and the extra delay, but process timing still moves the exact kill point.
 */
#include "RecordingTesting.h"

#include <QuenmarCore/Support/JsonCoding.h>

#include <QDir>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <random>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

using namespace quenmar;
using namespace quenmar::RecordingTesting;
using namespace Qt::StringLiterals;

namespace {

// The writer is killed at seeded points, often in the middle of a write or a checkpoint; every
// reopening must find an interrupted recording holding at least what was reported written.
TEST(MeetingArchiveKillTest, EveryKillPointReopensWithTheReportedAudio)
{
    QTemporaryDir temp;
    const QString root = temp.path() + u"/Recordings"_s;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        const QUuid id = QUuid::createUuid();
        const int seconds = 1 + int(random() % 3);
        const int extraMicroseconds = int(random() % 20000);

        QProcess helper;
        helper.start(QStringLiteral(RECORDING_KILL_HELPER), {root, Json::uuidText(id)});
        ASSERT_TRUE(helper.waitForStarted(10000)) << seed;
        int reported = 0;
        while (reported < seconds && helper.state() == QProcess::Running) {
            if (!helper.canReadLine())
                helper.waitForReadyRead(10000);
            while (helper.canReadLine())
                reported = std::max(reported, helper.readLine().trimmed().toInt());
        }
        ASSERT_GE(reported, seconds) << seed << " " << helper.readAllStandardError().toStdString();
        // The seed gives 1 to 3 reported seconds and then 0 to 19,999 microseconds more, so the
        // kill falls at varying distances after a report.
        QThread::usleep(extraMicroseconds);
        ::kill(pid_t(helper.processId()), SIGKILL);
        helper.waitForFinished(10000);
        // Counts printed just before the kill are still in the pipe. Reading them raises the bar
        // to the last report made: 3 reported seconds demand at least 72,000 frames per source.
        while (helper.canReadLine())
            reported = std::max(reported, helper.readLine().trimmed().toInt());

        const QString folder = folderOf(root, id);
        writeAll(folder + u"/.metadata-"_s + Json::uuidText(QUuid::createUuid()) + u".tmp"_s, "{\"half");
        MeetingArchive::Pointer archive = await(MeetingArchive::open(root, id));
        const MeetingRecording recording = await(archive->snapshot());
        EXPECT_EQ(recording.state, MeetingRecordingState::interrupted) << seed;
        for (const MeetingRecordingSource &source : recording.sources) {
            EXPECT_GE(source.frameCount, qint64(reported) * 24000) << seed;
            const QByteArray wav = readAll(folder + u'/' + source.fileName);
            EXPECT_EQ(wav.left(44), MeetingArchive::header(source.frameCount)) << seed;
            EXPECT_EQ(wav.size(), 44 + 2 * source.frameCount) << seed;
        }
        const QByteArray stored = readAll(folder + u"/recording.json"_s);
        const Json::Document document = Json::parse(stored);
        EXPECT_EQ(Json::ObjectReader(document.root()).required<MeetingRecording>("recording"_L1), recording) << seed;
        await(archive->release());
        // flock belongs to the open file description, so a lock still held by the archive would
        // refuse this second descriptor even in the same process.
        const int lock = ::open(QFile::encodeName(folder + u"/.lock"_s).constData(), O_RDWR);
        EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << seed;
        ::close(lock);
    }
}

} // namespace
