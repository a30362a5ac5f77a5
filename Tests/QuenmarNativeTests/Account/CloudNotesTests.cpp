// The account controller's note operations on a fake client and a real store in a temporary
// profile: cloud expiry, erasure, restore, the choice between diverged versions and the meeting
// upload with its review of an existing web copy.

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"

#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "QuenmarSyncTests/EmptyAccountClient.h"
#include "TestSupport/RecordFixtures.h"
#include "TestSupport/RunUntilDone.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

// Failures show texts as text.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace quenmar {
namespace {

// The tests drive an AccountController against NotesClient, which keeps one note in memory,
// records the writes it is asked for and can be told to alter an answer, fail, or run code in the
// middle of an operation. CloudNotes joins that client to a real store and signs in as ada;
// MeetingUpload adds a scripted local read. A typical test calls review() so that the controller
// holds a preview, may then change client->stored to play a web edit, runs the operation and
// compares messages, recorded requests, local history and the backup checkpoint. The client's
// hooks are used up by the call that runs them, so they are set again for each use.
const QUuid ada = QUuid::fromString(u"6f1c2b9e-53d4-4e8a-9c1d-2a7be0f45c11");
// A second account, for showing that an operation confirmed under one account is not carried out
// under another.
const QUuid grace = QUuid::fromString(u"0b7d7e3a-8c1e-4f55-a1c2-9d3b5e6f7a80");

// The tests count on repeated calls giving the same id, so that meeting("Web") is another version
// of the note from meeting() and not a different note.
SavedTranscript meeting(const QString &title = QStringLiteral("Release planning"))
{
    SavedTranscript record = RecordFixtures::meetingTranscript();
    record.title = title;
    record.pinned = false;
    record.pinPending = false;
    for (MeetingSpeaker &speaker : record.speakers)
        speaker.participantID.reset(); // a link needs two labels of one person
    record.meetingReview.reset();
    return record;
}

// Wraps a record as the account would hold it at the given revision. The fixed timestamps let a
// preview be compared with the whole document, not just its content.
SyncNoteDocument web(const SavedTranscript &record, qint64 revision)
{
    SyncNoteDocument document;
    document.id = record.id;
    document.revision = revision;
    document.value = SyncNoteContent::fromTranscript(record);
    document.createdAt = QStringLiteral("2026-01-12T10:00:00.000Z");
    document.updatedAt = QStringLiteral("2026-01-12T11:00:00.000Z");
    return document;
}

// One saveNote call as it arrived. expected is the revision the caller believes it is replacing, 0
// when it knows of no web copy.
struct Save
{
    QUuid id;
    qint64 expected = 0;
    SyncNoteContent value;
};

// Holds at most one note and ignores the id it is asked for, so a test must keep stored in line
// with the note it is working on.
struct NotesClient : testing::EmptyAccountClient
{
    std::optional<SyncNoteDocument> stored; // what note() answers
    std::function<void(SyncNoteDocument &)> lie; // rewrites the next answer of a write
    std::exception_ptr saveFailure;
    std::function<void()> duringFetch, afterSave;
    QList<Save> saves;
    QList<QPair<qint64, std::optional<qint64>>> retentions;
    QList<qint64> erasures;
    SyncRemovedPage removed;
    int fetches = 0;

    QCoro::Task<SyncRemovedPage> removedNotes(std::optional<QUuid>, QString, std::stop_token) override
    {
        SyncRemovedPage page = removed;
        co_return page;
    }

