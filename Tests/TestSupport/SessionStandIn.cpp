#include "TestSupport/SessionStandIn.h"

#include <QFile>

namespace quenmar::testing {

using namespace std::chrono_literals;

SessionStandIn::SessionStandIn(Role role, const QString &folder)
{
    QStringList environment;
    if (role == Role::logind) {
        if (!startSystemBus(folder))
            return;
        environment.append(systemBusVariable());
    }
    const QString name = role == Role::gnomeShell ? QStringLiteral("gnome")
                         : role == Role::plasma   ? QStringLiteral("kde")
                                                  : QStringLiteral("logind");
    m_standIn = std::make_unique<ChildProcess>(QStringLiteral("/usr/bin/python3"),
                                               QStringList{helperProgram("desktop_session_standin.py"), name}, -1, environment);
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
    m_standIn->write(line + '\n');
    return m_standIn->readLine(10s) == QByteArray("ok");
}

QString SessionStandIn::systemBusVariable() const
{
    return m_address.isEmpty() ? QString() : QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + QString::fromLatin1(m_address);
}

bool SessionStandIn::startSystemBus(const QString &folder)
{
    const QString path = folder + QStringLiteral("/system-bus.conf");
    QFile file(path);
    const QByteArray text = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig>\n"
                            "  <type>system</type>\n"
                            "  <listen>unix:path="
        + folder.toLocal8Bit()
        + "/system-bus</listen>\n"
          "  <auth>EXTERNAL</auth>\n"
          "  <policy context=\"default\">\n"
          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
          "    <allow eavesdrop=\"true\"/>\n"
          "    <allow own=\"*\"/>\n"
          "  </policy>\n"
          "</busconfig>\n";
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() || !file.flush()) {
        failure = QStringLiteral("the system bus's configuration could not be written");
        return false;
    }
    file.close();
    m_bus = std::make_unique<ChildProcess>(QStringLiteral("dbus-daemon"),
                                           QStringList{QStringLiteral("--config-file=") + path, QStringLiteral("--nofork"),
                                                       QStringLiteral("--print-address")});
    const std::optional<QByteArray> address = m_bus->readLine(10s);
    if (!address || !address->startsWith("unix:")) {
        failure = QStringLiteral("the test's system bus did not start");
        return false;
    }
    m_address = address->trimmed();
    return true;
}

} // namespace quenmar::testing
