/*
 * Brings up the processes a test needs to talk to a desktop portal and takes them down again. The
 * chain is an optional private bus, then a helper or backend, then the frontend, and each one must
 * show that it is up, by a printed line or a name on the bus, before the next starts. launch()
 * picks one of three arrangements, while m_environment collects the variables that later processes
 * and the test's clients receive. Once running, a test drives the helper through command() and
 * expect(), which both read the same stream of lines and keep them in m_reports.
 */
#include "TestSupport/PortalDesktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

namespace quenmar::testing {

using namespace std::chrono_literals;

namespace {

const QString frontendProgram = QStringLiteral("/usr/libexec/xdg-desktop-portal");
const QString frontendName = QStringLiteral("org.freedesktop.portal.Desktop");

// The private bus's address as dbus-daemon prints it on descriptor 3.
QByteArray readAddress(int fd)
{
    // Reads a byte at a time, so nothing after the newline is consumed. The 10 seconds apply to
    // each byte, not to the whole address. End of file, an error or a timeout ends the loop too,
    // and whatever was read so far is returned; the caller treats an empty result as a failed
    // start.
    QByteArray address;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
        char c = 0;
        if (::read(fd, &c, 1) != 1 || c == '\n')
            break;
        address.append(c);
    }
    return address;
}

// Waits for `name` to have an owner on the bus, on the owner change itself.
bool waitForOwner(const QDBusConnection &bus, const QString &name, std::chrono::milliseconds limit)
{
    // The watcher and the timer are set up before the first look at the bus. A name taken between
    // that look and exec() still quits the loop; in the opposite order its signal would be missed
    // and the wait would last the full limit.
    QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (bus.interface()->isServiceRegistered(name))
        return true;
    loop.exec();
    // Both the signal and the timer end the loop in the same way, so the bus is asked again to
    // tell success from a timeout.
    return bus.interface()->isServiceRegistered(name);
}

} // namespace

std::optional<QString> PortalDesktop::start(const Options &options, std::unique_ptr<PortalDesktop> &desktop)
{
    // Plain new, because the constructor is private and std::make_unique could not call it. A
    // desktop already held by the caller is destroyed here, before the new one launches.
    desktop.reset(new PortalDesktop);
    if (auto failure = desktop->launch(options)) {
        // Destroying the half-started object stops whatever launch() had already started, so on
        // failure the caller holds a null pointer along with the reason.
        desktop.reset();
        return failure;
    }
    return std::nullopt;
}

