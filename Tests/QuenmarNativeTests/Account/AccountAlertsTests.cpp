// The account's alerts and inbox against a scripted account service, a recording notification
// driver, a real store on disk and the manual clock.
#include "AccountFixture.h"

#include "QuenmarNative/Account/AccountAlertsController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/InboxController.h"

#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarSync/InstructionsStore.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "QuenmarSyncTests/EmptyAccountClient.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"
#include "TestAccountService.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

// These tests drive the alerts and inbox controllers through scripted inbox contents and check
// what gets requested, posted, stored and shown as a result. A test fills the service's scopes or
// scripted pages, runs a scan with poll() or a load with load(), and then reads the driver's
// record, the stored profile or the controller's own state. Controllers start suppressed, so a
// test lifts suppression before it expects any traffic. Time moves when a test advances the manual
// clock, and replies can be held at a gate to place a sign-out or a suppression in the middle of a
// request. The last fixture repeats the main alert scans over HTTP with real dates.
SyncInboxItem item(QUuid id = QUuid::createUuid())
{
    SyncInboxItem i;
    i.id = id;
    i.kind = SyncInboxKind::noteShared;
    i.teamID = QUuid::fromString(u"3b1f6c2e-7d45-4a91-8e0b-5c2d9f1a7e64");
    i.createdAt = QStringLiteral("2026-12-28T09:15:00Z");
    i.expiresAt = QStringLiteral("2027-01-27T09:15:00Z");
    return i;
}

// The items differ by id alone: they share one createdAt, so nothing here is older than anything
// else except by its place in the list. Tests that depend on age use timeline() instead.
QList<SyncInboxItem> items(int count)
{
    QList<SyncInboxItem> list;
    for (int n = 0; n < count; ++n)
        list.append(item());
    return list;
}

// The account service's inbox: each scope's items, served in pages of up to 50, or pages as scripted.
struct InboxService : quenmar::testing::EmptyAccountClient
{
    // A scope with no entry answers as an empty inbox, because inbox() looks it up with value().
    // The list order is the order served, so tests that care about age keep the newest item at the
    // front.
    QHash<SyncInboxScope, QList<SyncInboxItem>> scopes;
    QHash<SyncInboxScope, QList<SyncInboxPage>> scripted; // served instead of the items when set
    std::shared_ptr<Gate> gate;                            // holds the next inbox reply while set
    qint64 unread = 3;
    std::exception_ptr failure;
    int requests = 0, counts = 0, updates = 0;

    // The request is counted before the gate, so a test can tell that a request has arrived while
    // its reply is still held. The contents are read after the gate opens, which means changes
    // made in between do appear in the reply.
    QCoro::Task<SyncInboxPage> inbox(SyncInboxScope scope, std::optional<QString> after, QString, std::stop_token) override
    {
        ++requests;
        co_await passThrough(gate);
        if (failure)
            std::rethrow_exception(failure);
        // A cursor is the letter c and a number. For plain items the number is an offset: "c50"
        // starts at the 51st item. No cursor means 0.
        const qsizetype start = after ? after->mid(1).toInt() : 0;
        // For scripted pages the same number is an index into the list of pages, so "c1" asks for
        // the second page. An index past the end yields a default page rather than a failure.
        if (scripted.contains(scope))
            co_return scripted[scope].value(start);
        SyncInboxPage page;
        const QList<SyncInboxItem> all = scopes.value(scope);
        page.items = all.mid(start, 50);
        // The cursor is set when items remain past this page. With 500 items the page starting at
        // 450 has none, since 450 + 50 is not below 500; with 501 items it carries "c500".
        if (start + 50 < all.size())
            page.nextCursor = u'c' + QString::number(start + 50);
        co_return page;
    }
    // The count is read after the gate, so a held reply returns the value of unread at the moment
    // the gate opens.
    QCoro::Task<qint64> unreadInbox(QString, std::stop_token) override
    {
        ++counts;
        co_await passThrough(gate);
        co_return unread;
    }
    // Every update is counted, whatever its action, but dismiss is the one action that changes the
    // lists: the item leaves the inbox scope and joins the dismissed one. An id that is not in the
    // inbox changes nothing.
    QCoro::Task<qint64> updateInbox(QUuid id, SyncInboxAction action, QString, std::stop_token) override
    {
        ++updates;
        QList<SyncInboxItem> &list = scopes[SyncInboxScope::inbox];
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i].id == id && action == SyncInboxAction::dismiss)
                scopes[SyncInboxScope::dismissed].append(list.takeAt(i));
        co_return 0;
    }
};

// Records what it is asked to post and remove.
struct RecordingDriver : AccountNotificationDriving
{
    // The answer to permission() and the answer to requestPermission() are set separately, so a
    // test can refuse the request made on switching on while the reported permission still reads
    // allowed.
    AccountAlertPermission answer = AccountAlertPermission::allowed;
    bool grant = true;
    QStringList shown, owners, removed;
    // Subtracts the removed ids from the shown ones. It relies on an id not being posted again
    // after its removal, because removed keeps it and would hide the second posting.
    QStringList showing() const
    {
        QStringList open;
        for (const QString &id : shown)
            if (!removed.contains(id))
                open.append(id);
        return open;
    }

