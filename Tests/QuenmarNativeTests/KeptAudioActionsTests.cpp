/*
 * Works with the audio clips kept for dictations: exporting them to a zip, refusing or cancelling
 * an export, and counting them against a budget before deleting them. Records and clips are seeded
 * separately and belong together by ID. Fake dialogs supply the save path and a replaced disk
 * measurement supplies the free space. An export goes on after the call that started it, so the
 * tests wait for exportingAudio to clear before they read the final status or look for the
 * archive.
 */
#include "HistoryFixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// The export keeps a margin of free disk; the shared test machine's disk may be fuller than that.
void plentyOfSpace(Services &s)
{
    // One shifted by 40 is 1,099,511,627,776 bytes. The cast comes first because a 32-bit int
    // cannot be shifted that far.
    s.keptAudio.freeBytes = [](const QString &) { return qint64(1) << 40; };
}

TEST(KeptAudio, ExportOffersOnlyDictationsWithAClipAndWritesAZip)
{
    HistoryRig r(plentyOfSpace);
    AppModel &m = r.model();
    FakeDialogs &dialogs = *r.rig.dialogs;
    QTemporaryDir out;
    const SavedTranscript meeting = r.seed(HistoryRig::meeting(u"A meeting"_s));
    const SavedTranscript withClip = r.seed(HistoryRig::dictation(u"Kept 2026-12-29 notes"_s));
    const SavedTranscript without = r.seed(HistoryRig::dictation(u"Nothing kept"_s));
    r.keepClip(meeting.id);
    r.keepClip(withClip.id, 4096);

    finish(m.exportAudio(QList<SavedTranscript>{without}));
    EXPECT_EQ(m.error(), u"There is no saved audio to export."_s);
    EXPECT_TRUE(dialogs.saveNames.isEmpty()) << "no panel without a clip";

    dialogs.savePath = out.filePath(u"audio.zip"_s);
    finish(m.exportAudio(QList<SavedTranscript>{meeting, withClip, without}));
    EXPECT_EQ(dialogs.saveNames, QStringList{u"Quenmar dictation audio.zip"_s});
    EXPECT_EQ(dialogs.saveFilters.last(), QStringList{u"Zip archive (*.zip)"_s});
    // finish returns once the export is under way, so the flag and the status line are checked
    // here, before settle lets the work end.
    EXPECT_TRUE(m.savedItems().exportingAudio);
    EXPECT_EQ(m.status(), u"Exporting audio…"_s);
    ASSERT_TRUE(settle([&] { return !m.savedItems().exportingAudio; }));
    EXPECT_EQ(m.status(), u"Audio exported"_s);
    EXPECT_FALSE(m.audioExportWork());
    QProcess unzip;
    // The -t option checks each entry against its checksum and lists the names without unpacking
    // anything.
    unzip.start(u"unzip"_s, {u"-t"_s, out.filePath(u"audio.zip"_s)});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    // The streamed message is evaluated only if the check fails, so after a pass the output is
    // still unread for the next line.
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardOutput().toStdString();
    EXPECT_TRUE(unzip.readAllStandardOutput().contains("manifest.json"));
}

