#pragma once

#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarSync/SyncSession.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace quenmar {

class SystemBrowserAuthentication;

// The account session. Until browser sign-in and the saved token land this controller is signed
// out: restoring finds no saved session and asks no server.
class AccountController : public QObject
{
    Q_OBJECT
public:
    // Without a browser the sign-in page opens in the user's default browser.
    explicit AccountController(QString originText, std::shared_ptr<SystemBrowserAuthentication> browser = {},
                               QObject *parent = nullptr);
    ~AccountController() override;

    // The browser sign-in; a callback address that reaches the program goes to it.
    SystemBrowserAuthentication &browser() const { return *m_browser; }

    const QString &originText() const { return m_originText; }
    const std::optional<SyncSession> &session() const { return m_session; }
    bool busy() const { return m_busy; }

    QCoro::Task<> restore(bool quiet);
    QCoro::Task<> signOut();
    QCoro::Task<> cancelBrowserSignIn();
    CloudSpeechOptions speechOptions(const QStringList &languages, const QStringList &vocabulary) const;

    // The session as the sign-in and restore flows set it.
    void setSession(std::optional<SyncSession> session);
    void setBusy(bool busy);

Q_SIGNALS:
    void changed();
    void sessionChanged();

private:
    QString m_originText;
    std::shared_ptr<SystemBrowserAuthentication> m_browser;
    std::optional<SyncSession> m_session;
    std::shared_ptr<const int> m_sessionMark = std::make_shared<const int>(0); // replaced with each session
    bool m_busy = false;
};

} // namespace quenmar
