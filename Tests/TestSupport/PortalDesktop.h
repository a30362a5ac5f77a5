#pragma once

#include "TestSupport/DesktopSession.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace quenmar::testing {

// The real xdg-desktop-portal frontend over the tests' own backend (desktop_portal_backend.py):
// a `.portal` file in a folder of its own named by XDG_DESKTOP_PORTAL_DIR, XDG_CURRENT_DESKTOP
// "test", on the session bus of DBUS_SESSION_BUS_ADDRESS or on a private one. Its processes stop
// with it. The test's own environment stays as it is: a client of the portal (the program) gets
// `environment()`. Or the real frontend over GNOME's own backend (xdg-desktop-portal-gnome), beside the
// user at the desktop (desktop_gnome_user.py), whose reports and commands stand where the tests'
// backend's do.
class PortalDesktop
{
public:
    struct Options
    {
        bool privateBus = true;
        bool globalShortcuts = true; // false: the backend has no GlobalShortcuts interface
        QStringList backendArguments; // e.g. "--refuse"
        // In place of the real frontend and the backend, a frontend of the tests' own with the
        // remote desktop's version 2 (desktop_portal_persistent.py), which keeps restore tokens.
        bool persistentFrontend = false;
        // GNOME's own backend and its dialogs, on a headless mutter's session bus; the user's
        // keyboard is a session of mutter's remote desktop. The portal's processes run with
        // XDG_CURRENT_DESKTOP "GNOME"; the test sets it for its own (the program's) before its
        // desktop starts threads.
        bool gnomeBackend = false;
    };

    // Starts everything, or answers why it could not.
    static std::optional<QString> start(const Options &options, std::unique_ptr<PortalDesktop> &desktop);
    ~PortalDesktop();

    const QByteArray &busAddress() const { return m_address; }
    // What a client of this portal needs beyond the test's environment: "NAME=value" words (the
    // private bus's address, the tests' desktop's name).
    const QStringList &environment() const { return m_environment; }
    QProcessEnvironment processEnvironment() const;
    // The backend's next report that starts with `prefix`, waiting at most `limit`; the reports
    // passed over are kept in `reports()`.
    std::optional<QByteArray> expect(const QByteArray &prefix, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // A command to the backend (see its header), answered "ok".
    bool command(const QByteArray &line);
    // Every report read so far that starts with `prefix`.
    QList<QByteArray> reports(const QByteArray &prefix = {}) const;
    ChildProcess *frontend() const { return m_frontend.get(); }
    ChildProcess *bus() const { return m_bus.get(); }
    // GNOME's backend, where it runs.
    ChildProcess *gnomeBackend() const { return m_gnomeBackend.get(); }

private:
    PortalDesktop() = default;
    std::optional<QString> launch(const Options &options);
    std::optional<QString> launchFrontend(const QStringList &environment);
    std::optional<QString> launchGnome();

    QString m_directory;
    QByteArray m_address;
    QStringList m_environment;
    std::unique_ptr<ChildProcess> m_bus;
    std::unique_ptr<ChildProcess> m_backend;
    std::unique_ptr<ChildProcess> m_frontend;
    std::unique_ptr<ChildProcess> m_gnomeBackend;
    QList<QByteArray> m_reports;
};

} // namespace quenmar::testing