    QCoro::Task<AccountAlertPermission> permission() override { co_return answer; }
    QCoro::Task<bool> requestPermission() override { co_return grant; }
    QCoro::Task<> show(QString id, QString owner) override
    {
        shown.append(id);
        owners.append(owner);
        co_return;
    }
    void remove(const QStringList &ids) override { removed.append(ids); }
    QCoro::Task<> removePrevious() override { co_return; }
};

const QUuid grace = QUuid::fromString(u"9a0e4d7c-2b61-4f3e-8d95-1c7a6e2b4f08");

// Builds a controller over an empty store, signed in, with alerts off and suppressed. Time comes
// from two sources here: now decides what has expired, while the manual clock drives the sleeps of
// the scanning loop, and moving one does not move the other.
struct Alerts : ::testing::Test
{
    QTemporaryDir folder;
    ManualClock clock;
    std::shared_ptr<InboxService> service = std::make_shared<InboxService>();
    std::shared_ptr<RecordingDriver> driver = std::make_shared<RecordingDriver>();
    std::unique_ptr<AccountController> account;
    std::shared_ptr<NativeStore> store;
    std::unique_ptr<AccountAlertsController> alerts;
    // Noon on 1 January 2027 lies between the createdAt and expiresAt that item() writes, so a
    // default item is already filed and not yet expired.
    Date now = Date::fromDateTime(QDateTime::fromString(QStringLiteral("2027-01-01T12:00:00Z"), Qt::ISODate));
    int opened = 0;

    void SetUp() override
    {
        account = accountOver(service);
        store = settled(NativeStore::open(folder.path()));
        alerts = std::make_unique<AccountAlertsController>(account.get(), driver, [this] { return now; }, &clock);
        alerts->onOpen = [this] { ++opened; };
        // The store has to be in place before reload(), which reads the account's saved profile
        // from it.
        alerts->store = store;
        settled(alerts->reload());
    }
    // A stopped loop's sleep ends from the event loop, before the clock goes.
    void TearDown() override
    {
        alerts.reset();
        drain();
    }
    QString owner() const { return account->backupConnection().owner; }
    // Reads the profile from the store rather than from the controller, so it shows what was
    // really saved; nullopt means that nothing has been saved for this owner.
    std::optional<AccountAlertProfile> stored() { return settled(store->accountAlertProfile(owner())); }
    // Suppression is lifted first because a suppressed controller does not scan, and switching on
    // runs the first scan, which records the present inbox as already seen. Fill the inbox before
    // this call for items that must stay quiet, after it for items that should alert. A failed
    // ASSERT_TRUE in here leaves this helper but not the test that called it.
    void turnOn()
    {
        alerts->setSuppressed(false);
        settled(alerts->setEnabled(true));
        ASSERT_TRUE(alerts->enabled());
    }
    QList<SyncInboxItem> &inbox() { return service->scopes[SyncInboxScope::inbox]; }
};

TEST_F(Alerts, TheFirstScanOnlyRecordsThenNewActivityPostsOneAlertAtATime)
{
    inbox() = items(3);
    settled(alerts->poll());
    EXPECT_EQ(service->requests, 0) << "a new controller is suppressed";
    turnOn();
    EXPECT_TRUE(driver->shown.isEmpty()) << "the first scan after switching on posts nothing";
    const auto first = stored();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->initialized);
    EXPECT_EQ(first->seen.size(), 3);

    inbox() += items(2);
    settled(alerts->poll());
    ASSERT_EQ(driver->shown.size(), 1) << "two new items make one alert";
    EXPECT_TRUE(driver->shown[0].startsWith(u"quenmar.account-alert."));
    // The prefix takes 22 characters, which leaves 36, the length of a UUID written without
    // braces.
    EXPECT_EQ(driver->shown[0].size(), 58);
    // The driver is handed an identity derived from the owner, not the owner itself, and a click
    // brings the same identity back through onOpen.
    EXPECT_EQ(driver->owners[0], AccountAlertsController::identity(owner()));
    EXPECT_EQ(driver->owners[0].size(), 64);

    settled(alerts->poll());
    EXPECT_EQ(driver->shown.size(), 1) << "nothing new: the alert stays";
    EXPECT_TRUE(driver->removed.isEmpty());

    inbox() += items(1);
    settled(alerts->poll());
    ASSERT_EQ(driver->shown.size(), 2);
    EXPECT_EQ(driver->showing(), QStringList{driver->shown[1]}) << "the new alert replaced the old one";
    EXPECT_EQ(alerts->issued(), QStringList{driver->shown[1]});
    // Three items from the first scan, two from the second and one from the third make six. They
    // are stored sorted by their uppercase text without braces, so the comparison here has to use
    // that same form and not the order of QUuid itself.
    const auto seen = stored()->seen;
    EXPECT_EQ(seen.size(), 6);
    EXPECT_TRUE(std::is_sorted(seen.cbegin(), seen.cend(), [](const QUuid &a, const QUuid &b) {
        return a.toString(QUuid::WithoutBraces).toUpper() < b.toString(QUuid::WithoutBraces).toUpper();
    }));
}

