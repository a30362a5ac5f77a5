// The Team page: its rules as tables, and the page itself offscreen over the team controller of a
// signed-in account on the loopback account service.
#include "../Account/AccountFixture.h"

#include "QuenmarNative/Account/TeamController.h"
#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Workspace/Views/WorkspaceTeam.h"

#include "QuenmarCore/Concurrency/Actor.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "TestSupport/ManualClock.h"

#include <QJsonDocument>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace quenmar;
using namespace quenmar::testing;
namespace R = TeamPageRules;

namespace {

// Checks the Team page at two levels. Plain tests call the rule functions with values on both
// sides of each limit, while the fixture tests drive a real page whose clicks pass through the
// team controller to a loopback service and come back as labels, rows and editor text. The fixture
// seeds the service before building the page, and nothing is fetched until a test browses. Clicks
// wait for the controller to go idle and drain events before results are read. Time moves only
// through the manual clock, and copied text is recorded by a callback instead of reaching a
// clipboard.
TEST(TeamPageRules, TheFieldsEnableTheirCommandsOnlyWithinTheServicesLimits)
{
    // A name of nothing but whitespace counts as empty. The other two arguments are the locked and
    // the verified state.
    const struct
    {
        const char *name;
        bool enabled;
    } creates[] = {{"", false}, {" \n\t", false}, {"Design", true}};
    for (const auto &row : creates)
        EXPECT_EQ(R::canCreate(QString::fromUtf8(row.name), false, true), row.enabled) << row.name;
    EXPECT_TRUE(R::canCreate(QString(80, u'x'), false, true));
    EXPECT_FALSE(R::canCreate(QString(81, u'x'), false, true));
    // 79 letters and two trailing spaces make 81 characters, so the name is refused although
    // trimming would bring it back under 80.
    EXPECT_FALSE(R::canCreate(QString(79, u'x') + QStringLiteral("  "), false, true)) << "counted as typed";
    EXPECT_FALSE(R::canCreate(QStringLiteral("Design"), true, true)) << "locked";
    EXPECT_FALSE(R::canCreate(QStringLiteral("Design"), false, false)) << "unverified";

    // An invitation code must be exactly 43 bytes after surrounding whitespace is removed.
    // Swapping the last letter for é keeps 43 characters but takes two bytes in UTF-8, giving 42 +
    // 2 = 44, so a plain character count would wrongly accept it.
    const QString code(43, u'A');
    EXPECT_TRUE(R::canJoin(QStringLiteral("  ") + code + QStringLiteral("\n"), false, true));
    EXPECT_FALSE(R::canJoin(code.left(42), false, true));
    EXPECT_FALSE(R::canJoin(code + u'A', false, true));
    EXPECT_FALSE(R::canJoin(code.left(42) + QStringLiteral("é"), false, true)) << "43 characters, 44 bytes";
    EXPECT_FALSE(R::canJoin(code, false, false));

    // The suffix is 12 characters long, so 242 letters in front give an address of 254, the
    // longest accepted, and 243 give 255, which is refused. Unlike the other two rules, this one
    // takes no verified state.
    const QString at = QStringLiteral("@example.com");
    EXPECT_FALSE(R::canInvite(QStringLiteral("grace.example.com"), false));
    EXPECT_TRUE(R::canInvite(QString(254 - at.size(), u'g') + at, false));
    EXPECT_FALSE(R::canInvite(QString(255 - at.size(), u'g') + at, false));
    EXPECT_FALSE(R::canInvite(QStringLiteral("grace@example.com"), true));

    // Each entry sets one flag by position, so together they show that one reason alone is enough
    // to lock the page. Reordering the fields of the struct would change which flag each entry
    // sets.
    for (R::Lock lock : {R::Lock{true}, R::Lock{false, true}, R::Lock{false, false, true}, R::Lock{false, false, false, true},
                         R::Lock{false, false, false, false, true}})
        EXPECT_TRUE(R::locked(lock));
    EXPECT_FALSE(R::locked({}));
}

TEST(TeamPageRules, TextsBuiltFromTheTeamsData)
{
    // The count has no singular form, so one note also reads as "notes".
    EXPECT_EQ(R::noteCount(1), u"1 notes");
    EXPECT_EQ(R::noteCount(0), u"0 notes");
    EXPECT_EQ(R::deliveryLine(SyncTeamInviteDelivery::sent), u"Email sent");
    EXPECT_EQ(R::deliveryLine(SyncTeamInviteDelivery::unavailable), u"Email unavailable — share the code");
    EXPECT_EQ(R::deliveryLine(SyncTeamInviteDelivery::unknown), u"Email delivery unconfirmed");
    EXPECT_EQ(R::deliveryLine(SyncTeamInviteDelivery::notSent), u"Email not sent");
    // A missing delivery state reads the same as a definite failure to send, not as an unconfirmed
    // one.
    EXPECT_EQ(R::deliveryLine(std::nullopt), u"Email not sent");
    // The locale is passed in so the expected text does not depend on the machine. The second case
    // adds fractional seconds, which must parse as well.
    EXPECT_EQ(R::expiry(QStringLiteral("2099-01-05T12:00:00Z"), QLocale(QLocale::English, QLocale::UnitedStates)), u"Jan 5, 2099");
    EXPECT_EQ(R::expiry(QStringLiteral("2099-01-05T12:00:00.250Z"), QLocale(QLocale::German, QLocale::Germany)), u"05.01.2099");
    // Text that is not a timestamp comes back unchanged instead of leaving the line empty.
    EXPECT_EQ(R::expiry(QStringLiteral("next week")), u"next week");

    TeamConfirmation revoke;
    revoke.kind = TeamConfirmation::Kind::revoke;
    revoke.invite.id = QUuid::fromString(u"6f1c2b9e-53d4-4e8a-9c1d-2a7be0f45c11");
    revoke.invite.email = QStringLiteral("grace@example.com");
    // The id joins the kind and the invitation's UUID, written in upper case and without braces
    // even though it was given in lower case.
    EXPECT_EQ(revoke.id(), u"revoke-6F1C2B9E-53D4-4E8A-9C1D-2A7BE0F45C11");
    EXPECT_TRUE(revoke.message().startsWith(u"grace@example.com will no longer be able to join"));
    TeamConfirmation share;
    share.kind = TeamConfirmation::Kind::share;
    share.teamName = QStringLiteral("Design");
    // Both values are tried, so each sentence must appear in its own case and be absent in the
    // other.
    for (bool include : {true, false}) {
        share.includeThoughts = include;
        EXPECT_TRUE(share.message().contains(u"All current and future members of Design can read"));
        EXPECT_EQ(share.message().contains(u" Your personal thoughts will also be included."), include);
        EXPECT_EQ(share.message().contains(u" Your personal thoughts are excluded."), !include);
    }
    EXPECT_FALSE(share.destructive());
    EXPECT_EQ(share.action(), u"Share copy");
}

TEST(TeamPageRules, ThePreviewShowsTheFinalTextOrTheTurnsAndTheCopiesCarryTheCurrentEdit)
{
    SyncNoteContent content;
    content.segments = {{}, {}};
    content.segments[0].text = QStringLiteral("Hello all.");
    content.segments[1].text = QStringLiteral("Hi Ada.");
    // Without a final text the turns are joined by a blank line. Once a final text is set it
    // replaces the turns and is not added to them.
    EXPECT_EQ(R::previewText(content), u"Hello all.\n\nHi Ada.");
    content.finalText = QStringLiteral("Final words.");
    EXPECT_EQ(R::previewText(content), u"Final words.");

    SyncTeamDraft draft;
    draft.base.value.title = QStringLiteral("Weekly sync");
    draft.base.value.personalNotes = QStringLiteral("Bring the numbers.");
    // Saving is judged by comparing the draft with its base, so both fields start equal to it and
    // one added character is enough to enable the command.
    draft.title = draft.base.value.title;
    draft.notes = draft.base.value.personalNotes;
    EXPECT_FALSE(R::canSave(draft, false, false)) << "unchanged";
    draft.notes += u'!';
    EXPECT_TRUE(R::canSave(draft, false, false));
    EXPECT_FALSE(R::canSave(draft, false, true)) << "recovery blocked";
    EXPECT_FALSE(R::canSave(draft, true, false)) << "locked";
    // The copy is built from the edited notes, not the base: the added exclamation mark follows
    // the original full stop.
    EXPECT_EQ(R::copyEditText(draft), u"Weekly sync\n\nBring the numbers.!");
}

// The page over Ada's team controller, with one team of hers holding one shared note.
struct TeamPage : ::testing::Test
{
    // The delayed draft save runs on this clock, so it comes due only when a test advances it.
    ManualClock clock;
    TestAccountService service;
    QTemporaryDir folder;
    // The page keeps raw pointers to both controllers and the team controller keeps one to the
    // account, so each must be destroyed before what it points to. The declaration order gives
    // that too, since members are destroyed in reverse.
    std::unique_ptr<AccountController> account;
    std::unique_ptr<TeamController> team;
    std::unique_ptr<WorkspaceTeamView> page;
    QStringList copied;
    // What the copy callback returns. It is read at each call, so a test can switch it to false
    // halfway through to play a failed copy.
    bool copies = true;
    // Written without braces because the service's maps are keyed by this form.
    QString teamID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString noteID = QUuid::createUuid().toString(QUuid::WithoutBraces);

