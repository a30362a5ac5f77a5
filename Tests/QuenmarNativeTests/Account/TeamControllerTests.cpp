// Teams, shared notes and their local drafts against the loopback account service, two accounts,
// a store in a temporary folder and the manual clock for the draft's delay.
#include "AccountBackupRig.h"
#include "AccountFixture.h"

#include "QuenmarNative/Account/TeamController.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "TestSupport/ManualClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

// These tests run TeamController for two accounts against an HTTP service on this machine, whose
// teams and requests a test can read and alter directly. Typed text goes from edit() to a draft in
// memory, after a pause or a flush to the local store, and with save() to the service, which is
// read first to see whether the note has moved on. A typical test seeds one team with one note,
// opens it, acts, and then compares the controller, the stored entry and the service. The last two
// also need saved meetings and backup checkpoints in the store.
const QString conflictSentence =
    QStringLiteral("This shared note changed elsewhere. Your edit is kept. Copy it, then reload and merge with the latest version.");
const QString recoveredSentence =
    QStringLiteral("Recovered your unfinished edit. Save checks the current team revision before uploading.");
const QString blockedSentence = QStringLiteral(
    "The saved editor draft could not be read. It has been kept. Editing is blocked until you explicitly discard it and reload.");

QJsonObject noteValue(const QString &title, const QString &notes)
{
    // Everything but the title and the notes is fixed, so two calls with the same arguments give
    // equal values. The content goes through the client's own JSON writer and back into a
    // QJsonObject, the form in which the service keeps its notes.
    SyncNoteContent content;
    content.title = title;
    content.personalNotes = notes;
    content.segments = {{}};
    content.segments[0].id = QUuid::fromString(u"00000000-0000-4000-8000-000000000001");
    content.segments[0].startMs = 0;
    content.segments[0].endMs = 1000;
    content.segments[0].text = QStringLiteral("Hello all.");
    content.source = QStringLiteral("desktop");
    content.recordedAt = QStringLiteral("2026-01-12T10:00:00Z");
    content.captureKind = CaptureMode::meeting;
    return QJsonDocument::fromJson(Json::write(content)).object();
}

// An account on the service with its own account and team controllers.
struct Member
{
    TestAccountService::Account account;
    std::unique_ptr<AccountController> controller;
    // Built with a bare pointer to the account controller, so it is declared after that one and
    // destroyed before it.
    std::unique_ptr<TeamController> team;

    SyncSession signedIn(TestAccountService &service) const
    {
        // Each call issues another token, so a test can switch accounts and come back. The email
        // and name are taken from the service's record of the account that the token belongs to.
        SyncSession s = session(account.id);
        s.user.email = account.email;
        s.user.displayName = account.displayName;
        s.token = service.issueToken(account.id);
        return s;
    }
};

// Members are destroyed in reverse order, so the controllers go before the store, the folder, the
// service and the clock that they use.
struct Teams : ::testing::Test
{
    ManualClock clock;
    TestAccountService service;
    QTemporaryDir folder;
    std::shared_ptr<NativeStore> store;
    Member ada, grace;
    QString teamID, noteID;

    void SetUp() override
    {
        // A proxy set in the environment could draw the loopback requests away from the service.
        // The variables stay unset for the rest of the process.
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        ASSERT_TRUE(service.listen());
        ASSERT_TRUE(folder.isValid());
        store = settled(NativeStore::open(folder.path()));
        ada.account = service.addAccount(QStringLiteral("ada@example.com"), QString(12, u'p'), QStringLiteral("Ada Lovelace"));
        grace.account = service.addAccount(QStringLiteral("grace@example.com"), QString(12, u'q'), QStringLiteral("Grace Hopper"));
        for (Member *member : {&ada, &grace}) {
            AccountController::Dependencies d;
            d.clientFactory = [](const SyncOrigin &origin) {
                return std::make_shared<SyncClient>(origin, std::make_shared<URLSessionSyncTransport>(),
                                                    SyncClient::Client::desktop, std::nullopt);
            };
            d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
            member->controller = std::make_unique<AccountController>(service.origin(), std::move(d));
            member->controller->setSession(member->signedIn(service));
            member->team = std::make_unique<TeamController>(member->controller.get(), &clock);
            member->team->store = store;
        }
    }
    void TearDown() override
    {
        // The team controllers go first, so whatever drain() still runs finds them gone while the
        // service, store and clock are there.
        for (Member *member : {&ada, &grace})
            member->team.reset();
        drain();
    }