TEST_F(Alerts, ReadDismissedAndExpiredItemsAreSeenButNeverAlert)
{
    // The baseline is taken over an empty inbox, so the four items below are unseen when poll()
    // runs. Their silence then comes from their own state and not from having been recorded
    // earlier.
    turnOn();
    SyncInboxItem read = item(), gone = item(), expired = item(), edge = item();
    read.readAt = QStringLiteral("2026-12-30T10:00:00Z");
    gone.dismissedAt = QStringLiteral("2026-12-30T10:00:00Z");
    expired.expiresAt = QStringLiteral("2026-12-31T12:00:00Z");
    // The limit is inclusive: an item whose expiresAt equals now counts as expired.
    edge.expiresAt = QStringLiteral("2027-01-01T12:00:00Z"); // exactly now
    inbox() = {read, expired, edge};
    service->scopes[SyncInboxScope::dismissed] = {gone};
    settled(alerts->poll());
    EXPECT_TRUE(driver->shown.isEmpty());
    // Three items from the inbox view and one from the dismissed view. Quiet items are recorded
    // too.
    EXPECT_EQ(stored()->seen.size(), 4);
    EXPECT_EQ(alerts->error(), std::nullopt);
}

// Each row scripts one inbox and gives the error, the notice and the number of seen entries
// expected after one poll. Rows with an error leave saved at 0, which is not compared, because a
// failed scan must leave the stored profile as it was.
TEST_F(Alerts, ScansStopAtTheCapsAndHostileInboxesFailWithTheirSentence)
{
    const QString older = AccountAlertsController::olderUnscannedSentence;
    const struct
    {
        const char *name;
        std::function<void(InboxService &)> script;
        std::optional<QString> error;
        std::optional<QString> notice = std::nullopt;
        qsizetype saved = 0; // seen entries after a scan that passed
    } rows[] = {
        {"500 distinct items across both views", [](InboxService &s) {
             s.scopes[SyncInboxScope::inbox] = items(450);
             s.scopes[SyncInboxScope::dismissed] = items(50);
         }, std::nullopt, std::nullopt, 500},
        {"501 distinct items: the oldest dismissed one is left, which needs no note", [](InboxService &s) {
             s.scopes[SyncInboxScope::inbox] = items(451);
             s.scopes[SyncInboxScope::dismissed] = items(50);
         }, std::nullopt, std::nullopt, 500},
        {"ten pages, the last without a cursor", [](InboxService &s) { s.scopes[SyncInboxScope::inbox] = items(500); },
         std::nullopt, std::nullopt, 500},
        {"a cursor on the tenth page: its older pages are left", [](InboxService &s) {
             QList<SyncInboxPage> pages;
             for (int n = 0; n < 10; ++n)
                 pages.append(SyncInboxPage{{item()}, u'c' + QString::number(n + 1)});
             s.scripted[SyncInboxScope::inbox] = pages;
             s.scopes[SyncInboxScope::dismissed] = items(2);
         }, std::nullopt, older, 12},
        {"a cursor that comes back", [](InboxService &s) {
             s.scripted[SyncInboxScope::inbox] = {SyncInboxPage{{item()}, QStringLiteral("c1")},
                                                  SyncInboxPage{{item()}, QStringLiteral("c2")},
                                                  SyncInboxPage{{item()}, QStringLiteral("c1")}};
         }, AccountAlertsController::pageLimitSentence},
        {"a page repeating its own cursor", [](InboxService &s) {
             s.scripted[SyncInboxScope::inbox] = {SyncInboxPage{{item()}, QStringLiteral("c1")},
                                                  SyncInboxPage{{item()}, QStringLiteral("c1")}};
         }, QStringLiteral("The notifications response repeated a page.")},
        {"51 items on one page", [](InboxService &s) { s.scripted[SyncInboxScope::inbox] = {SyncInboxPage{items(51), {}}}; },
         QStringLiteral("The notifications response is invalid.")},
    };
    turnOn();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Taken before the row's script runs, so the checks for failed rows compare against this
        // row's own start and not against the first one.
        const auto before = stored();
        const qsizetype posted = driver->shown.size();
        service->scopes.clear();
        service->scripted.clear();
        row.script(*service);
        settled(alerts->poll());
        EXPECT_EQ(alerts->error(), row.error);
        EXPECT_EQ(alerts->notice(), row.notice);
        if (row.error) {
            EXPECT_EQ(stored(), before) << "a failed scan saves nothing";
            EXPECT_EQ(driver->shown.size(), posted) << "and posts nothing";
        } else {
            EXPECT_EQ(stored()->seen.size(), row.saved);
        }
        // Back to a clean baseline over an empty inbox.
        service->scopes.clear();
        service->scripted.clear();
        // Switching off and on drops what this row recorded and takes a new baseline. Without it
        // the next row's seen count would include remembered items from this one.
        settled(alerts->setEnabled(false));
        settled(alerts->setEnabled(true));
    }
}

