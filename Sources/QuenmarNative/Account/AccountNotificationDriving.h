#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

namespace quenmar {

enum class AccountAlertPermission { unknown, allowed, denied };

// Desktop notifications of account alerts: the seam the alerts controller posts through.
class AccountNotificationDriving
{
public:
    // Every account alert's identifier begins with this.
    static inline const QString identifierPrefix = QStringLiteral("quenmar.account-alert.");
    static inline const QString title = QStringLiteral("Quenmar");
    static inline const QString body =
        QStringLiteral("There\u2019s new activity in your team workspace. Open Notifications to review it.");

    virtual ~AccountNotificationDriving() = default;

    // Called with the owner value of a clicked alert.
    std::function<void(const QString &owner)> onOpen;

    virtual QCoro::Task<AccountAlertPermission> permission() = 0;
    // True when granted; a failure of the notification server is thrown as its sentence.
    virtual QCoro::Task<bool> requestPermission() = 0;
    virtual QCoro::Task<> show(QString id, QString owner) = 0;
    virtual void remove(const QStringList &ids) = 0;
    virtual QCoro::Task<> removePrevious() = 0;
};

} // namespace quenmar