    // A team of both accounts, owned by Ada, holding one note Grace shared.
    void seedTeam(const QString &title = QStringLiteral("Weekly sync"), const QString &notes = QStringLiteral("Bring the numbers."))
    {
        // Each call makes fresh ids and points teamID and noteID at them, so the helpers below
        // refer to the team seeded last.
        teamID = QUuid::createUuid().toString(QUuid::WithoutBraces);
        noteID = QUuid::createUuid().toString(QUuid::WithoutBraces);
        TestAccountService::Team team{QStringLiteral("Design"), ada.account.id, {ada.account.id, grace.account.id}, {}, {}};
        // Revision 1 is the base that the save tests count from. The last field, the sharer, is
        // Grace, which decides who besides the owner may remove the copy.
        team.notes.insert(noteID, {1, noteValue(title, notes), QStringLiteral("2026-12-01T10:00:00Z"),
                                   QStringLiteral("2026-12-01T10:00:00Z"), grace.account.id});
        service.teams().insert(teamID, team);
    }
    // Lists, selects the seeded team and opens its note.
    void openNote(Member &member)
    {
        // Expects exactly one team and one note on the service. A failed ASSERT leaves only this
        // helper, so the calling test goes on after it. Opening again reads the note afresh, so
        // changes made directly on the service are picked up.
        settled(member.team->loadTeams());
        ASSERT_EQ(member.team->teams().size(), 1);
        settled(member.team->loadNotes(member.team->teams().first(), false));
        ASSERT_EQ(member.team->notes().size(), 1);
        settled(member.team->open(QUuid::fromString(noteID)));
        ASSERT_TRUE(member.team->draft()) << member.team->error().value_or(QString()).toStdString();
    }
    QString key(const Member &member) const
    {
        // Needs an open draft. Take the key before a step that drops the draft, as unshare() and
        // reset() do, if the entry is to be looked up afterwards.
        return member.team->draft()->key();
    }
    // Asks the store itself, so it shows what would survive a restart and not what the controller
    // believes.
    std::optional<QByteArray> stored(const QString &k) { return settled(store->editorDraft(k)); }
    qsizetype actions(const QString &action) const
    {
        // Counts from the start of the test and for both members alike, so 0 shows that neither
        // controller has sent the action.
        qsizetype count = 0;
        for (const ReceivedRequest &request : service.requests())
            if (request.path().endsWith("teams/commands")
                && QJsonDocument::fromJson(request.body).object().value(QStringLiteral("action")).toString() == action)
                ++count;
        return count;
    }
    // The service's reply to the next request of `action` is rewritten by `lie`.
    void lieOn(const QString &action, std::function<void(QJsonObject &)> lie)
    {
        // The hook sees the request before the reply goes out, so the function set as tamper here
        // applies to that reply. The hook then removes itself, so later requests of the same
        // action do not set it again. It also takes the place of a hook set earlier.
        service.onRequest = [this, action, lie](const ReceivedRequest &request) {
            if (QJsonDocument::fromJson(request.body).object().value(QStringLiteral("action")).toString() != action)
                return;
            service.tamper = lie;
            service.onRequest = nullptr;
        };
    }
    // Lets the delayed write fire and finish.
    void pause(TeamController &team)
    {
        // Moves the clock by exactly the delay, then waits in real time for the write to end. A
        // failed write ends the wait as well, so callers check the result.
        clock.advance(TeamController::draftDelay);
        ASSERT_TRUE(eventually([&] { return team.localSaved() || team.error(); }));
    }
};

TEST_F(Teams, ListingSelectsNothingAndSaysWhatAnEmptyListOrPageMeans)
{
    settled(ada.team->loadTeams());
    EXPECT_TRUE(ada.team->teams().isEmpty());
    EXPECT_EQ(ada.team->message(), u"Create or join a team to get started.");

    seedTeam();
    service.teams()[teamID].notes.clear();
    settled(ada.team->loadTeams());
    ASSERT_EQ(ada.team->teams().size(), 1);
    EXPECT_EQ(ada.team->message(), std::nullopt);
    EXPECT_EQ(ada.team->selectedTeam(), std::nullopt);
    settled(ada.team->loadNotes(ada.team->teams().first(), false));
    EXPECT_EQ(ada.team->selectedTeam()->id, QUuid::fromString(teamID));
    EXPECT_EQ(ada.team->message(), u"No shared notes in this team yet.");
    EXPECT_FALSE(ada.team->busy());
}

TEST_F(Teams, TheNextPageReplacesTheListAndIsRefusedWithoutACursorOrForAnotherTeam)
{
    seedTeam();
    TestAccountService::Team &team = service.teams()[teamID];
    // These 55 notes and the seeded one make 56: a first page of 50, a second of 6 and no cursor
    // after it.
    for (int i = 0; i < 55; ++i)
        team.notes.insert(QUuid::createUuid().toString(QUuid::WithoutBraces),
                          {1, noteValue(QStringLiteral("Note %1").arg(i), QString()), QStringLiteral("2026-12-01T10:00:00Z"),
                           QStringLiteral("2026-12-01T10:00:00Z"), ada.account.id});
    settled(ada.team->loadTeams());
    const SyncTeam design = ada.team->teams().first();
    SyncTeam other = design;
    other.id = QUuid::createUuid();
    // With true the call asks for the next page, which needs a selected team, that same team and a
    // cursor. Each refused call in this test lacks at least one of these and sends nothing, which
    // the request count shows.
    settled(ada.team->loadNotes(other, true));
    EXPECT_EQ(actions(QStringLiteral("notes")), 0) << "no team selected";

    settled(ada.team->loadNotes(design, false));
    ASSERT_EQ(ada.team->notes().size(), 50);
    ASSERT_TRUE(ada.team->nextCursor());
    const SyncNoteSummary first = ada.team->notes().first();
    settled(ada.team->loadNotes(other, true));
    EXPECT_EQ(actions(QStringLiteral("notes")), 1) << "another team";
    settled(ada.team->loadNotes(design, true));
    EXPECT_EQ(ada.team->notes().size(), 6);
    EXPECT_FALSE(ada.team->notes().contains(first));
    EXPECT_EQ(ada.team->nextCursor(), std::nullopt);
    settled(ada.team->loadNotes(design, true));
    EXPECT_EQ(actions(QStringLiteral("notes")), 2) << "no next page";
}