// 10,000 items: each scan reads the ten newest pages and no more, and new activity still alerts.
TEST_F(Alerts, AHugeInboxIsReadNewestFirstAsFarAsTheCapAndStillAlerts)
{
    inbox() = items(10'000);
    turnOn();
    // Ten pages of 50 fill all 500 places from the inbox view, and the total shows that no request
    // was then spent on the dismissed view.
    EXPECT_EQ(service->requests, AccountAlertsController::pagesPerScope) << "the first scan stops at the cap";
    EXPECT_EQ(stored()->seen.size(), AccountAlertsController::seenLimit);
    EXPECT_EQ(alerts->error(), std::nullopt);
    EXPECT_EQ(alerts->notice(), AccountAlertsController::olderUnscannedSentence);

    inbox().prepend(item()); // the service lists the newest first
    // Reset so that the count below covers the second scan alone. The new item takes the first
    // place and pushes the item that was 500th out of reach.
    service->requests = 0;
    settled(alerts->poll());
    EXPECT_EQ(service->requests, AccountAlertsController::pagesPerScope);
    EXPECT_EQ(driver->showing().size(), 1) << "the new item alerts";
    EXPECT_EQ(alerts->error(), std::nullopt);

    settled(alerts->poll());
    EXPECT_EQ(driver->shown.size(), 1) << "and only once";

    // Once the inbox is small again, the notice goes.
    inbox() = inbox().mid(0, 20);
    settled(alerts->poll());
    EXPECT_EQ(alerts->notice(), std::nullopt);
}

// Items newest first, as the service lists them, each a minute older than the one before.
QList<SyncInboxItem> timeline(int count, int olderBy = 0)
{
    const QDateTime newest = QDateTime::fromString(QStringLiteral("2026-12-31T12:00:00Z"), Qt::ISODate);
    QList<SyncInboxItem> list;
    for (int n = 0; n < count; ++n) {
        SyncInboxItem i = item();
        i.createdAt = newest.addSecs(-60 * (olderBy + n)).toString(Qt::ISODate);
        list.append(i);
    }
    return list;
}

// Works on its own copy, so the caller's item stays undismissed.
SyncInboxItem dismissed(SyncInboxItem i)
{
    i.dismissedAt = QStringLiteral("2026-12-31T12:30:00Z");
    return i;
}

// A dismissal in a large inbox brings an older item into the scan's reach: it was never seen, but
// it was there all along, so it must not alert; and the note tells only of inbox items left unread.
TEST_F(Alerts, ADismissalInALargeInboxAlertsForNothingOldAndTheNoteTellsOnlyOfUnreadInboxItems)
{
    const struct
    {
        int inboxed;
        // The inbox sizes sit on both sides of the limit and far above it. For 501 items, one
        // dismissal leaves 500, so the item that was 501st comes into reach although no scan has
        // recorded it. The rows with 30 put already dismissed items ahead of the inbox in time.
        int dismissedBefore;
    } rows[] = {{499, 0}, {499, 30}, {500, 0}, {500, 30}, {501, 0}, {501, 30}, {10'000, 0}, {10'000, 30}};
    // The notice depends on the inbox count alone. It is worked out again after the dismissal
    // because the 501 rows start with the sentence and end without it.
    const auto note = [](qsizetype inboxed) {
        return inboxed > AccountAlertsController::seenLimit ? std::optional(AccountAlertsController::olderUnscannedSentence)
                                                            : std::nullopt;
    };
    alerts->setSuppressed(false);
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.inboxed << " inbox items, " << row.dismissedBefore << " dismissed");
        // The scopes are emptied and alerts switched off before the new lists go in, so that the
        // scan made by switching on becomes this row's baseline.
        service->scopes.clear();
        settled(alerts->setEnabled(false));
        inbox() = timeline(row.inboxed, row.dismissedBefore);
        for (const SyncInboxItem &i : timeline(row.dismissedBefore))
            service->scopes[SyncInboxScope::dismissed].append(dismissed(i));
        // Clearing the log lets the checks below count this row's postings alone.
        driver->shown.clear();
        settled(alerts->setEnabled(true));
        EXPECT_EQ(alerts->notice(), note(row.inboxed));

        // The user dismisses an item near the top; three rescans follow.
        service->scopes[SyncInboxScope::dismissed].prepend(dismissed(inbox().takeAt(3)));
        for (int scan = 0; scan < 3; ++scan) {
            settled(alerts->poll());
            EXPECT_EQ(alerts->error(), std::nullopt);
            EXPECT_EQ(alerts->notice(), note(inbox().size())) << "scan " << scan;
        }
        EXPECT_TRUE(driver->shown.isEmpty()) << "an item older than what was seen alerted";

        // New activity still alerts, once.
        inbox().prepend(timeline(1, -1).front());
        settled(alerts->poll());
        settled(alerts->poll());
        EXPECT_EQ(driver->shown.size(), 1);
    }
}

