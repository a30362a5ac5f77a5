// The backup's pure decisions: fingerprints without provenance, the content test the teams share,
// provenance-only records, the merge decision for notes, answers that confirm a save, and which
// failures are worth another pass.

#include "QuenmarNative/Account/AccountBackupController.h"

#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "QuenmarSync/SyncMerge.h"
#include "QuenmarSync/SyncTransport.h"
#include "TestSupport/RecordFixtures.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quenmar {
namespace {

using Checkpoint = AccountBackupState::Checkpoint;

// Checks the controller's static decisions on plain records, with no store and no service. Most
// tests copy one meeting fixture, change a single thing and ask whether the answer changes for
// that reason alone. The checkpoint links them: it holds the fingerprint of the confirmed local
// copy, the base texts of both sides and the account's revision, and the content test, the
// provenance test and the merge each read a part of it. Tests clear or spoil those parts to show
// which one a decision falls back on.
SyncNoteContent meeting()
{
    return SyncNoteContent::fromTranscript(RecordFixtures::meetingTranscript());
}

// Runs the call and gives the sentence of an Error it throws. A call that returns normally gives
// an empty string, and other exception types pass through, so both fail a test that expects a
// sentence.
QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Error &error) {
        return error.localizedDescription();
    }
    return {};
}

TEST(BackupFingerprints, ProvenanceMarksChangeTheFullFingerprintOnly)
{
    const SyncNoteContent content = meeting();
    const QString full = AccountBackupController::fingerprint(content);
    const QString bare = AccountBackupController::contentFingerprint(content);
    // Both fingerprints are 64 characters of lowercase hex. The length is checked on the full one
    // and the alphabet on the bare one.
    EXPECT_EQ(full.size(), 64);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(bare).hasMatch());

    // A segment's channel and echo are provenance marks: they move the full fingerprint and leave
    // the content fingerprint as it was.
    SyncNoteContent marked = content;
    marked.segments[0].channel = AudioChannel::system;
    marked.segments[1].echo = true;
    EXPECT_NE(AccountBackupController::fingerprint(marked), full);
    EXPECT_EQ(AccountBackupController::contentFingerprint(marked), bare);

    SyncNoteContent voices = content;
    voices.speakers[0].channel = AudioChannel::system; // a speaker's channel is content
    EXPECT_NE(AccountBackupController::fingerprint(voices), full);
    EXPECT_NE(AccountBackupController::contentFingerprint(voices), bare);
}

TEST(BackupFingerprints, SameContentReadsTheLocalBaseElseTheConfirmedFingerprint)
{
    const SyncNoteContent content = meeting();
    SyncNoteContent remarked = content;
    remarked.segments[0].channel = AudioChannel::system;
    // The arguments are the local copy, the account's copy and the revision. The confirmed
    // fingerprint is taken from the first.
    const Checkpoint agreed = AccountBackupController::checkpoint(content, content, 4);
    EXPECT_TRUE(AccountBackupController::sameContent(content, agreed));
    EXPECT_TRUE(AccountBackupController::sameContent(remarked, agreed)) << "marks aside";
    SyncNoteContent edited = content;
    edited.title = QStringLiteral("Renamed");
    EXPECT_FALSE(AccountBackupController::sameContent(edited, agreed));

    // With a base that does not parse, only the confirmed fingerprint is left to compare. It
    // includes the marks, so the untouched copy still matches while the remarked one, accepted a
    // moment ago through the base, no longer does.
    Checkpoint unreadable = agreed;
    unreadable.localBase = QByteArray("{not json");
    EXPECT_TRUE(AccountBackupController::sameContent(content, unreadable));
    EXPECT_FALSE(AccountBackupController::sameContent(remarked, unreadable)) << "the full fingerprint counts the marks";

    // An empty checkpoint agrees with nothing, so a record that was not backed up before cannot
    // pass for unchanged.
    EXPECT_FALSE(AccountBackupController::sameContent(content, Checkpoint{}));
}

