/*
 * Exports kept dictation clips as a zip archive and checks the file names, the manifest, the
 * staging folder and the removal of leftovers. The fixture records three real clips through a
 * writer and puts an older file at the destination. An export first stages the clips with a
 * manifest under the staging root and then writes the archive, so the failure cases look for two
 * things: the older file unchanged and no staging folder left.
 */
#include "RecordingTesting.h"

#include <QuenmarAudio/Recording/DictationAudioExport.h>
#include <QuenmarAudio/Recording/DictationClipWriter.h>
#include <QuenmarCore/Support/Errors.h>

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <sys/time.h>

using namespace quenmar;
using namespace quenmar::RecordingTesting;
using namespace quenmar::DictationAudioExport;
using namespace Qt::StringLiterals;

namespace {

// Waits at most 60 s for the tool and returns only its standard output; callers that care about
// success pass exitCode.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

Date at(const char *iso)
{
    return Date::fromDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate));
}

TEST(DictationAudioExportTest, FileNamesTakeTheUtcDateAndASafeSlug)
{
    const QUuid id = QUuid::fromString(u"{3F2A9C1E-0000-4000-8000-000000000000}"_s);
    // A name is the UTC date, a space and the slug, then a hyphen and the first eight digits of
    // the id. Characters outside the slug's set are dropped, not replaced: "Café naïve" becomes
    // "Caf nave". If nothing of the title is left, the space before the slug goes too.
    const struct
    {
        const char *date;
        QString title;
        QString expected;
    } cases[] = {
        {"2025-03-07T12:00:00Z", u"Plan: Q2 (budget)"_s, u"2025-03-07 Plan Q2 budget-3F2A9C1E.flac"_s},
        {"2025-03-07T12:00:00Z", u"!!! ???"_s, u"2025-03-07-3F2A9C1E.flac"_s},
        {"2025-03-07T12:00:00Z", u"Café naïve"_s, u"2025-03-07 Caf nave-3F2A9C1E.flac"_s},
        // 23:30 five hours behind UTC is the next day.
        {"2025-03-07T23:30:00-05:00", u"x"_s, u"2025-03-08 x-3F2A9C1E.flac"_s},
        // Cut to 40 before trimming: the spaces at the cut go.
        {"2025-03-07T12:00:00Z", QString(39, u'a') + u"   tail"_s, u"2025-03-07 "_s + QString(39, u'a') + u"-3F2A9C1E.flac"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fileName({id, at(c.date), c.title, std::nullopt, std::nullopt}), c.expected) << c.date;
}

TEST(DictationAudioExportTest, ManifestIsSortedPrettyJsonWithWholeSecondTimes)
{
    Manifest manifest;
    // The fraction is cut, not rounded: 9.7 s is written as 09, where rounding would give 10.
    manifest.exportedAt = at("2025-03-07T14:05:09.700Z");
    manifest.clips = {{u"ID"_s, at("2025-03-07T14:05:09Z"), 2.3, u"T"_s, u"f.flac"_s, std::nullopt, u"p"_s, false}};
    const QByteArray json = encode(manifest);
    EXPECT_TRUE(json.contains("\"exportedAt\" : \"2025-03-07T14:05:09Z\"")) << json.constData();
    EXPECT_LT(json.indexOf("\"date\""), json.indexOf("\"durationSec\""));
    EXPECT_LT(json.indexOf("\"preview\""), json.indexOf("\"textComplete\""));
    // An entry without full text has no "text" key at all. The closing quote in the pattern keeps
    // it from matching "textComplete".
    EXPECT_FALSE(json.contains("\"text\" :"));
}

class DictationExportZipTest : public ::testing::Test
{
protected:
    // The folder comes first because the store and the destination take their paths from it when
    // they are built. Members are destroyed in reverse order, so it is also removed last. The
    // store is told that 2^40 bytes are free, which makes the tests independent of the real disk.
    QTemporaryDir temp;
    DictationAudioStore store{temp.path() + u"/Profile/DictationAudio"_s, std::nullopt, [](const QString &) { return qint64(1) << 40; }};
    QString destination = temp.path() + u"/out.zip"_s;
    QList<Entry> entries;

    void SetUp() override
    {
        store.prepare();
        for (int n = 0; n < 3; ++n) {
            const QUuid id = QUuid::createUuid();
            std::shared_ptr<DictationClipWriter> writer = store.begin(QUuid::createUuid());
            writer->append(RecordingTesting::tone(0, 24000 + 6000 * n)); // 1.0, 1.25, 1.5 s
            std::mutex lock;
            std::condition_variable wake;
            bool done = false;
            writer->commit(id, qint64(1) << 40, [&](bool) {
                std::lock_guard guard(lock);
                done = true;
                // Notifying under the lock keeps the waiter from going on and destroying wake, a
                // local of this loop pass, before this call returns.
                wake.notify_one();
            });
            std::unique_lock guard(lock);
            wake.wait(guard, [&] { return done; });
            // Only the first entry has its full text; the other two have just a preview, which the
            // manifest must show differently.
            entries.append({id, at("2025-03-07T12:00:00Z"), u"Note "_s + QString::number(n),
                            n == 0 ? std::optional<QString>(u"full text"_s) : std::nullopt, u"pre"_s});
        }
        writeAll(destination, "older export");
    }
    bool noStaging() const
    {
        // Hidden names are listed too, so a staging folder starting with a dot would be noticed. A
        // root that does not exist also counts as empty.
        return QDir(stagingRoot(store)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
    }
};

TEST_F(DictationExportZipTest, TheArchivePassesTheReferenceToolsWithClipsAtTopLevel)
{
    entries.append({QUuid::createUuid(), at("2025-03-07T12:00:00Z"), u"no clip"_s, std::nullopt, std::nullopt});
    QList<std::pair<int, int>> progress;
    const QString staged = temp.path() + u"/staged"_s;
    // The entry with no clip on disk is skipped and makes up the returned 1. It is not part of the
    // progress total either, which is 3 and not 4.
    EXPECT_EQ(stage(entries, store, staged, [] { return false; }, [&](int d, int t) { progress.append({d, t}); }), 1);
    EXPECT_EQ(progress, (QList<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    const QByteArray manifest = readAll(staged + u"/manifest.json"_s);
    EXPECT_TRUE(manifest.contains("\"durationSec\" : 1.3")) << manifest.constData(); // 1.25 s, halves away from zero
    EXPECT_TRUE(manifest.contains("\"text\" : \"full text\""));
    // The preview is written only where the full text is missing, so it appears for two of the
    // three clips.
    EXPECT_EQ(manifest.count("\"preview\" : \"pre\""), 2);

    zip(entries, store, destination, [] { return false; });
    int code = -1;
    run(u"unzip"_s, {u"-tq"_s, destination}, &code);
    EXPECT_EQ(code, 0);
    const QString listing = run(u"zipinfo"_s, {destination});
    // Three clips and the manifest make four files, each readable by all and writable by the
    // owner.
    EXPECT_EQ(listing.count(u"-rw-r--r--"_s), 4) << listing.toStdString();
    EXPECT_TRUE(listing.contains(u" manifest.json"_s));
    EXPECT_TRUE(listing.contains(u"2025-03-07 Note 1-"_s));
    EXPECT_FALSE(listing.contains(u"clips/"_s));
    EXPECT_TRUE(noStaging());
}

TEST_F(DictationExportZipTest, FailuresLeaveTheDestinationAndNoStaging)
{
    // Cancelled while the archive is written (after the three checks of staging).
    int calls = 0;
    // The first four checks return false and the fifth returns true, which places the cancellation
    // after staging.
    EXPECT_THROW(zip(entries, store, destination, [&] { return ++calls > 4; }), CancellationError);
    EXPECT_GT(calls, 4);
    EXPECT_EQ(readAll(destination), "older export");
    EXPECT_TRUE(noStaging());

    // The only clip deleted while staging.
    const QList<Entry> one = {entries.first()};
    try {
        // The cancel check serves as a hook that deletes the clip once the export is under way. It
        // returns false, so the export ends for want of audio and not as cancelled.
        zip(one, store, destination, [&] {
            QFile::remove(store.url(one.first().id));
            return false;
        });
        ADD_FAILURE();
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), u"There is no saved audio to export."_s);
    }
    EXPECT_EQ(readAll(destination), "older export");
    EXPECT_TRUE(noStaging());

    // The parent folder of this destination does not exist. The failure comes as a SystemError,
    // and the staging folder must still be cleared.
    EXPECT_THROW(zip(entries, store, temp.path() + u"/missing/out.zip"_s, [] { return false; }), SystemError);
    EXPECT_TRUE(noStaging());

    // This store reads the same folder but reports 500,000,000 free bytes, so the clips are found
    // and lack of space is what stops the export.
    const DictationAudioStore full(store.directory, std::nullopt, [](const QString &) { return qint64(500000000); });
    try {
        zip(entries, full, destination, [] { return false; });
        ADD_FAILURE();
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), u"There is not enough free disk space to export this audio. Free some space and try again."_s);
    }
    EXPECT_EQ(readAll(destination), "older export");
}

TEST_F(DictationExportZipTest, TheSweepTakesOnlyOldStagingFolders)
{
    const QString root = stagingRoot(store);
    // A folder must have the staging prefix and be older than the cutoff to go: OLD has both, NEW
    // has only the prefix and "other" only the age.
    QDir().mkpath(root + u'/' + stagingPrefix + u"OLD"_s);
    QDir().mkpath(root + u'/' + stagingPrefix + u"NEW"_s);
    QDir().mkpath(root + u"/other"_s);
    // Access and modification times are both set to 1000 s after the start of 1970, far before the
    // cutoff of one minute ago.
    const timeval old[2] = {{1000, 0}, {1000, 0}};
    ::utimes(QFile::encodeName(root + u'/' + stagingPrefix + u"OLD"_s).constData(), old);
    ::utimes(QFile::encodeName(root + u"/other"_s).constData(), old);
    sweepStaleStaging(store, Date::now().addingSeconds(-60));
    EXPECT_FALSE(QFile::exists(root + u'/' + stagingPrefix + u"OLD"_s));
    EXPECT_TRUE(QFile::exists(root + u'/' + stagingPrefix + u"NEW"_s));
    EXPECT_TRUE(QFile::exists(root + u"/other"_s));
}

} // namespace
