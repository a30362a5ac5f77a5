/*
 * Tests the notifications page from the inside out. First come the rules that turn messages from
 * recording, meeting, detection and backup into notices, then the page over a test model, and then
 * the wording of inbox rows. The last tests run the real account and inbox controllers against a
 * service on the loopback interface: signing in starts a load, clicks send requests, and the
 * result is checked in the controller, in the widgets and in the service's own data. These steps
 * finish on the event loop, so the tests wait for a state before they check or click further.
 */
#include "../NativeFakes.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/Workspace/Views/WorkspaceInbox.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Workspace/Views/WorkspaceNotifications.h"

#include "QuenmarCore/Store/StoreDisk.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"

#include "../Workspace/Eventually.h"

#include <QCheckBox>
#include <QDateTime>
#include <QJsonObject>
#include <QPushButton>
#include <QTabBar>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

TEST(WorkspaceNotice, OneNoticePerSourceInOrderWithTheMessagesAsTheyStand)
{
    using N = WorkspaceNotice;
    EXPECT_TRUE(N::current(std::nullopt, std::nullopt, std::nullopt, {}).isEmpty());
    // Texts of nothing but white space count as no message. A message with real content keeps its
    // padding, as the next check shows: trimming is used for the decision and not for the text.
    EXPECT_TRUE(N::current(u" \n "_s, u"\t"_s, u""_s, {}).isEmpty());
    const auto padded = N::current(u"  The microphone stopped.  "_s, std::nullopt, std::nullopt, {});
    ASSERT_EQ(padded.size(), 1);
    EXPECT_EQ(padded[0], (N{u"recording"_s, u"Recording needs attention"_s, u"  The microphone stopped.  "_s, WorkspacePage::dictation}));
    const auto all = N::current(u"r"_s, u"m"_s, u"d"_s, {u"first"_s, u"second"_s});
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[1], (N{u"meeting"_s, u"Meeting processing needs attention"_s, u"m"_s, WorkspacePage::meeting}));
    EXPECT_EQ(all[2], (N{u"detection"_s, u"Meeting suggestions"_s, u"d"_s, WorkspacePage::notifications}));
    EXPECT_EQ(all[3], (N{u"backup"_s, u"Some work is waiting to back up"_s, u"first\nsecond"_s, WorkspacePage::account}));
    // The backup list follows another rule than the three single messages: one entry is enough for
    // a notice, even when its text is empty.
    const auto empty = N::current(std::nullopt, std::nullopt, std::nullopt, {QString()});
    ASSERT_EQ(empty.size(), 1);
    EXPECT_EQ(empty[0].message, QString());
}

// Work the backup could not do stands on the page as its one backup notice, leading to the account.
TEST(NotificationsPage, TheBackupsIssuesAreItsNotice)
{
    ModelRig rig;
    rig.load();
    AppModel &model = *rig.model;
    EXPECT_TRUE(WorkspaceNotifications::notices(model).isEmpty());
    // Makes the store's disk sync fail with a read-only file system error, so switching the backup
    // on runs into a failed write and leaves one issue.
    StoreDisk::setSyncing([](int, const QByteArray &) {
        errno = EROFS;
        return -1;
    });
    runUntilDone(model.backup().setEnabled(true, model.store(), &model.account()));
    // The hook is set on StoreDisk itself and not on this model, so it is cleared before the first
    // assertion that could end the test early. Otherwise it would stay in place for later tests.
    StoreDisk::setSyncing({});
    ASSERT_EQ(model.backup().issues().size(), 1);
    const auto notices = WorkspaceNotifications::notices(model);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].id, u"backup"_s);
    EXPECT_EQ(notices[0].message, model.backup().issues().first());
    EXPECT_EQ(notices[0].destination, WorkspacePage::account);
}