    void SetUp() override
    {
        // The proxy variables are cleared for the rest of the process before a client exists, so
        // requests to the loopback service are not sent through a proxy configured in the
        // environment.
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        // The service must be listening before its origin is handed to the account controller. A
        // failure here skips the test body, but TearDown still runs, and resetting null pointers
        // is harmless.
        ASSERT_TRUE(service.listen());
        const auto ada = service.addAccount(QStringLiteral("ada@example.com"), QString(12, u'p'), QStringLiteral("Ada Lovelace"));
        AccountController::Dependencies d;
        d.clientFactory = [](const SyncOrigin &origin) {
            return std::make_shared<SyncClient>(origin, std::make_shared<URLSessionSyncTransport>(), SyncClient::Client::desktop,
                                                std::nullopt);
        };
        d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
        account = std::make_unique<AccountController>(service.origin(), std::move(d));
        SyncSession s = session(ada.id);
        // The token has to be one the service issued for this account, otherwise the commands sent
        // by the page would not be accepted as hers.
        s.token = service.issueToken(ada.id);
        account->setSession(s);
        team = std::make_unique<TeamController>(account.get(), &clock);
        // Waits for the store to open before the page exists, so no test starts with the
        // controller lacking one.
        team->store = settled(NativeStore::open(folder.path()));

        SyncNoteContent content;
        // Markup and a right-to-left override character make the title a probe: it must reach
        // labels, accessible names and copied text exactly as written.
        content.title = QStringLiteral("<b>Weekly</b> \u202Esync");
        content.personalNotes = QStringLiteral("Bring the numbers.");
        content.segments = {{}};
        content.segments[0].id = QUuid::createUuid();
        content.segments[0].endMs = 1000;
        content.segments[0].text = QStringLiteral("Hello all.");
        content.source = QStringLiteral("desktop");
        content.recordedAt = QStringLiteral("2026-01-12T10:00:00Z");
        content.captureKind = CaptureMode::meeting;
        TestAccountService::Team t{QStringLiteral("<i>Design</i>"), ada.id, {ada.id}, {}, {}};
        // The content goes through the same JSON writer the application uses, so the client
        // decodes it the way it would a real reply. The note starts at revision 1, which is why
        // one save later shows revision 2.
        t.notes.insert(noteID, {1, QJsonDocument::fromJson(Json::write(content)).object(), QStringLiteral("2026-12-01T10:00:00Z"),
                                QStringLiteral("2026-12-01T10:00:00Z"), ada.id});
        service.teams().insert(teamID, t);

        // The text is recorded before the result is returned, so a copy reported as failed still
        // leaves its text to inspect.
        page = std::make_unique<WorkspaceTeamView>(nullptr, team.get(), account.get(), [this](const QString &text) {
            copied.append(text);
            return copies;
        });
        page->resize(900, 1200);
        page->show();
    }
    void TearDown() override
    {
        // The page goes first because it points at the team controller. The account, the service
        // and the folder are members that outlive this function.
        page.reset();
        team.reset();
        // The shareable meetings' load may still wait on the store's thread on a busy machine.
        Actor::settleBeforeExit(10000);
    }
    // Matches on the accessible name and ignores buttons hidden within the page, so a null result
    // means the user is not offered that button. Visibility is judged relative to the page, not
    // the screen.
    QPushButton *find(const QString &accessibleName) const
    {
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (b->accessibleName() == accessibleName && b->isVisibleTo(page.get()))
                return b;
        return nullptr;
    }
    // Only looks the button up and does not click it. A missing button is recorded as a failure
    // and returned as null, which click() checks before going on.
    QPushButton *press(const QString &accessibleName)
    {
        QPushButton *b = find(accessibleName);
        if (!b)
            ADD_FAILURE() << "no button " << accessibleName.toStdString();
        return b;
    }
    // Compares the whole label text, so a fragment of a longer label does not match.
    bool shows(const QString &text) const
    {
        for (QLabel *l : page->findChildren<QLabel *>())
            if (l->text() == text && l->isVisibleTo(page.get()))
                return true;
        return false;
    }
    // Qt ignores a click on a disabled button, so the enabled check turns a silent no-op into a
    // failure. The wait lets the controller finish its command, and the drain then lets the page
    // redraw from the result. A failed ASSERT leaves only this helper, not the test that called
    // it.
    void click(const QString &accessibleName)
    {
        QPushButton *b = press(accessibleName);
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->isEnabled()) << accessibleName.toStdString();
        b->click();
        ASSERT_TRUE(eventually([&] { return !team->busy(); }));
        drain();
    }
    // Follows the user's path from the team list to the team to the note, since each row appears
    // only after the step before it. Afterwards the controller holds a draft of the note.
    void openNote()
    {
        click(QStringLiteral("Browse teams"));
        click(QStringLiteral("<i>Design</i>"));
        click(QStringLiteral("<b>Weekly</b> \u202Esync"));
        ASSERT_TRUE(team->draft());
    }
};

