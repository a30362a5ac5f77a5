#pragma once

#include <QObject>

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

Q_SIGNALS:
    void changed();

private:
    AccountController *m_account;
    bool m_stopped = true;
};

} // namespace quenmar