TEST(NotificationsPage, TheMeetingSwitchChangesOnlyWhenAllowedAndDetectionNoticesNeedIt)
{
    ModelRig rig;
    AppModel &model = *rig.model;
    model.setLocalSettingsLoaded(true);
    EXPECT_TRUE(WorkspaceNotifications::canChangeMeetingSuggestions(model));
    EXPECT_FALSE(WorkspaceNotifications::alertsAvailable(model)) << "signed out";
    // The notice stays in the model during the whole test. It is the setting that hides it now and
    // lets it appear once the switch is turned on.
    model.setMeetingDetectionNotice(u"The call detector could not read audio activity."_s);

    NativeSettings off = model.settings();
    off.suggestMeetingRecording = false;
    model.setSettings(off);
    EXPECT_TRUE(WorkspaceNotifications::notices(model).isEmpty()) << "no detection notice while suggestions are off";

    WorkspaceNotificationsView view(model);
    view.show();
    auto *toggle = view.findChild<QCheckBox *>(u"notifications.meeting-suggestions"_s);
    ASSERT_TRUE(toggle && toggle->isEnabled());
    // Goes through the check box rather than the model, which proves that the switch writes the
    // setting. The setting was just turned off, so one toggle turns it on.
    toggle->toggle();
    EXPECT_TRUE(model.settings().suggestMeetingRecording);
    const auto notices = WorkspaceNotifications::notices(model);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].id, u"detection"_s);
    // The card for a notice may appear later than the change in the model, so the test waits for
    // the widget by its name.
    ASSERT_TRUE(eventually([&] { return view.findChild<QWidget *>(u"notifications.detection"_s) != nullptr; }));
    // This notice leads to the notifications page, where the user already is, so a button to open
    // it would go nowhere. A button found here is a failure.
    for (QPushButton *b : view.findChild<QWidget *>(u"notifications.detection"_s)->findChildren<QPushButton *>())
        ADD_FAILURE() << "the detection notice has no Open button: " << b->text().toStdString();

    // In these phases the setting is locked twice: the query says no, and the setter leaves the
    // value alone even when called directly. The setting was true before the loop and must still
    // be true after each attempt to clear it.
    for (const char *phase : {"preparing", "listening", "processing"}) {
        model.setPhase(QString::fromLatin1(phase));
        EXPECT_FALSE(WorkspaceNotifications::canChangeMeetingSuggestions(model)) << phase;
        WorkspaceNotifications::setMeetingSuggestions(model, false);
        EXPECT_TRUE(model.settings().suggestMeetingRecording) << phase;
    }
    model.setPhase(u"idle"_s);
    // A pending update locks the setting even in the idle phase. It is released again so that the
    // rest of the test runs unlocked.
    model.setUpdateInstallationPending(true);
    EXPECT_FALSE(WorkspaceNotifications::canChangeMeetingSuggestions(model));
    model.setUpdateInstallationPending(false);
    model.setError(u"Recording failed: the microphone disappeared."_s);
    ASSERT_TRUE(eventually([&] { return view.findChild<QWidget *>(u"notifications.recording"_s) != nullptr; }));
    // Text and tooltip must belong to the same button, so a match split over two buttons does not
    // pass.
    bool open = false;
    for (QPushButton *b : view.findChild<QWidget *>(u"notifications.recording"_s)->findChildren<QPushButton *>())
        open = open || (b->text() == u"Open dictation"_s && b->toolTip() == u"Review this issue in Dictation"_s);
    EXPECT_TRUE(open);
    auto *alerts = view.findChild<QCheckBox *>(u"notifications.desktop-alerts"_s);
    ASSERT_TRUE(alerts);
    EXPECT_FALSE(alerts->isEnabled()) << "signed out: no alert controls";
}

} // namespace

