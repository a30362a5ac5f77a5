/*
 * Answers notification calls on the bus it is given, from slots that Qt exports over D-Bus. A test
 * calls publish first, lets the code under test send its calls, then reads the recorded lists and
 * passes a recorded id to click, which sends the signal back over the same bus.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace quenmar::testing {

// The desktop's notification server as account alerts use it, registered on a private bus: it
// keeps what it was asked to show, can stay silent, and emits the signals a user's click makes.
class NotificationServerStandIn : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown
    {
        uint id = 0;
        QString summary, body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit NotificationServerStandIn(const QDBusConnection &bus) : m_bus(bus) {}
    // The object is registered before the name, so a client that sees the name finds the object
    // already there.
    bool publish()
    {
        return m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
            && m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    QList<Shown> shown;
    QList<uint> closed;
    bool silent = false;
    uint next = 1;

    void click(uint id, const QString &action = QStringLiteral("default")) { Q_EMIT ActionInvoked(id, action); }

public Q_SLOTS:
    QStringList GetCapabilities()
    {
        // Marking the reply as delayed stops Qt from sending one, and none follows, so the caller
        // is left waiting.
        if (silent) {
            setDelayedReply(true);
            return {};
        }
        return {QStringLiteral("actions"), QStringLiteral("body")};
    }
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        // Identifiers start at 1 and rise by one.
        shown.append(Shown{next, summary, body, actions, hints});
        return next++;
    }
    void CloseNotification(uint id)
    {
        closed.append(id);
        Q_EMIT NotificationClosed(id, 3);
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
};

} // namespace quenmar::testing