// Pages that repeat items count each item once; an item a page skipped, which a later scan finds,
// is older than what was seen and does not alert.
TEST_F(Alerts, PagesThatRepeatOrSkipItemsNeitherFailNorAlertForOldItems)
{
    alerts->setSuppressed(false);
    const QList<SyncInboxItem> all = timeline(1'000);
    // Each page of 50 repeats the last 10 of the page before it, and the item at 100 is left out.
    QList<SyncInboxPage> pages;
    // Pages start at 0, 40, 80 and so on. The item at 100 falls on the page covering 80 to 129 and
    // on no other, so taking it out there hides it from the whole scan. There are 30 pages, more
    // than the scan reads, so the tenth still has a cursor.
    for (int start = 0, n = 0; n < 30; start += 40, ++n) {
        QList<SyncInboxItem> page = all.mid(start, 50);
        page.removeIf([&](const SyncInboxItem &i) { return i.id == all[100].id; });
        pages.append(SyncInboxPage{page, u'c' + QString::number(n + 1)});
    }
    service->scripted[SyncInboxScope::inbox] = pages;
    settled(alerts->setEnabled(true));
    EXPECT_EQ(alerts->error(), std::nullopt);
    EXPECT_EQ(alerts->notice(), AccountAlertsController::olderUnscannedSentence);
    // The tenth page starts at 360 and ends at 409, so the scan reaches 410 distinct items, less
    // the one left out.
    EXPECT_EQ(stored()->seen.size(), 409) << "the 410 newest but the skipped one";

    // Next the service serves the list as it is, with the skipped item, after two dismissals: the
    // 500 newest now reach older items too.
    service->scripted.clear();
    inbox() = all;
    // The second call removes what was at 2, since the list has closed up after the first. The 500
    // newest then run to the item that was at 501, which brings in 410 to 501 as well as the
    // skipped 100, none of them seen before and all of them old.
    inbox().removeAt(1);
    inbox().removeAt(1);
    settled(alerts->poll());
    settled(alerts->poll());
    EXPECT_EQ(alerts->error(), std::nullopt);
    EXPECT_TRUE(driver->shown.isEmpty());
}

TEST_F(Alerts, RememberedItemsFillTheRoomInTheirStoredOrder)
{
    turnOn();
    QList<QUuid> remembered;
    for (int n = 0; n < 40; ++n)
        remembered.append(QUuid::createUuid());
    AccountAlertProfile profile{owner(), true, true, remembered, std::nullopt};
    // The profile is written straight to the store, past the controller, so the controller has to
    // reload it before the scan.
    settled(store->saveAccountAlertProfile(profile, stored()));
    settled(alerts->reload());
    inbox() = items(480);
    settled(alerts->poll());
    const QList<QUuid> seen = stored()->seen;
    ASSERT_EQ(seen.size(), 500);
    // 480 items from the scan leave room for 20 of the 40 remembered ones. The first 20 in stored
    // order stay and the rest are dropped, so what the scan found comes before what was
    // remembered.
    for (int n = 0; n < 40; ++n)
        EXPECT_EQ(seen.contains(remembered[n]), n < 20) << n;
}

TEST_F(Alerts, WorkOfAnEndedSessionPublishesAndPostsNothing)
{
    turnOn();
    settled(alerts->poll());
    inbox() += items(2);
    // Signed out while the inbox answers.
    service->gate = std::make_shared<Gate>();
    auto scanning = alerts->poll();
    drain();
    ASSERT_TRUE(alerts->busy());
    account->setSession(std::nullopt);
    service->gate->end();
    settled(std::move(scanning));
    EXPECT_TRUE(driver->shown.isEmpty());
    EXPECT_FALSE(alerts->enabled());
    EXPECT_EQ(alerts->error(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return !alerts->busy(); }));

    // Another account signs in: the first account's alert is gone and its click does nothing.
    account->setSession(session(ada));
    ASSERT_TRUE(eventually([&] { return alerts->loaded(); }));
    ASSERT_TRUE(alerts->enabled());
    inbox() += items(1);
    settled(alerts->poll());
    ASSERT_EQ(driver->showing().size(), 1);
    const QString adaIdentity = driver->owners.last();
    account->setSession(session(grace));
    EXPECT_TRUE(driver->showing().isEmpty()) << "a session change removes the alert";
    // Waits for the second account's profile to load, so the click below reaches a settled
    // controller and is turned away for its identity, not for bad timing.
    ASSERT_TRUE(eventually([&] { return alerts->loaded(); }));
    driver->onOpen(adaIdentity);
    EXPECT_EQ(opened, 0) << "an alert of another account";
}

