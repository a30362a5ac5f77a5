/*
 * Starts a dbus-daemon and a keyring daemon as child processes, so tests can exercise a real
 * Secret Service apart from the one in the user's session. PrivateBus publishes the bus address in
 * a static member and in the environment, or a reason in unavailable when there is no bus.
 * PrivateKeyring takes that address as its default argument, so the environment's SetUp has to run
 * before a keyring is constructed. Its constructor unlocks the daemon and waits for its bus name,
 * and ready() tells whether that worked. Its D-Bus questions go over short-lived connections of
 * their own.
 */
#pragma once

// The keyring tests' desktop: a private session bus of the process's own and a gnome-keyring-daemon
// on it, its login keyring unlocked.

#include "TestSupport/DesktopSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace quenmar::testing {

using namespace std::chrono_literals;

// Opens a new connection on each call, not GLib's shared session one, so the caller owns the
// result and must unref it. The message bus flag makes GDBus register with the daemon, which calls
// to named services need. Errors are dropped and show only as null.
inline GDBusConnection *privateBus(const QString &address)
{
    return g_dbus_connection_new_for_address_sync(
        address.toUtf8().constData(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// This process's session bus: private, and it starts nothing by itself, so without a keyring of
// the test's own no Secret Service answers.
class PrivateBus : public ::testing::Environment
{
public:
    // Empty until SetUp has read the daemon's address line.
    static inline QString address;
    // Holds the reason once SetUp has given up, and stays unset while the bus is usable.
    static inline std::optional<QString> unavailable;

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            unavailable = QStringLiteral("dbus-daemon is not installed");
            return;
        }
        m_folder = std::make_unique<QTemporaryDir>();
        QFile config(m_folder->filePath(QStringLiteral("bus.conf")));
        config.open(QIODevice::WriteOnly);
        // No service directory is listed, which is what keeps this bus from starting services on
        // request. The policy lets clients own names and send to any destination, and the socket
        // is created inside the temporary folder.
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                     "<listen>unix:dir=" + QFile::encodeName(m_folder->path()) + "</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // Closing flushes the buffered text, which must be on disk before the daemon reads the
        // file.
        config.close();
        m_bus = std::make_unique<ChildProcess>(QStringLiteral("dbus-daemon"),
                                               QStringList{QStringLiteral("--config-file=") + config.fileName(),
                                                           QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        // A missing line leaves address empty, which the next check turns into a reason. Trimming
        // removes the line end.
        if (const auto line = m_bus->readLine(10s))
            address = QString::fromUtf8(line->trimmed());
        if (address.isEmpty()) {
            unavailable = QStringLiteral("the private session bus did not start");
            return;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8().constData(), 1);
        // The bus goes before the process does; that must not end the process.
        if (GDBusConnection *session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(session, false);
            g_object_unref(session);
        }
    }
    void TearDown() override
    {
        // SetUp may have returned before a daemon was created.
        if (m_bus)
            m_bus->stop();
    }

private:
    // Declared before the bus, so it is destroyed after it: the folder holds the daemon's socket
    // and configuration.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<ChildProcess> m_bus;
};

// A gnome-keyring-daemon of the test's own on the private bus, its login keyring unlocked.
class PrivateKeyring
{
public:
    // On the keyring tests' private bus, or the given one.
    explicit PrivateKeyring(const QString &folder, const QString &busAddress = PrivateBus::address)
        : m_address(busAddress)
    {
        QDir().mkpath(folder + QStringLiteral("/data"));
        QDir().mkpath(folder + QStringLiteral("/runtime"));
        // The XDG base directory rules want the runtime directory open to its owner alone.
        QFile::setPermissions(folder + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Going through env gives these variables to the daemon only and leaves the test process's
        // own environment as it was.
        m_keyring = std::make_unique<ChildProcess>(
            QStringLiteral("env"),
            QStringList{QStringLiteral("HOME=") + folder, QStringLiteral("XDG_DATA_HOME=") + folder + QStringLiteral("/data"),
                        QStringLiteral("XDG_RUNTIME_DIR=") + folder + QStringLiteral("/runtime"),
                        QStringLiteral("gnome-keyring-daemon"), QStringLiteral("--foreground"),
                        QStringLiteral("--components=secrets"), QStringLiteral("--unlock")});
        m_keyring->write("test-password");
        // With --unlock the daemon reads the password from standard input up to its end, so the
        // input has to be closed before the unlock can go on.
        m_keyring->closeInput();
        m_ready = waitForOwner();
    }
    ~PrivateKeyring() { m_keyring->stop(); }

    // Settled once in the constructor; a daemon that stops later does not change it.
    bool ready() const { return m_ready; }
    // Stops or resumes the daemon, as a hung desktop session would leave it.
    void signal(int number) { m_keyring->signal(number); }

    // Locks every collection, as the desktop does on a screen lock.
    bool lockAll()
    {
        GVariant *collections = call("org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"));
        if (!collections)
            return false;
        GVariant *inner = nullptr;
        // Properties.Get wraps its answer in a variant. Unpacking it leaves the array of object
        // paths, which "@ao" then hands to Lock as it is.
        g_variant_get(collections, "(v)", &inner);
        GVariant *reply = call("org.freedesktop.Secret.Service", "Lock", g_variant_new("(@ao)", inner));
        g_variant_unref(collections);
        if (reply)
            g_variant_unref(reply);
        return reply != nullptr;
    }

private:
    // Returns null when the connection fails, the service answers with an error or 5000 ms pass;
    // otherwise the caller owns the reply.
    GVariant *call(const char *interface, const char *method, GVariant *arguments)
    {
        GDBusConnection *bus = privateBus(m_address);
        if (!bus)
            return nullptr;
        GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                      interface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                      5000, nullptr, nullptr);
        g_object_unref(bus);
        return reply;
    }

    // Polls for up to 15 seconds until the keyring's name has an owner. Without a connection the
    // loop is skipped and the result is false.
    bool waitForOwner()
    {
        GDBusConnection *bus = privateBus(m_address);
        bool owned = false;
        QDeadlineTimer deadline(15s);
        while (bus && !owned && !deadline.hasExpired()) {
            // The question goes to the bus itself, which answers false while nobody owns the name,
            // so waiting does not depend on the keyring responding.
            GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "NameHasOwner",
                                                          g_variant_new("(s)", "org.freedesktop.secrets"),
                                                          G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
                                                          nullptr);
            if (reply) {
                // GLib writes a gboolean here, which is the size of an int, so a C++ bool would be
                // too small.
                gboolean has = false;
                g_variant_get(reply, "(b)", &has);
                g_variant_unref(reply);
                owned = has;
            }
            if (!owned)
                QThread::msleep(20);
        }
        if (bus)
            g_object_unref(bus);
        return owned;
    }

    QString m_address;
    std::unique_ptr<ChildProcess> m_keyring;
    bool m_ready = false;
};

} // namespace quenmar::testing
