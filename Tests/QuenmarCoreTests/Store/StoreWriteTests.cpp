/*
 * Tests how a document becomes bytes and how those bytes reach store.json: cached encoding, the
 * size limit, file mode, failed renames, killed writers and editor drafts. Some tests go through a
 * NativeStore, others call StoreDocument or StoreFile directly so they can set exact sizes or stop
 * at a given step. The plain encode(), which uses no cache, is the reference that the pieces from
 * encodePieces() must match when joined. The rule behind the write tests is that the file holds
 * one whole document, old or new.
 */
#include "StoreTesting.h"

#include <QuenmarCore/Support/JsonCoding.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace quenmar;
using namespace quenmar::StoreTesting;
using namespace Qt::StringLiterals;

namespace {

// Puts the pieces together in list order, which is the content that writing them one after another
// must produce.
QByteArray joined(const QList<QByteArray> &pieces)
{
    QByteArray all;
    for (const QByteArray &piece : pieces)
        all += piece;
    return all;
}

TEST(StoreWrite, WritesAPrivateFileAndLeavesNoTemporary)
{
    Profile profile;
    const auto store = openStore(profile.path);
    wait(store->setAssistantAccess(true));
    EXPECT_EQ(modeOf(profile.file()), 0600u);
    EXPECT_TRUE(temporaryFiles(profile.path).isEmpty());
    EXPECT_TRUE(readFile(profile.file()).contains(R"("assistantAccess":true)"));
    EXPECT_EQ(wait(store->snapshot()).revision, 0u) << "the switch is not a change of saved data";
}

// One cache serves the whole test while records are changed, moved, added and removed. A stale
// entry would show up as a difference from encode().
TEST(StoreWrite, ReusedRecordEncodingsGiveTheSameBytes)
{
    StoreDocument d = document();
    d.history.prepend(RecordFixtures::meetingTranscript());
    d.history[1].notes = u"Caf\u00E9"_s;
    RecordEncodingCache cache;
    EXPECT_EQ(joined(d.encodePieces(cache)), d.encode());
    d.history[1].title = u"Renamed"_s;
    d.history[2].segments.clear();
    EXPECT_EQ(joined(d.encodePieces(cache)), d.encode()) << "changed records are encoded again";
    // Composed and decomposed é look alike but are different code units, so reusing the earlier
    // encoding would write the wrong bytes.
    d.history[1].notes = u"Cafe\u0301"_s;
    EXPECT_EQ(joined(d.encodePieces(cache)), d.encode()) << "a text in another normalisation form is another text here";
    // Moves the remaining records up one place, so an encoding found by position alone would
    // belong to the wrong record.
    d.history.removeFirst();
    d.history.append(RecordFixtures::meetingTranscript());
    d.settings.silenceSeconds = 4;
    EXPECT_EQ(joined(d.encodePieces(cache)), d.encode());
    d.history.clear();
    EXPECT_EQ(joined(d.encodePieces(cache)), d.encode());
}

TEST(StoreWrite, ManyPiecesAreWrittenInOrder)
{
    Profile profile;
    makeFolder(profile.path);
    QList<QByteArray> pieces;
    // Every seventh piece is empty, starting with the first, so the file begins "1 2 3 4 5 6 8 ".
    // The numbers make a lost, repeated or misplaced piece visible.
    for (int i = 0; i < 3000; ++i)
        pieces.append(i % 7 == 0 ? QByteArray() : QByteArray::number(i) + ' ');
    StoreFile::writeAtomically(profile.path, pieces);
    EXPECT_EQ(readFile(profile.file()), joined(pieces));
}

TEST(StoreWrite, FailedRenameChangesNothing)
{
    Profile profile;
    const auto store = openStore(profile.path);
    // Taken before the obstacle is put in place, as the state that both failed operations must
    // leave behind.
    const StoreSnapshot before = wait(store->snapshot());
    // A non-empty folder in place of the file makes the rename fail.
    makeFolder(profile.file());
    writeFile(profile.file() + u"/keep"_s, "x");

    EXPECT_THROW(wait(store->append(RecordFixtures::dictationTranscript(), true)), SystemError);
    EXPECT_THROW(wait(store->setAssistantAccess(true)), SystemError);
    EXPECT_TRUE(temporaryFiles(profile.path).isEmpty());
    // Memory must match the file after a failure: the record and the switch may not appear in the
    // store if they could not be written.
    const StoreSnapshot after = wait(store->snapshot());
    EXPECT_EQ(after.revision, before.revision);
    EXPECT_EQ(after.history, before.history);
    EXPECT_FALSE(wait(store->assistantAccessEnabled()));
}

// Builds a document of exactly the maximum size, which must encode, then adds one letter, which
// must not.
TEST(StoreWrite, EncodingLimitIsExact)
{
    StoreDocument d = StoreDocument::makeDefault(Date{790000000});
    SavedTranscript record = RecordFixtures::dictationTranscript();
    record.formatting.reset();
    record.dictationSummary.reset();
    record.learningBaseline.reset();
    d.history = {record};
    // ASCII text grows the file byte for byte: one-letter records, then the rest spread over them.
    constexpr int records = 56;
    for (int i = 1; i < records; ++i) {
        SavedTranscript extra = record;
        extra.id = QUuid::createUuid();
        extra.text = u"a"_s;
        d.history.append(extra);
    }
    // The number of letters still needed, counting the 55 added records with their single letters.
    qsizetype missing = StoreDocument::maximumBytes - d.encode().size();
    for (int i = 1; i < records; ++i) {
        // The share is worked out from what is still missing, so it shrinks: 5,600 missing gives
        // 100, then 5,500 gives 98. The last record takes all that is left, so rounding cannot
        // leave the total short.
        const qsizetype share = i == records - 1 ? missing : missing / records;
        d.history[i].text.append(QString(share, u'a'));
        missing -= share;
    }
    EXPECT_EQ(d.encode().size(), StoreDocument::maximumBytes);
    RecordEncodingCache cache;
    EXPECT_EQ(joined(d.encodePieces(cache)).size(), StoreDocument::maximumBytes);
    // The cache already holds encodings of the other records, so this also checks that reused
    // pieces count towards the limit.
    d.history.last().text.append(u'a');
    for (const bool pieces : {false, true}) {
        try {
            pieces ? void(d.encodePieces(cache)) : void(d.encode());
            ADD_FAILURE() << "one byte over the limit was encoded";
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(issue.message(), u"Local history reached its storage limit. Copy or export this transcript before continuing."_s);
        }
    }
}

// A writer killed at any point leaves store.json either whole and old or whole and new, and the
// temporary it may leave stops neither a later open nor a later write.
TEST(StoreWrite, KilledWriterNeverTearsTheFile)
{
    Profile profile;
    makeFolder(profile.path);
    StoreDocument oldDocument = document();
    const QByteArray oldBytes = oldDocument.encode();
    StoreDocument newDocument = document();
    SavedTranscript big = RecordFixtures::dictationTranscript();
    big.id = RecordFixtures::uuid(0x99);
    big.learningBaseline.reset();
    big.formatting.reset();
    big.dictationSummary.reset();
    // Five such records make 4.5 million letters, to give the timed kills below a longer write to
    // land in.
    big.text = QString(900'000, u'b');
    for (int i = 0; i < 5; ++i) {
        big.id = RecordFixtures::uuid(0x99 + i);
        newDocument.history.prepend(big);
    }
    const QByteArray newBytes = newDocument.encode();

    int sawOld = 0;
    int sawNew = 0;
    const StoreFile::WriteStep steps[] = {StoreFile::WriteStep::created, StoreFile::WriteStep::written,
                                           StoreFile::WriteStep::synced, StoreFile::WriteStep::renamed};
    // Kills at each step, then at spread moments while the bytes are on their way.
    for (int round = 0; round < 4 + 12; ++round) {
        writeFile(profile.file(), oldBytes);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child does nothing but write. It leaves through _exit, so it does not run the test
        // framework's cleanup or continue with the parent's tests.
        if (child == 0) {
            const bool atStep = round < 4;
            StoreFile::writeAtomically(profile.path, newBytes, [&](StoreFile::WriteStep step) {
                if (atStep && step == steps[round])
                    ::raise(SIGKILL);
            });
            ::_exit(0);
        }
        if (round >= 4) {
            // Waits 0 ms in round 4, 2 ms in round 5 and so on up to 22 ms in round 15. If the
            // child has already finished, the signal does no harm: its process id is not reused
            // until waitpid collects it.
            timespec pause{0, long(round - 4) * 2'000'000L};
            ::nanosleep(&pause, nullptr);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        // Waiting first makes sure nobody is still writing when the file is read. The exit status
        // is not checked, as a killed child and a finished one are both expected.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const QByteArray now = readFile(profile.file());
        const bool isOld = now == oldBytes;
        const bool isNew = now == newBytes;
        EXPECT_TRUE(isOld || isNew) << "round " << round << ": " << now.size() << " bytes";
        sawOld += isOld;
        sawNew += isNew;
        if (round < 4) {
            // Up to the rename the old file must still be there; only a kill after it may show the
            // new one. These four rounds alone give three old results and one new.
            EXPECT_EQ(isNew, steps[round] == StoreFile::WriteStep::renamed) << round;
        }
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);

    // Left-over temporaries are not the store: it opens and writes past them.
    const auto store = openStore(profile.path);
    wait(store->setAssistantAccess(true));
    EXPECT_TRUE(readFile(profile.file()).contains(R"("assistantAccess":true)"));
}

// Checks the key format, the size of one draft and the number of drafts. One sentence covers all
// three limits.
TEST(StoreEditorDrafts, LimitsAndRemoval)
{
    Profile profile;
    const auto store = openStore(profile.path);
    // Pads the number to 64 lower-case hexadecimal digits, so key(10) is 63 zeros and an a.
    const auto key = [](int n) { return QStringLiteral("%1").arg(n, 64, 16, QChar(u'0')); };
    const QString sentence = u"Saved editor drafts exceed their local storage limits."_s;
    // Hides the shared refusal() inside this test, taking a draft and a key instead of a task. An
    // empty result means the draft was saved.
    const auto refusal = [&](std::optional<QByteArray> draft, const QString &k) {
        try {
            wait(store->saveEditorDraft(std::move(draft), k));
        } catch (const NativeIssue &issue) {
            return issue.message();
        }
        return QString();
    };

    // The length is right, but one capital letter makes the key invalid.
    EXPECT_EQ(refusal(QByteArray("x"), QString(63, u'a') + u'A'), sentence);
    EXPECT_EQ(refusal(QByteArray("x"), QString(65, u'a')), sentence);
    EXPECT_EQ(refusal(QByteArray(StoreDocument::maximumEditorDraftBytes + 1, 'x'), key(0)), sentence);
    EXPECT_EQ(refusal(QByteArray(StoreDocument::maximumEditorDraftBytes, 'x'), key(0)), QString());
    EXPECT_EQ(wait(store->editorDraft(key(0)))->size(), StoreDocument::maximumEditorDraftBytes);
    // Replaces the largest draft with a small one before the rest are added, so the later refusal
    // is about the count.
    wait(store->saveEditorDraft(QByteArray("small"), key(0)));
    for (int i = 1; i < 100; ++i)
        wait(store->saveEditorDraft(QByteArray("d"), key(i)));
    // Keys 0 to 99 fill the 100 places. A new key is refused, while replacing key 5 still works
    // because it adds none.
    EXPECT_EQ(refusal(QByteArray("x"), key(100)), sentence);
    EXPECT_EQ(refusal(QByteArray("replaced"), key(5)), QString());
    EXPECT_EQ(wait(store->editorDraft(key(5))), QByteArray("replaced"));
    EXPECT_EQ(wait(store->editorDraft(key(100))), std::nullopt);

    EXPECT_EQ(wait(store->snapshot()).revision, 0u);

    Profile other;
    const auto single = openStore(other.path);
    wait(single->saveEditorDraft(QByteArray("d"), key(1)));
    // Passing nullopt removes the draft, and the file must then show an empty object, not a key
    // with an empty value.
    wait(single->saveEditorDraft(std::nullopt, key(1)));
    EXPECT_TRUE(readFile(other.file()).contains(R"("editorDrafts":{})"));
}

} // namespace