TEST_F(Teams, EditsWithinTheLimitsAreTakenAndTheRestChangeNothing)
{
    seedTeam();
    openNote(ada);
    // One character outside the Basic Multilingual Plane takes two UTF-16 units, and the title's
    // limit counts units: 199 + 2 = 201 is refused, 198 + 2 = 200 is taken.
    const QString astral = QStringLiteral("\U0001F600");
    const struct
    {
        const char *name;
        std::optional<QString> title;
        std::optional<QString> notes;
        bool taken;
    } rows[] = {
        {"title of 200", QString(200, u't'), std::nullopt, true},
        {"title of 201", QString(201, u't'), QStringLiteral("dropped too"), false},
        {"astral counts twice", QString(199, u't') + astral, std::nullopt, false},
        {"astral within", QString(198, u't') + astral, std::nullopt, true},
        {"notes of 100000", std::nullopt, QString(100'000, u'n'), true},
        {"notes of 100001", std::nullopt, QString(100'001, u'n'), false},
    };
    for (const auto &row : rows) {
        // Rows follow on from one another, so each is compared with the draft just before it. An
        // edit is taken whole or not at all: the title of 201 also costs its row the notes, though
        // these are within their own limit.
        const SyncTeamDraft before = *ada.team->draft();
        ada.team->edit(row.title, row.notes);
        const SyncTeamDraft after = *ada.team->draft();
        EXPECT_EQ(!(after == before), row.taken) << row.name;
        if (row.taken && row.title) {
            EXPECT_EQ(after.title, *row.title) << row.name;
        }
        if (row.taken && row.notes) {
            EXPECT_EQ(after.notes, *row.notes) << row.name;
        }
    }
}

TEST_F(Teams, TypingIsWrittenOncePerPauseAndTypingBackRemovesTheEntry)
{
    seedTeam();
    openNote(ada);
    const QString k = key(ada);
    // Edits fall at 0, 200 and 400 ms, and each one restarts the delay. By 600 ms the first edit's
    // own delay would have run out, yet nothing is stored, as only 200 ms have passed since the
    // last edit. Another 300 ms bring the write, with the last text.
    for (const char *notes : {"a", "ab", "abc"}) {
        ada.team->edit(std::nullopt, QString::fromLatin1(notes));
        EXPECT_FALSE(ada.team->localSaved());
        clock.advance(200ms);
        drain();
    }
    EXPECT_EQ(clock.pendingDeadlines().size(), 1) << "one delayed write";
    EXPECT_EQ(stored(k), std::nullopt) << "0.4 s after the third edit";
    clock.advance(300ms);
    ASSERT_TRUE(eventually([&] { return ada.team->localSaved(); }));
    const std::optional<QByteArray> bytes = stored(k);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(Json::decode<SyncTeamDraft>(*bytes).notes, u"abc");

    // This is the seeded text, so the draft equals its base again and the delayed write deletes
    // the entry instead of storing it.
    ada.team->edit(std::nullopt, QStringLiteral("Bring the numbers."));
    pause(*ada.team);
    EXPECT_EQ(stored(k), std::nullopt) << "back to the team's version";
    EXPECT_TRUE(ada.team->localSaved());
}

TEST_F(Teams, FlushWritesAtOnceAndSaysWhenNothingIsSafe)
{
    // True from flush() means that no edit is left without a stored copy, so it holds with no
    // draft at all.
    EXPECT_TRUE(settled(ada.team->flush())) << "no draft";
    seedTeam();
    openNote(ada);
    ada.team->edit(QStringLiteral("Renamed"), std::nullopt);
    EXPECT_TRUE(settled(ada.team->flush()));
    EXPECT_TRUE(ada.team->localSaved());
    EXPECT_TRUE(stored(key(ada)));
    EXPECT_TRUE(clock.pendingDeadlines().isEmpty()) << "the delayed write was cancelled";

    // Without a store the edit can live only in memory, so flush() returns false and the editor
    // has to stay open.
    ada.team->store = nullptr;
    ada.team->edit(QStringLiteral("Renamed again"), std::nullopt);
    EXPECT_FALSE(settled(ada.team->flush()));
    EXPECT_EQ(ada.team->error(), u"Local storage is not ready. Keep this editor open and retry.");
}

TEST_F(Teams, ADraftTooLargeToStoreRefusesTheFlushAndStaysInMemory)
{
    seedTeam(QStringLiteral("Long meeting"), QString());
    // The base alone fills most of an entry; the notes bring it over the store's limit.
    QJsonObject value = service.teams()[teamID].notes[noteID].value;
    QJsonArray segments;
    // 240 segments of 7,900 letters are 1,896,000 bytes of the shared note, which the draft
    // carries as its base. The notes below add 100,000 three-byte characters, 300,000 bytes more,
    // and still pass edit(), whose limit counts characters and not bytes.
    for (int i = 0; i < 240; ++i)
        segments.append(QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                    {QStringLiteral("startMs"), i * 1000},
                                    {QStringLiteral("endMs"), i * 1000 + 900},
                                    {QStringLiteral("text"), QString(7'900, u'w')}});
    value.insert(QStringLiteral("segments"), segments);
    service.teams()[teamID].notes[noteID].value = value;
    openNote(ada);
    const QString notes(100'000, QChar(0x20AC)); // three bytes each
    ada.team->edit(std::nullopt, notes);
    EXPECT_FALSE(settled(ada.team->flush()));
    ASSERT_TRUE(ada.team->error());
    EXPECT_TRUE(ada.team->error()->startsWith(u"Your edit could not be saved on this computer. Copy it and retry before closing. "))
        << ada.team->error()->toStdString();
    EXPECT_FALSE(ada.team->localSaved());
    EXPECT_EQ(ada.team->draft()->notes, notes);
    // save() flushes first and stops when that fails, so an upload cannot run ahead of the local
    // copy.
    settled(ada.team->save());
    EXPECT_EQ(actions(QStringLiteral("save")), 0) << "nothing goes up that is not kept here";
}

TEST_F(Teams, ASavedEditReachesTheOtherMemberAndLeavesNoEntry)
{
    seedTeam();
    openNote(ada);
    ada.team->edit(QStringLiteral("Weekly sync, revised"), QStringLiteral("Numbers are in."));
    const QString k = key(ada);
    settled(ada.team->save());
    EXPECT_EQ(ada.team->error(), std::nullopt);
    EXPECT_EQ(ada.team->message(), u"Saved to your team.");
    // The confirmed save becomes the new base: revision 1 went to 2, changed() is false, and the
    // stored entry is gone because it has nothing left to protect.
    EXPECT_EQ(ada.team->draft()->base.revision, 2);
    EXPECT_FALSE(ada.team->draft()->changed());
    EXPECT_EQ(stored(k), std::nullopt);
    EXPECT_EQ(ada.team->notes().first().title, u"Weekly sync, revised");
    EXPECT_EQ(actions(QStringLiteral("save")), 1);

    openNote(grace);
    EXPECT_EQ(grace.team->draft()->title, u"Weekly sync, revised");
    EXPECT_EQ(grace.team->draft()->notes, u"Numbers are in.");

    // Unedited and unchanged elsewhere: rebased without an upload.
    settled(grace.team->save());
    EXPECT_EQ(grace.team->message(), u"Saved to your team.");
    EXPECT_EQ(actions(QStringLiteral("save")), 1);
}

TEST_F(Teams, ATeammatesNewerSaveIsNeverOverwritten)
{
    seedTeam();
    openNote(ada);
    // Both members now hold revision 1. Grace's save makes it 2 on the service, so Ada's save
    // meets a revision newer than her base and ends in a conflict.
    openNote(grace);
    grace.team->edit(std::nullopt, QStringLiteral("Grace's numbers."));
    settled(grace.team->save());
    ASSERT_EQ(grace.team->message(), u"Saved to your team.");

    ada.team->edit(std::nullopt, QStringLiteral("Ada's numbers."));
    settled(ada.team->save());
    EXPECT_EQ(ada.team->error(), conflictSentence);
    EXPECT_EQ(ada.team->draft()->notes, u"Ada's numbers.");
    // The base stays at revision 1. Moving it to 2 without a merge would let the next save replace
    // Grace's text.
    EXPECT_EQ(ada.team->draft()->base.revision, 1);
    EXPECT_FALSE(ada.team->busy());
    const std::optional<QByteArray> bytes = stored(key(ada));
    ASSERT_TRUE(bytes) << "the flush kept the edit";
    EXPECT_EQ(Json::decode<SyncTeamDraft>(*bytes).notes, u"Ada's numbers.");
    EXPECT_EQ(service.teams()[teamID].notes[noteID].value.value(QStringLiteral("personalNotes")).toString(),
              u"Grace's numbers.");
}

TEST_F(Teams, AnAppliedSaveWhoseReplyWasLostIsNotUploadedAgain)
{
    seedTeam();
    openNote(ada);
    ada.team->edit(std::nullopt, QStringLiteral("Numbers are in."));
    // The service applies the save and only its reply is spoiled: the client does not accept one
    // without a kind, so the controller cannot tell whether the save went through.
    lieOn(QStringLiteral("save"), [](QJsonObject &reply) { reply.remove(QStringLiteral("kind")); });
    settled(ada.team->save());
    EXPECT_TRUE(ada.team->error());
    EXPECT_EQ(ada.team->draft()->notes, u"Numbers are in.") << "kept";
    EXPECT_EQ(service.teams()[teamID].notes[noteID].revision, 2) << "the service applied it";

    // save() reads the note before it writes. The read brings revision 2 with the very text of the
    // draft, so the draft is rebased on it and no second upload is sent.
    settled(ada.team->save());
    EXPECT_EQ(ada.team->error(), std::nullopt);
    EXPECT_EQ(ada.team->message(), u"Saved to your team.");
    EXPECT_EQ(actions(QStringLiteral("save")), 1) << "the retry only read";
    EXPECT_EQ(ada.team->draft()->base.revision, 2);
}

TEST_F(Teams, ALyingSaveReplyIsNotTakenForAConfirmation)
{
    seedTeam();
    openNote(ada);
    ada.team->edit(std::nullopt, QStringLiteral("Numbers are in."));
    lieOn(QStringLiteral("save"), [](QJsonObject &reply) {
        QJsonObject shared = reply.value(QStringLiteral("shared")).toObject();
        QJsonObject note = shared.value(QStringLiteral("note")).toObject();
        // The base is revision 1, so a genuine save comes back as 2. A reply with 3 does not fit
        // this upload, and taking it as the new base would hide a change made in between.
        note.insert(QStringLiteral("revision"), 3); // one too many
        shared.insert(QStringLiteral("note"), note);
        reply.insert(QStringLiteral("shared"), shared);
    });
    settled(ada.team->save());
    EXPECT_EQ(ada.team->error(), u"The server did not confirm the expected shared note. Your local edit is kept.");
    EXPECT_EQ(ada.team->message(), std::nullopt);
    EXPECT_EQ(ada.team->draft()->base.revision, 1);
    EXPECT_TRUE(stored(key(ada)));
}

TEST_F(Teams, OpeningRecoversAStoredDraftOrBlocksEditingUntilItIsDiscarded)
{
    seedTeam();
    openNote(ada);
    const QString k = key(ada);
    const SyncTeamDraft fresh = *ada.team->draft();
    SyncTeamDraft otherAccount = fresh;
    // This entry will lie under Ada's key but names another owner, so it decodes well and still
    // must not be shown to her.
    otherAccount.owner = QStringLiteral("https://elsewhere.example/") + Json::uuidText(grace.account.id);
    otherAccount.notes = QStringLiteral("not ours");
    SyncTeamDraft changed = fresh;
    changed.notes = QStringLiteral("typed before the crash");
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool blocked;
        std::optional<QString> message;
        QString notes;
    } rows[] = {
        {"unchanged", Json::write(fresh), false, std::nullopt, fresh.notes},
        {"changed", Json::write(changed), false, recoveredSentence, changed.notes},
        {"not a draft", QByteArray("{\"owner\":7}"), true, std::nullopt, fresh.notes},
        {"another account", Json::write(otherAccount), true, std::nullopt, fresh.notes},
    };
    for (const auto &row : rows) {
        ada.team->reset(); // as after a relaunch: nothing in memory to flush over the entry
        settled(store->saveEditorDraft(row.bytes, k));
        openNote(ada);
        EXPECT_EQ(ada.team->recoveryBlocked(), row.blocked) << row.name;
        EXPECT_EQ(ada.team->message(), row.message) << row.name;
        // In the blocked rows the editor shows the service's text, and the entry that does not
        // decode or belongs to someone else is neither shown nor overwritten.
        EXPECT_EQ(ada.team->error(), row.blocked ? std::optional(blockedSentence) : std::nullopt) << row.name;
        EXPECT_EQ(ada.team->draft()->notes, row.notes) << row.name;
        EXPECT_EQ(stored(k), std::optional(row.bytes)) << row.name << ": left as it was";
    }

    // Blocked: edits and saves change nothing; the flush has nothing it may write.
    ada.team->edit(std::nullopt, QStringLiteral("typed"));
    EXPECT_EQ(ada.team->draft()->notes, fresh.notes);
    EXPECT_TRUE(clock.pendingDeadlines().isEmpty());
    EXPECT_TRUE(settled(ada.team->flush()));
    // The way out of the block: the entry is deleted and the service's version is loaded in its
    // place.
    settled(ada.team->discardAndReload());
    EXPECT_EQ(ada.team->message(), u"Latest shared version loaded.");
    EXPECT_FALSE(ada.team->recoveryBlocked());
    EXPECT_EQ(stored(k), std::nullopt);
}

TEST_F(Teams, ANoteRemovedMeanwhileKeepsWhatIsOpen)
{
    seedTeam();
    openNote(ada);
    ada.team->edit(std::nullopt, QStringLiteral("typed"));
    ASSERT_TRUE(settled(ada.team->flush()));
    // Removed directly on the service, so the reload gets a 404. Draft and entry must outlive
    // that, since the typed text exists nowhere else.
    service.teams()[teamID].notes.remove(noteID);
    settled(ada.team->discardAndReload());
    // Loading shows the failure's own sentence and not the team wording that describe() gives a
    // 404.
    EXPECT_EQ(ada.team->error(), SyncHTTPFailure(404).localizedDescription()) << "a load's own sentence";
    EXPECT_EQ(ada.team->draft()->notes, u"typed");
    EXPECT_TRUE(stored(key(ada)));
    settled(ada.team->open(QUuid::fromString(noteID)));
    EXPECT_TRUE(ada.team->error());
    EXPECT_EQ(ada.team->draft()->notes, u"typed") << "the open draft stays";
}

// The account changes while each request is on its way: nothing of it is published, and the typed
// edit, stored before the request went, comes back when the note is opened again.
TEST_F(Teams, ASignOutAtEveryRequestPublishesNothingAndKeepsTheTypedText)
{
    const QString typed = QStringLiteral("typed before signing out");
    const struct
    {
        const char *action;
        // Each operation is started with the typed edit open, and action names the request at
        // which the account changes. save() appears twice because it sends a read and then a save,
        // and the change can fall on either.
        std::function<QCoro::Task<>(TeamController &)> start;
    } rows[] = {
        {"list", [](TeamController &t) { return t.loadTeams(); }},
        {"notes", [](TeamController &t) { return t.loadNotes(*t.selectedTeam(), false); }},
        {"read", [](TeamController &t) { return t.save(); }},
        {"save", [](TeamController &t) { return t.save(); }},
        {"invite", [](TeamController &t) { return t.invite(QStringLiteral("linus@example.org")); }},
        {"close", [&](TeamController &t) {
             // close() refuses to start while an edit is unsaved, so the base text is put back
             // first. That leaves no typed edit to recover, and the loop skips the recovery check
             // for this row.
             t.edit(std::nullopt, t.draft()->base.value.personalNotes); // nothing unsaved
             return t.close();
         }},
    };
    for (const auto &row : rows) {
        // A team left from the row before would make two in the list and fail openNote(), which
        // expects one.
        service.teams().clear();
        seedTeam();
        ada.controller->setSession(ada.signedIn(service));
        ada.team->reset();
        openNote(ada);
        ada.team->edit(std::nullopt, typed);
        bool switched = false;
        // Runs when the service has received the request, so the change of account falls between
        // request and reply. The reset is queued on the event loop and so runs after this hook has
        // returned. The switched flag keeps a second request of the same action from repeating the
        // change.
        service.onRequest = [&](const ReceivedRequest &request) {
            const QString action = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("action")).toString();
            if (switched || action != QLatin1String(row.action))
                return;
            switched = true;
            ada.controller->setSession(grace.signedIn(service));
            QTimer::singleShot(0, ada.team.get(), [&] { ada.team->reset(); });
        };
        if (QLatin1String(row.action) == QLatin1String("close")) {
            ASSERT_TRUE(settled(ada.team->flush()));
        }
        auto running = row.start(*ada.team);
        settled(std::move(running));
        drain();
        service.onRequest = nullptr;
        EXPECT_TRUE(switched) << row.action;
        // The reply belongs to a session that has ended and must be dropped whole: no list,
        // message, error or invitation code of Ada's may show under Grace's session, and busy
        // still has to end.
        EXPECT_FALSE(ada.team->busy()) << row.action;
        EXPECT_EQ(ada.team->error(), std::nullopt) << row.action;
        EXPECT_EQ(ada.team->message(), std::nullopt) << row.action;
        EXPECT_TRUE(ada.team->teams().isEmpty()) << row.action;
        EXPECT_EQ(ada.team->draft(), std::nullopt) << row.action;
        EXPECT_EQ(ada.team->inviteCode(), std::nullopt) << row.action;

        if (QLatin1String(row.action) == QLatin1String("close"))
            continue;
        ada.controller->setSession(ada.signedIn(service));
        ada.team->reset();
        openNote(ada);
        // The manual clock never moves in this test, so the delayed write cannot have stored the
        // text. It had to reach the store by another way before the controller lost its draft.
        EXPECT_EQ(ada.team->draft()->notes, typed) << row.action;
        EXPECT_EQ(ada.team->message(), recoveredSentence) << row.action;
    }
}

TEST_F(Teams, CreatingInvitingAndJoiningBringBothMembersToOneTeam)
{
    // Creating a team trims the name, selects the new team and loads its notes, hence the message
    // about an empty page.
    settled(ada.team->createTeam(QStringLiteral("  Design  ")));
    ASSERT_EQ(ada.team->error(), std::nullopt);
    ASSERT_TRUE(ada.team->selectedTeam());
    EXPECT_EQ(ada.team->selectedTeam()->name, u"Design");
    EXPECT_EQ(ada.team->teams().size(), 1);
    EXPECT_EQ(ada.team->message(), u"No shared notes in this team yet.");

    settled(ada.team->invite(QStringLiteral("  Grace@Example.COM ")));
    ASSERT_EQ(ada.team->error(), std::nullopt);
    EXPECT_EQ(ada.team->message(), u"Invitation email sent. You can also share the code below.");
    ASSERT_TRUE(ada.team->inviteCode());
    EXPECT_EQ(ada.team->selectedTeam()->invites.size(), 1);

    settled(grace.team->joinTeam(*ada.team->inviteCode()));
    ASSERT_EQ(grace.team->error(), std::nullopt);
    EXPECT_EQ(grace.team->selectedTeam()->id, ada.team->selectedTeam()->id);
    EXPECT_EQ(grace.team->selectedTeam()->members.size(), 2);
    EXPECT_FALSE(grace.team->isOwner(*grace.team->selectedTeam()));

    // A member can neither close the team nor remove the owner; the owner cannot leave.
    const qsizetype before = service.requests().size();
    settled(grace.team->close());
    settled(ada.team->removeMember(ada.account.id));
    settled(ada.team->leave());
    EXPECT_EQ(service.requests().size(), before);

    settled(grace.team->leave());
    EXPECT_EQ(grace.team->error(), std::nullopt);
    EXPECT_TRUE(grace.team->teams().isEmpty());
    EXPECT_EQ(grace.team->selectedTeam(), std::nullopt);
}

TEST_F(Teams, LeavingOrClosingWithAnUnsavedEditAsksForItFirst)
{
    seedTeam();
    // Each member tries what their role permits, closing for the owner and leaving for the other.
    // The other way round the call would be turned down for the role and prove nothing about the
    // edit.
    for (Member *member : {&ada, &grace}) {
        openNote(*member);
        member->team->edit(std::nullopt, QStringLiteral("unsaved"));
        const qsizetype before = service.requests().size();
        if (member == &ada)
            settled(member->team->close());
        else
            settled(member->team->leave());
        EXPECT_EQ(member->team->error(), u"Save or discard your shared-note edits first.");
        EXPECT_FALSE(member->team->busy());
        EXPECT_EQ(service.requests().size(), before);
    }
}

TEST_F(Teams, HostileTeamRepliesGiveTheClientsSentencesAndStoreNothing)
{
    seedTeam();
    settled(ada.team->loadTeams());
    ASSERT_EQ(ada.team->teams().size(), 1);
    const SyncTeam listed = ada.team->teams().first();
    const auto teamJson = [&](const QString &id) {
        // Only the id differs from the team listed before, so each entry is well formed and it is
        // their number or the repeated id that gets the list refused.
        QJsonObject t = QJsonDocument::fromJson(Json::write(listed)).object();
        t.insert(QStringLiteral("id"), id);
        return t;
    };
    const struct
    {
        const char *name;
        std::function<void(QJsonObject &)> lie;
        QString sentence;
    } rows[] = {
        {"21 teams",
         [&](QJsonObject &reply) {
             QJsonArray list;
             for (int i = 0; i < 21; ++i)
                 list.append(teamJson(QUuid::createUuid().toString(QUuid::WithoutBraces)));
             reply.insert(QStringLiteral("teams"), list);
         },
         QStringLiteral("The team list is invalid.")},
        {"twin ids",
         [&](QJsonObject &reply) { reply.insert(QStringLiteral("teams"), QJsonArray{teamJson(teamID), teamJson(teamID)}); },
         QStringLiteral("The team list is invalid.")},
    };
    for (const auto &row : rows) {
        lieOn(QStringLiteral("list"), row.lie);
        settled(ada.team->loadTeams());
        EXPECT_EQ(ada.team->error(), row.sentence) << row.name;
        EXPECT_EQ(ada.team->teams(), QList<SyncTeam>{listed}) << row.name;
    }

    settled(ada.team->loadNotes(listed, false));
    // A token of 42 letters and a plus sign makes the whole reply invalid, and the team that came
    // with it is dropped too, so neither code nor invitation shows.
    lieOn(QStringLiteral("invite"), [](QJsonObject &reply) { reply.insert(QStringLiteral("token"), QString(QString(42, u'a') + u'+')); });
    settled(ada.team->invite(QStringLiteral("linus@example.org")));
    EXPECT_EQ(ada.team->error(), u"The invitation response is invalid.");
    EXPECT_EQ(ada.team->inviteCode(), std::nullopt);
    EXPECT_TRUE(ada.team->selectedTeam()->invites.isEmpty()) << "the refused reply's team was not taken";

    openNote(ada);
    ada.team->edit(std::nullopt, QStringLiteral("typed"));
    lieOn(QStringLiteral("read"), [](QJsonObject &reply) {
        QJsonObject shared = reply.value(QStringLiteral("shared")).toObject();
        QJsonObject note = shared.value(QStringLiteral("note")).toObject();
        // The draft's base is revision 1 and revisions only go up, so 0 cannot be a true answer.
        // It is refused at the read, before a save is sent.
        note.insert(QStringLiteral("revision"), 0); // older than the draft's base
        shared.insert(QStringLiteral("note"), note);
        reply.insert(QStringLiteral("shared"), shared);
    });
    settled(ada.team->save());
    EXPECT_EQ(ada.team->error(), u"The shared note response is invalid. Your local edit is kept.");
    EXPECT_EQ(actions(QStringLiteral("save")), 0);
}

TEST_F(Teams, UnsharingIsForTheOwnerOrWhoeverSharedTheNote)
{
    seedTeam();
    openNote(grace);
    EXPECT_TRUE(grace.team->canUnshare()) << "Grace shared it";
    // Ada is now both owner and sharer, and Grace is neither. The right is judged from the copy
    // the controller has loaded, hence the second openNote().
    service.teams()[teamID].notes[noteID].sharedBy = ada.account.id;
    openNote(grace);
    EXPECT_FALSE(grace.team->canUnshare());
    settled(grace.team->unshare());
    EXPECT_EQ(actions(QStringLiteral("unshare")), 0);

    openNote(ada);
    EXPECT_TRUE(ada.team->canUnshare()) << "the owner";
    // Unlike close() and leave(), unshare() goes ahead with an unsaved edit and takes the draft,
    // the list entry and the stored entry with it.
    ada.team->edit(std::nullopt, QStringLiteral("typed"));
    const QString k = key(ada);
    settled(ada.team->unshare());
    EXPECT_EQ(ada.team->message(), u"The shared copy was removed.");
    EXPECT_EQ(ada.team->draft(), std::nullopt);
    EXPECT_TRUE(ada.team->notes().isEmpty());
    EXPECT_FALSE(service.teams()[teamID].notes.contains(noteID));
    EXPECT_EQ(stored(k), std::nullopt) << "the kept edit went with the copy";
}

TEST(TeamSentences, DescribeNamesTheFourTeamStatusesAndLeavesTheRestTheirOwn)
{
    const struct
    {
        // Held as exception pointers, so one table can mix failure types. 403, 404, 409 and 413
        // get wording made for teams; 401 and 429 keep the failure's own sentence, and a
        // NativeIssue keeps the one it was made with.
        std::exception_ptr failure;
        QString sentence;
    } rows[] = {
        {std::make_exception_ptr(SyncHTTPFailure(403)), QStringLiteral("Verify your email, or ask the team owner to check your access.")},
        {std::make_exception_ptr(SyncHTTPFailure(404)), QStringLiteral("This team, note or invitation is unavailable for your account.")},
        {std::make_exception_ptr(SyncHTTPFailure(409)),
         QStringLiteral("A newer version may be saved. Your draft is unchanged. Copy your edits before reloading and merging.")},
        {std::make_exception_ptr(SyncHTTPFailure(413)),
         QStringLiteral("The team or account has reached its workspace, membership or storage limit.")},
        {std::make_exception_ptr(SyncHTTPFailure(401)), SyncHTTPFailure(401).localizedDescription()},
        {std::make_exception_ptr(SyncHTTPFailure(429)), SyncHTTPFailure(429).localizedDescription()},
        {std::make_exception_ptr(NativeIssue(QStringLiteral("Check the fields and try again."))),
         QStringLiteral("Check the fields and try again.")},
    };
    for (const auto &row : rows)
        EXPECT_EQ(TeamController::describe(row.failure), row.sentence);
}

} // namespace

// A saved meeting is offered for sharing only when the account holds it as it stands; channel and
// echo marks alone do not count as a difference, a changed text or a write still waiting does.
TEST_F(Teams, OnlyMeetingsTheAccountHoldsAsTheyStandAreOfferedForSharing)
{
    const QString owner = ada.controller->backupConnection().owner;
    settled(store->claimBackup(owner));
    // Three meetings, one for each case: the first matches its checkpoint apart from the marks,
    // the second differs from it in text, and the third matches but still has a write waiting.
    const SavedTranscript marksOnly = meetingNumbered(1), edited = meetingNumbered(2), waiting = meetingNumbered(3);
    for (const SavedTranscript &t : {marksOnly, edited, waiting})
        settled(store->append(t, true));
    // The checkpoint holds the content without its marks while the store keeps the meeting with
    // them, so the comparison has to leave them out. The number 4 is the revision that the offered
    // candidate carries at the end.
    const SyncNoteContent bare = AccountBackupController::bare(SyncNoteContent::fromTranscript(marksOnly));
    settled(store->checkpointBackup(owner, Json::uuidText(marksOnly.id), AccountBackupController::checkpoint(bare, bare, 4), false));
    SavedTranscript older = edited;
    older.text = QStringLiteral("Ada: Let’s ship on Monday.");
    const SyncNoteContent olderContent = SyncNoteContent::fromTranscript(older);
    settled(store->checkpointBackup(owner, Json::uuidText(edited.id),
                                    AccountBackupController::checkpoint(olderContent, olderContent, 2), false));
    const SyncNoteContent waitingContent = SyncNoteContent::fromTranscript(waiting);
    AccountBackupState::Checkpoint pending = AccountBackupController::checkpoint(waitingContent, waitingContent, 3);
    // The content equals its checkpoint, but a pending fingerprint stands for a write that is not
    // yet confirmed, and this alone keeps the meeting off the list.
    pending.pending = AccountBackupController::fingerprint(waitingContent);
    settled(store->checkpointBackup(owner, Json::uuidText(waiting.id), pending, false));

    settled(ada.team->loadShareable());
    EXPECT_EQ(ada.team->shareable(), (QList<TeamShareCandidate>{{marksOnly.id, marksOnly.title, 4}}));
}

// A share whose reply was lost is repeated under the same shared id, so the service recognises the
// copy it made ("share-exists") instead of making a second one, and the list shows the one copy.
TEST_F(Teams, ARepeatedShareKeepsItsSharedIdAndFindsTheCopyAlreadyMade)
{
    seedTeam();
    const QString owner = ada.controller->backupConnection().owner;
    settled(store->claimBackup(owner));
    const SavedTranscript meeting = meetingNumbered(1);
    settled(store->append(meeting, true));
    const SyncNoteContent content = SyncNoteContent::fromTranscript(meeting);
    // The checkpoint says that the account holds this content at revision 1, and the service's
    // library gets the same content and revision below, so both sides agree and the meeting can be
    // shared.
    settled(store->checkpointBackup(owner, Json::uuidText(meeting.id), AccountBackupController::checkpoint(content, content, 1), false));
    QByteArray json;
    {
        Json::Writer writer(json);
        content.writeJson(writer);
    }
    TestAccountService::StoredNote original;
    original.revision = 1;
    original.value = QJsonDocument::fromJson(json).object();
    original.createdAt = original.updatedAt = QStringLiteral("2026-12-01T10:00:00Z");
    service.library(ada.account.id).notes.insert(meeting.id.toString(QUuid::WithoutBraces), original);
    settled(ada.team->loadTeams());
    settled(ada.team->loadNotes(ada.team->teams().first(), false));
    ASSERT_EQ(ada.team->notes().size(), 1);

    service.lostReplies.insert("/api/v1/quenmar/teams/commands", 1); // the copy is made, its reply lost
    settled(ada.team->share(meeting.id, false));
    EXPECT_TRUE(ada.team->error()) << "the lost reply is reported";
    // The seeded note and the copy: the share took effect although the controller reported an
    // error.
    ASSERT_EQ(service.teams()[teamID].notes.size(), 2);

    settled(ada.team->share(meeting.id, false));
    // The client sends the shared id, so the two request bodies show whether the repeat kept the
    // first id or made another.
    QStringList sharedIDs;
    for (const ReceivedRequest &request : service.requests()) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (body.value(QStringLiteral("action")).toString() == u"share")
            sharedIDs.append(body.value(QStringLiteral("sharedID")).toString());
    }
    ASSERT_EQ(sharedIDs.size(), 2);
    EXPECT_EQ(sharedIDs[0], sharedIDs[1]) << "the repeat names the same copy";
    EXPECT_EQ(ada.team->error(), std::nullopt);
    EXPECT_EQ(ada.team->message(), u"This meeting is already shared with this team.");
    EXPECT_EQ(service.teams()[teamID].notes.size(), 2) << "no second copy";
    EXPECT_EQ(ada.team->notes().size(), 2) << "the list was read again and shows the copy";
}