TEST(KeptAudio, ExportRefusesWhileBusyAndCancelsWithoutAnArchive)
{
    // The export measures the disk on its worker before it stages any clip: held there, the
    // cancel always comes before anything is written.
    QSemaphore measuring, resume;
    // The callback reports its arrival through measuring and then waits for resume, for 10 s at
    // most so that a failed test cannot hold the worker forever. Both semaphores are declared
    // before the rig and so outlive it.
    HistoryRig r([&](Services &s) {
        s.keptAudio.freeBytes = [&](const QString &) {
            measuring.release();
            resume.tryAcquire(1, 10000);
            return qint64(1) << 40;
        };
    });
    AppModel &m = r.model();
    FakeDialogs &dialogs = *r.rig.dialogs;
    QTemporaryDir out;
    const SavedTranscript record = r.seed(HistoryRig::dictation(u"Kept words"_s));
    r.keepClip(record.id);
    dialogs.savePath = out.filePath(u"audio.zip"_s);

    const std::function<void()> busy[] = {
        [&] { m.setPhase(u"listening"_s); },
        [&] { m.setUpdateInstallationPending(true); },
        [&] { dialogs.open = true; },
    };
    // Each state is tried alone, and all three are reset after each turn. The refusal is silent:
    // no save panel and no error.
    for (const auto &makeBusy : busy) {
        makeBusy();
        finish(m.exportAudio(QList<SavedTranscript>{record}));
        m.setPhase(u"idle"_s);
        m.setUpdateInstallationPending(false);
        dialogs.open = false;
    }
    EXPECT_TRUE(dialogs.saveNames.isEmpty());
    EXPECT_EQ(m.error(), std::nullopt);

    // Cancelled while the worker measures the disk: no archive, and the line says so.
    m.exportAudio(QList<DictationAudioExport::Entry>{{record.id, record.createdAt, record.title, record.text, {}}},
                  out.filePath(u"audio.zip"_s));
    ASSERT_TRUE(m.audioExportWork());
    ASSERT_TRUE(measuring.tryAcquire(1, 10000)) << "the export never reached its worker";
    // The order matters: the worker is known to be inside the measurement, the cancel is set, and
    // only then may it go on. Releasing it first could let the archive be written before the
    // cancel.
    m.audioExportWork()->cancel();
    resume.release();
    ASSERT_TRUE(settle([&] { return !m.savedItems().exportingAudio; }));
    EXPECT_EQ(m.status(), u"Audio export cancelled"_s);
    EXPECT_FALSE(QFileInfo::exists(out.filePath(u"audio.zip"_s)));
    EXPECT_EQ(m.error(), std::nullopt);
    EXPECT_FALSE(m.audioExportWork());
}

TEST(KeptAudio, BudgetCountsInDecimalMegabytesAndDeleteRemovesEveryClip)
{
    HistoryRig r;
    AppModel &m = r.model();
    const QUuid oldest = QUuid::createUuid(), middle = QUuid::createUuid(), newest = QUuid::createUuid();
    const DictationAudioStore clips(m.keptAudioDirectory());
    int age = 300;
    for (const QUuid &id : {oldest, middle, newest}) {
        r.keepClip(id, 400'000);
        // The store is opened on the model's own folder, so its paths lead to the clips just kept.
        // The file is opened because a time can only be set on an open file; the clips end up 300,
        // 200 and 100 seconds old.
        QFile file(clips.url(id));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTime().addSecs(-age), QFileDevice::FileModificationTime);
        age -= 100;
    }
    // The three clips take 1,200,000 bytes. A budget of 0 leaves no room for any, 1 has room for
    // 800,000 and so drops one, and 2 holds them all.
    EXPECT_EQ(m.dictationClipsOverBudget(0), 3);
    EXPECT_EQ(m.dictationClipsOverBudget(1), 1) << "1,000,000 bytes keep the two newest of 400,000";
    EXPECT_EQ(m.dictationClipsOverBudget(2), 0);
    // Asking for the count deletes nothing, whatever the budget.
    EXPECT_EQ(m.savedItems().dictationClipIDs.size(), 3);

    m.setPhase(u"listening"_s);
    m.deleteKeptAudio();
    EXPECT_EQ(m.savedItems().dictationClipIDs.size(), 3) << "nothing is deleted while recording";
    m.setPhase(u"idle"_s);
    m.deleteKeptAudio();
    EXPECT_TRUE(m.savedItems().dictationClipIDs.isEmpty());
    // The list of IDs could be emptied with the files left behind, so the disk is checked too.
    EXPECT_FALSE(QFileInfo::exists(clips.url(newest)));
}

} // namespace
