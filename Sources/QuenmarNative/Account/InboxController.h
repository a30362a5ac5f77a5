#pragma once

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarSync/SyncInbox.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>

namespace quenmar {

class AccountController;

// The account's notification inbox inside the application: the unread count, fetched every 30 s
// while nothing keeps account activity quiet, and the list the notifications page shows. Forgets
// everything when the signed-in account changes.
class InboxController : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype maximumItems = 500;
    static constexpr std::chrono::seconds interval{30};

    explicit InboxController(AccountController *account, const Clock *clock = nullptr, QObject *parent = nullptr);
    ~InboxController() override;

    // Published. The count is 0 to 500, or none while unknown.
    std::optional<qint64> unreadCount() const { return m_unreadCount; }
    const QList<SyncInboxItem> &items() const { return m_items; }
    SyncInboxScope scope() const { return m_scope; }
    const std::optional<QString> &nextCursor() const { return m_nextCursor; }
    bool busy() const { return m_busy; }
    bool loaded() const { return m_loaded; }
    const std::optional<QString> &error() const { return m_error; }

    void start();
    void stop();
    bool stopped() const { return m_stopped; }
    bool polling() const { return m_pollingStarted; }
    void setSuppressed(bool value);
    bool suppressed() const { return m_suppressed; }
    QCoro::Task<> refreshUnread();
    QCoro::Task<> load(std::optional<SyncInboxScope> scope, bool more);
    QCoro::Task<> update(SyncInboxItem item, SyncInboxAction action);
    void reset();

    // A count as the window's badge shows it, for views tested without an account.
    void setUnreadCount(std::optional<qint64> count);

Q_SIGNALS:
    void changed();

private:
    void invalidateCount();
    void requestCount();
    void publish() { Q_EMIT changed(); }

    QPointer<AccountController> m_account;
    const Clock &m_clock;

    std::optional<qint64> m_unreadCount;
    QList<SyncInboxItem> m_items;
    SyncInboxScope m_scope = SyncInboxScope::inbox;
    std::optional<QString> m_nextCursor;
    bool m_busy = false;
    bool m_loaded = false;
    std::optional<QString> m_error;

    bool m_suppressed = true;
    bool m_stopped = false;
    TaskHandle m_polling;
    bool m_pollingStarted = false;
    std::optional<std::stop_source> m_countWork;
    QUuid m_countGeneration = QUuid::createUuid();
    QUuid m_generation = QUuid::createUuid();
};

} // namespace quenmar
