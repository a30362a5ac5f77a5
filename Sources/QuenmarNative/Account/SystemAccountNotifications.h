#pragma once

#include "QuenmarNative/Account/AccountNotificationDriving.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <functional>

class QDBusMessage;

namespace quenmar {

// Account alerts through the desktop's notification server (org.freedesktop.Notifications). While
// the window is active nothing is posted: the user is already looking at Quenmar. A click counts
// only from the server that posted the alert.
class SystemAccountNotifications final : public QObject, public AccountNotificationDriving
{
    Q_OBJECT
public:
    static constexpr int permissionTimeoutMs = 3000;

    // `frontmost` says whether the application's window is active; by default Qt's own state.
    explicit SystemAccountNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                        std::function<bool()> frontmost = {}, QObject *parent = nullptr);
    ~SystemAccountNotifications() override;

    QCoro::Task<AccountAlertPermission> permission() override;
    QCoro::Task<bool> requestPermission() override;
    QCoro::Task<> show(QString id, QString owner) override;
    void remove(const QStringList &ids) override;
    // The protocol cannot list notifications, so only the alerts of this run are reached.
    QCoro::Task<> removePrevious() override;

    // The alerts this run posted and the server still shows.
    QStringList shown() const { return m_posted.keys(); }

private Q_SLOTS:
    void actionInvoked(uint serverID, const QString &action, const QDBusMessage &message);
    void notificationClosed(uint serverID, uint reason, const QDBusMessage &message);

private:
    struct Posted
    {
        uint serverID = 0;
        QString server; // the unique bus name that answered the post
        QString owner;
    };

    QDBusConnection m_bus;
    std::function<bool()> m_frontmost;
    QHash<QString, Posted> m_posted;
};

} // namespace quenmar