TEST(BackupFingerprints, ProvenanceOnlyWhenTheLocalCopyAddsMarksTheAccountLacks)
{
    SavedTranscript local = RecordFixtures::meetingTranscript();
    SyncNoteContent account = SyncNoteContent::fromTranscript(local);
    // The marks are optionals; reset makes them absent, which is different from a mark that says
    // false.
    for (auto &segment : account.segments) {
        segment.channel.reset();
        segment.echo.reset();
    }
    // The agreement names the account's copy without marks on both sides, as a download records it.
    const Checkpoint received = AccountBackupController::checkpoint(account, account, 2);
    EXPECT_TRUE(AccountBackupController::isProvenanceOnly(local, received));

    // The first function edits the local copy and the account base before the checkpoint is built,
    // and the second damages the finished checkpoint. A row uses one of them and leaves the other
    // without effect.
    struct Case
    {
        const char *name;
        std::function<void(SavedTranscript &, SyncNoteContent &)> records;
        std::function<void(Checkpoint &)> checkpoint;
        bool expected;
    };
    const auto same = [](Checkpoint &) {};
    const QList<Case> cases = {
        {"only a gained echo mark",
         [](SavedTranscript &t, SyncNoteContent &) {
             // The channels are cleared so that echo is the only kind of mark the local copy can
             // still have over the account's.
             for (auto &segment : t.segments)
                 segment.channel.reset();
             t.segments[1].echo = false;
         },
         same, true},
        {"a different channel is not a gained one",
         [](SavedTranscript &t, SyncNoteContent &base) {
             // The base gets the local echo marks and a channel of its own, so the two copies
             // differ in channel values alone. Replacing a mark the account already has is not
             // adding one, hence the expected false.
             for (qsizetype i = 0; i < t.segments.size(); ++i) {
                 base.segments[i].channel = AudioChannel::microphone;
                 base.segments[i].echo = t.segments[i].echo;
                 t.segments[i].channel = AudioChannel::system;
             }
         },
         same, false},
        {"an edited title is content", [](SavedTranscript &t, SyncNoteContent &) { t.title = QStringLiteral("Renamed"); },
         same, false},
        {"no account base", [](SavedTranscript &, SyncNoteContent &) {}, [](Checkpoint &c) { c.remoteBase.reset(); }, false},
        {"nothing confirmed", [](SavedTranscript &, SyncNoteContent &) {}, [](Checkpoint &c) { c.confirmed.reset(); }, false},
        {"an unreadable account base", [](SavedTranscript &, SyncNoteContent &) {},
         [](Checkpoint &c) { c.remoteBase = QByteArray("[1"); }, false},
    };
    for (const Case &c : cases) {
        // Each row works on fresh copies, and the checkpoint is built after the edits so that its
        // base includes them.
        SavedTranscript t = local;
        SyncNoteContent base = account;
        c.records(t, base);
        Checkpoint checkpoint = AccountBackupController::checkpoint(base, base, 2);
        c.checkpoint(checkpoint);
        EXPECT_EQ(AccountBackupController::isProvenanceOnly(t, checkpoint), c.expected) << c.name;
    }

    // Confirmed as it stands, marks and all: nothing to send, so not the lane's.
    EXPECT_FALSE(AccountBackupController::isProvenanceOnly(
        local, AccountBackupController::checkpoint(SyncNoteContent::fromTranscript(local), account, 2)));
}

TEST(BackupMerge, TheNoteDecisionByItsRows)
{
    const SyncNoteContent base = meeting();
    SyncNoteContent local = base;
    // The two edits touch different fields, the personal notes here and the title there. That lets
    // a merge with bases keep both; without bases nothing shows which side changed what.
    local.personalNotes = QStringLiteral("Follow up with finance and legal.");
    SyncNoteContent remote = base;
    remote.title = QStringLiteral("Release planning");

    const Checkpoint withBases = AccountBackupController::checkpoint(base, base, 3);
    // Only the base texts go. The confirmed fingerprint and the revision stay, and the rows
    // without bases decide from those.
    Checkpoint noBases = withBases;
    noBases.localBase.reset();
    noBases.remoteBase.reset();

    // Row 1: the local copy is the confirmed one, bases or not.
    Checkpoint localConfirmed = AccountBackupController::checkpoint(local, base, 3);
    // Without its local base the checkpoint can recognise the local copy only by the confirmed
    // fingerprint. As that matches, there is no local edit to keep and the account's copy wins
    // whole.
    localConfirmed.localBase.reset();
    EXPECT_EQ(AccountBackupController::mergedNote(local, remote, localConfirmed), remote);
    // Row 2: both equal.
    EXPECT_EQ(AccountBackupController::mergedNote(remote, remote, noBases), remote);
    // Row 3: no bases, the account unchanged.
    EXPECT_EQ(AccountBackupController::mergedNote(local, base, noBases), local);
    // Row 4: no bases, both changed.
    EXPECT_EQ(failureOf([&] { AccountBackupController::mergedNote(local, remote, noBases); }),
              u"Both copies contain different edits and their common text baseline is unavailable. Review them before "
              u"replacing either copy.");
    // Row 5: both bases, each side's edit kept; even an unchanged account goes through the merge.
    SyncNoteContent both = local;
    // The expected result has the notes from the local copy and the title from the account's.
    both.title = remote.title;
    EXPECT_EQ(AccountBackupController::mergedNote(local, remote, withBases), both);
    EXPECT_EQ(AccountBackupController::mergedNote(local, base, withBases), local);
    // This copy changes the same field as the local one, so with both bases present there is still
    // no result that keeps each edit, and the merge throws.
    SyncNoteContent clash = base;
    clash.personalNotes = QStringLiteral("Cancel the finance follow-up.");
    EXPECT_THROW(AccountBackupController::mergedNote(local, clash, withBases), SyncMerge::Conflict);
}

