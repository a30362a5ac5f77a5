/*
 * Fetches the account's unread count and its inbox pages and publishes both through changed(). The
 * two run separately: m_countWork and m_countGeneration guard the count, m_busy and m_generation
 * the list. A coroutine notes its generation before waiting and drops the answer if it has changed
 * by then, which is how a session change discards requests under way. Polled counts need both
 * start() and setSuppressed(false), as the controller begins suppressed; load and update need
 * neither.
 */
#include "QuenmarNative/Account/InboxController.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/AccountWork.h"

#include <QSet>

namespace quenmar {

using AccountWork::check;
using AccountWork::lend;
using AccountWork::recheck;
using AccountWork::sentence;

InboxController::InboxController(AccountController *account, const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_account(account)
    , m_clock(clock ? *clock : Clock::continuous())
{
    if (m_account)
        connect(m_account, &AccountController::sessionChanged, this, &InboxController::reset);
}

InboxController::~InboxController()
{
    if (m_countWork)
        m_countWork->request_stop();
}

void InboxController::start()
{
    m_stopped = false;
    if (m_pollingStarted)
        return;
    m_pollingStarted = true;
    m_polling = TaskHandle([self = QPointer<InboxController>(this)](std::stop_token stop) -> QCoro::Task<> {
        while (!stop.stop_requested()) {
            if (!self)
                co_return;
            co_await self->refreshUnread();
            if (!self)
                co_return;
            // The controller may be deleted during the sleep, so self is tested again at the top
            // of the loop before it is used.
            const Clock &clock = self->m_clock;
            co_await clock.sleep(interval, stop);
        }
    });
}

void InboxController::stop()
{
    // Also holds off direct calls to refreshUnread until start clears it.
    m_stopped = true;
    m_polling = TaskHandle();
    m_pollingStarted = false;
    invalidateCount();
}

void InboxController::invalidateCount()
{
    // Changed first so that a fetch under way finds itself outdated: it then neither sets the
    // count nor clears m_countWork, which may already belong to a newer fetch.
    m_countGeneration = QUuid::createUuid();
    if (m_countWork)
        m_countWork->request_stop();
    m_countWork.reset();
    if (m_unreadCount) {
        m_unreadCount.reset();
        publish();
    }
}

void InboxController::requestCount()
{
    invalidateCount();
    if (!m_pollingStarted || m_suppressed || m_stopped)
        return;
    TaskHandle request([self = QPointer<InboxController>(this)](std::stop_token) -> QCoro::Task<> {
        if (self)
            co_await self->refreshUnread();
    });
    request.release();
}

void InboxController::setSuppressed(bool value)
{
    if (value == m_suppressed)
        return;
    m_suppressed = value;
    // Turning suppression off while polling fetches at once instead of waiting for the loop's next
    // turn, up to 30 s away.
    if (value)
        invalidateCount();
    else if (m_pollingStarted)
        requestCount();
}

void InboxController::setUnreadCount(std::optional<qint64> count)
{
    if (count == m_unreadCount)
        return;
    m_unreadCount = count;
    publish();
}

QCoro::Task<> InboxController::refreshUnread()
{
    // m_countWork doubles as the sign of a fetch under way, so a second call returns at once.
    if (m_suppressed || m_stopped || !m_account || m_account->busy() || !m_account->session() || m_countWork)
        co_return;
    QPointer<InboxController> self(this);
    const QUuid generation = m_countGeneration;
    m_countWork = std::stop_source();
    const std::stop_token stop = m_countWork->get_token();
    const auto stillCurrent = [&] { return self && generation == self->m_countGeneration && !stop.stop_requested(); };
    try {
        const AccountBackupConnection connection = lend(m_account, stop);
        auto fetching = connection.client->unreadInbox(connection.token, stop);
        const qint64 count = co_await fetching;
        check(stop);
        if (!self)
            co_return;
        connection.validate();
        // A count of 500 is shown; 501 or -1 becomes unknown.
        if (stillCurrent() && !m_suppressed && !m_stopped)
            setUnreadCount(count >= 0 && count <= maximumItems ? std::optional<qint64>(count) : std::nullopt);
    } catch (...) {
        // A count that could not be read is unknown, never an error on screen.
        if (stillCurrent())
            setUnreadCount(std::nullopt);
    }
    if (self && generation == m_countGeneration)
        m_countWork.reset();
}

void InboxController::reset()
{
    setUnreadCount(std::nullopt);
    requestCount();
    // Requests in flight see the new value and leave without touching m_busy, so that has to be
    // cleared below or the next load would be turned away.
    m_generation = QUuid::createUuid();
    m_items.clear();
    m_scope = SyncInboxScope::inbox;
    m_nextCursor.reset();
    m_busy = false;
    m_loaded = false;
    m_error.reset();
    publish();
}

QCoro::Task<> InboxController::load(std::optional<SyncInboxScope> scope, bool more)
{
    const SyncInboxScope target = scope.value_or(m_scope);
    const std::optional<QString> cursor = more ? m_nextCursor : std::nullopt;
    if (m_busy || !m_account || !m_account->session())
        co_return;
    // A cursor belongs to the scope it came from, so a next page is fetched only for the scope
    // listed now; a request for another one is ignored without an error.
    if (more && (!cursor || target != m_scope))
        co_return;
    QPointer<InboxController> self(this);
    const QUuid generation = m_generation;
    m_busy = true;
    m_error.reset();
    publish();
    const std::stop_source stopping;
    const std::stop_token stop = stopping.get_token();
    try {
        const AccountBackupConnection connection = lend(m_account, stop);
        auto fetching = connection.client->inbox(target, cursor, connection.token, stop);
        const SyncInboxPage page = co_await fetching;
        if (!self)
            co_return;
        recheck(connection, stop);
        if (generation != m_generation)
            co_return;
        // Comes before the members change, so a page that fails the check leaves the old list and
        // cursor in place.
        page.validate(cursor);
        QList<SyncInboxItem> list = more ? m_items : QList<SyncInboxItem>();
        list.append(page.items);
        // Pages can overlap if the inbox changed between two fetches; the first copy of an id
        // stays. With 480 items listed and 50 new ones fetched, the last 30 are dropped at the
        // limit of 500.
        QSet<QUuid> ids;
        QList<SyncInboxItem> kept;
        for (const SyncInboxItem &item : std::as_const(list)) {
            if (kept.size() == maximumItems)
                break;
            if (!ids.contains(item.id)) {
                ids.insert(item.id);
                kept.append(item);
            }
        }
        m_items = kept;
        m_scope = target;
        m_nextCursor = page.nextCursor;
        m_loaded = true;
        requestCount();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self && generation == m_generation)
            m_error = sentence(failure);
    }
    if (self && generation == m_generation) {
        m_busy = false;
        publish();
    }
}

QCoro::Task<> InboxController::update(SyncInboxItem item, SyncInboxAction action)
{
    if (m_busy || !m_account || !m_account->session())
        co_return;
    if (std::none_of(m_items.cbegin(), m_items.cend(), [&](const SyncInboxItem &listed) { return listed.id == item.id; }))
        co_return;
    QPointer<InboxController> self(this);
    const QUuid generation = m_generation;
    const SyncInboxScope scope = m_scope;
    m_busy = true;
    m_error.reset();
    publish();
    const std::stop_source stopping;
    const std::stop_token stop = stopping.get_token();
    try {
        const AccountBackupConnection connection = lend(m_account, stop);
        auto updating = connection.client->updateInbox(item.id, action, connection.token, stop);
        co_await updating;
        if (!self)
            co_return;
        recheck(connection, stop);
        if (generation != m_generation)
            co_return;
        setUnreadCount(std::nullopt);
        requestCount();
        // The count calls above can emit changed(), whose slots may run at once and alter the
        // session, so the connection is checked again before its next use.
        recheck(connection, stop);
        auto fetching = connection.client->inbox(scope, std::nullopt, connection.token, stop);
        const SyncInboxPage page = co_await fetching;
        if (!self)
            co_return;
        recheck(connection, stop);
        if (generation == m_generation) {
            page.validate(std::nullopt);
            // Starts over from the first page, so pages added earlier through load are gone and
            // the cursor follows this page.
            m_items = page.items.mid(0, maximumItems);
            m_nextCursor = page.nextCursor;
            m_loaded = true;
        }
    } catch (...) {
        // Also reached when the action succeeded and the reload failed: the error is then set
        // while the list still predates the action.
        const std::exception_ptr failure = std::current_exception();
        if (self && generation == m_generation)
            m_error = sentence(failure);
    }
    if (self && generation == m_generation) {
        m_busy = false;
        publish();
    }
}

} // namespace quenmar
