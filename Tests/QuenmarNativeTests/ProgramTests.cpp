// The real program under a private desktop: an X server, the session and accessibility buses, a
// sound server and a tray host, driven through AT-SPI and XTest.
#include <gtest/gtest.h>

#include "TestSupport/DesktopSession.h"
#include "TestSupport/PulseAudioTestServer.h"

#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/Store/NativeProfile.h"
#include "QuenmarCore/Store/NativeStore.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPoint>
#include <QSize>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Bool
#undef None
#undef Status

#include <cstring>
#include <iostream>

#include <signal.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

std::optional<QString> g_unavailable;

bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit = 10s)
{
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// The X side: the program's top-level window, its map state, keys and the close request.
class X11
{
public:
    X11()
        : m_display(XOpenDisplay(nullptr))
    {
        // The program's windows come and go while the test walks the tree (an alert closing): a
        // window gone between listing and reading is no failure, where Xlib's default would exit.
        XSetErrorHandler([](Display *, XErrorEvent *error) {
            if (error->error_code != BadWindow)
                std::cerr << "X error " << int(error->error_code) << " on request " << int(error->request_code) << "\n";
            return 0;
        });
    }
    ~X11()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display *display() const { return m_display; }

    std::optional<qint64> pidOf(Window w) const
    {
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        std::optional<qint64> pid;
        if (XGetWindowProperty(m_display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
                == Success
            && data && count == 1)
            pid = qint64(*reinterpret_cast<unsigned long *>(data));
        if (data)
            XFree(data);
        return pid;
    }

    QString nameOf(Window w) const
    {
        char *name = nullptr;
        QString text;
        if (XFetchName(m_display, w, &name) && name)
            text = QString::fromUtf8(name);
        if (name)
            XFree(name);
        return text;
    }

    // Windows of the process, with their parents.
    QList<std::pair<Window, Window>> windowsOf(qint64 pid, Window under = 0) const
    {
        QList<std::pair<Window, Window>> found;
        if (!under)
            under = DefaultRootWindow(m_display);
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, under, &root, &parent, &children, &count))
            return found;
        for (unsigned int i = 0; i < count; ++i) {
            if (pidOf(children[i]) == pid)
                found.append({children[i], under});
            found.append(windowsOf(pid, children[i]));
        }
        if (children)
            XFree(children);
        return found;
    }

    std::optional<Window> workspace(qint64 pid) const
    {
        for (const auto &[w, parent] : windowsOf(pid))
            if (parent == DefaultRootWindow(m_display) && nameOf(w) == QStringLiteral("Quenmar"))
                return w;
        return std::nullopt;
    }

    bool viewable(Window w) const
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(m_display, w, &a) && a.map_state == IsViewable;
    }

    QSize size(Window w) const
    {
        XWindowAttributes a{};
        XGetWindowAttributes(m_display, w, &a);
        return {a.width, a.height};
    }

    bool insideTray(Window p, qint64 trayPid) const
    {
        while (p && p != DefaultRootWindow(m_display)) {
            if (pidOf(p) == trayPid)
                return true;
            Window root, up, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display, p, &root, &up, &children, &count))
                return false;
            if (children)
                XFree(children);
            p = up;
        }
        return false;
    }

    // A window of the process that the tray host embedded.
    bool embeddedInTray(qint64 pid, qint64 trayPid) const
    {
        for (const auto &[w, parent] : windowsOf(pid))
            if (insideTray(parent, trayPid))
                return true;
        return false;
    }

    // The middle of the process's icon in the tray host, in root coordinates.
    std::optional<QPoint> trayIcon(qint64 pid, qint64 trayPid) const
    {
        for (const auto &[w, parent] : windowsOf(pid)) {
            if (!insideTray(parent, trayPid))
                continue;
            XWindowAttributes a{};
            XGetWindowAttributes(m_display, w, &a);
            int x = 0, y = 0;
            Window child;
            XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), a.width / 2, a.height / 2, &x, &y, &child);
            return QPoint(x, y);
        }
        return std::nullopt;
    }

    void click(QPoint at, unsigned int button)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), 0);
        XTestFakeButtonEvent(m_display, button, True, 0);
        XTestFakeButtonEvent(m_display, button, False, 0);
        XFlush(m_display);
    }

    void key(KeySym k, bool down)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, k), down, 0);
        XFlush(m_display);
    }

    void chord(std::initializer_list<KeySym> keys)
    {
        for (KeySym k : keys)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, k), True, 0);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, *it), False, 0);
        XFlush(m_display);
    }

    // What a window manager's close button sends.
    void requestClose(Window w)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, w, False, NoEventMask, &e);
        XFlush(m_display);
    }