// The account inbox card: its rows' wording, the signed-out card, and the real controller against
// the loopback account service.
namespace {

using namespace std::chrono_literals;

// Builds an item in one of the four combinations of read and dismissed, which are independent of
// each other. A state is given by whether its time is present. The creation time can be replaced
// to test how bad times are handled.
SyncInboxItem inboxItem(SyncInboxKind kind, bool read, bool dismissed, QString createdAt = u"2026-03-04T15:07:00Z"_s)
{
    SyncInboxItem i;
    i.id = QUuid::createUuid();
    i.kind = kind;
    i.createdAt = std::move(createdAt);
    if (read)
        i.readAt = u"2026-03-05T08:00:00Z"_s;
    if (dismissed)
        i.dismissedAt = u"2026-03-05T09:00:00Z"_s;
    return i;
}

TEST(InboxCard, RowsSayWhatHappenedAndOfferTheOppositeOfTheirState)
{
    // One line for each kind, with the expected wording and both actions. The actions reverse the
    // current state: a read and dismissed item offers unread and restore, an unread one in the
    // inbox offers read and dismiss. The mixed lines show that the two states do not affect each
    // other.
    const struct
    {
        SyncInboxKind kind;
        bool read, dismissed;
        const char16_t *title, *state, *readSymbol, *readLabel;
        SyncInboxAction readAction;
        const char16_t *dismissSymbol, *dismissLabel;
        SyncInboxAction dismissAction;
    } rows[] = {
        {SyncInboxKind::memberJoined, false, false, u"A teammate joined your team", u"Unread", u"checkmark", u"Mark as read",
         SyncInboxAction::read, u"xmark", u"Dismiss notification", SyncInboxAction::dismiss},
        {SyncInboxKind::memberRemoved, true, true, u"Team membership changed", u"Read", u"envelope.badge", u"Mark as unread",
         SyncInboxAction::unread, u"arrow.uturn.backward", u"Restore to inbox", SyncInboxAction::restore},
        {SyncInboxKind::teamClosed, true, false, u"A team was closed", u"Read", u"envelope.badge", u"Mark as unread",
         SyncInboxAction::unread, u"xmark", u"Dismiss notification", SyncInboxAction::dismiss},
        {SyncInboxKind::noteShared, false, true, u"A note was shared with your team", u"Unread", u"checkmark", u"Mark as read",
         SyncInboxAction::read, u"arrow.uturn.backward", u"Restore to inbox", SyncInboxAction::restore},
        {SyncInboxKind::noteUpdated, false, false, u"A shared note was updated", u"Unread", u"checkmark", u"Mark as read",
         SyncInboxAction::read, u"xmark", u"Dismiss notification", SyncInboxAction::dismiss},
        {SyncInboxKind::noteRemoved, false, false, u"A note is no longer shared", u"Unread", u"checkmark", u"Mark as read",
         SyncInboxAction::read, u"xmark", u"Dismiss notification", SyncInboxAction::dismiss},
    };
    for (const auto &r : rows) {
        const InboxRowState row = WorkspaceInbox::row(inboxItem(r.kind, r.read, r.dismissed));
        // Names the line of the table in a failure message, since the checks below are the same
        // for each line.
        SCOPED_TRACE(QString::fromUtf16(r.title).toStdString());
        EXPECT_EQ(row.title, QString::fromUtf16(r.title));
        EXPECT_EQ(row.readState, QString::fromUtf16(r.state));
        EXPECT_EQ(row.readSymbol, QString::fromUtf16(r.readSymbol));
        EXPECT_EQ(row.readLabel, QString::fromUtf16(r.readLabel));
        EXPECT_EQ(row.readAction, r.readAction);
        EXPECT_EQ(row.dismissSymbol, QString::fromUtf16(r.dismissSymbol));
        EXPECT_EQ(row.dismissLabel, QString::fromUtf16(r.dismissLabel));
        EXPECT_EQ(row.dismissAction, r.dismissAction);
    }
    EXPECT_EQ(WorkspaceInbox::emptyText(SyncInboxScope::unread), u"You\u2019re all caught up"_s);
    EXPECT_EQ(WorkspaceInbox::emptyText(SyncInboxScope::dismissed), u"No dismissed notifications"_s);
    EXPECT_EQ(WorkspaceInbox::emptyText(SyncInboxScope::inbox), u"No notifications yet"_s);

    // The time in the locale and zone, without year or seconds; a bad time is left out.
    const QTimeZone utc = QTimeZone::utc();
    QString time = WorkspaceInbox::itemTime(u"2026-03-04T15:07:00Z"_s, QLocale(u"en_US"_s), utc);
    // Locale data may put a narrow no-break space before PM. It is replaced by a plain space so
    // the check holds for either form.
    time.replace(QChar(0x202F), u' ');
    EXPECT_EQ(time, u"Mar 4, 3:07 PM"_s);
    EXPECT_EQ(WorkspaceInbox::itemTime(u"2026-03-04T15:07:00Z"_s, QLocale(u"de_DE"_s), utc), u"4. März, 15:07"_s);
    // Tokyo is nine hours ahead of UTC, so 15:07 on March 4 becomes 00:07 on March 5: the date
    // must be converted along with the time.
    EXPECT_EQ(WorkspaceInbox::itemTime(u"2026-03-04T15:07:00Z"_s, QLocale(u"de_DE"_s), QTimeZone("Asia/Tokyo")),
              u"5. März, 00:07"_s);
    // Covers a word, a null string and a month of 13. The row is still built and only its time is
    // empty.
    for (const QString &bad : {u"yesterday"_s, QString(), u"2026-13-04T15:07:00Z"_s})
        EXPECT_TRUE(WorkspaceInbox::row(inboxItem(SyncInboxKind::noteShared, true, false, bad)).time.isEmpty());
}

TEST(InboxCard, SignedOutShowsOnlyTheHeaderTheSentenceAndTheWayToTheAccount)
{
    ModelRig rig;
    AppModel &model = *rig.model;
    WorkspaceInboxView card(model, model.inbox());
    card.show();
    const InboxCardState s = WorkspaceInbox::state(model, model.inbox());
    EXPECT_FALSE(s.signedIn);
    EXPECT_FALSE(s.refreshEnabled);
    // The refresh button and the scope tabs exist while signed out. The first is disabled and the
    // second invisible, so the tests find them by name and check their state, not their absence.
    EXPECT_FALSE(card.findChild<QWidget *>(u"notifications.inbox-refresh"_s)->isEnabled());
    EXPECT_FALSE(card.findChild<QWidget *>(u"notifications.inbox-scope"_s)->isVisible());
    bool sentence = false;
    for (WorkspaceLabel *label : card.findChildren<WorkspaceLabel *>())
        sentence = sentence || (label->text() == u"Sign in to see your team notifications."_s && label->isVisible());
    EXPECT_TRUE(sentence);
    for (QPushButton *b : card.findChildren<QPushButton *>())
        if (b->text() == u"Open account"_s)
            b->click();
    EXPECT_EQ(model.display().workspacePage, WorkspacePage::account);
}

// A credential store that finds nothing and keeps nothing. The controller therefore has no saved
// session to pick up, and a test signs in by setting one itself.
struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

// The Notifications page over a real account controller signed in to the loopback service.
struct LoopbackInbox : ::testing::Test
{
    // The service is declared before the account and the rig, so it is destroyed after them and is
    // still there while they shut down.
    TestAccountService service;
    TestAccountService::Account ada;
    std::shared_ptr<AccountController> account;
    std::unique_ptr<ModelRig> rig;

    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs. Resetting the empty
        // rig pointer is harmless then.
        ASSERT_TRUE(service.listen());
        // Fixes the page length so that the tests can count on it: 25 seeded items come as a page
        // of 20 and a page of 5.
        service.inboxPageSize = 20;
        ada = service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada Lovelace"_s);
        AccountController::Dependencies d;
        // Uses the real client and transport, so requests travel over the network stack and show
        // up in service.requests(), where posts() and lists() count them.
        d.clientFactory = [](const SyncOrigin &origin) {
            return std::make_shared<SyncClient>(origin, std::make_shared<URLSessionSyncTransport>(), SyncClient::Client::desktop,
                                                std::nullopt);
        };
        d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
        account = std::make_shared<AccountController>(service.origin(), std::move(d));
        rig = std::make_unique<ModelRig>([this](Services &s) { s.account = account; });
    }
    void TearDown() override
    {
        // The model goes first, while the account and the service still exist. The event rounds
        // after it let work that is already queued run before the remaining members are destroyed.
        rig.reset();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    // Signs in without the login exchange by handing the controller a finished session. The token
    // is issued by the service for this account, so its requests are accepted, and the expiry lies
    // far enough ahead not to matter.
    void signIn()
    {
        SyncSession s;
        s.user.id = ada.id;
        s.user.email = ada.email;
        s.user.displayName = ada.displayName;
        s.user.emailVerified = true;
        s.expiresAt = u"2999-01-01T00:00:00Z"_s;
        s.token = service.issueToken(ada.id);
        account->setSession(s);
    }
    // Items oldest first, as the service keeps them; it serves them newest first.
    void seed(int count)
    {
        // Creation times rise with the index and all lie in the past: for 25 items the first is 25
        // seconds old and the last 1 second. The item at the end of the service's list is
        // therefore the one shown first.
        for (int i = 0; i < count; ++i)
            service.inbox(ada.id).append(QJsonObject{
                {u"id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {u"kind"_s, u"note-shared"_s},
                {u"teamID"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {u"createdAt"_s, QDateTime::currentDateTimeUtc().addSecs(i - count).toString(Qt::ISODateWithMs)},
                {u"expiresAt"_s, QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODateWithMs)}});
    }
    // Counts the changes sent to the inbox, one for each read, dismiss or restore request. The
    // comparison adds 1 or 0 to the sum.
    qsizetype posts() const
    {
        qsizetype n = 0;
        for (const ReceivedRequest &r : service.requests())
            n += r.method == "POST" && r.path().endsWith("/inbox");
        return n;
    }
    // Counts list requests, including those for further pages, so tests compare it with an earlier
    // value instead of expecting a fixed number.
    qsizetype lists() const
    {
        qsizetype n = 0;
        for (const ReceivedRequest &r : service.requests())
            n += r.method == "GET" && r.path().endsWith("/inbox");
        return n;
    }
    // Finds rows by the prefix of their object names and returns them in the order of the widget
    // tree. The tests take the first one as the newest item.
    static QList<QWidget *> rows(const QWidget &card)
    {
        QList<QWidget *> out;
        for (QWidget *w : card.findChildren<QWidget *>())
            if (w->objectName().startsWith(u"notifications.inbox-item."_s))
                out.append(w);
        return out;
    }
    // Accepts the accessible name or the visible text, and returns null when no button has the
    // name. The waits below use that null to see that a row has not changed yet.
    static QPushButton *labelled(QWidget *root, const QString &name)
    {
        for (QPushButton *b : root->findChildren<QPushButton *>())
            if (b->accessibleName() == name || b->text() == name)
                return b;
        return nullptr;
    }
};

TEST_F(LoopbackInbox, ListsPagesMarksReadDismissesAndRestoresThroughTheService)
{
    AppModel &model = *rig->model;
    InboxController &inbox = model.inbox();
    seed(25);
    signIn();
    WorkspaceNotificationsView page(model);
    page.show();
    auto *card = page.findChild<WorkspaceInboxView *>();
    ASSERT_TRUE(card);
    ASSERT_TRUE(eventually([&] { return inbox.loaded() && !inbox.busy(); }, 20s));
    // The controller's state and the card's rows are waited for separately, so the test does not
    // assume that the card is redrawn at the very moment the load ends.
    ASSERT_TRUE(eventually([&] { return rows(*card).size() == 20; }));
    QPushButton *more = page.findChild<QPushButton *>(u"notifications.inbox-more"_s);
    ASSERT_TRUE(more && more->isVisible());
    more->click();
    ASSERT_TRUE(eventually([&] { return rows(*card).size() == 25 && !inbox.busy(); }, 20s));
    EXPECT_FALSE(more->isVisible()) << "the last page has no cursor";

    // Two presses while the first is running send one request.
    QWidget *first = rows(*card).front();
    // The id is kept to tell two outcomes apart: marking as read must leave the item in first
    // place, while dismissing must remove it from there.
    const QUuid id = inbox.items().front().id;
    QPushButton *read = labelled(first, u"Mark as read"_s);
    ASSERT_TRUE(read);
    read->click();
    EXPECT_TRUE(inbox.busy());
    read->click();
    ASSERT_TRUE(eventually([&] { return !inbox.busy(); }, 20s));
    EXPECT_EQ(posts(), 1);
    // The service keeps the newest item last, so back() is the item of the first row on the card.
    EXPECT_TRUE(service.inbox(ada.id).back().contains(u"readAt"_s));
    // The row is looked up again on each try instead of reusing the old pointer, so the check does
    // not depend on the earlier row widget still existing.
    ASSERT_TRUE(eventually([&] { return !rows(*card).isEmpty() && labelled(rows(*card).front(), u"Mark as unread"_s); }));
    EXPECT_EQ(inbox.items().front().id, id);

    labelled(rows(*card).front(), u"Dismiss notification"_s)->click();
    ASSERT_TRUE(eventually([&] { return !inbox.busy() && inbox.items().front().id != id; }, 20s));
    // One request for reading and one for dismissing. The ignored second press is still not in the
    // sum.
    EXPECT_EQ(posts(), 2);
    EXPECT_TRUE(service.inbox(ada.id).back().contains(u"dismissedAt"_s));

    auto *scopes = page.findChild<QTabBar *>(u"notifications.inbox-scope"_s);
    ASSERT_TRUE(scopes && scopes->isEnabled());
    // Tab 2 is the dismissed scope and tab 0, used further down, the inbox. Changing the tab makes
    // the controller load that scope.
    scopes->setCurrentIndex(2);
    ASSERT_TRUE(eventually([&] { return inbox.scope() == SyncInboxScope::dismissed && !inbox.busy(); }, 20s));
    ASSERT_TRUE(eventually([&] { return rows(*card).size() == 1; }));
    EXPECT_EQ(scopes->currentIndex(), 2);
    // Restoring takes the item out of the scope on display. It was the only dismissed one, so the
    // list becomes empty and the card must switch to the text for this scope.
    labelled(rows(*card).front(), u"Restore to inbox"_s)->click();
    ASSERT_TRUE(eventually([&] { return !inbox.busy() && inbox.items().isEmpty(); }, 20s));
    ASSERT_TRUE(eventually([&] {
        auto *empty = page.findChild<QWidget *>(u"notifications.inbox-empty"_s);
        return empty->isVisible() && empty->findChild<WorkspaceLabel *>()->text() == u"No dismissed notifications"_s;
    }));
    EXPECT_FALSE(service.inbox(ada.id).back().contains(u"dismissedAt"_s));

    // Open Team goes to the team page.
    scopes->setCurrentIndex(0);
    ASSERT_TRUE(eventually([&] { return inbox.scope() == SyncInboxScope::inbox && !inbox.busy() && !rows(*card).isEmpty(); }, 20s));
    labelled(rows(*card).front(), u"Open Team"_s)->click();
    EXPECT_EQ(model.display().workspacePage, WorkspacePage::team);
}

TEST_F(LoopbackInbox, AFailedLoadShowsTheSentenceAndSignInAsAnotherUserLoadsAgain)
{
    AppModel &model = *rig->model;
    InboxController &inbox = model.inbox();
    // Scripted before signing in, so that the first list request already meets the error.
    service.script(QByteArrayLiteral("/api/v1/quenmar/inbox"), ScriptedReply::status(500, "{}"));
    signIn();
    WorkspaceInboxView card(model, inbox);
    card.show();
    ASSERT_TRUE(eventually([&] { return inbox.error().has_value() && !inbox.busy(); }, 20s));
    ASSERT_TRUE(eventually([&] { return card.findChild<WorkspaceLabel *>(u"notifications.inbox-error"_s)->isVisible(); }));
    EXPECT_EQ(card.findChild<WorkspaceLabel *>(u"notifications.inbox-error"_s)->text(), *inbox.error());
    EXPECT_FALSE(card.findChild<QWidget *>(u"notifications.inbox-empty"_s)->isVisible()) << "never loaded: not called empty";
    // The number of requests before the change of user. A later value above it proves that a new
    // load was sent. How many the failed load took is left open.
    const qsizetype before = lists();
    EXPECT_GE(before, 1);

    const auto grace = service.addAccount(u"grace@example.com"_s, QString(12, u'p'), u"Grace Hopper"_s);
    service.inbox(grace.id).append(QJsonObject{
        {u"id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {u"kind"_s, u"member-joined"_s},
        {u"teamID"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {u"createdAt"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {u"expiresAt"_s, QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODateWithMs)}});
    // Starts from the current session and changes the user's id, the e-mail address and the token
    // together, so that the new token belongs to the new user. The account controller stays the
    // same.
    SyncSession s = *account->session();
    s.user.id = grace.id;
    s.user.email = grace.email;
    s.token = service.issueToken(grace.id);
    account->setSession(s);
    // Asking for a new request as well as a loaded state ties the result to the second user. The
    // single item then shows that her inbox was read, as the first user has none.
    ASSERT_TRUE(eventually([&] { return lists() > before && inbox.loaded() && !inbox.busy(); }, 20s));
    ASSERT_EQ(inbox.items().size(), 1);
    EXPECT_EQ(inbox.items().front().kind, SyncInboxKind::memberJoined);
    EXPECT_FALSE(inbox.error());
}

} // namespace
