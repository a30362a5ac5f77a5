// Backup passes against the loopback account service: what is sent and when nothing is, lost
// answers, refusals and lying replies, another account's profile, and the provenance lane.

#include "AccountBackupRig.h"

#include "QuenmarNative/Finishing/MeetingPolish.h"
#include "QuenmarSync/SyncHTTPFailure.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace quenmar {
namespace {

using namespace quenmar::testing;
using namespace Qt::StringLiterals;

// Runs backup passes of one computer and scripts what the service does to them: refusing, cutting
// or delaying an answer, changing its contents or killing the sender. A pass sends preferences
// before notes and stores a pending mark before each note's save; only an answer that matches what
// was sent turns the mark into a confirmed fingerprint. The tests follow that state through
// checkpointOf(), and count requests to show that nothing is sent twice. Several run one pass
// first, so that the preferences are settled and the fault hits the intended request. Clearing
// receiveCommit leaves out the download half.
struct BackupPass : ::testing::Test
{
    TestAccountService service;
    TestAccountService::Account ada;

    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        ada = service.addAccount(QStringLiteral("ada@example.com"), QString(12, u'p'), QStringLiteral("Ada Lovelace"));
    }
};

TEST_F(BackupPass, AFreshProfileSendsItsPreferencesOnceAndAnUnchangedOneSendsNothing)
{
    Computer a(service, ada);
    EXPECT_FALSE(a.pass());
    EXPECT_EQ(a.backup->status(), AccountBackupController::backedUpSentence);
    EXPECT_TRUE(a.backup->issues().isEmpty());
    EXPECT_FALSE(a.backup->uploading());
    EXPECT_EQ(countRequests(service, "PUT", preferencesPath), 1);
    EXPECT_EQ(service.library(ada.id).preferencesRevision, 1);
    EXPECT_EQ(countRequests(service, "GET", "/api/v1/quenmar/notes/"), 0) << "an empty Notepad never backed up is not sent";
    // A settled checkpoint has the account's revision and no pending save. The pass that follows
    // relies on it to see that nothing changed.
    const auto preferences = a.snapshot().state.checkpoints.value(AccountBackupState::preferencesKey);
    EXPECT_EQ(preferences.remoteRevision, 1);
    EXPECT_EQ(preferences.pending, std::nullopt);

    // Nothing changed and no download due: not one request.
    a.uptime = 0; // the gate stays shut
    // The next download is due at 1 and the clock stands at 0, so only the upload half runs and it
    // finds the preferences as confirmed.
    a.backup->nextReceiveTime = 1;
    // Counted after the first pass, which did send requests, so the check is on the difference and
    // not on zero.
    const qsizetype before = backupRequests(service);
    EXPECT_FALSE(a.pass());
    EXPECT_EQ(backupRequests(service), before);
    EXPECT_EQ(a.backup->status(), AccountBackupController::backedUpSentence);
}

TEST_F(BackupPass, ATranscriptGoesUpWithItsPinAndALostAnswerIsConfirmedWithoutASecondSave)
{
    Computer a(service, ada);
    a.backup->receiveCommit = nullptr; // uploads only
    // The pin is waiting to be sent. It goes up separately from the words, which is why the
    // account can hold the note while its pin is still missing.
    SavedTranscript meeting = meetingNumbered(1);
    meeting.pinned = true;
    meeting.pinPending = true;
    a.add(meeting);
    // The save is stored, then the connection is cut before its answer.
    service.onRequest = [&](const ReceivedRequest &request) {
        // The count already includes the save being handled, so 1 means the first one. Only its
        // answer is lost; the second pass gets normal replies.
        if (request.method == "PUT" && request.path() == notePath(meeting.id) && noteSaves(service) == 1)
            service.lostReplies.insert(request.path(), 1);
    };

    EXPECT_TRUE(a.pass()) << "a cut connection is the service away: another pass after the back-off";
    ASSERT_EQ(a.backup->issues().size(), 1);
    EXPECT_TRUE(a.backup->issues().first().startsWith(u"Meeting 1: The account connection failed")) << a.backup->issues().first().toStdString();
    EXPECT_EQ(a.backup->status(), AccountBackupController::attentionSentence);
    // After the cut the computer cannot know whether the save arrived. The pending mark records
    // what was sent, and confirmed stays empty until the account's copy has been compared with it.
    const auto written = a.checkpointOf(meeting.id);
    ASSERT_TRUE(written.pending.has_value()) << "written ahead";
    EXPECT_EQ(written.confirmed, std::nullopt);
    // The service's side of the same moment: the words are stored at revision 1, but the pass
    // ended before sending the pin.
    EXPECT_EQ(service.library(ada.id).notes.value(meeting.id.toString(QUuid::WithoutBraces)).revision, 1) << "the save was stored";
    EXPECT_FALSE(service.library(ada.id).notes.value(meeting.id.toString(QUuid::WithoutBraces)).pinned);

    EXPECT_FALSE(a.pass());
    EXPECT_EQ(a.backup->status(), AccountBackupController::backedUpSentence);
    // A pass that ignored the pending mark would save again here and make the count 2.
    EXPECT_EQ(noteSaves(service), 1) << "the next pass confirmed the stored copy instead of sending it again";
    const auto confirmed = a.checkpointOf(meeting.id);
    EXPECT_EQ(confirmed.pending, std::nullopt);
    EXPECT_EQ(confirmed.remoteRevision, 1);
    EXPECT_EQ(confirmed.confirmed, AccountBackupController::fingerprint(SyncNoteContent::fromTranscript(meeting)));
    EXPECT_TRUE(service.library(ada.id).notes.value(meeting.id.toString(QUuid::WithoutBraces)).pinned);
    EXPECT_FALSE(a.transcript(meeting.id)->pinPending) << "the accepted pin is confirmed locally";
}

