// The login session's interruptions as each desktop announces them, on private session and system
// buses of the test's own, with the test playing GNOME Shell's screen shield, a desktop's
// org.freedesktop.ScreenSaver and logind's manager, session and user.
#include "QuenmarDesktop/Linux/SessionInterruptions.h"

#include "TestSupport/SessionStandIn.h"
#include "TestSupport/Eventually.h"

#include <QDir>
#include <QTemporaryDir>

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

// One client of a private bus: a desktop's service under its name, or another client that only
// pretends to be one. Its objects answer on the test's main loop, as the observer's calls do.
class Client
{
public:
    // Answers a method's parameters with its reply, or null for an error.
    using Method = std::function<GVariant *(const char *method, GVariant *parameters)>;
    using Property = std::function<GVariant *(const char *property)>;

    explicit Client(const QByteArray &address)
    {
        const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        m_bus = g_dbus_connection_new_for_address_sync(address.constData(), flags, nullptr, nullptr, nullptr);
    }
    ~Client()
    {
        if (!m_bus)
            return;
        for (guint id : m_objects)
            g_dbus_connection_unregister_object(m_bus, id);
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return m_bus; }
    QByteArray uniqueName() const { return g_dbus_connection_get_unique_name(m_bus); }

    bool own(const char *name) { return busCall("RequestName", g_variant_new("(su)", name, 4u /* do not queue */)) == 1; }
    void disown(const char *name) { busCall("ReleaseName", g_variant_new("(s)", name)); }

    // An object at `path` with the one interface `xml` describes.
    void serve(const char *path, const char *xml, Method method, Property property = {})
    {
        GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml, nullptr);
        ASSERT_TRUE(node);
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *name,
               GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
                if (GVariant *reply = (*static_cast<Object *>(data)).method(name, parameters))
                    g_dbus_method_invocation_return_value(invocation, reply);
                else
                    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.login1.NoSuchSession",
                                                               "None here");
            },
            [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *name, GError **,
               gpointer data) { return (*static_cast<Object *>(data)).property(name); },
            nullptr,
            {}};
        const guint id = g_dbus_connection_register_object(m_bus, path, node->interfaces[0], &vtable,
                                                           new Object{std::move(method), std::move(property)},
                                                           [](gpointer data) { delete static_cast<Object *>(data); },
                                                           nullptr);
        g_dbus_node_info_unref(node);
        ASSERT_NE(id, 0u);
        m_objects.append(id);
    }

    // A signal to every client that listens, or to one.
    void emit(const char *path, const char *interface, const char *member, GVariant *parameters,
              const QByteArray &destination = {})
    {
        g_dbus_connection_emit_signal(m_bus, destination.isEmpty() ? nullptr : destination.constData(), path,
                                      interface, member, parameters, nullptr);
        // A round trip to the bus: what was sent before it has been passed on by now, ahead of
        // whatever another client sends next.
        busCall("GetId", nullptr);
    }

    // Every other client of the bus, by its unique name.
    QList<QByteArray> others()
    {
        QList<QByteArray> names;
        GVariant *reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ListNames", nullptr,
                                                      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply)
            return names;
        GVariantIter *iter = nullptr;
        const char *name = nullptr;
        g_variant_get(reply, "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &name)) {
            if (name[0] == ':' && uniqueName() != name)
                names.append(name);
        }
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return names;
    }

private:
    struct Object
    {
        Method method;
        Property property;
    };

    guint32 busCall(const char *method, GVariant *parameters)
    {
        GVariant *reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, parameters, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        guint32 result = 0;
        if (reply && g_variant_is_of_type(reply, G_VARIANT_TYPE("(u)")))
            g_variant_get(reply, "(u)", &result);
        if (reply)
            g_variant_unref(reply);
        return result;
    }

    GDBusConnection *m_bus = nullptr;
    QList<guint> m_objects;
};