TEST_F(TeamPage, SignedOutTheNavigationWaitsAndNothingLoadsBeforeBrowsing)
{
    // The fixture starts signed in, so the session is removed first. Setting one again must enable
    // the commands without sending a single team request.
    account->setSession(std::nullopt);
    team->reset();
    drain();
    for (const char *name : {"Browse teams", "Create team", "Join team"})
        EXPECT_FALSE(press(QString::fromLatin1(name))->isEnabled()) << name;
    EXPECT_TRUE(shows(QStringLiteral("Sign in from Account to browse your teams.")));
    account->setSession(session());
    drain();
    EXPECT_TRUE(press(QStringLiteral("Browse teams"))->isEnabled());
    EXPECT_EQ(service.requestCount("/api/v1/quenmar/teams/commands"), 0) << "nothing loaded by itself";
}

TEST_F(TeamPage, BrowsingOpeningAndTypingShowDataAsPlainTextAndKeepTheEditorsOwnText)
{
    openNote();
    EXPECT_TRUE(shows(QStringLiteral("1 notes")));
    // A label left on Qt's automatic format would render these tags as rich text, so each label
    // holding them must be set to plain text explicitly.
    for (QLabel *l : page->findChildren<QLabel *>())
        if (l->text().contains(u"<i>") || l->text().contains(u"<b>")) {
            EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
        }
    auto *notes = page->findChild<QPlainTextEdit *>(QStringLiteral("team.notes"));
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->toPlainText(), u"Bring the numbers.");
    EXPECT_FALSE(press(QStringLiteral("Save to team"))->isEnabled()) << "unchanged";

    notes->setFocus();
    QTextCursor cursor = notes->textCursor();
    // Position 5 is just after "Bring". Typing four characters gives "Bringall " in front of the
    // space already there, hence the double space, and leaves the cursor at 9. Writing the draft
    // back into the editor would have reset the cursor to the start.
    cursor.setPosition(5);
    notes->setTextCursor(cursor);
    QTest::keyClicks(notes, QStringLiteral("all "));
    EXPECT_EQ(team->draft()->notes, u"Bringall  the numbers.");
    EXPECT_EQ(notes->textCursor().position(), 9) << "the editor was not handed its own text back";
    EXPECT_TRUE(shows(QStringLiteral("Unsaved changes")));
    EXPECT_TRUE(press(QStringLiteral("Save to team"))->isEnabled());

    // A paste over the limit is refused and the draft's text comes back.
    notes->setPlainText(QString(100'001, u'n'));
    // Checked without draining events, so the refusal has to happen while the text change is being
    // handled.
    EXPECT_EQ(notes->toPlainText(), u"Bringall  the numbers.");

    // Saving the draft locally and saving to the team are separate steps. The clock only makes the
    // local save due, and its write finishes later, hence the wait.
    clock.advance(TeamController::draftDelay);
    ASSERT_TRUE(eventually([&] { return team->localSaved(); }));
    drain();
    EXPECT_TRUE(shows(QStringLiteral("Saved")));
    click(QStringLiteral("Save to team"));
    EXPECT_TRUE(shows(QStringLiteral("Saved to your team.")));
    EXPECT_TRUE(shows(QStringLiteral("Team revision 2")));

    click(QStringLiteral("Copy edit"));
    EXPECT_EQ(copied.last(), u"<b>Weekly</b> \u202Esync\n\nBringall  the numbers.");
    EXPECT_TRUE(shows(QStringLiteral("Your edit was copied.")));
    // From here the callback reports failure, so the page must show its retry notice although the
    // text was built and passed on.
    copies = false;
    click(QStringLiteral("Copy complete note"));
    EXPECT_TRUE(copied.last().contains(u"Bringall  the numbers."));
    EXPECT_TRUE(shows(QStringLiteral("Copy was unavailable. Try again.")));
    click(QStringLiteral("<b>Weekly</b> \u202Esync"));
    EXPECT_FALSE(shows(QStringLiteral("Copy was unavailable. Try again."))) << "a note row clears the copy notice";
}

TEST_F(TeamPage, ConfirmationsOpenWindowModalAndOnlyTheirActionActs)
{
    openNote();
    click(QStringLiteral("Remove shared copy"));
    // The click has already returned while the box is still open, so the box can be inspected and
    // answered from the test.
    QMessageBox *box = page->confirmationBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), u"Remove this shared copy?");
    EXPECT_TRUE(page->confirmation());
    box->reject();
    drain();
    EXPECT_FALSE(page->confirmation());
    EXPECT_EQ(service.teams()[teamID].notes.size(), 1) << "cancelled";

    click(QStringLiteral("Remove shared copy"));
    // Fetched again because the rejected box belonged to the earlier confirmation.
    box = page->confirmationBox();
    ASSERT_TRUE(box);
    for (QAbstractButton *b : box->buttons())
        if (b->text() == u"Remove shared copy")
            b->click();
    // Waiting for idle alone could succeed before the removal has begun, so the draft must be gone
    // as well.
    ASSERT_TRUE(eventually([&] { return !team->busy() && !team->draft(); }));
    drain();
    EXPECT_TRUE(service.teams()[teamID].notes.isEmpty());
    EXPECT_TRUE(shows(QStringLiteral("The shared copy was removed.")));
}

