#pragma once

#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarSync/SyncSession.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

namespace quenmar {

// The account session. Until browser sign-in and the saved token land this controller is signed
// out: restoring finds no saved session and asks no server.
class AccountController : public QObject
{
    Q_OBJECT
public:
    explicit AccountController(QString originText, QObject *parent = nullptr);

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
    std::optional<SyncSession> m_session;
    bool m_busy = false;
};

} // namespace quenmar