constexpr char gnomeShellXml[] = "<node><interface name='org.gnome.ScreenSaver'><method name='GetActive'>"
                                 "<arg type='b' direction='out'/></method><signal name='ActiveChanged'><arg type='b'/>"
                                 "</signal></interface></node>";
constexpr char screenSaverXml[] = "<node><interface name='org.freedesktop.ScreenSaver'><method name='GetActive'>"
                                  "<arg type='b' direction='out'/></method><signal name='ActiveChanged'><arg type='b'/>"
                                  "</signal></interface></node>";
constexpr char managerXml[] = "<node><interface name='org.freedesktop.login1.Manager'>"
                              "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
                              "<method name='GetSession'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
                              "<method name='GetUser'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
                              "<signal name='PrepareForSleep'><arg type='b'/></signal></interface></node>";
constexpr char sessionXml[] = "<node><interface name='org.freedesktop.login1.Session'>"
                              "<property name='Active' type='b' access='read'/><property name='LockedHint' type='b' access='read'/>"
                              "<signal name='Lock'/><signal name='Unlock'/></interface></node>";
constexpr char userXml[] = "<node><interface name='org.freedesktop.login1.User'>"
                           "<property name='Display' type='(so)' access='read'/></interface></node>";

constexpr char sessionPath[] = "/org/freedesktop/login1/session/_32";
constexpr char userPath[] = "/org/freedesktop/login1/user/_1000";
constexpr char managerPath[] = "/org/freedesktop/login1";

class SessionInterruptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        sessionBus = PrivateBus::start(directory.path(), "session");
        systemBus = PrivateBus::start(directory.path(), "system");
        if (!sessionBus || !systemBus)
            GTEST_SKIP() << "dbus-daemon did not start";
    }

    void observe(std::optional<QByteArray> systemAddress = std::nullopt,
                 std::chrono::milliseconds unconfirmedLock = std::chrono::seconds(10))
    {
        told.clear();
        observer.reset();
        observer = std::make_unique<SessionInterruptions>(
            [this](ModifierTapInterruption i) {
                // By kind: session, display, system, screen locked, focus changed; false, true.
                const char *words[][2]{{"inactive", "active"}, {"?", "?"}, {"asleep", "awake"}, {"unlocked", "locked"}, {"?", "?"}};
                told.append(QString::fromLatin1(words[int(i.kind)][i.value ? 1 : 0]));
            },
            SessionBuses{sessionBus->address, systemAddress ? *systemAddress : systemBus->address, unconfirmedLock});
    }

    // What was told, in words: "locked unlocked".
    std::string toldWords() const { return told.join(u' ').toStdString(); }
    void expectTold(const char *words)
    {
        const qsizetype count = QString::fromLatin1(words).split(u' ', Qt::SkipEmptyParts).size();
        eventually([&] { return told.size() >= count; }, 5s);
        EXPECT_EQ(toldWords(), words);
    }

    // GNOME Shell's screen shield.
    void startGnomeShell()
    {
        gnomeShell = std::make_unique<Client>(sessionBus->address);
        gnomeShell->serve("/org/gnome/ScreenSaver", gnomeShellXml, [this](const char *, GVariant *) {
            ++gnomeShellReads;
            return g_variant_new("(b)", gnomeShellLocked);
        });
        ASSERT_TRUE(gnomeShell->own("org.gnome.ScreenSaver"));
    }
    void gnomeShellLocks(bool locked)
    {
        gnomeShellLocked = locked;
        gnomeShell->emit("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", g_variant_new("(b)", locked));
    }
    // Until GNOME Shell takes its name again and is read: everything said on the session bus
    // before has been heard by then.
    void settleSessionBus()
    {
        const int before = gnomeShellReads;
        gnomeShell->disown("org.gnome.ScreenSaver");
        ASSERT_TRUE(gnomeShell->own("org.gnome.ScreenSaver"));
        ASSERT_TRUE(eventually([&] { return gnomeShellReads > before; }, 5s));
    }

    // org.freedesktop.ScreenSaver on the objects KDE Plasma has, or on fewer.
    void startScreenSaver(QList<const char *> paths = {"/ScreenSaver", "/org/freedesktop/ScreenSaver"})
    {
        screenSaverPaths = paths;
        screenSaver = std::make_unique<Client>(sessionBus->address);
        for (const char *path : paths) {
            screenSaver->serve(path, screenSaverXml, [this](const char *, GVariant *) {
                ++screenSaverReads;
                return g_variant_new("(b)", screenSaverLocked);
            });
        }
        ASSERT_TRUE(screenSaver->own("org.freedesktop.ScreenSaver"));
    }
    void screenSaverLocks(bool locked)
    {
        screenSaverLocked = locked;
        for (const char *path : screenSaverPaths)
            screenSaver->emit(path, "org.freedesktop.ScreenSaver", "ActiveChanged", g_variant_new("(b)", locked));
    }

    // logind: its manager, this user and the session, which this process is in or not.
    void startLogind()
    {
        logind = std::make_unique<Client>(systemBus->address);
        logind->serve(managerPath, managerXml, [this](const char *method, GVariant *parameters) -> GVariant * {
            if (std::string(method) == "GetSessionByPID")
                return inSession ? g_variant_new("(o)", sessionPath) : nullptr;
            if (std::string(method) == "GetSession") {
                const char *id = nullptr;
                g_variant_get(parameters, "(&s)", &id);
                return std::string(id) == "32" ? g_variant_new("(o)", sessionPath) : nullptr;
            }
            return g_variant_new("(o)", userPath);
        });
        logind->serve(sessionPath, sessionXml, {}, [this](const char *property) {
            ++sessionReads;
            return g_variant_new_boolean(std::string(property) == "Active" ? sessionActive : lockedHint);
        });
        logind->serve(userPath, userXml, {}, [](const char *) { return g_variant_new("(so)", "32", sessionPath); });
        ASSERT_TRUE(logind->own("org.freedesktop.login1"));
    }
    void sessionChanges(const char *property, bool value)
    {
        (std::string(property) == "Active" ? sessionActive : lockedHint) = value;
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", property, g_variant_new_boolean(value));
        logind->emit(sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                     g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr));
    }
    // Until logind takes its name again and the session is read: the same for the system bus.
    void settleSystemBus()
    {
        const int before = sessionReads;
        logind->disown("org.freedesktop.login1");
        ASSERT_TRUE(logind->own("org.freedesktop.login1"));
        ASSERT_TRUE(eventually([&] { return sessionReads > before; }, 5s));
    }
    void logindSays(const char *member, GVariant *parameters = nullptr)
    {
        logind->emit(std::string(member) == "PrepareForSleep" ? managerPath : sessionPath,
                     std::string(member) == "PrepareForSleep" ? "org.freedesktop.login1.Manager"
                                                              : "org.freedesktop.login1.Session",
                     member, parameters);
    }

    QTemporaryDir directory;
    std::unique_ptr<PrivateBus> sessionBus;
    std::unique_ptr<PrivateBus> systemBus;
    std::unique_ptr<Client> gnomeShell;
    std::unique_ptr<Client> screenSaver;
    std::unique_ptr<Client> logind;
    bool gnomeShellLocked = false;
    bool screenSaverLocked = false;
    QList<const char *> screenSaverPaths;
    bool inSession = true;
    bool sessionActive = true;
    bool lockedHint = false;
    int gnomeShellReads = 0;
    int screenSaverReads = 0;
    int sessionReads = 0;
    QStringList told;
    std::unique_ptr<SessionInterruptions> observer;
};

} // namespace

