#pragma once

#include "QuenmarCore/Store/NativeStore.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

namespace quenmar {

class AccountController;

// Teams and shared notes of the signed-in account; nothing is shared until teams land.
class TeamController : public QObject
{
    Q_OBJECT
public:
    explicit TeamController(AccountController *account, QObject *parent = nullptr)
        : QObject(parent), m_account(account) {}

    bool busy() const { return m_busy; }
    std::shared_ptr<NativeStore> store;

    // True when no shared-note edit is left unsaved.
    QCoro::Task<bool> flush() { co_return true; }
    void reset()
    {
        ++m_generation;
        Q_EMIT changed();
    }
    int generation() const { return m_generation; }

Q_SIGNALS:
    void changed();

private:
    AccountController *m_account;
    bool m_busy = false;
    int m_generation = 0;
};

} // namespace quenmar