TEST_F(Alerts, SuppressionHoldsAlertsBackAndClicksCountOnlyForTheCurrentAccount)
{
    inbox() = items(1);
    turnOn();
    inbox() += items(1);
    settled(alerts->poll());
    ASSERT_EQ(driver->showing().size(), 1);
    const QString identity = driver->owners.last();
    // As long as a real identity but of a different value, so it is the comparison and not the
    // length that turns the click away.
    driver->onOpen(QString(64, u'0'));
    EXPECT_EQ(opened, 0) << "another identity";
    driver->onOpen(identity);
    EXPECT_EQ(opened, 1);

    alerts->setSuppressed(true);
    EXPECT_TRUE(driver->showing().isEmpty()) << "suppression removes the alert";
    driver->onOpen(identity);
    EXPECT_EQ(opened, 1) << "clicks are ignored while suppressed";
    // These two arrive while nothing scans, so they are still unseen when suppression lifts and
    // the next poll posts one alert for both.
    inbox() += items(2);
    settled(alerts->poll());
    EXPECT_EQ(driver->shown.size(), 1) << "nothing scans while suppressed";
    alerts->setSuppressed(false);
    settled(alerts->poll());
    EXPECT_EQ(driver->shown.size(), 2) << "what arrived meanwhile alerts once";
    EXPECT_EQ(driver->showing().size(), 1);
}

TEST_F(Alerts, SwitchingOnAsksPermissionAndARefusalKeepsAlertsOff)
{
    alerts->setSuppressed(false);
    driver->grant = false;
    // The refusal comes back from the request, so permission() reads denied afterwards even though
    // the driver's own answer still says allowed.
    settled(alerts->setEnabled(true));
    EXPECT_FALSE(alerts->enabled());
    EXPECT_EQ(alerts->permission(), AccountAlertPermission::denied);
    EXPECT_EQ(alerts->error(), AccountAlertsController::permissionSentence);
    EXPECT_EQ(stored(), std::nullopt) << "nothing is saved";

    driver->grant = true;
    settled(alerts->setEnabled(true));
    EXPECT_TRUE(alerts->enabled());
    EXPECT_EQ(alerts->error(), std::nullopt);
    EXPECT_EQ(stored()->owner, owner()) << "saved under the connection's account";

    // Off and on again starts a fresh baseline: what is in the inbox does not alert.
    inbox() = items(1);
    settled(alerts->poll());
    ASSERT_EQ(driver->showing().size(), 1);
    // This item arrives unseen just before alerts go off. Switching on again records it with the
    // other one, which is why the log stays at one alert and seen holds two.
    inbox() += items(1);
    settled(alerts->setEnabled(false));
    EXPECT_TRUE(driver->showing().isEmpty()) << "switching off removes the alert";
    settled(alerts->setEnabled(true));
    settled(alerts->poll());
    EXPECT_EQ(driver->shown.size(), 1);
    EXPECT_EQ(stored()->seen.size(), 2);
}

TEST_F(Alerts, TheLoopScansEveryThirtySecondsUntilStopped)
{
    turnOn();
    inbox() = items(1);
    const int before = service->requests;
    // The second start() must not add a loop. Two loops would make four requests at once and leave
    // two deadlines on the clock.
    alerts->start();
    alerts->start();
    ASSERT_TRUE(eventually([&] { return service->requests == before + 2; })) << "both views at once";
    // The loop has to be asleep before the clock moves. Advancing earlier would let it set its
    // deadline from the later time, and the 29 and 1 seconds below would no longer add up to its
    // interval.
    ASSERT_TRUE(eventually([&] { return clock.pendingDeadlines().size() == 1; }));
    clock.advance(std::chrono::seconds(29));
    drain();
    EXPECT_EQ(service->requests, before + 2);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return service->requests == before + 4; }));
    // stop() is waited for, so the sleep has ended and its deadline is gone from the clock before
    // the last advance.
    settled(alerts->stop());
    clock.advance(std::chrono::seconds(60));
    drain();
    EXPECT_EQ(service->requests, before + 4);
    EXPECT_TRUE(clock.pendingDeadlines().isEmpty());
}

// The inbox controller on its own, signed in over the same scripted service. It shares the manual
// clock for its count loop and, as with the alerts, is released in TearDown before the event loop
// is drained.
struct Inbox : ::testing::Test
{
    ManualClock clock;
    std::shared_ptr<InboxService> service = std::make_shared<InboxService>();
    std::unique_ptr<AccountController> account;
    std::unique_ptr<InboxController> inbox;

    void SetUp() override
    {
        account = accountOver(service);
        inbox = std::make_unique<InboxController>(account.get(), &clock);
    }
    void TearDown() override
    {
        inbox.reset();
        drain();
    }
};

