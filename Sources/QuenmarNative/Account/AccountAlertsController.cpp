/*
 * Polls the signed-in account's inbox and replaces its desktop alert when something new arrives.
 * The loop in start() calls poll(), which loads the stored profile if needed and runs scan();
 * scan() saves what it has seen through persist() before it shows an alert. setEnabled() takes the
 * same path through change(). One busy flag keeps reload, scan and switch from overlapping. Work
 * that suspends carries the generation it began under, and a session change, suppression or stop()
 * makes a new one, so outdated work drops its result.
 */
#include "QuenmarNative/Account/AccountAlertsController.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/AccountWork.h"

#include "QuenmarSync/SyncInbox.h"
#include "QuenmarSync/SyncValidation.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace quenmar {

using AccountWork::check;
using AccountWork::sentence;

const QString AccountAlertsController::olderUnscannedSentence =
    QStringLiteral("Older inbox items were not checked for new activity.");
const QString AccountAlertsController::pageLimitSentence = QStringLiteral("The notifications response exceeded its page limit.");
const QString AccountAlertsController::permissionSentence =
    QStringLiteral("Allow Quenmar notifications in the system settings to enable account alerts.");

namespace {

QString upper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// An empty now falls back to Date::now and a null clock to the continuous one. A clock passed in
// is held by reference, so it must outlive the controller.
AccountAlertsController::AccountAlertsController(AccountController *account, std::shared_ptr<AccountNotificationDriving> driver,
                                                 std::function<Date()> now, const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_account(account)
    , m_driver(std::move(driver))
    , m_now(now ? std::move(now) : std::function<Date()>(&Date::now))
    , m_clock(clock ? *clock : Clock::continuous())
{
    if (m_account)
        connect(m_account, &AccountController::sessionChanged, this, &AccountAlertsController::sessionDidChange);
    // The driver is shared and may outlive this object, so its callback holds a guarded pointer,
    // and the destructor takes the callback away again.
    QPointer<AccountAlertsController> self(this);
    if (m_driver)
        m_driver->onOpen = [self](const QString &identity) {
            if (self)
                self->clicked(identity);
        };
}

AccountAlertsController::~AccountAlertsController()
{
    if (m_driver)
        m_driver->onOpen = nullptr;
}

QString AccountAlertsController::identity(const QString &owner)
{
    return QString::fromLatin1(QCryptographicHash::hash(owner.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Turns the exception of a missing connection into an empty value, which never equals an owner.
// Callers can therefore compare owners without a try block.
std::optional<QString> AccountAlertsController::connectionOwner() const
{
    if (!m_account)
        return std::nullopt;
    try {
        return m_account->backupConnection().owner;
    } catch (...) {
        return std::nullopt;
    }
}

// Tells whether work begun under this generation and for this owner may still change state. It is
// asked again after suspensions, because the session, the suppression or a stop request can change
// while a coroutine waits. A busy account also answers false, so a scan overtaken by other account
// work ends quietly.
bool AccountAlertsController::current(const QUuid &generation, const QString &owner, const std::stop_token &stop) const
{
    return generation == m_generation && !stop.stop_requested() && !m_suppressed && m_account && !m_account->busy()
        && connectionOwner() == owner;
}

void AccountAlertsController::publish()
{
    Q_EMIT changed();
}

void AccountAlertsController::removeIssued()
{
    if (m_driver)
        m_driver->remove(m_issued);
    m_issued.clear();
}

// Starts a reload without making the caller wait. The task holds a guarded pointer because the
// controller may be gone by the time it runs.
void AccountAlertsController::reloadLater()
{
    TaskHandle later([self = QPointer<AccountAlertsController>(this)](std::stop_token) -> QCoro::Task<> {
        if (self)
            co_await self->reload();
    });
    later.release();
}

// Closes a piece of work begun by reload(), poll() or setEnabled(). If the generation moved
// meanwhile, the reload requested by a session change was turned away by the busy flag, so it is
// requested again here.
void AccountAlertsController::endWork(const QUuid &generation)
{
    m_busy = false;
    publish();
    if (generation != m_generation)
        reloadLater();
}

void AccountAlertsController::sessionDidChange()
{
    // The new generation comes first, so that work still waiting on the store or the network
    // cannot write the former account's result over the cleared state.
    m_generation = QUuid::createUuid();
    removeIssued();
    m_profile.reset();
    m_enabled = false;
    m_loaded = false;
    m_notice.reset();
    publish();
    reloadLater();
}

// Reads the stored profile of the connected owner. An owner without a profile counts as loaded but
// disabled, which lets setEnabled() create the first one.
QCoro::Task<> AccountAlertsController::reload()
{
    if (m_busy || !store || !m_account)
        co_return;
    std::optional<AccountBackupConnection> connection;
    try {
        connection = m_account->backupConnection();
    } catch (...) {
        // Without a connection the state stays unloaded, so the next poll tries the reload again.
        m_profile.reset();
        m_enabled = false;
        m_loaded = false;
        publish();
        co_return;
    }
    QPointer<AccountAlertsController> self(this);
    const QUuid generation = m_generation;
    m_busy = true;
    publish();
    std::optional<AccountAlertProfile> found;
    {
        auto reading = store->accountAlertProfile(connection->owner);
        found = co_await reading;
    }
    if (!self)
        co_return;
    // The account may have changed during the store read; a profile found for another owner is
    // dropped.
    if (m_generation == generation && connectionOwner() == connection->owner) {
        m_profile = found;
        m_enabled = found && found->enabled;
        m_loaded = true;
        m_error.reset();
        publish();
        if (m_enabled && m_driver) {
            const AccountAlertPermission granted = co_await m_driver->permission();
            if (!self)
                co_return;
            if (m_generation == generation)
                m_permission = granted;
        }
    }
    endWork(generation);
}

// Starts the polling loop once. Further calls do nothing until stop() clears the flag.
void AccountAlertsController::start()
{
    if (m_pollingStarted)
        return;
    m_pollingStarted = true;
    m_polling = TaskHandle([self = QPointer<AccountAlertsController>(this)](std::stop_token stop) -> QCoro::Task<> {
        // Awaited before the first poll, so it cannot overlap an alert posted by this loop.
        if (self && self->m_driver)
            co_await self->m_driver->removePrevious();
        while (!stop.stop_requested()) {
            if (!self)
                co_return;
            co_await self->poll();
            if (!self)
                co_return;
            // The reference leads to the clock, not to the controller, which may be destroyed
            // during the sleep. The 30 seconds count from the end of a poll, so a slow scan is not
            // followed at once by another.
            const Clock &clock = self->m_clock;
            co_await clock.sleep(interval, stop);
        }
    });
}

// Runs one check, or returns without an error when the state does not allow one. The loop calls
// it, and so does setEnabled() after turning alerts on.
QCoro::Task<> AccountAlertsController::poll()
{
    if (m_busy || m_suppressed)
        co_return;
    QPointer<AccountAlertsController> self(this);
    if (!m_loaded) {
        co_await reload();
        if (!self)
            co_return;
    }
    if (!m_enabled || !m_profile || !m_profile->enabled || !store)
        co_return;
    // Checked a second time because the reload above may have suspended, and other work may have
    // begun in between.
    if (m_busy || !m_account || m_account->busy())
        co_return;
    std::optional<AccountBackupConnection> connection;
    try {
        connection = m_account->backupConnection();
    } catch (...) {
        co_return;
    }
    if (connection->owner != m_profile->owner)
        co_return;
    const QUuid generation = m_generation;
    m_busy = true;
    publish();
    // Gives stop() a way to end the requests of this scan; the generation alone would only discard
    // their result.
    m_pollWork = std::stop_source();
    auto scanning = scan(generation, *m_profile, *connection, store, m_pollWork->get_token());
    co_await scanning;
    if (!self)
        co_return;
    m_pollWork.reset();
    endWork(generation);
}

// Works on copies of the profile, connection and store handle, so one scan judges all items
// against one baseline even if the members change while it waits.
QCoro::Task<> AccountAlertsController::scan(QUuid generation, AccountAlertProfile profile, AccountBackupConnection connection,
                                            std::shared_ptr<NativeStore> storeUsed, std::stop_token stop)
{
    QPointer<AccountAlertsController> self(this);
    const QString owner = profile.owner;
    const AccountAlertPermission granted = co_await m_driver->permission();
    if (!self || !current(generation, owner, stop))
        co_return;
    m_permission = granted;
    publish();
    // Without permission nothing is read and the seen list stays as it was, so unread items that
    // arrive meanwhile can still alert once permission is given.
    if (granted != AccountAlertPermission::allowed) {
        removeIssued();
        co_return;
    }
    try {
        // Keyed by id, so an item met on two pages or in both views takes one place of the 500.
        QHash<QUuid, SyncInboxItem> items;
        QSet<QString> followed;
        std::optional<QString> cursor;
        int pages = 0;
        SyncInboxScope scope = SyncInboxScope::inbox;
        // A large inbox is read only as far as the seen list has room, newest first: its older items
        // are left unread rather than failing every scan. Only inbox items left unread count:
        // dismissed ones never alert, so a dismissed view cut short needs no note.
        bool older = false;
        for (;;) {
            if (stop.stop_requested())
                throw CancellationError();
            // Checked on both sides of the request, since the session can change while the answer
            // is under way.
            connection.validate();
            auto request = connection.client->inbox(scope, cursor, connection.token, stop);
            const SyncInboxPage page = co_await request;
            if (!self || stop.stop_requested())
                throw CancellationError();
            connection.validate();
            if (!current(generation, owner, stop))
                co_return;
            page.validate(cursor);
            bool full = false;
            for (const SyncInboxItem &item : page.items) {
                // Only an id not yet held can overflow the list. With 500 items held, a repeated
                // one still replaces its earlier copy, while a new one ends the reading.
                full = items.size() >= seenLimit && !items.contains(item.id);
                if (full)
                    break;
                items.insert(item.id, item);
            }
            const bool inbox = scope == SyncInboxScope::inbox;
            if (full) {
                older = older || inbox;
                break;
            }
            // A cursor already followed in this view would lead round in a circle, so the scan
            // fails instead of reading the same pages again.
            if (page.nextCursor && followed.contains(*page.nextCursor))
                throw NativeIssue(pageLimitSentence);
            // The count starts at 0 on the first page, so up to nine cursors are followed, which
            // makes ten pages a view.
            if (page.nextCursor && pages < pagesPerScope - 1) {
                followed.insert(*page.nextCursor);
                cursor = page.nextCursor;
                ++pages;
                continue;
            }
            // A cursor still left at this point means the page limit cut the inbox short.
            if (inbox)
                older = page.nextCursor.has_value();
            // The dismissed view is read only if the inbox left room. Cursors and page count
            // belong to one view, so they start afresh.
            if (inbox && items.size() < seenLimit) {
                scope = SyncInboxScope::dismissed;
                followed.clear();
                cursor.reset();
                pages = 0;
            } else {
                break;
            }
        }

        // The service dates an item when it files it, so new activity is never older than what
        // was seen: an older unseen item was there all along, out of the scan's reach (a large
        // inbox after a dismissal) or left out of a page, and its id may have left the seen list.
        const Date now = m_now();
        const std::optional<Date> seenThrough = profile.seenThrough;
        std::optional<Date> nextSeenThrough = seenThrough;
        const QSet<QUuid> seenBefore(profile.seen.cbegin(), profile.seen.cend());
        bool somethingNew = false;
        for (const SyncInboxItem &item : std::as_const(items)) {
            // Never later than now, so that one item dated ahead cannot hold back what follows.
            const Date created = std::min(SyncValidation::date(item.createdAt), now);
            // Read and dismissed items move the mark forward too, so this must stay ahead of the
            // tests that skip them.
            nextSeenThrough = nextSeenThrough ? std::max(*nextSeenThrough, created) : created;
            if (somethingNew || seenBefore.contains(item.id) || item.readAt || item.dismissedAt)
                continue;
            // Only strictly older items are passed over. An item dated exactly at the mark can
            // still be new, and the id test above already removed those seen before.
            if (seenThrough && created < *seenThrough)
                continue;
            // A plain assignment is enough, because the loop comes this far only while nothing new
            // was found. An expired item leaves the flag false and the search goes on.
            somethingNew = SyncValidation::date(item.expiresAt) > now;
        }

        QList<QUuid> seen = items.keys();
        // The items just read come first and older ids fill what is left: 480 items leave room for
        // 20 earlier ids. The reading above stops at 500, so room is never negative.
        qsizetype room = seenLimit - seen.size();
        for (const QUuid &id : std::as_const(profile.seen)) {
            if (room <= 0)
                break;
            if (!items.contains(id)) {
                seen.append(id);
                --room;
            }
        }
        // Sorted by the upper-case text, each text made once.
        QList<std::pair<QString, QUuid>> keyed;
        keyed.reserve(seen.size());
        for (const QUuid &id : std::as_const(seen))
            keyed.append({upper(id), id});
        // A hash gives its keys in no fixed order. Sorting makes equal sets into equal lists, so
        // the comparison below can skip a write when nothing changed.
        std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (qsizetype i = 0; i < keyed.size(); ++i)
            seen[i] = keyed[i].second;

        if (!current(generation, owner, stop))
            co_return;
        const AccountAlertProfile next{owner, profile.enabled, true, seen, nextSeenThrough};
        if (!(next == profile)) {
            // Saved before the alert is shown. If the write fails, no alert appears and the old
            // baseline stays, so the next poll judges the same items again.
            co_await persist(next, profile, storeUsed);
            if (!self || !current(generation, owner, stop))
                co_return;
        }
        m_profile = next;
        m_error.reset();
        m_notice = older ? std::optional(olderUnscannedSentence) : std::nullopt;
        publish();

        // The test uses the profile from before this scan. The first scan after enabling therefore
        // only records what is there: 12 unread items give 12 seen ids and no alert.
        if (profile.initialized && somethingNew) {
            removeIssued();
            const QString id = AccountNotificationDriving::identifierPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
            // Recorded before the driver is awaited, so a session change or stop in the meantime
            // knows which alert to withdraw.
            m_issued = {id};
            auto showing = m_driver->show(id, identity(owner));
            co_await showing;
            if (!self)
                co_return;
            // A withdrawal during the wait may have come before the alert was up, so an outdated
            // alert is removed once more.
            if (!current(generation, owner, stop))
                m_driver->remove({id});
        }
    } catch (const CancellationError &) {
        // Being stopped is not an error to show; the last published error and notice stay.
        co_return;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self && current(generation, owner, stop)) {
            m_error = sentence(failure);
            publish();
        }
    }
}

// Runs the store write as its own task, without the caller's stop token, and keeps the handle so
// that stop() can wait for it. A failed write is thrown again to the caller after the handle is
// cleared.
QCoro::Task<> AccountAlertsController::persist(AccountAlertProfile profile, std::optional<AccountAlertProfile> expected,
                                               std::shared_ptr<NativeStore> storeUsed)
{
    QPointer<AccountAlertsController> self(this);
    auto writing = std::make_shared<TaskHandle>([storeUsed, profile, expected](std::stop_token) -> QCoro::Task<> {
        auto saving = storeUsed->saveAccountAlertProfile(profile, expected);
        co_await saving;
    });
    m_pendingWrite = writing;
    std::exception_ptr failure;
    try {
        auto done = writing->finished();
        co_await done;
    } catch (...) {
        failure = std::current_exception();
    }
    // A later write may have taken the place meanwhile; only this call's own handle is cleared.
    if (self && m_pendingWrite == writing)
        m_pendingWrite.reset();
    if (failure)
        std::rethrow_exception(failure);
}

// The controller begins suppressed, so nothing is polled until this is called with false.
// Suppressing retires running work and withdraws the alert but keeps the loaded profile. Lifting
// it starts no scan by itself; the next poll does.
void AccountAlertsController::setSuppressed(bool value)
{
    if (value == m_suppressed)
        return;
    m_suppressed = value;
    if (value) {
        m_generation = QUuid::createUuid();
        removeIssued();
    }
}

// Opens only if the alert carries the identity of the loaded profile and that profile's owner is
// still connected. A click on an alert left from another account does nothing.
void AccountAlertsController::clicked(const QString &clickedIdentity)
{
    if (m_suppressed || !m_account || m_account->busy() || !m_enabled || !m_profile)
        return;
    if (identity(m_profile->owner) != clickedIdentity)
        return;
    if (connectionOwner() != m_profile->owner || !onOpen)
        return;
    onOpen();
}

// Ends the loop, outdates running work, withdraws the alert and asks scan and switch to stop. It
// returns only after a store write already under way has finished, whether or not that write
// succeeded.
QCoro::Task<> AccountAlertsController::stop()
{
    QPointer<AccountAlertsController> self(this);
    m_polling = TaskHandle();
    m_pollingStarted = false;
    m_generation = QUuid::createUuid();
    removeIssued();
    if (m_operation)
        m_operation->request_stop();
    if (m_pollWork)
        m_pollWork->request_stop();
    // The local copy keeps the handle alive while persist() clears the member.
    if (const std::shared_ptr<TaskHandle> writing = m_pendingWrite) {
        try {
            auto done = writing->finished();
            co_await done;
        } catch (...) {
        }
    }
}

// Turns alerts on or off for the connected owner. The call is dropped when the value is unchanged,
// the profile is not loaded or other work is running; callers see the outcome through changed().
QCoro::Task<> AccountAlertsController::setEnabled(bool value)
{
    if (value == m_enabled || !m_loaded || m_busy || m_suppressed || !store || !m_account || m_account->busy())
        co_return;
    std::optional<AccountBackupConnection> connection;
    try {
        connection = m_account->backupConnection();
    } catch (...) {
        co_return;
    }
    QPointer<AccountAlertsController> self(this);
    const QUuid generation = m_generation;
    const std::optional<AccountAlertProfile> before = m_profile;
    m_busy = true;
    m_error.reset();
    publish();
    m_operation = std::stop_source();
    auto changing = change(generation, value, *connection, before, store, m_operation->get_token());
    co_await changing;
    if (!self)
        co_return;
    m_operation.reset();
    endWork(generation);
    // Scans at once, so the baseline dates from the moment of enabling and not from the next turn
    // of the loop.
    if (m_enabled)
        co_await poll();
}

// Asks for permission when turning on, then saves the new profile, and only then changes the
// published state. A refusal or failed write leaves the switch where it was.
QCoro::Task<> AccountAlertsController::change(QUuid generation, bool value, AccountBackupConnection connection,
                                              std::optional<AccountAlertProfile> profile, std::shared_ptr<NativeStore> storeUsed,
                                              std::stop_token stop)
{
    QPointer<AccountAlertsController> self(this);
    const QString owner = connection.owner;
    if (value) {
        bool granted = false;
        try {
            granted = co_await m_driver->requestPermission();
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (self && m_generation == generation) {
                m_error = sentence(failure);
                publish();
            }
            co_return;
        }
        if (!self || !current(generation, owner, stop))
            co_return;
        m_permission = granted ? AccountAlertPermission::allowed : AccountAlertPermission::denied;
        publish();
        if (!granted) {
            m_error = permissionSentence;
            publish();
            co_return;
        }
    }
    // Each switch starts from an empty, uninitialized profile, so what arrived while alerts were
    // off joins the new baseline and causes no alert.
    const AccountAlertProfile next{profile ? profile->owner : owner, value, false, {}, std::nullopt};
    // For turning off, this is the first check; for turning on, it repeats the one made after the
    // permission answer.
    if (!current(generation, owner, stop))
        co_return;
    try {
        co_await persist(next, profile, storeUsed);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self && m_generation == generation) {
            m_error = sentence(failure);
            publish();
        }
        co_return;
    }
    if (!self)
        co_return;
    // If the generation moved during the write, the members are left alone and the reload from
    // endWork() reads the store again.
    if (current(generation, owner, stop)) {
        m_profile = next;
        m_enabled = value;
        m_loaded = true;
        removeIssued();
        publish();
    }
}

} // namespace quenmar
