#include "TestSupport/DesktopSession.h"
#include "TestSupport/PulseAudioTestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gio/gio.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

namespace quenmar::testing {

using namespace std::chrono_literals;

namespace {

std::unique_ptr<DesktopSession> s_session;

constexpr const char *mutterDisplay = "wayland-mutter";
constexpr const char *kwinDisplay = "kde-0";
// For a compositor and what runs before it: no Wayland display to be a client of.
const QStringList notWaylandClient{QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("XDG_SESSION_TYPE"),
                                   QStringLiteral("GDK_BACKEND")};

bool waitReadable(int fd, std::chrono::milliseconds limit)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, int(limit.count())) > 0;
}

// Waits for `name` to have an owner on the session bus at `address` and for `alsoReady`, at most
// `attempts` times 20 ms.
bool waitForBusName(const QByteArray &address, const char *name, int attempts,
                    const std::function<bool()> &alsoReady = [] { return true; })
{
    GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
        address.constData(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool owned = false;
    for (int attempt = 0; bus && attempt < attempts && !owned; ++attempt) {
        GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        if (reply) {
            gboolean has = false;
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
            owned = has && alsoReady();
        }
        if (!owned)
            std::this_thread::sleep_for(20ms);
    }
    // Closed here, not by GLib's bus thread after the return: that thread's closing reads the
    // environment (gettext), and nothing here may then race it.
    if (bus) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    return owned;
}

int threadCount()
{
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(tasks))
        count += entry->d_name[0] != '.';
    ::closedir(tasks);
    return count;
}

} // namespace

bool setEnvironmentBeforeThreads(const char *name, const char *value)
{
    if (threadCount() != 1)
        return false;
    return value ? ::setenv(name, value, 1) == 0 : ::unsetenv(name) == 0;
}

QString helperProgram(const char *name)
{
    return QStringLiteral(QUENMAR_TEST_HELPERS) + QLatin1Char('/') + QString::fromLatin1(name);
}