// A refresh keeps the team rows it can: a renamed team shows its new name, a team gone takes its
// row with it, and every row still opens the team it now shows.
TEST_F(TeamPage, RefreshedTeamRowsShowAndOpenTheTeamsTheyNowStandFor)
{
    // The second team gets the same owner, so browsing lists both for the signed-in account.
    const QUuid ada = service.teams()[teamID].ownerID;
    const QString other = QUuid::createUuid().toString(QUuid::WithoutBraces);
    service.teams().insert(other, {QStringLiteral("Research"), ada, {ada}, {}, {}});
    click(QStringLiteral("Browse teams"));
    ASSERT_TRUE(find(QStringLiteral("Research")));

    // The change is made only on the service, so the page learns of it from the next browse.
    // Opening the renamed row and finding its one note shows that the row still leads to the same
    // team.
    service.teams()[teamID].name = QStringLiteral("Design, renamed");
    click(QStringLiteral("Browse teams"));
    EXPECT_FALSE(find(QStringLiteral("<i>Design</i>")));
    click(QStringLiteral("Design, renamed"));
    ASSERT_TRUE(team->selectedTeam());
    EXPECT_EQ(team->selectedTeam()->name, u"Design, renamed");
    EXPECT_TRUE(shows(QStringLiteral("1 notes")));

    // The team removed is the one currently selected, so the refresh has to cope with losing the
    // selection as well as a row.
    service.teams().remove(teamID);
    click(QStringLiteral("Browse teams"));
    EXPECT_FALSE(find(QStringLiteral("Design, renamed")));
    click(QStringLiteral("Research"));
    ASSERT_TRUE(team->selectedTeam());
    EXPECT_EQ(team->selectedTeam()->name, u"Research");
    // find() skips hidden buttons, so this counts direct child buttons whether visible or not.
    // Exactly one proves that no stale row stays behind in the list.
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("team.teams"))->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