    QCoro::Task<std::optional<SyncNoteDocument>> note(QUuid, QString, std::stop_token) override
    {
        ++fetches;
        // Runs while the controller waits for the fetch, so whatever the hook changes is in place
        // when the controller continues. The exchange empties the hook before it is called, which
        // limits it to one fetch.
        if (duringFetch)
            std::exchange(duringFetch, nullptr)();
        // A copy: the answer must never take the stored note away.
        std::optional<SyncNoteDocument> answer = stored;
        co_return answer;
    }
    // expectedRevision is not compared with the stored note, so a conflict has to be scripted
    // through saveFailure. The call is recorded before that failure is thrown, so a failed save
    // still counts in saves.
    QCoro::Task<SyncNoteDocument> saveNote(QUuid id, SyncNoteContent value, qint64 expectedRevision, QString,
                                           std::stop_token) override
    {
        saves.append({id, expectedRevision, value});
        if (saveFailure)
            std::rethrow_exception(std::exchange(saveFailure, nullptr));
        // Starting from the stored note keeps the fields a save does not set. A first upload
        // starts from a blank document, and expected revision 0 gives revision 1.
        SyncNoteDocument answer = stored.value_or(SyncNoteDocument());
        answer.id = id;
        answer.value = value;
        answer.revision = expectedRevision + 1;
        answer.createdAt = QStringLiteral("2026-01-12T10:00:00.000Z");
        answer.updatedAt = QStringLiteral("2026-01-12T12:00:00.000Z");
        // The altered answer is also what gets stored. When a test adds 1 to the revision of a
        // save against 7, the client is left holding 9, and the next case must put its document
        // back.
        if (lie)
            std::exchange(lie, nullptr)(answer);
        stored = answer;
        // Queued on the event loop instead of called here, so it runs after this coroutine has
        // handed over its answer, while the controller is busy with what follows the save.
        if (afterSave)
            QTimer::singleShot(0, std::exchange(afterSave, nullptr));
        co_return answer;
    }
    // Needs a stored note, which it reads without a check. The answer is not written back, so
    // stored keeps its old revision while the controller's preview moves on.
    QCoro::Task<SyncNoteDocument> setNoteRetention(QUuid, qint64 expectedRevision, std::optional<qint64> days, QString,
                                                   std::stop_token) override
    {
        retentions.append({expectedRevision, days});
        SyncNoteDocument answer = *stored;
        answer.revision = expectedRevision + 1;
        // The date is the same for any number of days. Tests can check whether an expiry is
        // present, not how it was worked out.
        answer.expiresAt = days ? std::optional<QString>(QStringLiteral("2026-02-12T11:00:00.000Z")) : std::nullopt;
        if (lie)
            std::exchange(lie, nullptr)(answer);
        co_return answer;
    }
    QCoro::Task<> eraseNote(QUuid, qint64 expectedRevision, QString, std::stop_token) override
    {
        erasures.append(expectedRevision);
        co_return;
    }
};

struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

struct CloudNotes : ::testing::Test
{
    // Declared before store because the store's initializer uses its path, and because members are
    // destroyed in reverse: the store is let go before the folder is deleted.
    QTemporaryDir folder;
    std::shared_ptr<NotesClient> client = std::make_shared<NotesClient>();
    std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(folder.filePath(QStringLiteral("profile"))));
    std::unique_ptr<AccountController> account;
    // The last snapshot a restore or resolve handed back. It stays empty until one does, so it
    // also shows whether the callback ran.
    std::optional<StoreSnapshot> applied;
    // The answer the controller gets each time it asks whether local history may change.
    bool allow = true;

    CloudNotes()
    {
        AccountController::Dependencies d;
        // The same client is returned for any origin, so the requests a test reads are those the
        // controller made.
        d.clientFactory = [this](const SyncOrigin &) { return client; };
        d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
        d.webOriginText = QStringLiteral("https://quenmar.example.com");
        account = std::make_unique<AccountController>(QStringLiteral("https://accounts.example.com"), std::move(d));
        signIn(ada);
    }
    // applied and allow are declared after account and would otherwise be destroyed before it,
    // though the callbacks given to the controller refer to them.
    ~CloudNotes() override { account.reset(); }

