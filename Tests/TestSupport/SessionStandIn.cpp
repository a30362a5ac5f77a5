/*
 * Runs a Python helper that plays a desktop session for a test and, for the logind role, first
 * starts a D-Bus daemon for it to serve on. The constructor blocks until the helper reports
 * "ready" and otherwise leaves a reason in `failure`, after which say() refuses every line. Helper
 * and test then talk in lines, one answer to each announcement.
 */
#include "TestSupport/SessionStandIn.h"

#include <QFile>

namespace quenmar::testing {

using namespace std::chrono_literals;

SessionStandIn::SessionStandIn(Role role, const QString &folder)
{
    QStringList environment;
    if (role == Role::logind) {
        m_bus = PrivateBus::start(folder, "system", "unix:path=" + folder.toLocal8Bit() + "/system-bus");
        if (!m_bus) {
            failure = QStringLiteral("the test's system bus did not start");
            // No helper is started without its bus, so m_standIn stays null, which say() checks
            // for.
            return;
        }
        // Reads m_bus, so the bus has to be up before this. The other roles add nothing to the
        // environment.
        environment.append(systemBusVariable());
    }
    const QString name = role == Role::gnomeShell ? QStringLiteral("gnome")
                         : role == Role::plasma   ? QStringLiteral("kde")
                                                  : QStringLiteral("logind");
    m_standIn = std::make_unique<ChildProcess>(QStringLiteral("/usr/bin/python3"),
                                               QStringList{helperProgram("desktop_session_standin.py"), name}, -1, environment);
    // A missing line compares unequal too, so silence and a wrong first line both count as
    // failure.
    if (m_standIn->readLine(20s) != QByteArray("ready"))
        failure = QStringLiteral("the stand-in of the desktop's session never owned its name");
}

SessionStandIn::~SessionStandIn()
{
    m_standIn.reset(); // before the bus it serves on
    m_bus.reset();
}

bool SessionStandIn::say(const QByteArray &line)
{
    if (!m_standIn || failure)
        return false;
    // The newline that ends the announcement is added here; callers leave it out.
    m_standIn->write(line + '\n');
    return m_standIn->readLine(10s) == QByteArray("ok");
}

QString SessionStandIn::systemBusVariable() const
{
    return m_bus ? QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + QString::fromLatin1(m_bus->address) : QString();
}

std::unique_ptr<PrivateBus> PrivateBus::start(const QString &directory, const char *type, const QByteArray &listen)
{
    QFile config(directory + QStringLiteral("/%1-bus.conf").arg(QLatin1String(type)));
    const QByteArray text = QByteArray("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>")
                            + type + "</type><listen>" + listen
                            + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "<allow own=\"*\"/></policy></busconfig>\n";
    // write() may only fill QFile's buffer, so flush() brings out late write errors and puts the
    // text on disk before the daemon reads it.
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) || config.write(text) != text.size() || !config.flush())
        return nullptr;
    config.close();
    // The constructor is private, which rules out std::make_unique here.
    auto bus = std::unique_ptr<PrivateBus>(new PrivateBus);
    // With --nofork the daemon stays the child process held here. With --print-address it reports
    // the address it really listens on, which the caller can't know beforehand when `listen` gives
    // only a tmpdir.
    bus->m_daemon = std::make_unique<ChildProcess>(
        QStringLiteral("dbus-daemon"),
        QStringList{QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
    const std::optional<QByteArray> address = bus->m_daemon->readLine(10s);
    if (!address || !address->startsWith("unix:"))
        return nullptr;
    bus->address = address->trimmed();
    return bus;
}

} // namespace quenmar::testing