private:
    Display *m_display;
};

// The program's accessibility tree, found by role and name.
class Accessibility
{
public:
    static AtspiAccessible *application(qint64 pid)
    {
        AtspiAccessible *desktop = atspi_get_desktop(0);
        const int count = atspi_accessible_get_child_count(desktop, nullptr);
        AtspiAccessible *found = nullptr;
        for (int i = 0; i < count && !found; ++i) {
            AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app)
                continue;
            if (atspi_accessible_get_process_id(app, nullptr) == guint(pid))
                found = app;
            else
                g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }

    // The first descendant whose name satisfies the test; the caller unrefs it.
    static AtspiAccessible *find(AtspiAccessible *node, const std::function<bool(AtspiRole, const QString &)> &test,
                                 int depth = 0)
    {
        if (!node || depth > 40)
            return nullptr;
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child)
                continue;
            gchar *name = atspi_accessible_get_name(child, nullptr);
            const QString text = QString::fromUtf8(name ? name : "");
            g_free(name);
            if (test(atspi_accessible_get_role(child, nullptr), text))
                return child;
            if (AtspiAccessible *deeper = find(child, test, depth + 1)) {
                g_object_unref(child);
                return deeper;
            }
            g_object_unref(child);
        }
        return nullptr;
    }

    // What the desktop's accessibility switch does: the bus tells every program it is on.
    static bool enable()
    {
        GError *error = nullptr;
        GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            g_clear_error(&error);
            return false;
        }
        GVariant *reply = g_dbus_connection_call_sync(
            bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(true)), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
        if (reply)
            g_variant_unref(reply);
        g_clear_error(&error);
        g_object_unref(bus);
        return reply != nullptr;
    }

    static bool shows(qint64 pid, const QString &text)
    {
        return showing(pid, [&](const QString &name) { return name == text; }).has_value();
    }

    // The first name in the program's tree that satisfies the test, read afresh.
    static std::optional<QString> showing(qint64 pid, const std::function<bool(const QString &)> &test)
    {
        AtspiAccessible *app = application(pid);
        if (!app)
            return std::nullopt;
        atspi_accessible_clear_cache(app);
        std::optional<QString> found;
        AtspiAccessible *hit = find(app, [&](AtspiRole, const QString &name) {
            if (!test(name))
                return false;
            found = name;
            return true;
        });
        g_object_unref(app);
        if (hit)
            g_object_unref(hit);
        return found;
    }

    static bool press(qint64 pid, AtspiRole role, const QString &text)
    {
        AtspiAccessible *app = application(pid);
        if (!app)
            return false;
        AtspiAccessible *hit = find(app, [&](AtspiRole r, const QString &name) { return r == role && name == text; });
        g_object_unref(app);
        if (!hit)
            return false;
        bool done = false;
        if (AtspiAction *action = atspi_accessible_get_action_iface(hit)) {
            done = atspi_action_do_action(action, 0, nullptr);
            g_object_unref(action);
        }
        g_object_unref(hit);
        return done;
    }
};

// One start of the real program on a profile.
class Program
{
public:
    // An empty profile runs on the profile of the service origin, as a user's start does.
    explicit Program(const QString &profile, const QString &apiOrigin = QString(), const QStringList &arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!profile.isEmpty())
            env.insert(QStringLiteral("QUENMAR_NATIVE_DATA_DIR"), profile);
        if (!apiOrigin.isEmpty())
            env.insert(QStringLiteral("QUENMAR_API_ORIGIN"), apiOrigin);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(QUENMAR_PROGRAM), arguments);
        m_process.waitForStarted(5000);
    }
    ~Program() { stop(); }

    qint64 pid() const { return m_process.processId(); }
    bool running() { return m_process.state() == QProcess::Running; }
    std::optional<int> exitCode(std::chrono::milliseconds limit)
    {
        if (!m_process.waitForFinished(int(limit.count())))
            return std::nullopt;
        return m_process.exitCode();
    }
    void signal(int number)
    {
        if (pid() > 0)
            ::kill(pid_t(pid()), number);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        signal(SIGCONT);
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

private:
    QProcess m_process;
};

class RealProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (g_unavailable)
            GTEST_SKIP() << g_unavailable->toStdString();
        ASSERT_TRUE(m_folder.isValid());
    }

    QString profile(const QString &name = QStringLiteral("profile")) const { return m_folder.path() + QLatin1Char('/') + name; }

    std::optional<Window> waitForWindow(Program &program, bool viewable = true)
    {
        std::optional<Window> window;
        // A start on a busy machine can take many seconds; the wait ends as soon as the window shows.
        eventually([&] {
            window = x.workspace(program.pid());
            return window && x.viewable(*window) == viewable;
        }, 30s);
        return window && x.viewable(*window) == viewable ? window : std::nullopt;
    }

    QTemporaryDir m_folder;
    X11 x;
};

TEST_F(RealProgram, ShowsWindowTrayAndReadyStatusWithoutCallingTheService)
{
    QTcpServer service;
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(service.serverPort());
    ASSERT_EQ(DesktopSession::instance()->startTrayHost(), std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    Program quenmar(profile(), origin);
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    const auto shown = std::chrono::steady_clock::now();
    RecordProperty("startToWindowMs", int(std::chrono::duration_cast<std::chrono::milliseconds>(shown - started).count()));
    EXPECT_EQ(x.size(*window), QSize(1120, 780));
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }));
    EXPECT_TRUE(eventually([&] {
        return x.embeddedInTray(quenmar.pid(), DesktopSession::instance()->trayHost()->pid());
    })) << "no tray icon in the tray host";
    EXPECT_FALSE(service.waitForNewConnection(500)) << "the account service was called at start";
    std::cout << "start to window shown: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(shown - started).count() << " ms\n";

    // The close button hides the window; the tray menu's "Show Quenmar" brings it back.
    x.requestClose(*window);
    ASSERT_TRUE(eventually([&] { return !x.viewable(*window); }));
    const std::optional<QPoint> icon = x.trayIcon(quenmar.pid(), DesktopSession::instance()->trayHost()->pid());
    ASSERT_TRUE(icon);
    x.click(*icon, 3);
    EXPECT_TRUE(eventually([&] {
        return Accessibility::press(quenmar.pid(), ATSPI_ROLE_MENU_ITEM, QStringLiteral("Show Quenmar"));
    })) << "no tray menu";
    EXPECT_TRUE(eventually([&] { return x.viewable(*window); })) << "\"Show Quenmar\" did not bring the window back";
    quenmar.stop();
    DesktopSession::instance()->stopTrayHost();
}

TEST_F(RealProgram, OnlineSpeechWithoutAnAccountNeedsSetup)
{
    {
        QDir().mkpath(profile());
        QFile::setPermissions(profile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        NativeSettings online;
        online.speechProvider = SpeechProvider::openAI;
        runUntilDone(store->saveSettings(online), 5s);
    }
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Speech setup needed")); }));
    EXPECT_TRUE(Accessibility::shows(
        quenmar.pid(), QStringLiteral("Sign in to Quenmar to use online transcription, or choose On this computer.")));
}

TEST_F(RealProgram, HotKeyHidesAndRestores)
{
    Program quenmar(profile());
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }));
    x.chord({XK_Control_L, XK_Shift_L, XK_h});
    EXPECT_TRUE(eventually([&] { return !x.viewable(*window); })) << "Ctrl+Shift+H did not hide";
    x.chord({XK_Control_L, XK_Shift_L, XK_h});
    EXPECT_TRUE(eventually([&] { return x.viewable(*window); })) << "Ctrl+Shift+H did not restore";
}