// Each desktop's own way of saying the screen is locked, heard from a start behind the lock, then
// the unlock, the next lock and its unlock.
TEST_F(SessionInterruptionsTest, EachDesktopsLockIsHeardFromAStartBehindIt)
{
    struct Case
    {
        const char *name;
        std::function<void()> start;      // the service, the screen locked
        std::function<void(bool)> locks;  // then the desktop locks and unlocks it
    };
    const QList<Case> cases{
        {"GNOME Shell",
         [&] {
             gnomeShellLocked = true;
             startGnomeShell();
         },
         [&](bool locked) { gnomeShellLocks(locked); }},
        {"KDE Plasma",
         [&] {
             screenSaverLocked = true;
             startScreenSaver();
         },
         [&](bool locked) { screenSaverLocks(locked); }},
        {"org.freedesktop.ScreenSaver on /ScreenSaver alone",
         [&] {
             screenSaverLocked = true;
             startScreenSaver({"/ScreenSaver"});
         },
         [&](bool locked) { screenSaverLocks(locked); }},
        {"logind's hint",
         [&] {
             lockedHint = true;
             startLogind();
         },
         [&](bool locked) { sessionChanges("LockedHint", locked); }},
        {"logind's hint, this process in no session",
         [&] {
             lockedHint = true;
             inSession = false;
             startLogind();
         },
         [&](bool locked) { sessionChanges("LockedHint", locked); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.start();
        observe();
        expectTold("locked");
        EXPECT_TRUE(observer->screenLocked());
        c.locks(false);
        expectTold("locked unlocked");
        c.locks(true);
        c.locks(false);
        expectTold("locked unlocked locked unlocked");
        observer.reset();
        gnomeShell.reset();
        screenSaver.reset();
        logind.reset();
        gnomeShellLocked = screenSaverLocked = lockedHint = false;
        inSession = true;
    }
}

// logind's Lock and Unlock where the desktop sends them; the hint the desktop's locker sets ends a
// Lock as well, as GNOME's unlock says only that.
TEST_F(SessionInterruptionsTest, LogindsLockAndUnlock)
{
    startLogind();
    observe();
    ASSERT_TRUE(eventually([&] { return sessionReads > 0; }, 5s));
    logindSays("Lock");
    expectTold("locked");
    logindSays("Unlock");
    expectTold("locked unlocked");
    logindSays("Lock");
    sessionChanges("LockedHint", true);
    sessionChanges("LockedHint", false);
    expectTold("locked unlocked locked unlocked");
}

// A locker that sets no hint (swaylock) sends no Unlock either: its Lock ends after the wait, so the
// key does not wait for an unlock that is never told. A Lock the locker confirms lasts.
TEST_F(SessionInterruptionsTest, ALockNoLockerConfirmsEndsAfterTheWait)
{
    startLogind();
    observe(std::nullopt, 1s);
    ASSERT_TRUE(eventually([&] { return sessionReads > 0; }, 5s));
    logindSays("Lock");
    expectTold("locked unlocked");
    logindSays("Lock");
    sessionChanges("LockedHint", true);
    expectTold("locked unlocked locked");
    EXPECT_FALSE(eventually([&] { return told.size() > 3; }, 2s)) << toldWords();
    sessionChanges("LockedHint", false);
    expectTold("locked unlocked locked unlocked");
}

// The screen stays locked while any desktop service says so; one's unlock clears only its own
// lock, and a service that goes away takes its lock with it.
TEST_F(SessionInterruptionsTest, LockedWhileAnyServiceSaysSo)
{
    startGnomeShell();
    startScreenSaver();
    observe();
    ASSERT_TRUE(eventually([&] { return gnomeShellReads > 0 && screenSaverReads > 0; }, 5s));
    screenSaverLocks(true);
    expectTold("locked");
    gnomeShellLocks(true);
    gnomeShellLocks(false);
    settleSessionBus();
    EXPECT_EQ(toldWords(), "locked");
    screenSaverLocks(false);
    expectTold("locked unlocked");

    screenSaverLocks(true);
    expectTold("locked unlocked locked");
    screenSaver.reset();
    expectTold("locked unlocked locked unlocked");
}

// Another client of the session bus says GNOME Shell's or the screen saver's signal, to all or to
// the program alone: only the service's owner is believed, so no one unlocks the screen for it.
TEST_F(SessionInterruptionsTest, AnotherClientCannotUnlockTheScreen)
{
    startGnomeShell();
    startScreenSaver();
    observe();
    ASSERT_TRUE(eventually([&] { return gnomeShellReads > 0 && screenSaverReads > 0; }, 5s));
    screenSaverLocks(true);
    expectTold("locked");

    Client spoofer(sessionBus->address);
    ASSERT_TRUE(spoofer.connected());
    auto pretend = [&](bool locked) {
        for (const QByteArray &destination : QList<QByteArray>{{}} + spoofer.others()) {
            spoofer.emit("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", g_variant_new("(b)", locked),
                         destination);
            for (const char *path : {"/ScreenSaver", "/org/freedesktop/ScreenSaver"})
                spoofer.emit(path, "org.freedesktop.ScreenSaver", "ActiveChanged", g_variant_new("(b)", locked), destination);
        }
    };
    pretend(false);
    settleSessionBus();
    EXPECT_EQ(toldWords(), "locked");
    EXPECT_TRUE(observer->screenLocked());

    screenSaverLocks(false);
    expectTold("locked unlocked");
    pretend(true);
    settleSessionBus();
    EXPECT_EQ(toldWords(), "locked unlocked");
}

// A desktop without any of these services, and no system bus at all: nothing is said, until a
// service that comes later says the screen is locked.
TEST_F(SessionInterruptionsTest, ADesktopWithoutTheServicesSaysNothing)
{
    observe(QByteArray("unix:path=") + QDir(directory.path()).filePath(QStringLiteral("no-bus")).toLocal8Bit());
    gnomeShellLocked = true;
    startGnomeShell();
    ASSERT_TRUE(eventually([&] { return gnomeShellReads > 0; }, 5s));
    expectTold("locked");
    EXPECT_TRUE(observer->sessionActive());
    EXPECT_TRUE(observer->systemAwake());
}

// The system going to sleep and waking, and a switch to another user's session and back, through
// logind on the system bus; a start while another user's session is in front; and another
// client of the system bus that pretends to be logind, believed in nothing.
TEST_F(SessionInterruptionsTest, SleepAndASwitchOfUserThroughLogind)
{
    startLogind();
    observe();
    ASSERT_TRUE(eventually([&] { return sessionReads > 0; }, 5s));
    logindSays("PrepareForSleep", g_variant_new("(b)", true));
    expectTold("asleep");
    EXPECT_FALSE(observer->systemAwake());
    logindSays("PrepareForSleep", g_variant_new("(b)", false));
    expectTold("asleep awake");
    sessionChanges("Active", false);
    expectTold("asleep awake inactive");
    EXPECT_FALSE(observer->sessionActive());
    sessionChanges("Active", true);
    expectTold("asleep awake inactive active");

    // Started while another user's session is in front.
    sessionChanges("Active", false);
    observe();
    expectTold("inactive");
    sessionChanges("Active", true);
    expectTold("inactive active");

    Client spoofer(systemBus->address);
    ASSERT_TRUE(spoofer.connected());
    for (const QByteArray &destination : QList<QByteArray>{{}} + spoofer.others()) {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "Active", g_variant_new_boolean(false));
        g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(true));
        spoofer.emit(sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                     g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr), destination);
        spoofer.emit(sessionPath, "org.freedesktop.login1.Session", "Lock", nullptr, destination);
        spoofer.emit(managerPath, "org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", true),
                     destination);
    }
    settleSystemBus();
    EXPECT_EQ(toldWords(), "inactive active");
    EXPECT_FALSE(observer->screenLocked());
}
