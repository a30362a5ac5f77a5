#pragma once

#include "QuenmarCore/Store/NativeStore.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace quenmar {

class AccountController;

// The account's alerts; polling starts with the inbox work.
class AccountAlertsController : public QObject
{
    Q_OBJECT
public:
    explicit AccountAlertsController(AccountController *account, QObject *parent = nullptr)
        : QObject(parent), m_account(account) {}

    std::function<void()> onOpen;
    std::shared_ptr<NativeStore> store;

    void start() { m_running = true; }
    QCoro::Task<> stop() { m_running = false; co_return; }
    QCoro::Task<> reload() { co_return; }
    bool running() const { return m_running; }

Q_SIGNALS:
    void changed();

private:
    AccountController *m_account;
    bool m_running = false;
};

} // namespace quenmar