// Each answer to the first record's note request, and what the pass makes of it: the sentence, whether the
// second record is still tried, and whether another pass is asked for.
TEST_F(BackupPass, RefusalsAreReportedUnderTheTitleAndTheLoopStopsOnlyWhereTheNextRecordWouldFailToo)
{
    // The reply goes to the first record's note path. secondTried and retry vary independently: a
    // refusal can stop the loop without asking for another pass.
    struct Case
    {
        const char *name;
        ScriptedReply reply;
        QString sentence;
        bool secondTried;
        bool retry;
    };
    // Default arguments keep the rows short; the body and headers are moved into the reply.
    const auto refusal = [](int code, QByteArray body = "{}", QList<QPair<QByteArray, QByteArray>> headers = {}) {
        return ScriptedReply::status(code, std::move(body), std::move(headers));
    };
    // The rows fall into three groups. 503, 429 and 500 stop the loop and ask for another pass,
    // 400 and 403 stop it without asking, and 402 and 409 concern the one record, so the loop goes
    // on to the second.
    const QList<Case> cases = {
        {"busy with Retry-After", refusal(503, "{}", {{"Retry-After", "30"}}), SyncHTTPFailure(503).localizedDescription(), false, true},
        {"too many requests", refusal(429), SyncHTTPFailure(429).localizedDescription(), false, true},
        {"server error", refusal(500), SyncHTTPFailure(500).localizedDescription(), false, true},
        {"bad request", refusal(400), SyncHTTPFailure(400).localizedDescription(), false, false},
        {"forbidden", refusal(403), SyncHTTPFailure(403).localizedDescription(), false, false},
        {"payment required goes on", refusal(402), SyncHTTPFailure(402).localizedDescription(), true, false},
        {"conflict goes on", refusal(409), SyncHTTPFailure(409).localizedDescription(), true, false},
    };
    for (const Case &c : cases) {
        // A service and a computer of their own for each row, so that request counts, issues and
        // checkpoints do not carry over. The service is declared first and so outlives the
        // computer.
        TestAccountService fresh;
        ASSERT_TRUE(fresh.listen());
        const auto grace = fresh.addAccount(QStringLiteral("grace@example.com"), QString(12, u'p'), QStringLiteral("Grace"));
        Computer a(fresh, grace);
        a.backup->receiveCommit = nullptr;
        const SavedTranscript first = meetingNumbered(1);
        const SavedTranscript second = meetingNumbered(2);
        a.add(second);
        a.add(first); // stored order: the newest first
        // Scripted for the note's path whatever the method, so it meets the request that looks at
        // the account's copy before any save.
        fresh.script(notePath(first.id), c.reply);
        EXPECT_EQ(a.pass(), c.retry) << c.name;
        EXPECT_EQ(a.backup->issues(), QStringList{u"Meeting 1: " + c.sentence}) << c.name;
        // The comparison turns the count into a yes or no: exactly one read of the second note
        // means the loop reached it.
        EXPECT_EQ(countRequests(fresh, "GET", notePath(second.id)) == 1, c.secondTried) << c.name;
        // The refusal came before the save, so the checkpoint is still the default one. A pending
        // mark here would claim that something had been sent.
        EXPECT_EQ(a.checkpointOf(first.id), AccountBackupState::Checkpoint{}) << c.name << ": nothing written ahead";
    }
}