TEST_F(TeamPage, TheMembersPanelShowsTheOwnersControlsAndTheCodeOfANewInvitation)
{
    click(QStringLiteral("Browse teams"));
    click(QStringLiteral("<i>Design</i>"));
    click(QStringLiteral("Members"));
    EXPECT_TRUE(shows(QStringLiteral("Owner")));
    EXPECT_EQ(find(QStringLiteral("Leave team")), nullptr) << "the owner closes instead";
    // Starts from the first line edit on the page and replaces it with the one carrying the right
    // accessible name. If none matches, the ASSERT below stops the test before it types into the
    // wrong field.
    auto *email = page->findChild<QLineEdit *>();
    for (QLineEdit *edit : page->findChildren<QLineEdit *>())
        if (edit->accessibleName() == u"Invite by email")
            email = edit;
    ASSERT_EQ(email->accessibleName(), u"Invite by email");
    EXPECT_FALSE(press(QStringLiteral("Send invitation"))->isEnabled());
    QTest::keyClicks(email, QStringLiteral("grace@example.com"));
    click(QStringLiteral("Send invitation"));
    EXPECT_TRUE(email->text().isEmpty()) << "sent";
    EXPECT_TRUE(page->panel()) << "the panel stays";
    // The same code must be held by the controller, shown in a label and passed to the copy
    // callback.
    ASSERT_TRUE(team->inviteCode());
    EXPECT_TRUE(shows(*team->inviteCode()));
    EXPECT_TRUE(shows(QStringLiteral("Email sent")));
    click(QStringLiteral("Copy invitation code"));
    EXPECT_EQ(copied.last(), *team->inviteCode());
    EXPECT_TRUE(shows(QStringLiteral("Copied.")));
    EXPECT_TRUE(find(QStringLiteral("Revoke grace@example.com")));

    click(QStringLiteral("Share meeting"));
    EXPECT_FALSE(shows(QStringLiteral("Copied."))) << "opening a panel clears the notice";
    // The list of meetings is read from the local store separately from the controller's commands,
    // so idle does not mean loaded. The store is empty here, which leads to this message.
    ASSERT_TRUE(eventually([&] { return shows(QStringLiteral("Save a meeting in your personal library first.")); }));
}

} // namespace