ChildProcess::ChildProcess(const QString &program, const QStringList &arguments, int passFd, const QStringList &environment)
{
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return;
    QList<QByteArray> args{program.toLocal8Bit()};
    for (const QString &a : arguments)
        args.append(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child's environment is made here, before the fork: the test's own is only read.
    QList<QByteArray> variables;
    QList<QByteArray> changed;
    for (const QString &change : environment) {
        const QByteArray word = change.toLocal8Bit();
        changed.append(word.left(word.indexOf('=')) + '=');
        if (word.contains('='))
            variables.append(word);
    }
    for (char **variable = environ; *variable; ++variable) {
        const QByteArray word(*variable);
        if (!std::any_of(changed.cbegin(), changed.cend(), [&](const QByteArray &name) { return word.startsWith(name); }))
            variables.append(word);
    }
    std::vector<char *> envp;
    for (QByteArray &v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A test that crashes takes its servers with it instead of leaving them holding its pipes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        if (passFd >= 0) {
            ::dup2(passFd, 3);
        }
        ::setpgid(0, 0);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_pid = pid;
    m_in = in[1];
    m_out = out[0];
}

ChildProcess::~ChildProcess()
{
    stop();
}

void ChildProcess::write(const QByteArray &line)
{
    if (m_in >= 0)
        [[maybe_unused]] const ssize_t written = ::write(m_in, line.constData(), size_t(line.size()));
}

void ChildProcess::closeInput()
{
    if (m_in >= 0)
        ::close(m_in);
    m_in = -1;
}

std::optional<QByteArray> ChildProcess::readLine(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const qsizetype nl = m_buffer.indexOf('\n'); nl >= 0) {
            QByteArray line = m_buffer.left(nl);
            m_buffer.remove(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_out < 0 || !waitReadable(m_out, left))
            return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::read(m_out, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(chunk, n);
    }
}

void ChildProcess::signal(int number)
{
    if (m_pid > 0)
        ::kill(m_pid, number);
}

void ChildProcess::stop(std::chrono::milliseconds limit)
{
    if (m_pid <= 0)
        return;
    const int pidfd = int(::syscall(SYS_pidfd_open, m_pid, 0));
    // The child leads its own process group, so helpers it started go with it.
    ::kill(-m_pid, SIGCONT);
    ::kill(-m_pid, SIGTERM);
    if (pidfd >= 0)
        waitReadable(pidfd, limit);
    // Also once the leader has gone: a helper of its own still in the group (a browser's) would
    // keep the test's output open, and the run would wait for it. The leader is not reaped yet,
    // so the group's number cannot have been given to another.
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    if (pidfd >= 0)
        ::close(pidfd);
    m_pid = -1;
    for (int *fd : {&m_in, &m_out}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool ChildProcess::waitForExit(std::chrono::milliseconds limit)
{
    if (m_pid <= 0)
        return true;
    const int pidfd = int(::syscall(SYS_pidfd_open, m_pid, 0));
    if (pidfd < 0)
        return false;
    const bool exited = waitReadable(pidfd, limit);
    ::close(pidfd);
    if (!exited)
        return false;
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    for (int *fd : {&m_in, &m_out}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    return true;
}

std::optional<QString> DesktopSession::startSway()
{
    if (s_session)
        return std::nullopt;
    s_session.reset(new DesktopSession);
    if (auto failure = s_session->launch(Compositor::sway)) {
        s_session.reset();
        return failure;
    }
    return std::nullopt;
}

std::optional<QString> DesktopSession::startMutter()
{
    if (s_session)
        return std::nullopt;
    s_session.reset(new DesktopSession);
    if (auto failure = s_session->launch(Compositor::mutter)) {
        s_session.reset();
        return failure;
    }
    return std::nullopt;
}

std::optional<QString> DesktopSession::startKwin()
{
    if (s_session)
        return std::nullopt;
    s_session.reset(new DesktopSession);
    if (auto failure = s_session->launch(Compositor::kwin)) {
        s_session.reset();
        return failure;
    }
    return std::nullopt;
}

std::optional<QString> runUnprivileged(char **argv)
{
    if (::getuid() != 0)
        return std::nullopt;
    // nobody must reach the program: every folder above it open to others.
    const QString program = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    for (QString folder = QFileInfo(program).path(); folder != u"/"; folder = QFileInfo(folder).path()) {
        if (!(QFileInfo(folder).permissions() & QFileDevice::ExeOther))
            return QStringLiteral("the tests' folder %1 is closed to the unprivileged user sway needs").arg(folder);
    }
    QList<QByteArray> words{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    for (char **a = argv; *a; ++a)
        words.append(*a);
    QList<char *> args;
    for (QByteArray &w : words)
        args.append(w.data());
    args.append(nullptr);
    ::execvp("setpriv", args.data());
    return QStringLiteral("setpriv could not start the tests as nobody");
}

std::optional<QString> DesktopSession::launchSway()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty())
        return QStringLiteral("sway is not installed");
    QFile config(m_directory + QStringLiteral("/sway.conf"));
    if (!config.open(QIODevice::WriteOnly)
        || config.write("xwayland disable\noutput HEADLESS-1 resolution 1366x768\n"
                        "default_border none\nfocus_on_window_activation focus\n") < 0)
        return QStringLiteral("the compositor's configuration could not be written");
    config.close();
    m_sway = std::make_unique<ChildProcess>(QStringLiteral("sway"), QStringList{QStringLiteral("-c"), config.fileName()}, -1,
                                            QStringList{QStringLiteral("WLR_BACKENDS=headless"), QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
                                                        QStringLiteral("WLR_RENDERER=pixman")});
    for (int attempt = 0; attempt < 500 && m_waylandDisplay.isEmpty(); ++attempt) {
        for (const QString &name : QDir(m_directory).entryList({QStringLiteral("wayland-*")}, QDir::System)) {
            if (!name.endsWith(QLatin1StringView(".lock")))
                m_waylandDisplay = name;
        }
        if (m_waylandDisplay.isEmpty())
            std::this_thread::sleep_for(20ms);
    }
    if (m_waylandDisplay.isEmpty())
        return QStringLiteral("sway did not start");
    // Its clients' variables, known once it runs but still before the buses' threads: sway's own
    // socket is for swaymsg.
    QByteArray socket;
    for (const QString &name : QDir(m_directory).entryList({QStringLiteral("sway-ipc.*")}, QDir::System))
        socket = (m_directory + u'/' + name).toLocal8Bit();
    return setEnvironment({{"WAYLAND_DISPLAY", m_waylandDisplay.toLocal8Bit()}, {"SWAYSOCK", socket}});
}

std::optional<QString> DesktopSession::launchMutter()
{
    if (QStandardPaths::findExecutable(QStringLiteral("mutter")).isEmpty())
        return QStringLiteral("mutter is not installed");
    // Its clients' variables were set before the buses' threads ran; mutter itself is no client.
    const QString display = QString::fromLatin1(mutterDisplay);
    m_mutter = std::make_unique<ChildProcess>(QStringLiteral("mutter"),
                                              QStringList{QStringLiteral("--headless"), QStringLiteral("--wayland"),
                                                          QStringLiteral("--no-x11"), QStringLiteral("--wayland-display=") + display,
                                                          QStringLiteral("--virtual-monitor"), QStringLiteral("1280x800")},
                                              -1, notWaylandClient);
    // Up once it owns its remote desktop on the bus and its socket is there.
    if (!waitForBusName(m_busAddress, "org.gnome.Mutter.RemoteDesktop", 1000,
                        [&] { return QFileInfo::exists(m_directory + u'/' + display); }))
        return QStringLiteral("mutter did not start");
    m_waylandDisplay = display;
    return std::nullopt;
}

std::optional<QString> DesktopSession::launchKwin()
{
    const QString installed = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    if (installed.isEmpty())
        return QStringLiteral("kwin_wayland is not installed");
    // A copy has no file capability: the installed binary's one would refuse to run where the
    // container cannot grant it.
    const QString copy = m_directory + QStringLiteral("/kwin_wayland");
    if (!QFile::copy(installed, copy) || !QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ExeOwner))
        return QStringLiteral("kwin_wayland could not be copied");
    const QString display = QString::fromLatin1(kwinDisplay);
    // Without Plasma's screen locker: its greeter needs Plasma's own QML modules, and without
    // them it locks again after an unlock that comes soon after the lock.
    // Its clients' variables were set before the buses' threads ran; KWin itself gets none of
    // them. Its many lines about OpenGL and missing Plasma parts go to a file of the session's.
    m_kwin = std::make_unique<ChildProcess>(
        QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"),
                    QStringLiteral("unset QT_QPA_PLATFORM WAYLAND_DISPLAY; exec \"$0\" \"$@\" 2>>\"$XDG_RUNTIME_DIR/kwin.log\""), copy,
                    QStringLiteral("--virtual"), QStringLiteral("--socket"), display, QStringLiteral("--width"),
                    QStringLiteral("1280"), QStringLiteral("--height"), QStringLiteral("800"), QStringLiteral("--no-lockscreen")});
    // Up once its global shortcuts service owns its name and its socket is there.
    if (!waitForBusName(m_busAddress, "org.kde.kglobalaccel", 1500,
                        [&] { return QFileInfo::exists(m_directory + u'/' + display); }))
        return QStringLiteral("kwin_wayland did not start (see %1/kwin.log)").arg(m_directory);
    m_waylandDisplay = display;
    return std::nullopt;
}

std::optional<QString> DesktopSession::start()
{
    if (s_session)
        return std::nullopt;
    s_session.reset(new DesktopSession);
    if (auto failure = s_session->launch()) {
        s_session.reset();
        return failure;
    }
    return std::nullopt;
}

DesktopSession *DesktopSession::instance()
{
    return s_session.get();
}

void DesktopSession::stop()
{
    s_session.reset();
}

DesktopSession::~DesktopSession()
{
    m_tray.reset();
    m_windowManager.reset();
    m_mutter.reset(); // before the bus it serves on
    m_kwin.reset();
    m_pulse.reset();
    m_launcher.reset();
    m_bus.reset();
    m_xvfb.reset();
    m_sway.reset();
    if (!m_directory.isEmpty())
        QDir(m_directory).removeRecursively();
}

// The session bus starts the desktop's installed services on demand, except the desktop portal:
// a test desktop has a portal only where the test starts one of its own, so that a portal
// installed on this machine (with no backend for this desktop) neither answers for it nor takes
// its name.
std::optional<QString> writeBusConfiguration(const QString &directory)
{
    const QString services = directory + u"/bus-services";
    if (!QDir().mkpath(services))
        return std::nullopt;
    for (const QString &folder : {QStringLiteral("/usr/share/dbus-1/services"), QStringLiteral("/usr/local/share/dbus-1/services")}) {
        const QFileInfoList entries = QDir(folder).entryInfoList({QStringLiteral("*.service")}, QDir::Files);
        for (const QFileInfo &entry : entries) {
            if (entry.fileName().startsWith(u"org.freedesktop.portal.") || entry.fileName().startsWith(u"org.freedesktop.impl.portal."))
                continue;
            QFile::link(entry.absoluteFilePath(), services + u'/' + entry.fileName());
        }
    }
    const QString path = directory + u"/session-bus.conf";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    const QByteArray text = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig>\n"
                            "  <type>session</type>\n"
                            "  <keep_umask/>\n"
                            "  <listen>unix:tmpdir=/tmp</listen>\n"
                            "  <auth>EXTERNAL</auth>\n"
                            "  <servicedir>"
        + services.toLocal8Bit()
        + "</servicedir>\n"
          "  <policy context=\"default\">\n"
          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
          "    <allow eavesdrop=\"true\"/>\n"
          "    <allow own=\"*\"/>\n"
          "  </policy>\n"
          "</busconfig>\n";
    if (file.write(text) != text.size() || !file.flush())
        return std::nullopt;
    return path;
}

std::optional<QString> DesktopSession::launch(Compositor compositor)
{
    const bool sway = compositor == Compositor::sway;
    const char *server = sway ? "sway" : compositor == Compositor::mutter ? "mutter" : compositor == Compositor::kwin ? "kwin_wayland" : "Xvfb";
    for (const char *program : {server, "dbus-daemon", "pulseaudio"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program));
    }
    if (!QFileInfo::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")))
        return QStringLiteral("at-spi-bus-launcher is not installed");
    char pattern[] = "/tmp/quenmar-desktop-XXXXXX";
    if (!::mkdtemp(pattern))
        return QStringLiteral("no temporary folder");
    m_directory = QString::fromLocal8Bit(pattern);
    const QByteArray folder(pattern);
    // The bus listens where the session says, so that its address is known before it starts.
    m_busAddress = "unix:path=" + folder + "/session-bus";
    // What every process of the desktop reads, the test's own included, set now: the buses'
    // threads (GLib's, QtDBus's) read the environment once they run, beside any change of it.
    const bool wayland = compositor != Compositor::none;
    const QByteArray display = compositor == Compositor::mutter ? mutterDisplay : compositor == Compositor::kwin ? kwinDisplay : "";
    if (auto failure = setEnvironment({{"XDG_RUNTIME_DIR", folder},
                                       {"HOME", folder},
                                       {"XDG_CONFIG_HOME", folder + "/config"},
                                       {"XDG_DATA_HOME", folder + "/data"},
                                       {"NO_AT_BRIDGE", {}},
                                       {"DBUS_SESSION_BUS_ADDRESS", m_busAddress},
                                       {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                                       {"QT_QPA_PLATFORM", wayland ? "wayland" : "xcb"},
                                       {"XDG_SESSION_TYPE", wayland ? QByteArray("wayland") : QByteArray()},
                                       {"WAYLAND_DISPLAY", display.isEmpty() ? QByteArray() : display}}))
        return failure;
    if (wayland) {
        if (auto failure = setEnvironment({{"GDK_BACKEND", "wayland"}, {"DISPLAY", {}}}))
            return failure;
    }
    for (const QString &variable : PulseAudioTestServer::environment(m_directory)) {
        const qsizetype equals = variable.indexOf(u'=');
        if (auto failure = setEnvironment({{variable.left(equals).toLocal8Bit().constData(), variable.mid(equals + 1).toLocal8Bit()}}))
            return failure;
    }

    if (compositor == Compositor::mutter || compositor == Compositor::kwin) {
        if (auto failure = launchBuses(compositor == Compositor::mutter))
            return failure;
        return compositor == Compositor::mutter ? launchMutter() : launchKwin();
    }
    if (sway) {
        if (auto failure = launchSway())
            return failure;
    } else if (auto failure = launchXvfb()) {
        return failure;
    }
    return launchBuses(false);
}

std::optional<QString> DesktopSession::launchXvfb()
{
    // The X server names its display on the descriptor once it accepts connections.
    int display[2];
    if (::pipe(display) != 0)
        return QStringLiteral("no pipe");
    m_xvfb = std::make_unique<ChildProcess>(QStringLiteral("Xvfb"),
                                            QStringList{QStringLiteral("-displayfd"), QStringLiteral("3"),
                                                        QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                        QStringLiteral("-screen"), QStringLiteral("0"),
                                                        QStringLiteral("1366x768x24")},
                                            display[1]);
    ::close(display[1]);
    QByteArray number;
    while (waitReadable(display[0], 10s)) {
        char c = 0;
        if (::read(display[0], &c, 1) != 1 || c == '\n')
            break;
        number.append(c);
    }
    ::close(display[0]);
    if (number.isEmpty())
        return QStringLiteral("the X server did not start");
    return setEnvironment({{"DISPLAY", ":" + number}});
}

std::optional<QString> DesktopSession::setEnvironment(std::initializer_list<std::pair<const char *, QByteArray>> variables)
{
    for (const auto &[name, value] : variables) {
        if (!setEnvironmentBeforeThreads(name, value.isNull() ? nullptr : value.constData()))
            return QStringLiteral("the test process runs threads before its desktop set %1").arg(QString::fromLatin1(name));
    }
    return std::nullopt;
}

std::optional<QString> DesktopSession::launchBuses(bool beforeMutter)
{
    int address[2];
    if (::pipe(address) != 0)
        return QStringLiteral("no pipe");
    const std::optional<QString> busConfig = writeBusConfiguration(m_directory);
    if (!busConfig)
        return QStringLiteral("the session bus configuration could not be written");
    // Before mutter the buses ran with no Wayland display, and what they start on demand still does.
    const QStringList noDisplay = beforeMutter ? notWaylandClient : QStringList();
    m_bus = std::make_unique<ChildProcess>(QStringLiteral("dbus-daemon"),
                                           QStringList{QStringLiteral("--config-file=") + *busConfig,
                                                       QStringLiteral("--address=") + QString::fromLocal8Bit(m_busAddress),
                                                       QStringLiteral("--nofork"), QStringLiteral("--print-address=3")},
                                           address[1], noDisplay);
    ::close(address[1]);
    QByteArray busAddress;
    while (waitReadable(address[0], 10s)) {
        char c = 0;
        if (::read(address[0], &c, 1) != 1 || c == '\n')
            break;
        busAddress.append(c);
    }
    ::close(address[0]);
    if (busAddress.isEmpty())
        return QStringLiteral("the session bus did not start");

    m_launcher = std::make_unique<ChildProcess>(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                                                QStringList{QStringLiteral("--launch-immediately")}, -1, noDisplay);
    if (!waitForBusName(m_busAddress, "org.a11y.Bus", 500))
        return QStringLiteral("the accessibility bus did not start");
    return startPulseAudio();
}

std::optional<QString> DesktopSession::startPulseAudio()
{
    // The desktop tests read the streams that exist; no monitor readers of the fixture's own.
    // Its variables are the session's, set before the buses' threads ran.
    return PulseAudioTestServer::start(m_pulse, m_directory, {.readMonitors = false, .exportEnvironment = false});
}

ChildProcess *DesktopSession::pulseAudio() const
{
    return m_pulse ? m_pulse->daemon() : nullptr;
}

namespace {

// Starts the program and waits until it owns the selection of screen 0 that says it is up.
std::optional<QString> startOwner(std::unique_ptr<ChildProcess> &child, const QString &program,
                                  const QStringList &arguments, const char *selectionName)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return program + QStringLiteral(" is not installed");
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return QStringLiteral("no X display for ") + program;
    const Atom selection = XInternAtom(display, selectionName, False);
    child = std::make_unique<ChildProcess>(program, arguments);
    bool owned = false;
    for (int attempt = 0; attempt < 250 && !owned; ++attempt) {
        owned = XGetSelectionOwner(display, selection) != None;
        if (!owned)
            std::this_thread::sleep_for(20ms);
    }
    XCloseDisplay(display);
    if (!owned) {
        child.reset();
        return program + QStringLiteral(" did not start");
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> DesktopSession::startTrayHost()
{
    return startOwner(m_tray, QStringLiteral("trayer"),
                      {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                       QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                       QStringLiteral("96"), QStringLiteral("--height"), QStringLiteral("32")},
                      "_NET_SYSTEM_TRAY_S0");
}

std::optional<QString> DesktopSession::startWindowManager()
{
    // Its own configuration folder stays empty: openbox's packaged defaults, a title bar included.
    return startOwner(m_windowManager, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, "WM_S0");
}

void DesktopSession::stopWindowManager()
{
    m_windowManager.reset();
}

void DesktopSession::stopTrayHost()
{
    m_tray.reset();
}

void DesktopSession::stopAccessibilityBus()
{
    m_launcher.reset();
}

} // namespace quenmar::testing
