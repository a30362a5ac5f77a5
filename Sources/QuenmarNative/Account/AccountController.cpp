#include "QuenmarNative/Account/AccountController.h"

#include "QuenmarNative/Account/SystemBrowserAuthentication.h"

#include "QuenmarCore/Support/Errors.h"

#include <QDesktopServices>

namespace quenmar {

AccountController::AccountController(QString originText, std::shared_ptr<SystemBrowserAuthentication> browser,
                                     QObject *parent)
    : QObject(parent)
    , m_originText(std::move(originText))
    , m_browser(browser ? std::move(browser)
                        : std::make_shared<SystemBrowserAuthentication>(
                              [](const QUrl &page) { return QDesktopServices::openUrl(page); }))
{}

AccountController::~AccountController() = default;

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
    m_browser->cancel();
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
