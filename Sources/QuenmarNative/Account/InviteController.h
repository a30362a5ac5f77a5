#pragma once

#include <QObject>

namespace quenmar {

class AccountController;

// Team invitations for the signed-in account.
class InviteController : public QObject
{
    Q_OBJECT
public:
    explicit InviteController(AccountController *account, QObject *parent = nullptr)
        : QObject(parent), m_account(account) {}

Q_SIGNALS:
    void changed();

private:
    AccountController *m_account;
};

} // namespace quenmar
