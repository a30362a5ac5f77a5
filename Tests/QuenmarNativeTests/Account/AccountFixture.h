// What the account controllers' tests share: a signed-in account over a client of the test's own,
// and waits that give a loaded machine time.
#pragma once

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"

#include "QuenmarSync/AccountSyncClient.h"
#include "QuenmarSync/InstructionsStore.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDeadlineTimer>

#include <memory>

namespace quenmar::testing {

// Store writes flush to disk and bus round trips wait on other processes: a loaded machine may
// hold either for seconds.
template<class Task>
auto settled(Task &&task)
{
    return runUntilDone(std::forward<Task>(task), std::chrono::seconds(20));
}

template<class F>
bool eventually(F &&done)
{
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

inline void drain()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// Holds a scripted reply until the test ends it.
using Gate = InstructionsLoadRun;

inline QCoro::Task<> passThrough(std::shared_ptr<Gate> gate)
{
    if (gate && !gate->ended)
        co_await qCoro(gate.get(), &Gate::finished);
}

inline const QUuid ada = QUuid::fromString(u"6f1c2b9e-53d4-4e8a-9c1d-2a7be0f45c11");

inline SyncSession session(QUuid user = ada, bool verified = true)
{
    SyncSession s;
    s.user.id = user;
    s.user.email = QStringLiteral("ada.lovelace@example.com");
    s.user.displayName = QStringLiteral("Ada Lovelace");
    s.user.emailVerified = verified;
    s.expiresAt = QStringLiteral("2999-01-01T00:00:00Z");
    s.token = QString(40, u't');
    return s;
}

struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

// An account controller whose every client is `client`, signed in with `signedIn` when given.
inline std::unique_ptr<AccountController> accountOver(std::shared_ptr<AccountSyncClient> client,
                                                      std::optional<SyncSession> signedIn = session(),
                                                      const QString &origin = QStringLiteral("https://accounts.example.com"))
{
    AccountController::Dependencies d;
    d.clientFactory = [client](const SyncOrigin &) { return client; };
    d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
    auto account = std::make_unique<AccountController>(origin, std::move(d));
    if (signedIn)
        account->setSession(*signedIn);
    return account;
}

} // namespace quenmar::testing