TEST_F(Inbox, TheCountIsFetchedOnlyWhileNothingKeepsAccountActivityQuiet)
{
    inbox->start();
    inbox->start();
    drain();
    EXPECT_EQ(service->counts, 0) << "created suppressed";
    inbox->setSuppressed(false);
    ASSERT_TRUE(eventually([&] { return inbox->unreadCount() == 3; }));
    EXPECT_EQ(service->counts, 1);
    clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(eventually([&] { return service->counts == 2; }));

    // Quiet while a fetch runs: the count is unknown at once and the late answer is dropped.
    service->gate = std::make_shared<Gate>();
    service->unread = 7;
    clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(eventually([&] { return service->counts == 3; }));
    inbox->setSuppressed(true);
    EXPECT_EQ(inbox->unreadCount(), std::nullopt);
    service->gate->end();
    drain();
    EXPECT_EQ(inbox->unreadCount(), std::nullopt);

    // A count the service may not send is unknown, not an error.
    service->gate.reset();
    service->unread = 501;
    inbox->setSuppressed(false);
    ASSERT_TRUE(eventually([&] { return service->counts == 4; }));
    drain();
    EXPECT_EQ(inbox->unreadCount(), std::nullopt);
    EXPECT_EQ(inbox->error(), std::nullopt);

    inbox->stop();
    clock.advance(std::chrono::seconds(60));
    drain();
    EXPECT_EQ(service->counts, 4);
}

TEST_F(Inbox, PagesKeepTheFirstCopyOfEachItemUpToFiveHundred)
{
    service->scopes[SyncInboxScope::inbox] = items(600);
    // No scope means the one already shown. The second argument chooses between replacing the list
    // with the first page, false, and adding the next page to it, true.
    settled(inbox->load(std::nullopt, false));
    EXPECT_EQ(inbox->items().size(), 50);
    EXPECT_TRUE(inbox->loaded());
    // One page is loaded already and nine more reach 500. The last two calls have items left on
    // the service but must add nothing.
    for (int n = 0; n < 11; ++n)
        settled(inbox->load(std::nullopt, true));
    EXPECT_EQ(inbox->items().size(), 500);
    EXPECT_EQ(inbox->items().last().id, service->scopes[SyncInboxScope::inbox][499].id);

    // A page repeating listed items keeps the earlier copies.
    const QList<SyncInboxItem> first = service->scopes[SyncInboxScope::inbox].mid(0, 2);
    // This single page holds the same item twice, and load() refuses it as invalid. The list and
    // the scope on show before the call stay as they were.
    service->scripted[SyncInboxScope::dismissed] = {SyncInboxPage{{first[0], first[0]}, {}}};
    settled(inbox->load(SyncInboxScope::dismissed, false));
    EXPECT_EQ(inbox->error(), QStringLiteral("The notifications response is invalid."));
    EXPECT_EQ(inbox->scope(), SyncInboxScope::inbox) << "a failed switch keeps the shown scope";
    EXPECT_EQ(inbox->items().size(), 500);
}

TEST_F(Inbox, ASignOutDuringALoadEmptiesTheListAndDropsTheLatePage)
{
    service->scopes[SyncInboxScope::inbox] = items(5);
    service->gate = std::make_shared<Gate>();
    auto loading = inbox->load(std::nullopt, false);
    drain();
    EXPECT_TRUE(inbox->busy());
    account->setSession(std::nullopt);
    // Checked before the gate ends: the sign-out itself clears busy, without waiting for the reply
    // that is still held.
    EXPECT_FALSE(inbox->busy());
    service->gate->end();
    settled(std::move(loading));
    EXPECT_TRUE(inbox->items().isEmpty());
    EXPECT_FALSE(inbox->loaded());
    EXPECT_EQ(inbox->error(), std::nullopt);
}

TEST_F(Inbox, AnUpdateShowsTheFirstPageOfTheScopeItStartedIn)
{
    inbox->start();
    inbox->setSuppressed(false);
    service->scopes[SyncInboxScope::inbox] = items(120);
    settled(inbox->load(std::nullopt, false));
    settled(inbox->load(std::nullopt, true));
    ASSERT_EQ(inbox->items().size(), 100);
    // A copy, because the update replaces the list it comes from.
    const SyncInboxItem first = inbox->items().first();
    settled(inbox->update(first, SyncInboxAction::dismiss));
    EXPECT_EQ(service->updates, 1);
    EXPECT_EQ(inbox->items().size(), 50) << "the first page replaces the list";
    EXPECT_NE(inbox->items().first().id, first.id);
    EXPECT_EQ(inbox->scope(), SyncInboxScope::inbox);

    // The id is in neither the list nor the service. The controller stops before making a request,
    // so the count of updates stays at one.
    SyncInboxItem unlisted = item();
    settled(inbox->update(unlisted, SyncInboxAction::read));
    EXPECT_EQ(service->updates, 1) << "an item that is not listed";
}

// The same scans against the loopback account service, over HTTP, pages of 50 newest first.
struct LoopbackAlerts : ::testing::Test
{
    quenmar::testing::TestAccountService service;
    quenmar::testing::TestAccountService::Account user;
    QTemporaryDir folder;
    ManualClock clock;
    std::shared_ptr<RecordingDriver> driver = std::make_shared<RecordingDriver>();
    std::unique_ptr<AccountController> account;
    std::shared_ptr<NativeStore> store;
    std::unique_ptr<AccountAlertsController> alerts;

