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

namespace {

NativeIssue signInForSpeech()
{
    return NativeIssue(QStringLiteral("Sign in to Quenmar to use online transcription, or choose On this computer."));
}

QCoro::Task<void> stillIssued(std::weak_ptr<const int> issued)
{
    if (issued.expired())
        throw signInForSpeech();
    co_return;
}

} // namespace

CloudSpeechOptions AccountController::speechOptions(const QStringList &languages, const QStringList &vocabulary) const
{
    if (!m_session || !m_session->token)
        throw signInForSpeech();
    // The token is good only while the session that issued it is the current one.
    std::weak_ptr<const int> issued = m_sessionMark;
    return CloudSpeechOptions(QUrl(m_originText), *m_session->token, languages, vocabulary,
                              CloudSpeechOptions::Model::live, std::nullopt, [issued] { return stillIssued(issued); });
}

void AccountController::setSession(std::optional<SyncSession> session)
{
    m_sessionMark = std::make_shared<const int>(0);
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