TEST_F(BackupPass, AServiceThatCannotBeReachedIsRetriedAndAskedOnlyOncePerKind)
{
    // A port nobody listens on: every request is refused before it reaches a service.
    QTcpServer closed;
    // Listening without a port number lets the system pick a free one. The port has to be read
    // before close(), since a server that is not listening reports 0.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    // The computer is signed in through the real service but sends its backup to the closed port,
    // so the failure is the connection and not a missing session.
    Computer a(service, ada, {}, origin);
    a.backup->receiveCommit = nullptr;
    a.add(meetingNumbered(1));
    a.add(meetingNumbered(2));
    EXPECT_TRUE(a.pass());
    // Three things had to go up, the preferences and two meetings, yet there are two issues.
    // Meeting 2 was added last and is tried first; once it fails, Meeting 1 is not tried.
    ASSERT_EQ(a.backup->issues().size(), 2) << a.backup->issues().join(u'|').toStdString();
    EXPECT_TRUE(a.backup->issues()[0].startsWith(u"Preferences: The account connection failed"));
    EXPECT_TRUE(a.backup->issues()[1].startsWith(u"Meeting 2: The account connection failed")) << "the loop stopped at the first record";
    EXPECT_EQ(a.backup->status(), AccountBackupController::attentionSentence);
}

// Corrected meeting paragraphs whose save to the account failed reach it at the next pass, over the
// account's current copy and keeping the paragraphs another computer added, without a word to the user.
TEST_F(BackupPass, CorrectedParagraphsThatCouldNotBeSavedAreSentAgainAtTheNextPass)
{
    // Two ways for the corrected paragraphs to miss the account: the note moved on in the
    // meantime, or the service took the request and did not answer.
    struct Case
    {
        const char *name;
        bool anotherComputerFirst; // else the service goes silent on the save
    };
    const QString theirKey(64, u'a'); // paragraph keys are digests
    const QString ourKey(64, u'b');
    for (const Case &c : {Case{"another computer saved first", true}, Case{"the service went silent", false}}) {
        TestAccountService fresh;
        ASSERT_TRUE(fresh.listen());
        const auto grace = fresh.addAccount(QStringLiteral("grace@example.com"), QString(12, u'p'), QStringLiteral("Grace"));
        Computer a(fresh, grace);
        a.backup->receiveCommit = nullptr;
        // Short time-outs, so the row with the silent service fails within a fraction of a second.
        a.transport->limits = [](double) { return URLSessionSyncTransport::Timeouts{0.2, 0.6}; };
        const SavedTranscript meeting = meetingNumbered(1);
        a.add(meeting);
        ASSERT_FALSE(a.pass());
        // The account's copy as A read it before correcting anything. The save below starts from
        // it, which is what makes it outdated once the other computer has written.
        const std::optional<CloudReadable> from = settled(a.account->cloudReadable(meeting.id));
        ASSERT_TRUE(from.has_value()) << c.name;

        TestAccountService::StoredNote &stored = fresh.library(grace.id).notes[meeting.id.toString(QUuid::WithoutBraces)];
        if (c.anotherComputerFirst) {
            QJsonObject value = stored.value;
            value.insert(QStringLiteral("title"), QStringLiteral("Renamed elsewhere"));
            stored.value = value;
            // Raising the revision behind A's back makes the copy in from stale, so A's save
            // cannot be accepted over it.
            stored.revision += 1;
            // The other computer's paragraph replaces whatever was there, so its survival at the
            // end shows that A merged into the current copy instead of writing its old one.
            stored.readable = QJsonObject{{theirKey, QStringLiteral("Theirs.")}};
        } else {
            // An empty reply that does not drop the connection: the request is read and left
            // unanswered until the time-out.
            fresh.script(notePath(meeting.id) + "/readable", ScriptedReply{{}, 0, false});
        }
        const QMap<QString, QString> ours{{ourKey, QStringLiteral("Ours.")}};
        settled(a.account->saveCloudReadable(meeting.id, *from, ours, {theirKey, ourKey}));
        // The failed save is not shown as an error. It is kept in the account object as one unsent
        // set, and the next pass picks it up from there.
        EXPECT_EQ(a.account->error(), std::nullopt) << c.name << ": nothing is shown";
        EXPECT_EQ(a.account->unsentReadable(), 1) << c.name;
        EXPECT_FALSE(fresh.library(grace.id).notes.value(meeting.id.toString(QUuid::WithoutBraces)).readable.contains(ourKey))
            << c.name;

        // The result is not checked; what counts is the queue being empty and the paragraphs on
        // the account.
        a.pass();
        EXPECT_EQ(a.account->unsentReadable(), 0) << c.name;
        // The expected set always has A's paragraph. In the first row it has the other computer's
        // too, so a save that replaced the whole set would fail.
        QJsonObject expected{{ourKey, QStringLiteral("Ours.")}};
        if (c.anotherComputerFirst)
            expected.insert(theirKey, QStringLiteral("Theirs."));
        EXPECT_EQ(fresh.library(grace.id).notes.value(meeting.id.toString(QUuid::WithoutBraces)).readable, expected) << c.name;
        EXPECT_EQ(a.backup->issues(), QStringList()) << c.name;
    }
}