TEST_F(RealProgram, CloseHidesAndASecondStartBringsItBack)
{
    Program quenmar(profile());
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    x.requestClose(*window);
    ASSERT_TRUE(eventually([&] { return !x.viewable(*window); }));
    EXPECT_TRUE(quenmar.running()) << "closing the window quit";
    {
        Program second(profile());
        EXPECT_EQ(second.exitCode(30s), 0);
    }
    EXPECT_TRUE(eventually([&] { return x.viewable(*window); })) << "the second start did not bring the window back";

    // A hidden owner comes back too.
    x.chord({XK_Control_L, XK_Shift_L, XK_h});
    ASSERT_TRUE(eventually([&] { return !x.viewable(*window); }));
    {
        Program third(profile());
        EXPECT_EQ(third.exitCode(30s), 0);
    }
    EXPECT_TRUE(eventually([&] { return x.viewable(*window); })) << "a hidden owner stayed hidden";
}

TEST_F(RealProgram, ASignInCallbackGoesToTheRunningInstanceAndNeverToAnotherStart)
{
    const QString callback = QStringLiteral("com.halvist.quenmar.native:/auth/callback?code=abc&state=def");
    {
        // Nobody runs: the browser's start says so and leaves the profile alone.
        Program stray(profile(), QString(), {callback});
        EXPECT_TRUE(eventually([&] { return Accessibility::shows(stray.pid(), QStringLiteral("Sign-in could not finish")); }));
        EXPECT_TRUE(Accessibility::press(stray.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Quit")));
        EXPECT_EQ(stray.exitCode(5s), 1);
        EXPECT_FALSE(QFileInfo::exists(profile())) << "the callback's start touched the profile";
    }

    Program quenmar(profile());
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    x.requestClose(*window);
    ASSERT_TRUE(eventually([&] { return !x.viewable(*window); }));

    // The browser returns: the callback goes to the owner, which comes forward.
    Program browserReturn(profile(), QString(), {callback});
    EXPECT_EQ(browserReturn.exitCode(10s), 0);
    EXPECT_TRUE(eventually([&] { return x.viewable(*window); })) << "the owner did not come forward";
    EXPECT_TRUE(quenmar.running());
}

TEST_F(RealProgram, RacingStartsLeaveOneOwnerAndAKilledOwnerIsReplaced)
{
    std::vector<std::unique_ptr<Program>> starts;
    for (int i = 0; i < 10; ++i)
        starts.push_back(std::make_unique<Program>(profile()));
    int owners = 0;
    for (auto &p : starts) {
        const std::optional<int> code = p->exitCode(6s);
        if (!code)
            ++owners;
        else
            EXPECT_TRUE(*code == 0 || *code == 1) << "exit code " << *code;
    }
    EXPECT_EQ(owners, 1);
    for (auto &p : starts) {
        if (p->running()) {
            p->signal(SIGKILL);
            p->exitCode(3s);
        }
    }
    Program after(profile());
    EXPECT_TRUE(waitForWindow(after)) << "a dead owner's lock kept the profile";
}

TEST_F(RealProgram, AnOwnerThatDoesNotAnswerIsReported)
{
    Program owner(profile());
    ASSERT_TRUE(waitForWindow(owner));
    owner.signal(SIGSTOP);
    Program second(profile());
    const bool alerted = eventually([&] {
        return Accessibility::shows(second.pid(), QStringLiteral("Quenmar is already running with this profile, but it "
                                                                 "did not answer. Quit it, then start Quenmar again."));
    }, 15s);
    EXPECT_TRUE(alerted);
    EXPECT_TRUE(Accessibility::press(second.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Quit")));
    EXPECT_EQ(second.exitCode(5s), 1);
    owner.signal(SIGCONT);
    EXPECT_TRUE(owner.running());
}

TEST_F(RealProgram, TakenHotKeysRefuseHiding)
{
    // Another client holds Ctrl+Shift+H first.
    Display *other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode h = XKeysymToKeycode(other, XK_h);
    for (unsigned int extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabKey(other, h, ControlMask | ShiftMask | extra, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    Program quenmar(profile());
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Hide Quenmar")); }));
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), QStringLiteral("Free Ctrl+Shift+Space and Ctrl+Shift+H in other "
                                                                  "apps, then restart Quenmar before hiding."));
    }));
    EXPECT_TRUE(x.viewable(*window));
    XCloseDisplay(other);
}

TEST_F(RealProgram, CtrlQQuitsCleanly)
{
    Program quenmar(profile());
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }));
    XSetInputFocus(x.display(), *window, RevertToParent, CurrentTime);
    const auto pressed = std::chrono::steady_clock::now();
    x.chord({XK_Control_L, XK_q});
    EXPECT_EQ(quenmar.exitCode(20s), 0) << "Ctrl+Q did not quit";
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    RecordProperty("ctrlQToExitMs", int(ms.count()));
    std::cout << "Ctrl+Q to exit: " << ms.count() << " ms\n";
}