TEST(BackupMerge, AnAnswerConfirmsWhatWasSentWhenItOnlyAddsMarks)
{
    // The sent copy lacks the channel of its first segment and the echo of its second, which
    // leaves two gaps that an answer may fill.
    SyncNoteContent sent = meeting();
    sent.segments[0].channel.reset();
    sent.segments[1].echo.reset();

    SyncNoteContent filled = sent;
    filled.segments[0].channel = AudioChannel::microphone;
    filled.segments[1].echo = true;
    EXPECT_TRUE(AccountBackupController::confirms(filled, sent));

    // The sent copy did have this mark. An answer without it has lost something, so it does not
    // confirm the save.
    SyncNoteContent dropped = sent;
    dropped.segments[2].echo.reset();
    EXPECT_FALSE(AccountBackupController::confirms(dropped, sent));
    // Here the channel was sent with another value. Filling a gap is accepted, replacing what was
    // sent is not.
    SyncNoteContent changed = sent;
    changed.segments[1].channel = AudioChannel::microphone;
    EXPECT_FALSE(AccountBackupController::confirms(changed, sent));
    SyncNoteContent edited = sent;
    edited.segments[0].text = QStringLiteral("Let’s ship on Monday.");
    EXPECT_FALSE(AccountBackupController::confirms(edited, sent));
}

TEST(BackupRetry, BusyServicesAndBrokenConnectionsAreRetriedAndOnlyALostOneEndsThePass)
{
    const QString connection = QStringLiteral("The account connection failed. Check your network connection and try again.");
    // The generic parameter keeps each error's own type in the exception pointer. A parameter of a
    // base type would slice it, and the classification by type would see the wrong one.
    const auto of = [](auto error) { return std::make_exception_ptr(error); };
    struct Case
    {
        const char *name;
        std::exception_ptr failure;
        bool retryable;
        bool away;
    };
    // Retrying and ending the pass are separate answers. A refused connection is worth another
    // pass but does not count as the service being away; only the timed-out or dropped one does
    // both. The last row is a null pointer, which must be caught before rethrowing, because
    // rethrowing a null exception_ptr is undefined.
    const QList<Case> cases = {
        {"429", of(SyncHTTPFailure(429)), true, false},
        {"500", of(SyncHTTPFailure(500)), true, false},
        {"503 with Retry-After", of(SyncHTTPFailure(503, std::nullopt, 30.0)), true, false},
        {"404", of(SyncHTTPFailure(404)), false, false},
        {"409", of(SyncHTTPFailure(409)), false, false},
        {"402", of(SyncHTTPFailure(402)), false, false},
        {"connection refused", of(SyncConnectionFailure(connection, true)), true, false},
        {"timed out or dropped", of(SyncConnectionFailure(connection, false)), true, true},
        {"another sender's unreachable", of(NativeIssue(connection, true)), true, false},
        {"the same words, not from a connection", of(NativeIssue(connection, false)), false, false},
        {"a sentence", of(NativeIssue(QStringLiteral("The cloud copy differs."))), false, false},
        {"our own stop", of(CancellationError()), false, false},
        {"a quota notice", of(UsageLimitReached()), false, false},
        {"something else", of(std::runtime_error("boom")), false, false},
        {"nothing", std::exception_ptr(), false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AccountBackupController::retryable(c.failure), c.retryable) << c.name;
        EXPECT_EQ(AccountBackupController::serviceAway(c.failure), c.away) << c.name;
    }
}

} // namespace
} // namespace quenmar
