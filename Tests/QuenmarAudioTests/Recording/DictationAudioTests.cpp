/*
 * Covers the folder of kept dictation clips and the writers that fill it. A writer obtained from
 * begin appends packets to a partial file, and commit turns that into a clip under the saved
 * dictation's id if it is long enough and fits the budget. Commits finish in the background, so
 * tests wait for the completion or for the writer to be idle before they look at the folder. Free
 * space and file times are set by hand, which fixes what the space, eviction and sweep rules see.
 */
#include "RecordingTesting.h"

#include <QuenmarAudio/Recording/DictationAudioStore.h>
#include <QuenmarAudio/Recording/DictationClipWriter.h>
#include <QuenmarCore/Support/Errors.h>

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <condition_variable>
#include <mutex>

#include <sys/time.h>
#include <unistd.h>

using namespace quenmar;
using namespace quenmar::RecordingTesting;
using namespace Qt::StringLiterals;

namespace {

// 24 kHz mono 16-bit samples, the clip's own format, so the clip decodes to exactly them.
AudioPacket pcm(qint64 frames, qint64 first = 0)
{
    PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::int16, 24000, 1), frames);
    buffer.frameLength = frames;
    qint16 *s = buffer.mutableSamples<qint16>();
    // A sample depends only on its position first + i, so pcm(6000) followed by pcm(6000, 6000)
    // equals pcm(12000) sample for sample. The values run from -15000 to 14999 and so fit in 16
    // bits.
    for (qint64 i = 0; i < frames; ++i)
        s[i] = qint16(((first + i) * 7919) % 30000 - 15000);
    return AudioTesting::packet(std::move(buffer), MediaTime{first, 24000});
}

std::vector<short> decoded(const QString &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return {};
    // One frame is one sample only because the clips are mono; with more channels the read below
    // would write past the end of the vector.
    std::vector<short> samples(size_t(info.frames));
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

void setModified(const QString &path, double unixSeconds)
{
    // Sets access and modification time alike, in whole seconds; a fraction is dropped.
    const timeval times[2] = {{time_t(unixSeconds), 0}, {time_t(unixSeconds), 0}};
    ::utimes(QFile::encodeName(path).constData(), times);
}

// Commits and waits for the completion.
bool commitAndWait(DictationClipWriter &writer, const QUuid &id, qint64 budget)
{
    std::mutex lock;
    std::condition_variable wake;
    // Stays empty until the completion has run, so that "not finished" can be told from "finished,
    // not kept".
    std::optional<bool> kept;
    writer.commit(id, budget, [&](bool k) {
        std::lock_guard guard(lock);
        kept = k;
        wake.notify_one();
    });
    std::unique_lock guard(lock);
    wake.wait(guard, [&] { return kept.has_value(); });
    return *kept;
}

class DictationAudioTest : public ::testing::Test
{
protected:
    QTemporaryDir temp;
    QString folder = temp.path() + u"/DictationAudio"_s;
    // The store's callback reads this through the fixture on each call, so a test can change the
    // free space after the store is built. The starting value lies above the limit of 500,000,000
    // bytes.
    qint64 free = 600000000;
    DictationAudioStore store{folder, std::nullopt, [this](const QString &) { return free; }};

    // Puts down a file with a clip's name, a chosen size and a chosen age. Its content is not
    // audio, which is enough because eviction and the sweep go by name, size and time. The time is
    // set last, since writing would change it.
    QString clip(const QUuid &id, qint64 bytes, double modified)
    {
        store.prepare();
        const QString path = store.url(id);
        writeAll(path, QByteArray(qsizetype(bytes), 'x'));
        setModified(path, modified);
        return path;
    }
};

TEST_F(DictationAudioTest, AMissingFolderIsEmptyAndPreparedPrivately)
{
    // Asking about a folder that does not exist yet gives empty results instead of an error.
    EXPECT_TRUE(store.ids().isEmpty());
    EXPECT_EQ(store.scopeSummary(), DictationAudioStore::Summary{});
    EXPECT_EQ(store.evict(0), 0);
    store.prepare();
    EXPECT_EQ(modeOf(folder), 0700u);

    const QString privacy = u"The dictation audio folder must be private to your account."_s;
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // A folder open to others is refused, not quietly changed back to 0700.
    EXPECT_THROW(store.prepare(), NativeIssue);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    QFile::link(folder, temp.path() + u"/link"_s);
    // The link leads to a folder that is private again, so it is the link itself that is refused.
    const DictationAudioStore linked(temp.path() + u"/link"_s);
    try {
        linked.begin(QUuid::createUuid());
        ADD_FAILURE();
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), privacy);
    }

    // The limit is strict: exactly 500,000,000 free bytes are refused, and one byte more is
    // accepted.
    free = 500000000;
    try {
        store.begin(QUuid::createUuid());
        ADD_FAILURE();
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), u"Not enough free disk space to keep dictation audio."_s);
    }
    free = 500000001;
    store.begin(QUuid::createUuid())->abort();
}