// Each request, and requests that arrive while a quit runs, end in one clean exit.
TEST_F(RealProgram, QuitSignalsEndInOneCleanExit)
{
    const QList<QList<int>> sequences{{SIGTERM}, {SIGINT}, {SIGHUP}, {SIGTERM, SIGTERM, SIGINT, SIGHUP}};
    for (const QList<int> &signals : sequences) {
        SCOPED_TRACE(signals.size() == 1 ? strsignal(signals.first()) : "several");
        Program quenmar(profile());
        ASSERT_TRUE(waitForWindow(quenmar));
        for (const int number : signals)
            quenmar.signal(number);
        EXPECT_EQ(quenmar.exitCode(20s), 0);
    }
}

TEST_F(RealProgram, SigtermWhileTheHideReminderIsUpQuits)
{
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Hide Quenmar")); }));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Bring Quenmar back anytime")); }));
    quenmar.signal(SIGTERM);
    EXPECT_EQ(quenmar.exitCode(20s), 0);
}

TEST_F(RealProgram, AKillDuringAQuitLeavesAStoreTheNextStartOpens)
{
    {
        Program quenmar(profile());
        ASSERT_TRUE(waitForWindow(quenmar));
        quenmar.signal(SIGTERM);
        quenmar.signal(SIGKILL);
        ASSERT_TRUE(quenmar.exitCode(10s).has_value());
    }
    EXPECT_TRUE(runUntilDone(NativeStore::open(profile()), 5s)) << "the store did not survive the kill";
    Program after(profile());
    EXPECT_TRUE(waitForWindow(after)) << "the killed owner's lock kept the profile";
}

// The earlier product's profile in the data folder, as the production origin's import finds it.
// The default dictation key held through a spoken sentence: the real program captures from the
// private sound server, recognises on this computer and walks its statuses from the audio's start
// to finishing; the next press starts the next dictation.
TEST_F(RealProgram, RightCtrlHeldWhileASentencePlaysDictates)
{
    PulseAudioTestServer *sound = DesktopSession::instance()->soundServer();
    ASSERT_NE(sound, nullptr);
    // A fresh monitor stream may lose its first two seconds: the sentence starts later than that.
    const QString sentence =
        PulseAudioTestServer::spokenSentence(m_folder.path(), QStringLiteral("please open the window in the kitchen"), 2.5);
    ASSERT_FALSE(sentence.isEmpty());
    // Assistive technologies on, as a user of dictation into other programs turns them on.
    ASSERT_TRUE(Accessibility::enable());
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }, 30s));

    QStringList statuses;
    const auto note = [&] {
        const std::optional<QString> status = Accessibility::showing(quenmar.pid(), [](const QString &name) {
            return name == u"Starting audio…" || name.startsWith(u"Dictating for ") || name == u"Finishing transcript…";
        });
        if (status && (statuses.isEmpty() || statuses.last() != *status))
            statuses.append(*status);
        return status;
    };
    const auto listening = [&] { return note() && statuses.last().startsWith(u"Dictating for "); };
    const auto pressed = std::chrono::steady_clock::now();
    x.key(XK_Control_R, true);
    ASSERT_TRUE(eventually(listening, 30s)) << statuses.join(u" → "_s).toStdString();
    const auto heard = std::chrono::steady_clock::now();
    std::cout << "key press to listening: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(heard - pressed).count() << " ms\n";
    std::unique_ptr<ChildProcess> playing = sound->play(sentence);
    if (const QByteArray shots = qgetenv("QUENMAR_SCREENSHOT_DIR"); !shots.isEmpty()) {
        eventually([] { return false; }, 3s); // into the sentence
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     QString::fromLocal8Bit(shots) + u"/dictation-listening.png"_s});
    }
    EXPECT_TRUE(eventually([&] {
        note();
        return playing->waitForExit(0ms);
    }, 30s));
    x.key(XK_Control_R, false);
    EXPECT_TRUE(eventually([&] { return note() && statuses.last() == u"Finishing transcript…"; }, 30s))
        << statuses.join(u" → "_s).toStdString();
    std::cout << "statuses: " << statuses.join(u" → "_s).toStdString() << "\n";
    EXPECT_TRUE(statuses.first() == u"Starting audio…" || statuses.first().startsWith(u"Dictating for "))
        << statuses.join(u" → "_s).toStdString();

    // Once that dictation has ended, the key starts another one.
    EXPECT_TRUE(eventually([&] {
        x.key(XK_Control_R, true);
        const bool again = eventually(listening, 2s);
        x.key(XK_Control_R, false);
        return again;
    }, 60s)) << statuses.join(u" → "_s).toStdString();
}

