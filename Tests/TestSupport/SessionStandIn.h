#pragma once

#include "TestSupport/DesktopSession.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace quenmar::testing {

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
    const QByteArray &systemBusAddress() const { return m_address; }

    std::optional<QString> failure; // why it did not come up

private:
    bool startSystemBus(const QString &folder);

    std::unique_ptr<ChildProcess> m_bus;
    std::unique_ptr<ChildProcess> m_standIn;
    QByteArray m_address;
};

} // namespace quenmar::testing