TEST_F(DictationAudioTest, EvictionKeepsTheNewestClipsThatFitTogether)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    clip(a, 400, 3000);
    clip(b, 300, 2000);
    clip(c, 200, 1000);
    // Neither file counts as a clip: one name is no id, the other has its extension in capitals.
    // The summary below stays at 3 files and 900 bytes.
    writeAll(folder + u"/notes.flac"_s, "x");
    writeAll(folder + u'/' + Json::uuidText(QUuid::createUuid()) + u".FLAC"_s, "x");
    EXPECT_EQ(store.scopeSummary(), (DictationAudioStore::Summary{3, 900}));
    EXPECT_EQ(store.ids(), (QSet<QUuid>{a, b, c}));
    // Clips are added up from the newest: 400 fits into 650, but 400 + 300 = 700 does not. The
    // oldest goes as well, although 400 + 200 would fit, because nothing older than the first clip
    // over budget is kept.
    EXPECT_EQ(store.countOverBudget(650), 2);
    EXPECT_EQ(store.evict(650), 2);
    EXPECT_EQ(store.ids(), QSet<QUuid>{a});

    // Equal times: the greater path comes first and survives longer.
    const QUuid low = QUuid::fromString(u"{00000000-0000-4000-8000-000000000001}"_s);
    const QUuid high = QUuid::fromString(u"{FFFFFFFF-0000-4000-8000-000000000001}"_s);
    store.removeAll();
    clip(low, 100, 5000);
    clip(high, 100, 5000);
    clip(QUuid::createUuid(), 0, 6000);
    // The count takes a negative budget as it stands, so even the empty clip is over it and all
    // three are counted. Eviction treats the same value as 0, as the last call shows.
    EXPECT_EQ(store.countOverBudget(-5), 3);
    // From the newest, 0 + 100 fits into 150 and 200 does not, so one clip goes. The two of equal
    // age are told apart by path.
    EXPECT_EQ(store.evict(150), 1);
    EXPECT_EQ(store.ids().size(), 2);
    EXPECT_TRUE(store.contains(high));
    EXPECT_EQ(store.evict(-5), 1); // budget 0: the empty newest clip stays
    EXPECT_EQ(store.ids().size(), 1);
    EXPECT_TRUE(QFile::exists(folder + u"/notes.flac"_s));
}

TEST_F(DictationAudioTest, ClipsAreKeptOnlyWhenLongEnoughAndDecodeExactly)
{
    const QUuid saved = QUuid::createUuid();
    std::shared_ptr<DictationClipWriter> shortOne = store.begin(QUuid::createUuid());
    // At 24 kHz, 9600 frames are 0.4 s, too short to keep, while the 12000 frames used further
    // down, 0.5 s, are enough. Dropping a short clip is not counted as a loss.
    shortOne->append(pcm(9600));
    EXPECT_FALSE(commitAndWait(*shortOne, saved, 1 << 30));
    EXPECT_FALSE(shortOne->wasLost());
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    std::shared_ptr<DictationClipWriter> writer = store.begin(QUuid::createUuid());
    EXPECT_EQ(modeOf(writer->partialPath()), 0600u);
    writer->append(pcm(6000));
    writer->append(pcm(6000, 6000));
    EXPECT_TRUE(commitAndWait(*writer, saved, 1 << 30));
    EXPECT_FALSE(QFile::exists(writer->partialPath()));
    const std::vector<short> samples = decoded(store.url(saved));
    // This must stop the test on a mismatch: the comparison below reads as many expected samples
    // as were decoded, and a longer clip would run past the end of the buffer.
    ASSERT_EQ(samples.size(), 12000u);
    const PcmBuffer expected = *pcm(12000).buffer;
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), expected.samples<qint16>()));
    QProcess flac;
    // The flac tool's test mode decodes the whole file and checks it against its own checksums,
    // which a plain comparison of samples does not cover.
    flac.start(u"flac"_s, {u"-s"_s, u"-t"_s, store.url(saved)});
    EXPECT_TRUE(flac.waitForFinished(30000) && flac.exitCode() == 0);

    // A later commit of the same dictation replaces it; a second commit changes nothing.
    std::shared_ptr<DictationClipWriter> again = store.begin(QUuid::createUuid());
    again->append(pcm(24000));
    EXPECT_TRUE(commitAndWait(*again, saved, 1 << 30));
    EXPECT_EQ(decoded(store.url(saved)).size(), 24000u);
    EXPECT_FALSE(commitAndWait(*again, QUuid::createUuid(), 1 << 30));
    EXPECT_EQ(store.ids(), QSet<QUuid>{saved});
}

