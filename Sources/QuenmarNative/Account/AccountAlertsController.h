#pragma once

#include "QuenmarNative/Account/AccountNotificationDriving.h"

#include "QuenmarCore/Account/AccountAlertProfile.h"
#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/Date.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <stop_token>
#include <memory>
#include <optional>

namespace quenmar {

class AccountController;
struct AccountBackupConnection;

// Turns new activity in the signed-in account's inbox into at most one desktop notification at a
// time. Every 30 s it reads the inbox (the inbox and dismissed views, page by page, newest first,
// as far as 500 items and ten pages a view), and when an unread, undismissed, unexpired item
// arrived since the last check, replaces its alert with one new one. Keeps, per account, whether
// alerts are on and which items were seen.
class AccountAlertsController : public QObject
{
    Q_OBJECT
public:
    static const QString olderUnscannedSentence;
    static const QString pageLimitSentence;
    static const QString permissionSentence;
    static constexpr qsizetype seenLimit = 500;
    static constexpr int pagesPerScope = 10;
    static constexpr std::chrono::seconds interval{30};

    AccountAlertsController(AccountController *account, std::shared_ptr<AccountNotificationDriving> driver,
                            std::function<Date()> now = {}, const Clock *clock = nullptr, QObject *parent = nullptr);
    ~AccountAlertsController() override;

    // Published.
    bool enabled() const { return m_enabled; }
    bool loaded() const { return m_loaded; }
    bool busy() const { return m_busy; }
    AccountAlertPermission permission() const { return m_permission; }
    const std::optional<QString> &error() const { return m_error; }
    // Set by a scan that stopped at the seen list's room or a view's page limit, cleared by one
    // that read everything.
    const std::optional<QString> &notice() const { return m_notice; }

    std::function<void()> onOpen;
    std::shared_ptr<NativeStore> store;

    void start();
    QCoro::Task<> stop();
    QCoro::Task<> reload();
    QCoro::Task<> poll();
    void setSuppressed(bool value);
    QCoro::Task<> setEnabled(bool value);

    bool running() const { return m_pollingStarted; }
    bool suppressed() const { return m_suppressed; }
    // The alerts posted and not yet removed.
    const QStringList &issued() const { return m_issued; }

    // The text an alert carries in place of the account key: lower-case hex SHA-256 of its UTF-8.
    static QString identity(const QString &owner);

Q_SIGNALS:
    void changed();

private:
    bool current(const QUuid &generation, const QString &owner, const std::stop_token &stop) const;
    std::optional<QString> connectionOwner() const;
    QCoro::Task<> persist(AccountAlertProfile profile, std::optional<AccountAlertProfile> expected,
                          std::shared_ptr<NativeStore> store);
    QCoro::Task<> scan(QUuid generation, AccountAlertProfile profile, AccountBackupConnection connection,
                       std::shared_ptr<NativeStore> store, std::stop_token stop);
    QCoro::Task<> change(QUuid generation, bool value, AccountBackupConnection connection,
                         std::optional<AccountAlertProfile> profile, std::shared_ptr<NativeStore> store,
                         std::stop_token stop);
    void sessionDidChange();
    void clicked(const QString &identity);
    void endWork(const QUuid &generation);
    void reloadLater();
    void removeIssued();
    void publish();

    QPointer<AccountController> m_account;
    std::shared_ptr<AccountNotificationDriving> m_driver;
    std::function<Date()> m_now;
    const Clock &m_clock;

    bool m_enabled = false;
    bool m_loaded = false;
    bool m_busy = false;
    AccountAlertPermission m_permission = AccountAlertPermission::unknown;
    std::optional<QString> m_error;
    std::optional<QString> m_notice;

    std::optional<AccountAlertProfile> m_profile;
    QUuid m_generation = QUuid::createUuid();
    bool m_suppressed = true;
    QStringList m_issued;
    TaskHandle m_polling;
    bool m_pollingStarted = false;
    std::optional<std::stop_source> m_operation; // the running enable change
    std::optional<std::stop_source> m_pollWork;  // the running inbox scan
    std::shared_ptr<TaskHandle> m_pendingWrite;  // the running store write
};

} // namespace quenmar