    void SetUp() override
    {
        // A failed ASSERT_TRUE ends SetUp here, before an account is built on an origin that
        // nobody serves.
        ASSERT_TRUE(service.listen());
        service.inboxPageSize = 50;
        user = service.addAccount(QStringLiteral("ada@example.com"), QString(12, u'p'), QStringLiteral("Ada Lovelace"));
        // The client is a real one over HTTP, while the credential store is replaced so that the
        // test does not touch the system's keyring.
        AccountController::Dependencies d;
        d.clientFactory = [](const SyncOrigin &origin) {
            return std::make_shared<SyncClient>(origin, std::make_shared<URLSessionSyncTransport>(), SyncClient::Client::desktop,
                                                std::nullopt);
        };
        d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
        account = std::make_unique<AccountController>(service.origin(), std::move(d));
        SyncSession s = session(user.id);
        s.user.email = user.email;
        // The token is issued by the loopback service itself, so the requests made with this
        // session belong to the account whose inbox the tests fill.
        s.token = service.issueToken(user.id);
        account->setSession(s);
        store = settled(NativeStore::open(folder.path()));
        // No function for the current time is passed, unlike in the scripted fixture, because
        // seed() dates its items from the real clock.
        alerts = std::make_unique<AccountAlertsController>(account.get(), driver, std::function<Date()>(), &clock);
        alerts->store = store;
        settled(alerts->reload());
        alerts->setSuppressed(false);
    }
    void TearDown() override
    {
        alerts.reset();
        drain();
    }
    // Items oldest first, as the service keeps them, a second apart and all in the past.
    void seed(int count)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < count; ++i)
            service.inbox(user.id).append(QJsonObject{
                {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {QStringLiteral("kind"), QStringLiteral("note-shared")},
                {QStringLiteral("teamID"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {QStringLiteral("createdAt"), now.addSecs(i - count - 60).toString(Qt::ISODateWithMs)},
                {QStringLiteral("expiresAt"), now.addDays(30).toString(Qt::ISODateWithMs)}});
    }
};

TEST_F(LoopbackAlerts, TenThousandItemsADismissalAndThreeRescansRepeatNoAlertAndKeepTheNote)
{
    for (const int count : {10'000, 500}) {
        SCOPED_TRACE(count);
        service.inbox(user.id).clear();
        settled(alerts->setEnabled(false));
        seed(count);
        driver->shown.clear();
        settled(alerts->setEnabled(true));
        ASSERT_EQ(alerts->error(), std::nullopt);
        const auto note = count > 500 ? std::optional(AccountAlertsController::olderUnscannedSentence) : std::nullopt;
        EXPECT_EQ(alerts->notice(), note);

        // Dismissed elsewhere (the web app), near the top of the inbox.
        QJsonObject &dismissed = service.inbox(user.id)[count - 4];
        dismissed.insert(QStringLiteral("dismissedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        for (int scan = 0; scan < 3; ++scan) {
            settled(alerts->poll());
            EXPECT_EQ(alerts->error(), std::nullopt);
            EXPECT_EQ(alerts->notice(), note);
        }
        EXPECT_TRUE(driver->shown.isEmpty()) << "no item alerted";

        seed(1); // the service dates it when it files it: now
        service.inbox(user.id).last().insert(QStringLiteral("createdAt"),
                                             QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        settled(alerts->poll());
        settled(alerts->poll());
        EXPECT_EQ(driver->shown.size(), 1) << "new activity alerts, once";
    }
}

// A server or another computer with a wrong clock files an item a week ahead: the items filed after
// it, dated now, still alert.
TEST_F(LoopbackAlerts, AnItemDatedAheadOfThisComputerDoesNotSilenceTheAlertsThatFollow)
{
    seed(3);
    settled(alerts->setEnabled(true));
    ASSERT_EQ(alerts->error(), std::nullopt);
    EXPECT_TRUE(driver->shown.isEmpty()) << "the first scan only records";

    seed(1);
    // A week ahead is still well before the item's expiry in 30 days, so its date is the one
    // unusual thing about it.
    service.inbox(user.id).last().insert(QStringLiteral("createdAt"),
                                         QDateTime::currentDateTimeUtc().addDays(7).toString(Qt::ISODateWithMs));
    settled(alerts->poll());
    ASSERT_EQ(alerts->error(), std::nullopt);
    EXPECT_EQ(driver->shown.size(), 1) << "the item from ahead is new activity";

    seed(1);
    // Dated now, this item is seven days older than the newest one recorded. A rule that took
    // anything older than the latest createdAt seen as old would keep it quiet for a week.
    service.inbox(user.id).last().insert(QStringLiteral("createdAt"),
                                         QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    settled(alerts->poll());
    ASSERT_EQ(alerts->error(), std::nullopt);
    EXPECT_EQ(driver->shown.size(), 2) << "a new item filed now alerts, though it is older than the one ahead";
}

} // namespace
