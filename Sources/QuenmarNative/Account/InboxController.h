#pragma once

#include <QObject>

#include <optional>

namespace quenmar {

class AccountController;

// The account inbox's unread count.
class InboxController : public QObject
{
    Q_OBJECT
public:
    explicit InboxController(AccountController *account, QObject *parent = nullptr)
        : QObject(parent), m_account(account) {}

    bool suppressed = false;
    void start() { m_stopped = false; }
    void stop() { m_stopped = true; }
    bool stopped() const { return m_stopped; }
    // None until the account has answered; the inbox poller publishes each count it reads.
    std::optional<qint64> unreadCount() const { return m_unreadCount; }
    void setUnreadCount(std::optional<qint64> count)
    {
        if (count == m_unreadCount)
            return;
        m_unreadCount = count;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    AccountController *m_account;
    bool m_stopped = true;
    std::optional<qint64> m_unreadCount;
};

} // namespace quenmar