    // Sets the session directly, with no request. It does not sign out whoever was there, so a
    // test that switches accounts calls signOut first.
    void signIn(const QUuid &user)
    {
        SyncSession session;
        session.user.id = user;
        session.user.email = QStringLiteral("someone@example.com");
        session.expiresAt = QStringLiteral("2999-01-01T00:00:00Z");
        session.token = QString(40, u't');
        account->setSession(session);
    }
    // Origin, a slash, then the id in upper case without braces. The restore test compares this
    // with the owner in the store's backup state, so the form must match exactly.
    QString owner() const { return u"https://accounts.example.com/" + ada.toString(QUuid::WithoutBraces).toUpper(); }
    // Puts the document under review as the library would.
    void review(const SyncNoteDocument &document)
    {
        client->stored = document;
        runUntilDone(account->reviewCloudNote(document.id));
        ASSERT_EQ(account->reviewedCloudNote(), document);
    }
    // allow is passed as a question, not a value, so a change made halfway through the operation
    // is seen the next time the controller asks.
    void restore()
    {
        runUntilDone(account->restoreCloudNote(store, [this] { return allow; },
                                               [this](const StoreSnapshot &s) { applied = s; }));
    }
    void resolve(AccountController::ConflictChoice choice)
    {
        runUntilDone(account->resolveCloudNote(choice, store, [this] { return allow; },
                                               [this](const StoreSnapshot &s) { applied = s; }));
    }
    QList<SavedTranscript> history() { return runUntilDone(store->snapshot()).history; }
    // An id with no entry gives a default checkpoint instead of a failure, so a missing one shows
    // up as values that do not match.
    AccountBackupState::Checkpoint checkpoint(const QUuid &id)
    {
        return runUntilDone(store->backupSnapshot()).state.checkpoints.value(Json::uuidText(id));
    }
    // No error reads as an empty string, so comparing with QString() is how the tests state that
    // nothing went wrong.
    QString error() const { return account->error().value_or(QString()); }
    QString libraryMessage() const { return account->cloudLibraryMessage().value_or(QString()); }
};

TEST_F(CloudNotes, RetentionGoesOnlyForTheReviewedRevisionAndAccountAndChecksTheAnswer)
{
    const SyncNoteDocument reviewed = web(meeting(), 4);
    review(reviewed);

    // Confirmed under another account, or against a revision no longer on screen: nothing is sent.
    runUntilDone(account->setCloudRetention(reviewed.id, 4, 30, grace));
    runUntilDone(account->setCloudRetention(reviewed.id, 3, 30, ada));
    EXPECT_TRUE(client->retentions.isEmpty());

    const QString unconfirmed = QStringLiteral("The server did not confirm this retention change. Refresh before retrying.");
    // Revision and expiry in this answer are what was asked for and the title alone differs, so
    // the refusal shows that the controller compares content too.
    client->lie = [](SyncNoteDocument &answer) { answer.value.title = QStringLiteral("Someone else's edit"); };
    runUntilDone(account->setCloudRetention(reviewed.id, 4, 30, ada));
    EXPECT_EQ(error(), unconfirmed);
    EXPECT_EQ(account->reviewedCloudNote()->revision, 4);

    // Setting an expiry takes the preview from 4 to 5 and clearing it takes it from 5 to 6. The
    // revision is read back each time, because the second call must name the one the first call
    // left.
    for (const std::optional<qint64> days : {std::optional<qint64>(30), std::optional<qint64>()}) {
        const qint64 before = account->reviewedCloudNote()->revision;
        runUntilDone(account->setCloudRetention(reviewed.id, before, days, ada));
        EXPECT_EQ(error(), QString());
        EXPECT_EQ(client->retentions.last(), qMakePair(before, days));
        EXPECT_EQ(account->reviewedCloudNote()->revision, before + 1);
        EXPECT_EQ(account->reviewedCloudNote()->expiresAt.has_value(), days.has_value());
        EXPECT_EQ(libraryMessage(), u"Cloud retention updated. Local and shared copies are unchanged.");
    }
    EXPECT_FALSE(account->busy());
}