namespace {

// Pictures of the whole page and of each of its parts, in the light and the dark palette the
// window takes from the appearance, written where QUENMAR_SCREENSHOT_DIR points; skipped otherwise.
TEST_F(TeamPage, Screenshots)
{
    const QString shots = qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR");
    if (shots.isEmpty())
        GTEST_SKIP() << "QUENMAR_SCREENSHOT_DIR is not set";
    // A part is cut from the page with a little of the canvas around it, so its corners and
    // shadow show on the page's own background.
    const auto shoot = [&](const QString &name, const std::function<QWidget *()> &part) {
        for (const WorkspaceScheme scheme : {WorkspaceScheme::light, WorkspaceScheme::dark}) {
            page->setPalette(WorkspaceAppearance::palette(scheme));
            page->setAutoFillBackground(true);
            // The page is made as tall as its content needs at a width of 900, so nothing is cut
            // off. The size hint stands in when the layout gives no height for a width.
            page->resize(900, page->heightForWidth(900) > 0 ? page->heightForWidth(900) : page->sizeHint().height());
            drain();
            QRect area = page->rect();
            if (part) {
                QWidget *shown = part();
                ASSERT_TRUE(shown && shown->isVisibleTo(page.get())) << name.toStdString();
                // Maps the part's top left corner into page coordinates, which grab() expects,
                // however deeply the part is nested.
                area = QRect(shown->mapTo(page.get(), QPoint()), shown->size());
            }
            // The cards reach the page's edges: the margin is drawn in the canvas colour.
            area.adjust(-12, -12, 12, 12);
            QPixmap picture(area.size());
            picture.fill(page->palette().color(QPalette::Window));
            {
                // The inner scope ends the painter before the picture is saved, because the pixmap
                // must not be written out while it is being painted on.
                QPainter painter(&picture);
                // Only what lies inside the page can be grabbed. For a 900 by 1200 page the
                // widened area starts at (-12, -12) and measures 924 by 1224, so the grab is drawn
                // at (12, 12) and the filled colour remains as a border.
                const QRect inside = area & page->rect();
                painter.drawPixmap(inside.topLeft() - area.topLeft(), page->grab(inside));
            }
            const QString file = shots + u"/team-" + name + (scheme == WorkspaceScheme::dark ? u"-dark.png" : u"-light.png");
            ASSERT_TRUE(picture.save(file)) << file.toStdString();
        }
    };
    // Returns a lookup to run later, not a widget, because a panel may not exist yet when the
    // lookup is made.
    const auto named = [&](const char *objectName) {
        return [this, objectName]() -> QWidget * { return page->findChild<QWidget *>(QString::fromLatin1(objectName)); };
    };
    // Types through key events so the field's own handlers run. A name with no visible field does
    // nothing, so a mistake shows up only in the picture.
    const auto typeInto = [&](const QString &accessibleName, const QString &text) {
        for (QLineEdit *edit : page->findChildren<QLineEdit *>())
            if (edit->accessibleName() == accessibleName && edit->isVisibleTo(page.get()))
                QTest::keyClicks(edit, text);
    };

    openNote();
    team->edit(std::nullopt, QStringLiteral("Bring the numbers.\nAda: the quarter closed ahead of plan."));
    drain();
    shoot(QStringLiteral("page"), {});
    shoot(QStringLiteral("header"), [this]() -> QWidget * { return page->layout()->itemAt(0)->widget(); });
    shoot(QStringLiteral("card"), named("team.card"));
    shoot(QStringLiteral("editor"), named("team.editor"));

    page->open(TeamPanel::create);
    typeInto(QStringLiteral("Team name"), QStringLiteral("Research"));
    shoot(QStringLiteral("panel-create"), named("team.panel"));
    page->open(TeamPanel::join);
    // 43 characters is the length canJoin() accepts, so the panel is pictured with a complete
    // code.
    typeInto(QStringLiteral("Invitation code"), QString(43, u'K'));
    shoot(QStringLiteral("panel-join"), named("team.panel"));
    click(QStringLiteral("Members"));
    typeInto(QStringLiteral("Invite by email"), QStringLiteral("grace@example.com"));
    click(QStringLiteral("Send invitation"));
    shoot(QStringLiteral("panel-members"), named("team.panel"));
    click(QStringLiteral("Share meeting"));
    ASSERT_TRUE(eventually([&] { return !team->busy(); }));
    shoot(QStringLiteral("panel-share"), named("team.panel"));
}

} // namespace
