#include "QuenmarNative/Account/AccountController.h"

#include "QuenmarCore/Support/Errors.h"

namespace quenmar {

AccountController::AccountController(QString originText, QObject *parent)
    : QObject(parent)
    , m_originText(std::move(originText))
{}

QCoro::Task<> AccountController::restore(bool)
{
    // No saved session token exists yet, so there is nothing to check with the server.
    co_return;
}

QCoro::Task<> AccountController::signOut()
{
    setSession(std::nullopt);
    co_return;
}

QCoro::Task<> AccountController::cancelBrowserSignIn()
{
    co_return;
}

CloudSpeechOptions AccountController::speechOptions(const QStringList &, const QStringList &) const
{
    throw NativeIssue(QStringLiteral("Sign in to Quenmar to use online transcription, or choose On this computer."));
}

void AccountController::setSession(std::optional<SyncSession> session)
{
    m_session = std::move(session);
    Q_EMIT sessionChanged();
    Q_EMIT changed();
}

void AccountController::setBusy(bool busy)
{
    m_busy = busy;
    Q_EMIT changed();
}

} // namespace quenmar
