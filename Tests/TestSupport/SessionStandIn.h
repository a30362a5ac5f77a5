#pragma once

#include "TestSupport/DesktopSession.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace quenmar::testing {

// A bus daemon of the test's own, of `type` ("session" or "system"), that lets its clients own
// any name: its configuration is written into `directory`. None when it did not start.
class PrivateBus
{
public:
    static std::unique_ptr<PrivateBus> start(const QString &directory, const char *type,
                                             const QByteArray &listen = QByteArrayLiteral("unix:tmpdir=/tmp"));

    QByteArray address;

private:
    PrivateBus() = default;
    std::unique_ptr<ChildProcess> m_daemon;
};

// What the desktop says about the user's login session, as the tests play it
// (desktop_session_standin.py): GNOME Shell's or KDE Plasma's lock screen on the session bus, or
// logind on a system bus of the test's own, which a client finds through DBUS_SYSTEM_BUS_ADDRESS
// in its own environment as it would find the machine's.
class SessionStandIn
{
public:
    enum class Role { gnomeShell, plasma, logind };

    // `folder` holds the system bus's socket and configuration, for logind.
    SessionStandIn(Role role, const QString &folder);
    ~SessionStandIn();
    SessionStandIn(const SessionStandIn &) = delete;
    SessionStandIn &operator=(const SessionStandIn &) = delete;

    // One announcement (see the helper's header), answered once its signals are on the bus.
    bool say(const QByteArray &line);
    // "DBUS_SYSTEM_BUS_ADDRESS=…" where logind stands, for a child's environment; empty otherwise.
    QString systemBusVariable() const;
    QByteArray systemBusAddress() const { return m_bus ? m_bus->address : QByteArray(); }

    std::optional<QString> failure; // why it did not come up

private:
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<ChildProcess> m_standIn;
};

} // namespace quenmar::testing