std::optional<QString> PortalDesktop::launch(const Options &options)
{
    if (!QFileInfo::exists(frontendProgram))
        return QStringLiteral("xdg-desktop-portal is not installed");
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
    // m_directory is set only after it succeeds, and the destructor relies on that.
    char pattern[] = "/tmp/quenmar-portal-XXXXXX";
    if (!::mkdtemp(pattern))
        return QStringLiteral("no temporary folder");
    m_directory = QString::fromLocal8Bit(pattern);

    if (options.privateBus) {
        // No service folders: the frontend would start the document portal, whose file system
        // outlives the bus. Every user may connect: a program test runs the program as another.
        QFile config(m_directory + QStringLiteral("/bus.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return QStringLiteral("no bus configuration");
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        int address[2];
        if (::pipe(address) != 0)
            return QStringLiteral("no pipe");
        // The pipe's write end goes to the daemon, which prints its address there. This process
        // must close its own copy before reading: while that stayed open, a daemon that died early
        // would produce no end of file, and readAddress() would sit out its timeout.
        m_bus = std::make_unique<ChildProcess>(QStringLiteral("dbus-daemon"),
                                               QStringList{QStringLiteral("--config-file=") + config.fileName(),
                                                           QStringLiteral("--nofork"), QStringLiteral("--print-address=3")},
                                               address[1]);
        ::close(address[1]);
        m_address = readAddress(address[0]);
        ::close(address[0]);
        if (m_address.isEmpty())
            return QStringLiteral("the private session bus did not start");
        // Added before any other child is started, because every later one is handed m_environment
        // and finds the private bus through it.
        m_environment.append(QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + QString::fromLocal8Bit(m_address));
    } else {
        // Only m_address is filled here, for the connections this class opens itself. The variable
        // is already in the test's environment, so m_environment gets no entry for it.
        m_address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    if (options.persistentFrontend) {
        // This branch comes first, so it wins over gnomeBackend when both are set, and it ignores
        // globalShortcuts and backendArguments. m_frontend is left empty, so frontend() returns
        // null in this arrangement.
        m_backend = std::make_unique<ChildProcess>(QStringLiteral("/usr/bin/python3"),
                                                   QStringList{helperProgram("desktop_portal_persistent.py")}, -1, m_environment);
        return expect("ready") ? std::nullopt : std::optional<QString>(QStringLiteral("the tests' portal did not start"));
    }

    if (options.gnomeBackend)
        return launchGnome();

    QFile portal(m_directory + QStringLiteral("/test.portal"));
    if (!portal.open(QIODevice::WriteOnly))
        return QStringLiteral("no portal file");
    // Interfaces is a list closed by semicolons and written in pieces. With shortcuts it reads
    // "org.freedesktop.impl.portal.GlobalShortcuts;org.freedesktop.impl.portal.RemoteDesktop;",
    // without them only the second entry. UseIn has to match the XDG_CURRENT_DESKTOP value set
    // below, or the frontend would not pick this backend for the desktop.
    portal.write("[portal]\nDBusName=org.freedesktop.impl.portal.desktop.test\nInterfaces=");
    if (options.globalShortcuts)
        portal.write("org.freedesktop.impl.portal.GlobalShortcuts;");
    portal.write("org.freedesktop.impl.portal.RemoteDesktop;\nUseIn=test\n");
    portal.close();
    // The program sees the tests' desktop as the frontend does.
    m_environment.append(QStringLiteral("XDG_CURRENT_DESKTOP=test"));

    QStringList arguments{helperProgram("desktop_portal_backend.py")};
    arguments += options.backendArguments;
    // The backend is told the same choice as the portal file, so that what is described and what
    // is served agree.
    if (!options.globalShortcuts)
        arguments += QStringLiteral("--no-shortcuts");
    m_backend = std::make_unique<ChildProcess>(QStringLiteral("/usr/bin/python3"), arguments, -1, m_environment);
    if (!expect("ready"))
        return QStringLiteral("the tests' portal backend did not start");

    // The folder variable goes to the frontend alone. It is not stored in m_environment, so
    // clients that use environment() do not receive it.
    return launchFrontend({QStringLiteral("XDG_DESKTOP_PORTAL_DIR=") + m_directory});
}

std::optional<QString> PortalDesktop::launchFrontend(const QStringList &environment)
{
    // The frontend reads the backend's properties when it starts: the backend is up first.
    const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(m_address), QStringLiteral("portal-desktop-watch"));
    m_frontend = std::make_unique<ChildProcess>(frontendProgram, QStringList{QStringLiteral("--replace")}, -1,
                                                m_environment + environment);
    const bool up = waitForOwner(bus, frontendName, 15s);
    // QtDBus keeps connections by name, and connectToBus returns the registered one if the name is
    // taken. Dropping it before either return lets a later desktop in the same process reuse the
    // name for a bus at another address.
    QDBusConnection::disconnectFromBus(QStringLiteral("portal-desktop-watch"));
    if (!up)
        return QStringLiteral("xdg-desktop-portal did not take its name on the bus");
    return std::nullopt;
}

std::optional<QString> PortalDesktop::launchGnome()
{
    const QString backend = QStringLiteral("/usr/libexec/xdg-desktop-portal-gnome");
    const QString description = QStringLiteral("/usr/share/xdg-desktop-portal/portals/gnome.portal");
    if (!QFileInfo::exists(backend) || !QFileInfo::exists(description))
        return QStringLiteral("xdg-desktop-portal-gnome is not installed");
    // Only GNOME's backend is found: its own description, alone in the folder the frontend reads.
    // (GNOME's lacks the global shortcuts, as gtk's does too on this release: the dictation key is
    // the desktop's own custom shortcut running the dictation command.)
    if (!QFile::copy(description, m_directory + QStringLiteral("/gnome.portal")))
        return QStringLiteral("no portal file");
    // Given to the portal's processes alone, as everywhere here: the test's own environment is not
    // changed while the session's threads read it (a setenv beside a getenv of GLib's bus thread
    // crashed here).
    const QStringList environment{QStringLiteral("XDG_DESKTOP_PORTAL_DIR=") + m_directory,
                                  QStringLiteral("XDG_CURRENT_DESKTOP=GNOME")};

    // The user first: the seat has a keyboard only once a remote desktop session pressed a key,
    // and GNOME's dialogs want one.
    m_backend = std::make_unique<ChildProcess>(QStringLiteral("/usr/bin/python3"), QStringList{helperProgram("desktop_gnome_user.py")},
                                               -1, m_environment);
    if (!expect("ready", 30s))
        return QStringLiteral("the user's keyboard (mutter's remote desktop) did not start");
    const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(m_address), QStringLiteral("portal-gnome-watch"));
    // The GNOME variables are joined on for this call only and stay out of m_environment, hence
    // out of environment() and processEnvironment(). This process is watched by its bus name,
    // since the lines expect() reads come from the helper in m_backend.
    m_gnomeBackend = std::make_unique<ChildProcess>(backend, QStringList(), -1, m_environment + environment);
    const bool up = waitForOwner(bus, QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"), 30s);
    QDBusConnection::disconnectFromBus(QStringLiteral("portal-gnome-watch"));
    if (!up)
        return QStringLiteral("xdg-desktop-portal-gnome did not take its name on the bus");
    return launchFrontend(environment);
}

QProcessEnvironment PortalDesktop::processEnvironment() const
{
    QProcessEnvironment variables;
    for (const QString &variable : m_environment) {
        // Splits at the first equals sign only, because a bus address contains more of them:
        // "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/x" gives the value "unix:path=/tmp/x". The
        // result holds just the added variables, not the system environment.
        const qsizetype equals = variable.indexOf(u'=');
        variables.insert(variable.left(equals), variable.mid(equals + 1));
    }
    return variables;
}

PortalDesktop::~PortalDesktop()
{
    // Users of the bus stop before the bus itself, and the folder goes last because the processes
    // were started with files in it.
    m_frontend.reset();
    m_gnomeBackend.reset();
    m_backend.reset();
    m_bus.reset();
    // The check matters: launch() can fail before a folder exists, and a QDir made from an empty
    // path means the current directory, which would then be deleted with everything in it.
    if (!m_directory.isEmpty())
        QDir(m_directory).removeRecursively();
}

std::optional<QByteArray> PortalDesktop::expect(const QByteArray &prefix, std::chrono::milliseconds limit)
{
    // One deadline covers the whole search, however many other lines arrive. With a limit of 10
    // seconds, a line that does not match after 3 seconds leaves 7 for the next read.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        const auto line = m_backend->readLine(left);
        if (!line)
            return std::nullopt;
        // Every line is recorded, the matching one included. A line is read from the stream once,
        // so a later expect() will not find a report that was passed over here; look for it in
        // reports().
        m_reports.append(*line);
        if (line->startsWith(prefix))
            return line;
    }
}

bool PortalDesktop::command(const QByteArray &line)
{
    m_backend->write(line + '\n');
    // Reports that arrive before the answer are kept in m_reports. An answer with any other
    // beginning is treated like them, so the call then goes on waiting up to expect()'s default
    // limit before it returns false.
    return expect("ok").has_value();
}

QList<QByteArray> PortalDesktop::reports(const QByteArray &prefix) const
{
    QList<QByteArray> found;
    for (const QByteArray &report : m_reports) {
        if (report.startsWith(prefix))
            found.append(report);
    }
    return found;
}

} // namespace quenmar::testing