class LegacyImport : public RealProgram
{
protected:
    void SetUp() override
    {
        RealProgram::SetUp();
        data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
        QDir(data + QStringLiteral("/Quenmar Native")).removeRecursively();
        const QString legacy = data + QStringLiteral("/Tovik Native");
        QDir(legacy).removeRecursively();
        QDir().mkpath(legacy);
        QFile::setPermissions(legacy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(legacy), 5s);
        NativeSettings settings;
        settings.localeIdentifier = QStringLiteral("de-DE");
        runUntilDone(store->saveSettings(settings), 5s);
    }
    QString production() const { return QStringLiteral("https://") + NativeProfile::productWebHost(); }

    QString data;
};

// One test: the earlier product's process is visible to every test of this user, so the two
// cases must not run side by side.
TEST_F(LegacyImport, RefusedWhileTheEarlierProductRunsThenWelcomedOnceBeforeTheWindow)
{
    // A process of this user whose executable is the earlier product's.
    const QString fake = m_folder.path() + QLatin1Char('/') + ProfileMigration::legacyBundleIdentifier;
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), fake));
    QProcess legacy;
    legacy.start(fake, {QStringLiteral("60")});
    ASSERT_TRUE(legacy.waitForStarted(5000));

    Program quenmar(QString(), production());
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), QStringLiteral("Quit the previous app before opening Quenmar so "
                                                                  "your recordings can be imported safely."));
    })) << "no import failure alert";
    EXPECT_FALSE(x.workspace(quenmar.pid())) << "the window came before the import";
    EXPECT_TRUE(Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Quit")));
    EXPECT_EQ(quenmar.exitCode(5s), 1);
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/Quenmar Native"))) << "imported while it ran";
    legacy.kill();
    ASSERT_TRUE(legacy.waitForFinished(3000));

    {
        Program importing(QString(), production());
        EXPECT_TRUE(eventually([&] { return Accessibility::shows(importing.pid(), QStringLiteral("Welcome to Quenmar")); }));
        EXPECT_FALSE(x.workspace(importing.pid()));
        EXPECT_TRUE(Accessibility::press(importing.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Continue")));
        EXPECT_TRUE(waitForWindow(importing));
        EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/Quenmar Native/store.json")));
    }
    Program again(QString(), production());
    EXPECT_TRUE(waitForWindow(again)) << "a second import or alert held the window";
    EXPECT_FALSE(Accessibility::shows(again.pid(), QStringLiteral("Welcome to Quenmar")));
}

class SessionEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_unavailable = DesktopSession::start();
        if (g_unavailable)
            return;
        const QString home = DesktopSession::instance()->directory();
        ::setenv("XDG_CONFIG_HOME", QByteArray(home.toLocal8Bit() + "/config").constData(), 1);
        ::setenv("XDG_DATA_HOME", QByteArray(home.toLocal8Bit() + "/data").constData(), 1);
        atspi_init();
    }
    void TearDown() override { DesktopSession::stop(); }
};

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