TEST_F(BackupPass, LyingAnswersAreNeverConfirmed)
{
    // Each lie edits the JSON of an otherwise normal answer just before it is sent, so the service
    // has stored the save and only the reply is false.
    struct Case
    {
        const char *name;
        std::function<void(QJsonObject &)> lie;
    };
    // The revision in the answer is already one higher than before, so adding 1 makes it two
    // higher. For this first save the honest answer is 1 and the computer reads 2. The other rows
    // keep the revision right and change the deletion date, the id or the title.
    const QList<Case> cases = {
        {"revision + 2", [](QJsonObject &o) { o.insert(QStringLiteral("revision"), o.value(QStringLiteral("revision")).toInteger() + 1); }},
        {"deleted", [](QJsonObject &o) { o.insert(QStringLiteral("deletedAt"), QStringLiteral("2026-01-01T00:00:00Z")); }},
        {"another id", [](QJsonObject &o) { o.insert(QStringLiteral("id"), RecordFixtures::uuid(0x7777).toString(QUuid::WithoutBraces).toLower()); }},
        {"other words", [](QJsonObject &o) {
             QJsonObject value = o.value(QStringLiteral("value")).toObject();
             value.insert(QStringLiteral("title"), QStringLiteral("Not yours"));
             o.insert(QStringLiteral("value"), value);
         }},
    };
    for (const Case &c : cases) {
        TestAccountService fresh;
        ASSERT_TRUE(fresh.listen());
        const auto grace = fresh.addAccount(QStringLiteral("grace@example.com"), QString(12, u'p'), QStringLiteral("Grace"));
        Computer a(fresh, grace);
        a.backup->receiveCommit = nullptr;
        EXPECT_FALSE(a.pass()); // the preferences first, so that the lie meets the note's save
        const SavedTranscript meeting = meetingNumbered(1);
        a.add(meeting);
        // The lie is armed only when the save arrives. Set earlier, it would change the answer to
        // the read before it, and the test would not reach the confirmation.
        fresh.onRequest = [&fresh, &c, &meeting](const ReceivedRequest &request) {
            if (request.method == "PUT" && request.path() == notePath(meeting.id))
                fresh.tamper = c.lie;
        };
        // A reply that contradicts the save is not taken for a busy service, so no further pass is
        // asked for.
        EXPECT_FALSE(a.pass()) << c.name;
        ASSERT_EQ(a.backup->issues().size(), 1) << c.name;
        EXPECT_TRUE(a.backup->issues().first().startsWith(u"Meeting 1: ")) << c.name;
        const auto checkpoint = a.checkpointOf(meeting.id);
        // The pending mark stays because the save did go out and may be stored. Nothing is
        // confirmed, so a later pass still has to compare the account's copy.
        EXPECT_TRUE(checkpoint.pending.has_value()) << c.name;
        EXPECT_EQ(checkpoint.confirmed, std::nullopt) << c.name;
        EXPECT_EQ(*a.transcript(meeting.id), meeting) << c.name << ": the local record is untouched";
    }
}