TEST_F(CloudNotes, EraseOfARemovedRowAtItsRevisionLeavesLocalHistoryAlone)
{
    const SavedTranscript local = meeting();
    runUntilDone(store->append(local, true));
    SyncRemovedPage removed;
    // The first row has the id of the note in local history, so an erasure that reached the local
    // copy would show. The second must outlast the erasure of the first.
    removed.items = {SyncRemovedNote{local.id, 6, QStringLiteral("Release planning"),
                                     QStringLiteral("2026-01-13T09:00:00.000Z"), std::nullopt},
                     SyncRemovedNote{QUuid::createUuid(), 2, QStringLiteral("Kept"),
                                     QStringLiteral("2026-01-13T09:00:00.000Z"), std::nullopt}};
    client->removed = removed;
    runUntilDone(account->loadRemovedNotes(false));
    ASSERT_EQ(account->cloudRemovedNotes().size(), 2);

    runUntilDone(account->eraseCloudNote(local.id, 6, grace));
    runUntilDone(account->eraseCloudNote(local.id, 5, ada));
    EXPECT_TRUE(client->erasures.isEmpty()) << "another account, or a revision not on screen";

    runUntilDone(account->eraseCloudNote(local.id, 6, ada));
    EXPECT_EQ(client->erasures, QList<qint64>{6});
    // client->removed still lists both notes, so a reload would bring two rows back. One row means
    // the controller took the erased one out itself.
    ASSERT_EQ(account->cloudRemovedNotes().size(), 1);
    EXPECT_EQ(account->cloudRemovedNotes()[0].title, u"Kept");
    EXPECT_EQ(libraryMessage(), u"Cloud note permanently deleted. Local and separately shared copies remain.");
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(history()[0], local);
}

TEST_F(CloudNotes, RestoreRefreshesAChangedCopyThenAddsTheNoteWithItsCheckpoint)
{
    const SavedTranscript record = meeting();
    const SyncNoteDocument reviewed = web(record, 3);
    review(reviewed);

    // Changed on the web since the review: the preview refreshes and nothing is written.
    SyncNoteDocument newer = web(meeting(QStringLiteral("Release planning, revised")), 4);
    // Set directly instead of through review(), which leaves the preview at 3 while the account
    // holds 4.
    client->stored = newer;
    restore();
    EXPECT_EQ(libraryMessage(), u"The account copy changed. Review the refreshed preview, then restore again.");
    EXPECT_EQ(error(), QString());
    EXPECT_EQ(account->reviewedCloudNote(), newer);
    EXPECT_TRUE(history().isEmpty());
    EXPECT_FALSE(applied);

    // Preview and account now agree on revision 4, so the same call goes through.
    restore();
    EXPECT_EQ(libraryMessage(), u"Restored to History on this computer. Existing local notes were kept.");
    ASSERT_TRUE(applied);
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(history()[0].id, newer.id);
    EXPECT_EQ(history()[0].delivery, u"Restored from your Quenmar account.");
    // The checkpoint keeps two fingerprints: one of the restored record turned back into note
    // content, one of the web content as it came. They are worked out separately, since the trip
    // through a local record need not give identical content.
    const SavedTranscript restored = newer.restoredTranscript();
    const AccountBackupState::Checkpoint recorded = checkpoint(newer.id);
    EXPECT_EQ(recorded.confirmed, AccountBackupController::fingerprint(SyncNoteContent::fromTranscript(restored)));
    EXPECT_EQ(recorded.remoteConfirmed, AccountBackupController::fingerprint(newer.value));
    EXPECT_FALSE(recorded.pending);
    EXPECT_EQ(runUntilDone(store->backupSnapshot()).state.owner, owner());

    // Already here: the store's refusal, history as it was.
    restore();
    EXPECT_EQ(error(), u"This note is already on this computer. The local version has been kept.");
    EXPECT_EQ(history().size(), 1);
}

TEST_F(CloudNotes, RestoreAsksAgainWhetherLocalHistoryMayChange)
{
    review(web(meeting(), 3));
    allow = false;
    // Refused by the first check, before any fetch and without an error text.
    restore();
    EXPECT_EQ(client->fetches, 1) << "only the review's fetch: nothing is sent";
    EXPECT_EQ(error(), QString());

    allow = true;
    // allow is true when the restore starts and turns false inside the fetch, after the first
    // check. Without a second one before the write, the note would be added to history during a
    // recording.
    client->duringFetch = [this] { allow = false; }; // a recording starts meanwhile
    restore();
    EXPECT_EQ(error(), u"Finish the current recording or operation before restoring this note.");
    EXPECT_TRUE(history().isEmpty());
    EXPECT_FALSE(account->busy());
}

