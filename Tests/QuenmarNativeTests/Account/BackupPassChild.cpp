// One backup pass in a process of its own, for the test that kills it mid-request: the profile
// folder, the service origin, the account's id and its token come as arguments.
#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"

#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>

#include <iostream>

using namespace quenmar;

namespace {

// Runs a single backup pass and exits, printing "passing" just before the pass and the resulting
// status after it. main opens the store, builds an account over a real HTTP transport, puts a
// session in by hand from the arguments and gives both to the backup controller. The credential
// store here holds nothing, so no saved login is read or kept.
struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // The program's own name counts, so four real arguments make five. Any other count exits with
    // 2 before a store is opened.
    if (arguments.size() != 5)
        return 2;
    auto store = runUntilDone(NativeStore::open(arguments[1]), std::chrono::seconds(30));
    AccountController::Dependencies d;
    d.clientFactory = [](const SyncOrigin &origin) {
        return std::make_shared<SyncClient>(origin, std::make_shared<URLSessionSyncTransport>(), SyncClient::Client::desktop,
                                            std::nullopt);
    };
    d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
    AccountController account(arguments[2], std::move(d));
    SyncSession session;
    session.user.id = QUuid::fromString(arguments[3]);
    session.user.email = QStringLiteral("ada@example.com");
    session.user.displayName = QStringLiteral("Ada Lovelace");
    session.expiresAt = QStringLiteral("2999-01-01T00:00:00Z");
    session.token = arguments[4];
    account.setSession(session);
    AccountBackupController backup;
    // std::endl flushes, so a parent reading a pipe sees the word before the pass begins. Left in
    // the buffer, it would be lost when the process is killed.
    std::cout << "passing" << std::endl;
    runUntilDone(backup.runOnce(store, &account), std::chrono::seconds(60));
    std::cout << backup.status().toStdString() << std::endl;
    return 0;
}