TEST_F(BackupPass, PreferenceRevisionsOutsideTheirRangeOrGoingBackAreRefused)
{
    struct Case
    {
        const char *name;
        qint64 revision;
        QString sentence;
    };
    // 9,007,199,254,740,991 is 2^53 - 1, one above the largest accepted value. The 0 is inside the
    // range but below the confirmed revision 1, so it is refused with a sentence of its own.
    const QList<Case> cases = {
        {"negative", -1, QStringLiteral("The server returned an invalid revision.")},
        {"beyond 2^53 - 2", 9'007'199'254'740'991, QStringLiteral("The server returned an invalid revision.")},
        {"backwards", 0, QStringLiteral("The cloud preference revision moved backwards. Local settings are unchanged.")},
    };
    for (const Case &c : cases) {
        TestAccountService fresh;
        ASSERT_TRUE(fresh.listen());
        const auto grace = fresh.addAccount(QStringLiteral("grace@example.com"), QString(12, u'p'), QStringLiteral("Grace"));
        Computer a(fresh, grace);
        a.backup->receiveCommit = nullptr;
        EXPECT_FALSE(a.pass()); // confirmed at revision 1
        // A change is needed here, because unchanged preferences with no download due send no
        // request and there would be no answer to refuse.
        a.editSettings([](NativeSettings &s) { s.dictionary.append({RecordFixtures::uuid(0x300), QStringLiteral("quenmar"), QStringLiteral("Quenmar")}); });
        const auto before = a.snapshot().state.checkpoints.value(AccountBackupState::preferencesKey);
        const qint64 revision = c.revision;
        // The hook changes the answers from the start of the pass, so the false revision comes
        // with the read that precedes a save.
        fresh.tamper = [revision](QJsonObject &o) { o.insert(QStringLiteral("revision"), revision); };
        EXPECT_FALSE(a.pass()) << c.name;
        EXPECT_EQ(a.backup->issues(), QStringList{u"Preferences: " + c.sentence}) << c.name;
        EXPECT_EQ(a.snapshot().state.checkpoints.value(AccountBackupState::preferencesKey), before) << c.name;
        // The one save is that of the first pass. The bad revision stopped this one before it
        // wrote, which is also why its checkpoint is equal to the one before.
        EXPECT_EQ(countRequests(fresh, "PUT", preferencesPath), 1) << c.name;
    }
}

TEST_F(BackupPass, AProfileOfAnotherAccountPausesAndSendsNothing)
{
    Computer a(service, ada);
    // The profile is claimed for another service and account before the first pass. An owner is
    // written as the service's address followed by the account id in capitals.
    settled(a.store->claimBackup(QStringLiteral("https://elsewhere.example/") + RecordFixtures::uuid(9).toString(QUuid::WithoutBraces).toUpper()));
    a.add(meetingNumbered(1));
    EXPECT_FALSE(a.pass());
    // The pause is kept twice, in the running controller and in the stored state, so it still
    // holds when the profile is opened again.
    EXPECT_FALSE(a.backup->enabled());
    EXPECT_FALSE(a.snapshot().state.enabled);
    EXPECT_EQ(a.backup->status(), AccountBackupController::waitingSentence);
    ASSERT_EQ(a.backup->issues().size(), 1);
    EXPECT_TRUE(a.backup->issues().first().startsWith(u"Backup paused: this local profile belongs to another account."));
    // Not one request, although a meeting is waiting: the owner is compared before anything leaves
    // the computer.
    EXPECT_EQ(backupRequests(service), 0);

    // Paused now: the next pass says so and keeps the issue.
    EXPECT_FALSE(a.pass());
    EXPECT_EQ(a.backup->status(), AccountBackupController::pausedSentence);
    EXPECT_EQ(a.backup->issues().size(), 1);
    EXPECT_EQ(backupRequests(service), 0);
}

TEST_F(BackupPass, SignedOutAPassOnlySaysSo)
{
    Computer a(service, ada);
    // With no session there is no account to ask. The pass ends with a status and no issue, since
    // being signed out is not a failure to report.
    a.account->setSession(std::nullopt);
    a.backup->setUploading(false);
    EXPECT_FALSE(a.pass());
    EXPECT_EQ(a.backup->status(), AccountBackupController::signInSentence);
    EXPECT_TRUE(a.backup->issues().isEmpty());
    EXPECT_EQ(backupRequests(service), 0);
}

// Thirty older notes whose account copies lack the turns' channel and echo marks go up 25 in a
// pass, 0.25 s apart, and the rest in the next.
TEST_F(BackupPass, OlderNotesWithOnlyProvenanceMissingDrainInTwoPacedPasses)
{
    Computer a(service, ada);
    a.backup->receiveCommit = nullptr;
    // Sends the preferences first, so that the later counts and pauses come from the older notes
    // alone.
    EXPECT_FALSE(a.pass());
    settled(a.store->claimBackup(a.owner()));
    QList<SavedTranscript> older;
    for (int n = 0; n < 30; ++n) {
        const SavedTranscript t = meetingNumbered(n);
        a.add(t);
        older.append(t);
        // The same content without the segments' channel and echo marks, as an account would hold
        // it from before those marks were sent.
        SyncNoteContent unmarked = AccountBackupController::bare(SyncNoteContent::fromTranscript(t));
        // The service stores QJsonObject values while the record writes itself as text, so the
        // text is written out and parsed again.
        QJsonObject value = QJsonDocument::fromJson([&] {
            QByteArray bytes;
            Json::Writer writer(bytes);
            unmarked.writeJson(writer);
            return bytes;
        }()).object();
        service.library(ada.id).notes.insert(t.id.toString(QUuid::WithoutBraces), {1, value, QStringLiteral("2026-01-01T00:00:00Z"),
                                                                                  QStringLiteral("2026-01-01T00:00:00Z"), {}, false});
        // The checkpoint names the unmarked content as agreed on both sides at revision 1, the
        // same as in the library. The local record then differs by its marks only, which is what
        // puts it into the slow lane and not among the ordinary edits.
        settled(a.store->checkpointBackup(a.owner(), Json::uuidText(t.id),
                                          AccountBackupController::checkpoint(unmarked, unmarked, 1), false));
    }
    // Without this the notes might go up as ordinary edits, with no limit of 25, and the numbers
    // below would mean something else.
    ASSERT_TRUE(AccountBackupController::isProvenanceOnly(older.first(), a.checkpointOf(older.first().id)));

    // Of the 30 notes 25 go in this pass, so 5 are left and another pass is asked for.
    EXPECT_TRUE(a.pass());
    EXPECT_TRUE(a.backup->provenanceRemaining);
    EXPECT_EQ(a.backup->status(), AccountBackupController::olderNotesSentence);
    EXPECT_EQ(noteSaves(service), 25);
    // A pause lies between two saves, so 25 saves make 24 pauses.
    EXPECT_EQ(a.pauses, QList<Clock::Duration>(24, std::chrono::milliseconds(250)));

    // The last 5 go up, which brings the total to 30 and clears the flag for remaining notes.
    EXPECT_FALSE(a.pass());
    EXPECT_FALSE(a.backup->provenanceRemaining);
    EXPECT_EQ(a.backup->status(), AccountBackupController::backedUpSentence);
    EXPECT_EQ(noteSaves(service), 30);
    for (const SavedTranscript &t : older) {
        const auto stored = service.library(ada.id).notes.value(t.id.toString(QUuid::WithoutBraces));
        // Seeded at 1 and saved once. A higher revision would mean that some note was sent in both
        // passes.
        EXPECT_EQ(stored.revision, 2);
        EXPECT_EQ(stored.value.value(QStringLiteral("segments")).toArray().at(0).toObject().value(QStringLiteral("channel")).toString(),
                  u"microphone");
        // The new checkpoint includes the marks on the account's side, so the note has left the
        // lane.
        EXPECT_FALSE(AccountBackupController::isProvenanceOnly(t, a.checkpointOf(t.id)));
    }
    // Everything agreed: a further pass sends nothing.
    EXPECT_FALSE(a.pass());
    EXPECT_EQ(noteSaves(service), 30);
}

TEST_F(BackupPass, AConflictInTheLaneSkipsThatNoteAndABusyServiceDefersTheRest)
{
    Computer a(service, ada);
    a.backup->receiveCommit = nullptr;
    EXPECT_FALSE(a.pass());
    QList<SavedTranscript> older;
    for (int n = 0; n < 3; ++n) {
        const SavedTranscript t = meetingNumbered(n);
        a.add(t);
        older.append(t);
        // Only the checkpoint is written, nothing in the service's library. The computer believes
        // the account has the note at revision 1, and the service does not know it.
        const SyncNoteContent unmarked = AccountBackupController::bare(SyncNoteContent::fromTranscript(t));
        settled(a.store->checkpointBackup(a.owner(), Json::uuidText(t.id),
                                          AccountBackupController::checkpoint(unmarked, unmarked, 1), false));
    }
    // Stored order is newest first: Meeting 2, 1, 0. None is on the account: the first is refused
    // as missing and skipped, the second meets a busy service and the lane stops.
    service.script(notePath(older[1].id), ScriptedReply::status(503, "{}"));
    EXPECT_TRUE(a.pass());
    // The refused note is remembered by its id. older[2] is Meeting 2, the newest and therefore
    // the first one tried.
    EXPECT_EQ(a.backup->provenanceSkipped, QSet<QUuid>{older[2].id});
    // The flag is false although Meetings 1 and 0 still wait. The request for another pass comes
    // from the busy answer here, not from a full batch.
    EXPECT_FALSE(a.backup->provenanceRemaining);
    EXPECT_EQ(a.backup->status(), AccountBackupController::olderNotesSentence);
    EXPECT_EQ(countRequests(service, "GET", notePath(older[0].id)), 0) << "deferred before the last";
    // One pause, between the first and the second note. The lane stopped at the second, so there
    // was no further one to wait for.
    EXPECT_EQ(a.pauses.size(), 1);
}

// A pass in another process, killed by its pid right after its save went out: the service stored
// the save, the write-ahead mark was on disk, and the next pass confirms it without saving again.
TEST_F(BackupPass, APassKilledRightAfterSendingNeverSavesTwice)
{
    Computer a(service, ada);
    a.backup->receiveCommit = nullptr;
    EXPECT_FALSE(a.pass()); // the preferences, so that the child's pass has only the meeting to send
    const SavedTranscript meeting = meetingNumbered(1);
    a.add(meeting);
    a.store.reset(); // the child owns the profile now

    QProcess child;
    // The child's error output goes straight to the test's own, so a failure to start or open the
    // profile can be read there.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bool killed = false;
    // Runs in this process when the child's request arrives. The flag limits the kill to the first
    // save, and SIGKILL cannot be handled, so the child has no chance to write anything more to
    // the profile.
    service.onRequest = [&](const ReceivedRequest &request) {
        if (!killed && request.method == "PUT" && request.path() == notePath(meeting.id)) {
            killed = true;
            ::kill(pid_t(child.processId()), SIGKILL);
        }
    };
    // The child gets the profile, the service's address, the account id and a token of its own,
    // which is what it needs to run the pass on A's data.
    child.start(QStringLiteral(QUENMAR_BACKUP_CHILD),
                {a.profile(), service.origin(), ada.id.toString(QUuid::WithoutBraces), service.issueToken(ada.id)});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(eventually([&] { return child.state() == QProcess::NotRunning; }));
    // The child could also have stopped for a reason of its own. This makes sure it was the kill
    // at the save, before the rest is judged.
    ASSERT_TRUE(killed);
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(noteSaves(service), 1);

    // Opened again from disk, so the pending mark below is what the dead process had really stored
    // and not something left in memory.
    a.store = settled(NativeStore::open(a.profile()));
    ASSERT_TRUE(a.checkpointOf(meeting.id).pending.has_value()) << "written ahead before the save went out";
    // The pass finds the pending mark, reads the account's copy and sees the words it meant to
    // send. That settles the checkpoint at revision 1 without a second save.
    EXPECT_FALSE(a.pass());
    EXPECT_EQ(a.backup->status(), AccountBackupController::backedUpSentence);
    EXPECT_EQ(noteSaves(service), 1) << "confirmed, not sent again";
    EXPECT_EQ(a.checkpointOf(meeting.id).remoteRevision, 1);
    EXPECT_EQ(a.checkpointOf(meeting.id).pending, std::nullopt);
}

// The service goes silent at one step of a pass: the pass ends at that time-out, and a Notepad
// backed up before, changed since, is sent at most once in it; the next pass sends it with the rest.
TEST_F(BackupPass, AfterTheServiceWentSilentTheNotepadWaitsForTheNextPass)
{
    // Names the one request that gets no answer, by method and path, with the start of the issue
    // it must cause and the Notepad saves allowed in that pass.
    struct Case
    {
        const char *name;
        bool download;
        QByteArray method;
        bool notepadPath; // else the preferences
        const char *issue;
        qsizetype notepadSaves; // in the pass that met the silence
    };
    // The steps come in the order of a pass. Silence at the download or at the preferences ends it
    // before the Notepad is sent, so 0 saves; in the last row the unanswered request is the
    // Notepad's own save, which counts as 1.
    const Case cases[] = {
        {"the download", true, "GET", false, "Sync: ", 0},
        {"the preferences save", false, "PUT", false, "Preferences: ", 0},
        {"the Notepad's own save", false, "PUT", true, "Notepad: ", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestAccountService fresh;
        ASSERT_TRUE(fresh.listen());
        const auto grace = fresh.addAccount(QStringLiteral("grace@example.com"), QString(12, u'p'), QStringLiteral("Grace"));
        Computer a(fresh, grace);
        // Short limits, so that waiting for the silent service does not hold up the test.
        a.transport->limits = [](double) { return URLSessionSyncTransport::Timeouts{0.2, 0.6}; };
        a.writeNotepad(u"Agenda"_s);
        a.add(meetingNumbered(1));
        ASSERT_FALSE(a.pass());
        const QUuid notepad = a.snapshot().scratchpad.id;
        ASSERT_TRUE(a.checkpointOf(notepad).confirmed.has_value()) << "backed up before";

        // The two upload rows leave the download out, so the silent request is the upload step
        // they name. The first row keeps it, and the later clock makes it due.
        if (!c.download)
            a.backup->receiveCommit = nullptr;
        a.uptime += 3600; // a download is due
        // The Notepad, the preferences and a new meeting all get something to send. A pass that
        // went on after the time-out would therefore show up in the request counts.
        a.writeNotepad(u"Agenda\nShip on Friday"_s);
        a.editSettings([](NativeSettings &s) {
            s.dictionary.append({RecordFixtures::uuid(0x500), QStringLiteral("kwen mar"), QStringLiteral("Quenmar")});
        });
        const SavedTranscript later = meetingNumbered(2);
        a.add(later);
        const QByteArray silentPath = c.notepadPath ? notePath(notepad) : preferencesPath;
        bool silenced = false;
        fresh.responder = [&](const ReceivedRequest &request) -> std::optional<ScriptedReply> {
            // Only the first matching request is swallowed. Later ones would be answered, so a
            // pass that carried on would not be hidden by a second silence.
            if (silenced || request.method != c.method || request.path() != silentPath)
                return std::nullopt;
            silenced = true;
            return ScriptedReply{{}, 0, false}; // read, never answered
        };
        int askedAfterSilence = 0;
        // The flag adds 0 or 1, so only requests arriving after the silence are counted. The
        // swallowed request is not among them, because this hook sees it while the flag is still
        // false.
        fresh.onRequest = [&](const ReceivedRequest &) { askedAfterSilence += silenced; };
        // The first pass saved the Notepad too, so the check further down takes the difference.
        const qsizetype sentBefore = countRequests(fresh, "PUT", notePath(notepad));

        EXPECT_TRUE(a.pass()) << "a silent service asks for another pass";
        ASSERT_TRUE(silenced);
        ASSERT_EQ(a.backup->issues().size(), 1) << a.backup->issues().join(u'|').toStdString();
        EXPECT_TRUE(a.backup->issues().first().startsWith(QString::fromLatin1(c.issue))) << a.backup->issues().first().toStdString();
        EXPECT_EQ(countRequests(fresh, "PUT", notePath(notepad)) - sentBefore, c.notepadSaves);
        // The new meeting is not tried in this pass either; it waits with the rest.
        EXPECT_EQ(countRequests(fresh, "PUT", notePath(later.id)), 0);
        EXPECT_EQ(askedAfterSilence, 0) << "the pass went on after the time-out";

        // Both hooks go before the next pass, so that the service answers normally and requests
        // are no longer counted as following the silence.
        fresh.responder = nullptr;
        fresh.onRequest = nullptr;
        // Another hour makes a download due again where the hook is set, so the first row also
        // repeats the step that failed.
        a.uptime += 3600;
        EXPECT_FALSE(a.pass());
        EXPECT_EQ(a.backup->issues(), QStringList());
        const AccountBackupSnapshot after = a.snapshot();
        // Compared with the fingerprint of the Notepad as it is now, so an agreement on the older
        // word Agenda would not pass.
        EXPECT_EQ(a.checkpointOf(notepad).confirmed,
                  AccountBackupController::fingerprint(SyncNoteContent::fromScratchpad(after.scratchpad)));
        EXPECT_TRUE(a.checkpointOf(later.id).confirmed.has_value());
    }
}

// A snippet stored before the editors counted as the account does: it stays, the backup names it,
// and everything else still goes up.
TEST_F(BackupPass, ASnippetTooLongForTheAccountIsKeptNamedAndStopsNothingElse)
{
    Computer a(service, ada);
    a.backup->receiveCommit = nullptr;
    // The emoji takes two UTF-16 units, so 3,000 of them make 6,000 units, over the limit of
    // 4,000. Counted as visible characters they would seem to fit, and that difference is the case
    // tested.
    const QString faces = QStringLiteral("😀").repeated(3000);
    a.editSettings([&](NativeSettings &s) { s.snippets.append({RecordFixtures::uuid(0x400), QStringLiteral("faces"), faces}); });
    const SavedTranscript meeting = meetingNumbered(1);
    a.add(meeting);
    EXPECT_FALSE(a.pass());
    // The only issue names the snippet by its trigger, so the user can find it, and it stands
    // under Preferences because the whole set is held back with it.
    EXPECT_EQ(a.backup->issues(),
              QStringList{QStringLiteral("Preferences: The snippet \u201Cfaces\u201D is too long: a trigger can have 60 "
                                         "characters and a text 4,000. Emoji and some other characters count as more than one.")});
    EXPECT_EQ(a.snapshot().settings.snippets.last().text, faces) << "kept on this computer";
    EXPECT_TRUE(a.checkpointOf(meeting.id).confirmed.has_value()) << "the history still went up";
    // The length is checked before sending: no save of the preferences went out, not even one for
    // the service to refuse.
    EXPECT_EQ(countRequests(service, "PUT", preferencesPath), 0);
}

} // namespace
} // namespace quenmar