TEST_F(DictationAudioTest, AbortRevokeAndBudgetEndings)
{
    std::shared_ptr<DictationClipWriter> aborted = store.begin(QUuid::createUuid());
    aborted->append(pcm(24000));
    aborted->abort();
    // A commit after an abort still calls its completion, with false, so the waiting caller is not
    // left hanging.
    EXPECT_FALSE(commitAndWait(*aborted, QUuid::createUuid(), 1 << 30));
    EXPECT_FALSE(QFile::exists(aborted->partialPath()));

    // Revoked before the commit: the commit discards.
    std::shared_ptr<DictationClipWriter> early = store.begin(QUuid::createUuid());
    early->append(pcm(24000));
    bool revoked = false;
    early->revoke([&] { revoked = true; });
    // Read without waiting: with no commit made, revoke has called back by the time it returns.
    EXPECT_TRUE(revoked);
    EXPECT_FALSE(commitAndWait(*early, QUuid::createUuid(), 1 << 30));
    EXPECT_FALSE(early->wasLost());

    // Revoked after it: the clip goes.
    const QUuid id = QUuid::createUuid();
    std::shared_ptr<DictationClipWriter> late = store.begin(QUuid::createUuid());
    late->append(pcm(24000));
    EXPECT_TRUE(commitAndWait(*late, id, 1 << 30));
    late->revoke();
    // Revoking after a commit has to delete a finished clip, which may still be under way when
    // revoke returns, so the check must wait.
    late->waitIdle();
    EXPECT_FALSE(store.contains(id));

    // A budget that cannot hold even the new clip.
    std::shared_ptr<DictationClipWriter> big = store.begin(QUuid::createUuid());
    big->append(pcm(24000));
    // Ten bytes cannot hold the clip. Unlike a short or revoked recording, this one counts as
    // lost.
    EXPECT_FALSE(commitAndWait(*big, id, 10));
    EXPECT_TRUE(big->wasLost());
    EXPECT_FALSE(store.contains(id));
}

TEST_F(DictationAudioTest, AFailedMoveKeepsTheOlderClip)
{
    const QUuid id = QUuid::createUuid();
    std::shared_ptr<DictationClipWriter> first = store.begin(QUuid::createUuid());
    first->append(pcm(24000));
    ASSERT_TRUE(commitAndWait(*first, id, 1 << 30));
    const QByteArray older = readAll(store.url(id));

    DictationAudioStore failing = store;
    // The move reports failure by returning an error number. This one returns EIO and touches no
    // file, as if the disk had failed at the last step.
    failing.move = [](const QString &, const QString &) { return EIO; };
    std::shared_ptr<DictationClipWriter> second = failing.begin(QUuid::createUuid());
    // Twice as long as the first clip, so a replaced file could not pass for the older one.
    second->append(pcm(48000));
    EXPECT_FALSE(commitAndWait(*second, id, 1 << 30));
    EXPECT_TRUE(second->wasLost());
    EXPECT_EQ(readAll(store.url(id)), older);
    EXPECT_FALSE(QFile::exists(second->partialPath()));
}

TEST_F(DictationAudioTest, TheSweepSparesWhatWritersOfThisProcessOwn)
{
    const double old = 1000;
    const QUuid stalePartial = QUuid::createUuid();
    writeAll(folder + u'/' + Json::uuidText(stalePartial) + u".partial"_s, "x");
    setModified(folder + u'/' + Json::uuidText(stalePartial) + u".partial"_s, old);
    const QUuid unkept = QUuid::createUuid(), kept = QUuid::createUuid();
    clip(unkept, 10, old);
    clip(kept, 10, old);
    writeAll(folder + u"/readme.txt"_s, "x");
    setModified(folder + u"/readme.txt"_s, old);

    // A dictation recording now, and one saved after the list of saved dictations was read.
    std::shared_ptr<DictationClipWriter> live = store.begin(QUuid::createUuid());
    live->append(pcm(24000));
    const QUuid justSaved = QUuid::createUuid();
    std::shared_ptr<DictationClipWriter> saved = store.begin(QUuid::createUuid());
    saved->append(pcm(24000));
    ASSERT_TRUE(commitAndWait(*saved, justSaved, 1 << 30));
    // Both files are made to look old, so age cannot be what spares them. Neither id is in the
    // list given to the sweep, which leaves their link to writers of this process as the reason.
    setModified(live->partialPath(), old);
    setModified(store.url(justSaved), old);

    // The list names saved dictations and protects their clips only: stalePartial is in it, yet
    // its partial file goes. The text file stays because its name is not one the store uses.
    store.sweepOrphans({kept, stalePartial}, Date::now());
    EXPECT_FALSE(QFile::exists(folder + u'/' + Json::uuidText(stalePartial) + u".partial"_s));
    EXPECT_FALSE(store.contains(unkept));
    EXPECT_TRUE(store.contains(kept));
    EXPECT_TRUE(QFile::exists(folder + u"/readme.txt"_s));
    EXPECT_TRUE(QFile::exists(live->partialPath()));
    EXPECT_TRUE(store.contains(justSaved));
    const QUuid next = QUuid::createUuid();
    // The spared writer must still be usable: its partial file becomes a clip after the sweep.
    EXPECT_TRUE(commitAndWait(*live, next, 1 << 30));
    EXPECT_TRUE(store.contains(next));
}

} // namespace