TEST_F(CloudNotes, UsingTheAccountVersionReplacesTheLocalRecordWithoutARequest)
{
    const SavedTranscript local = meeting();
    runUntilDone(store->append(local, true));
    SyncNoteDocument theirs = web(meeting(QStringLiteral("Release planning (web)")), 5);
    review(theirs);

    resolve(AccountController::ConflictChoice::useAccount);
    EXPECT_EQ(error(), QString());
    EXPECT_EQ(libraryMessage(), u"Saved");
    EXPECT_TRUE(client->saves.isEmpty());
    ASSERT_TRUE(applied);
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(history()[0].title, u"Release planning (web)");
    // The checkpoint names the revision and the content that local history has just taken over, so
    // both sides are on record as holding version 5.
    EXPECT_EQ(checkpoint(local.id).remoteRevision, 5);
    EXPECT_EQ(checkpoint(local.id).remoteConfirmed, AccountBackupController::fingerprint(theirs.value));
}

TEST_F(CloudNotes, KeepingTheLocalVersionWritesAgainstTheReviewedRevision)
{
    const SavedTranscript local = meeting();
    runUntilDone(store->append(local, true));
    const SyncNoteDocument theirs = web(meeting(QStringLiteral("Release planning (web)")), 7);
    const SyncNoteContent ours = SyncNoteContent::fromTranscript(local);
    const QString notConfirmed = QStringLiteral("The account did not confirm this version. Review it before retrying.");

    struct Case
    {
        const char *name;
        std::function<void(SyncNoteDocument &)> lie;
        QString error;
    };
    // The save is made against 7, so an honest answer has revision 8, the sent content and no
    // deletion date; the first three cases break one of these each. The confirmed case must stay
    // last, because the steps after the loop start from the note it leaves at revision 8.
    const std::vector<Case> cases{
        {"revision skipped", [](SyncNoteDocument &a) { a.revision += 1; }, notConfirmed},
        {"other content", [](SyncNoteDocument &a) { a.value.title = QStringLiteral("Other"); }, notConfirmed},
        {"removed", [](SyncNoteDocument &a) { a.deletedAt = QStringLiteral("2026-01-13T09:00:00.000Z"); }, notConfirmed},
        {"confirmed", nullptr, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the account back to revision 7 with the web title, since the previous case stored
        // its own answer in the client.
        review(theirs);
        client->saves.clear();
        client->lie = c.lie;
        resolve(AccountController::ConflictChoice::keepLocal);
        EXPECT_EQ(error(), c.error);
        ASSERT_EQ(client->saves.size(), 1);
        EXPECT_EQ(client->saves[0].expected, 7);
        EXPECT_EQ(client->saves[0].value, ours);
        const AccountBackupState::Checkpoint recorded = checkpoint(local.id);
        if (c.error.isEmpty()) {
            EXPECT_EQ(libraryMessage(), u"The account now has the version you reviewed on this computer.");
            EXPECT_EQ(account->reviewedCloudNote()->revision, 8);
            EXPECT_EQ(recorded.remoteRevision, 8);
            // The earlier cases left a pending fingerprint in this store, so this also shows that
            // a confirmed write clears it.
            EXPECT_FALSE(recorded.pending);
        } else {
            // The write may have gone through even though its answer does not fit, so the
            // fingerprint of what was sent stays pending and the preview keeps revision 7.
            EXPECT_EQ(recorded.pending, AccountBackupController::fingerprint(ours)) << "left for backup to reconcile";
            EXPECT_EQ(account->reviewedCloudNote()->revision, 7);
        }
        EXPECT_EQ(history()[0], local) << "local history is not changed";
    }

    // The account already holds this version: no request, the current revision recorded.
    review(client->stored.value());
    client->saves.clear();
    // Local and account content are equal here, so keeping the local version comes down to
    // recording revision 8.
    resolve(AccountController::ConflictChoice::keepLocal);
    EXPECT_TRUE(client->saves.isEmpty());
    EXPECT_EQ(checkpoint(local.id).remoteRevision, 8);
    EXPECT_EQ(libraryMessage(), u"The account now has the version you reviewed on this computer.");
}

TEST_F(CloudNotes, ResolutionRefusals)
{
    const SavedTranscript local = meeting();
    const SyncNoteDocument theirs = web(meeting(QStringLiteral("Web")), 2);
    review(theirs);

    // Nothing has been appended to the store yet, so there is no local note to set against the web
    // version.
    resolve(AccountController::ConflictChoice::useAccount);
    EXPECT_EQ(error(), u"Only a retained local note can resolve this conflict. Private recordings are unchanged.");

    runUntilDone(store->append(local, true));
    // With stored empty the fetch finds no note, though the preview from before is still on
    // screen.
    client->stored.reset();
    resolve(AccountController::ConflictChoice::useAccount);
    EXPECT_EQ(error(), u"This account note is no longer available.");
    EXPECT_EQ(account->reviewedCloudNote(), theirs) << "the old preview stays";

    // The preview is at 2 and the account at 3. The controller shows the new version and stops,
    // which is reported as a message and not as an error.
    client->stored = web(meeting(QStringLiteral("Web, later")), 3);
    resolve(AccountController::ConflictChoice::keepLocal);
    EXPECT_EQ(error(), QString());
    EXPECT_EQ(libraryMessage(), u"The account version changed. Review the refreshed preview before choosing a version.");
    EXPECT_EQ(account->reviewedCloudNote()->revision, 3);
    EXPECT_TRUE(client->saves.isEmpty());

    // Preview and account agree on 3 by now, so the revision check passes and the refusal comes
    // from asking about local history again after the fetch.
    client->duringFetch = [this] { allow = false; };
    resolve(AccountController::ConflictChoice::useAccount);
    EXPECT_EQ(error(), u"Your local note changed. Review both versions again before resolving.");
    EXPECT_EQ(history()[0], local);
    EXPECT_FALSE(account->busy());
}

TEST_F(CloudNotes, AnAccountChangeDuringTheConfirmingWriteShowsNothingOfTheOldAccount)
{
    const SavedTranscript local = meeting();
    runUntilDone(store->append(local, true));
    review(web(meeting(QStringLiteral("Web")), 7));
    bool stillResolving = false;
    // Runs between the save's answer and the end of the resolve. busy is read first, as proof of
    // that moment, and then cleared by hand because the resolve still holds it when the sign-out
    // begins.
    client->afterSave = [this, &stillResolving] {
        stillResolving = account->busy();
        account->setBusy(false);
        runUntilDone(account->signOut());
        signIn(grace);
    };
    resolve(AccountController::ConflictChoice::keepLocal);
    // Had the resolve already finished when the hook ran, the checks below would pass without
    // testing anything, so the test stops here.
    ASSERT_TRUE(stillResolving) << "the sign-out came while the checkpoint was being written";
    EXPECT_EQ(account->session()->user.id, grace);
    EXPECT_FALSE(account->reviewedCloudNote());
    EXPECT_FALSE(account->cloudLibraryMessage());
    EXPECT_EQ(checkpoint(local.id).remoteRevision, 8) << "what was written stays written";
}

// The controller reads the local meeting through a callback and does so twice in one upload, which
// lets a test change the meeting between the two reads.
struct MeetingUpload : CloudNotes
{
    SavedTranscript record = meeting();
    std::optional<SavedTranscript> renamed; // what the second read finds, when set
    int reads = 0;

    // Wraps a record as a finished task, the form the reader must return. It takes the record by
    // value, so the coroutine owns its copy.
    static QCoro::Task<std::optional<SavedTranscript>> answer(std::optional<SavedTranscript> found) { co_return found; }
    void upload(const std::optional<SavedTranscript> &retained)
    {
        // Counted afresh for each upload, so that read 2 means the second read of this upload.
        // With renamed set, read 1 gives retained and read 2 gives renamed; otherwise both give
        // retained.
        reads = 0;
        runUntilDone(account->uploadMeeting(record.id, [this, retained] {
            return answer(++reads == 2 && renamed ? renamed : retained);
        }));
    }
    QString noteMessage() const { return account->noteMessage().value_or(QString()); }
};

TEST_F(MeetingUpload, AWebCopyIsReviewedAndAcceptedBeforeItIsReplaced)
{
    upload(std::nullopt);
    EXPECT_EQ(error(), u"This meeting is private or no longer retained on disk. Export it locally instead.");
    EXPECT_TRUE(client->saves.isEmpty());

    // The controller has no accepted revision for this meeting yet, so it looks for a web copy,
    // finds revision 7 and shows it instead of saving.
    client->stored = web(record, 7);
    upload(record);
    EXPECT_EQ(noteMessage(), u"A web copy already exists. Review it below before replacing it.");
    EXPECT_EQ(account->reviewedNote(), client->stored);
    EXPECT_TRUE(client->saves.isEmpty());

    account->acceptReviewedNote(QUuid::createUuid()); // another note: nothing
    EXPECT_TRUE(account->reviewedNote());
    // Accepting sends nothing. It closes the preview and remembers revision 7 as the one the next
    // upload may replace.
    account->acceptReviewedNote(record.id);
    EXPECT_FALSE(account->reviewedNote());
    EXPECT_EQ(account->noteRevisions().value(record.id), 7);
    EXPECT_EQ(noteMessage(), u"Web revision reviewed. Choose Upload meeting to replace it with this local meeting.");

    const int fetched = client->fetches;
    upload(record);
    ASSERT_EQ(client->saves.size(), 1);
    EXPECT_EQ(client->fetches, fetched) << "the accepted revision needs no second look";
    EXPECT_EQ(client->saves[0].expected, 7);
    EXPECT_EQ(client->saves[0].value, SyncNoteContent::fromTranscript(record));
    EXPECT_EQ(noteMessage(), u"Uploaded transcript, speaker names and personal notes to web revision 8. Audio stays on "
                             u"this computer.");
    upload(record);
    // The first upload was answered with revision 8, which took the place of the accepted 7, so
    // this one needs no review.
    EXPECT_EQ(client->saves.last().expected, 8) << "the next upload replaces this computer's own";
}

TEST_F(MeetingUpload, FirstUploadAnEditMeanwhileAndAConflict)
{
    // An edit between the two reads: nothing goes up.
    renamed = record;
    // One speaker label is enough to make the second read differ from the first.
    renamed->speakers[0].label = QStringLiteral("Ada Lovelace");
    upload(record);
    EXPECT_EQ(error(), u"The local meeting changed. Review it before uploading.");
    EXPECT_TRUE(client->saves.isEmpty());
    renamed.reset();

    upload(record);
    ASSERT_EQ(client->saves.size(), 1);
    // No web copy exists, so the save expects revision 0 and the client answers with 1.
    EXPECT_EQ(client->saves[0].expected, 0);
    EXPECT_EQ(noteMessage(), u"Uploaded transcript, speaker names and personal notes to web revision 1. Audio stays on "
                             u"this computer.");

    // A conflict forgets the revision: the next upload shows the web copy instead of saving.
    client->saveFailure = std::make_exception_ptr(SyncHTTPFailure(409));
    upload(record);
    EXPECT_EQ(error(), SyncHTTPFailure(409).localizedDescription());
    EXPECT_FALSE(account->noteRevisions().contains(record.id));
    EXPECT_FALSE(account->noteMessage());
    // The failed save is included, because the client records a call before it throws. An
    // unchanged count after the next upload means no further save was tried.
    const qsizetype saved = client->saves.size();
    upload(record);
    EXPECT_EQ(client->saves.size(), saved);
    EXPECT_EQ(noteMessage(), u"A web copy already exists. Review it below before replacing it.");
}

} // namespace
} // namespace quenmar
