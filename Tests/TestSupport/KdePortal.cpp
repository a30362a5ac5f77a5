#include "TestSupport/KdePortal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QTimer>

#include <cstdlib>

namespace quenmar::testing {

using namespace std::chrono_literals;

namespace {

const QString frontendProgram = QStringLiteral("/usr/libexec/xdg-desktop-portal");
const QString backendProgram = QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde");
const QString kdePortalFile = QStringLiteral("/usr/share/xdg-desktop-portal/portals/kde.portal");

// Waits for `name` to have an owner on the session bus, on the owner change itself.
bool waitForOwner(const QString &name, std::chrono::milliseconds limit)
{
    const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                              QStringLiteral("kde-portal-watch"));
    bool owned = false;
    {
        // The watcher exists before the first ownership check, so a name taken between that check
        // and the loop still ends the wait.
        QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForRegistration);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
        // The timeout quits the same loop as the signal does, so how the loop ended says nothing;
        // the second ownership check decides the result.
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        if (!bus.interface()->isServiceRegistered(name))
            loop.exec();
        owned = bus.interface()->isServiceRegistered(name);
    }
    // This drops the name from Qt's table; the connection itself closes once the last
    // QDBusConnection referring to it is gone, here `bus` at the return.
    QDBusConnection::disconnectFromBus(QStringLiteral("kde-portal-watch"));
    return owned;
}

} // namespace

// Translates a trigger name by name, keeping its order: "Ctrl+Shift+H" gives 29, 42, 35. One name
// outside the table, which is case-sensitive, rejects the whole trigger, and so does a trigger
// without any names; empty parts between plus signs are skipped.
std::optional<QList<int>> evdevCodes(const QString &trigger)
{
    static const QHash<QString, int> codes{
        {QStringLiteral("Ctrl"), 29},  {QStringLiteral("Shift"), 42}, {QStringLiteral("Alt"), 56},
        {QStringLiteral("Meta"), 125}, {QStringLiteral("Space"), 57}, {QStringLiteral("Esc"), 1},
        {QStringLiteral("F1"), 59},    {QStringLiteral("F2"), 60},    {QStringLiteral("F3"), 61},
        {QStringLiteral("F4"), 62},    {QStringLiteral("F5"), 63},    {QStringLiteral("F6"), 64},
        {QStringLiteral("F7"), 65},    {QStringLiteral("F8"), 66},    {QStringLiteral("F9"), 67},
        {QStringLiteral("F10"), 68},   {QStringLiteral("F11"), 87},   {QStringLiteral("F12"), 88},
        {QStringLiteral("H"), 35},     {QStringLiteral("R"), 19},
    };
    QList<int> keys;
    for (const QString &name : trigger.split(u'+', Qt::SkipEmptyParts)) {
        if (!codes.contains(name))
            return std::nullopt;
        keys.append(codes.value(name));
    }
    if (keys.isEmpty())
        return std::nullopt;
    return keys;
}

// On failure `portal` ends up null, and destroying the half-started object cleans up whatever
// `launch` had already created. A portal it held before is destroyed before the new one launches.
std::optional<QString> KdePortal::start(std::unique_ptr<KdePortal> &portal)
{
    portal.reset(new KdePortal);
    if (auto failure = portal->launch()) {
        portal.reset();
        return failure;
    }
    return std::nullopt;
}

std::optional<QString> KdePortal::launch()
{
    // Checked before anything is created, so a missing program is reported by its path at once
    // instead of as a timeout later.
    for (const QString &program : {frontendProgram, backendProgram, kdePortalFile}) {
        if (!QFileInfo::exists(program))
            return QStringLiteral("%1 is not installed").arg(program);
    }
    // mkdtemp writes the final name over the X's, so this has to be a writable array. The member
    // is set right after, which lets the destructor remove the folder on every later failure.
    char pattern[] = "/tmp/quenmar-kde-portal-XXXXXX";
    if (!::mkdtemp(pattern))
        return QStringLiteral("no temporary folder");
    m_directory = QString::fromLocal8Bit(pattern);
    // KDE's portal alone, the one the frontend takes for XDG_CURRENT_DESKTOP "KDE".
    if (!QFile::copy(kdePortalFile, m_directory + QStringLiteral("/kde.portal")))
        return QStringLiteral("no portal folder");
    // The backend opens System Settings' pages with xdg-open: this one writes the address down.
    QFile open(m_directory + QStringLiteral("/xdg-open"));
    // The script finds its folder through its own path and adds one line for each call, the
    // arguments joined by spaces; `opened` reads that file back.
    if (!open.open(QIODevice::WriteOnly)
        || open.write("#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/opened\"\n") < 0)
        return QStringLiteral("no xdg-open of the tests'");
    open.close();
    // Without the execute bit the search through PATH would pass over this script and go on to an
    // installed xdg-open.
    open.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Services the bus starts for the backend (its notifications: dunst here, Plasma's shell on a
    // desktop) reach the compositor, as a Plasma session's start tells the bus.
    {
        const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                                  QStringLiteral("kde-portal-environment"));
        QDBusMessage update = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                             QStringLiteral("org.freedesktop.DBus"),
                                                             QStringLiteral("UpdateActivationEnvironment"));
        // The map type must be registered before it can be sent as a D-Bus argument. A variable
        // that is unset goes out as an empty string.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QMap<QString, QString> environment;
        for (const char *name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR"})
            environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        update << QVariant::fromValue(environment);
        const QDBusMessage reply = bus.call(update, QDBus::Block, 10000);
        QDBusConnection::disconnectFromBus(QStringLiteral("kde-portal-environment"));
        if (reply.type() != QDBusMessage::ReplyMessage)
            return QStringLiteral("the session bus took no activation environment: %1").arg(reply.errorMessage());
    }

    // Nothing here changes the test's own environment: its GLib threads read it meanwhile. The
    // backend and the frontend get theirs on their command lines; its debug lines (every call's
    // parameters) only where a test asks for them.
    const QString environment = QStringLiteral("XDG_CURRENT_DESKTOP=KDE XDG_DESKTOP_PORTAL_DIR=\"$1\" ");
    // In the shell's command `$0` is the program and `$1` the folder, which comes first in PATH so
    // that its xdg-open wins. `exec` replaces the shell, so the pid that is later stopped is the
    // backend's own.
    m_backend = std::make_unique<ChildProcess>(
        QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"),
                    environment + QStringLiteral("PATH=\"$1:$PATH\" QT_LOGGING_RULES=\"${QUENMAR_KDE_PORTAL_LOG:-xdp-kde-*.debug=false}\" exec \"$0\""),
                    backendProgram, m_directory});
    if (!waitForOwner(QStringLiteral("org.freedesktop.impl.portal.desktop.kde"), 30s))
        return QStringLiteral("xdg-desktop-portal-kde did not take its name on the bus (is qtwayland5 installed?)");
    m_frontend = std::make_unique<ChildProcess>(
        QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), environment + QStringLiteral("exec \"$0\" --replace"), frontendProgram, m_directory});
    if (!waitForOwner(QStringLiteral("org.freedesktop.portal.Desktop"), 30s))
        return QStringLiteral("xdg-desktop-portal did not take its name on the bus");
    m_keyboard = std::make_unique<ChildProcess>(QStringLiteral("/usr/bin/python3"), QStringList{helperProgram("desktop_portal_keyboard.py")});
    const auto ready = m_keyboard->readLine(30s);
    // No line within the limit compares unequal too, and is reported as "no answer"; any other
    // line is passed on as the reason.
    if (ready != QByteArray("ready"))
        return QStringLiteral("the test's keyboard through KDE's remote desktop did not start: %1")
            .arg(QString::fromUtf8(ready.value_or("no answer")));
    return std::nullopt;
}

// Stops the processes in the reverse of their start, and removes the folder only after those using
// it. The check for an empty path matters: QDir takes an empty path as the current directory,
// which would be deleted when `launch` failed before making its folder.
KdePortal::~KdePortal()
{
    m_keyboard.reset();
    m_frontend.reset();
    m_backend.reset();
    if (!m_directory.isEmpty())
        QDir(m_directory).removeRecursively();
}

// Requests and replies are matched by order alone, so each request must have its reply read before
// the next is sent. Needs the helper started by `launch`.
std::optional<QByteArray> KdePortal::answer(const QByteArray &line)
{
    m_keyboard->write(line + '\n');
    return m_keyboard->readLine(10s);
}

// Codes 29 and 35 go out as "down 29 35". False covers both a refusal and 10 seconds without an
// answer.
bool KdePortal::down(const QList<int> &codes)
{
    QByteArray line("down");
    for (int code : codes)
        line += ' ' + QByteArray::number(code);
    return answer(line) == QByteArray("ok");
}

bool KdePortal::up(const QList<int> &codes)
{
    QByteArray line("up");
    for (int code : codes)
        line += ' ' + QByteArray::number(code);
    return answer(line) == QByteArray("ok");
}

// Reads "trigger " lines until another line, which is consumed, or until 10 seconds pass without
// one; the limit applies to each line, not to the whole list. An empty result can therefore mean
// no shortcuts or no answer.
QList<std::pair<QString, QString>> KdePortal::shortcutsOf(qint64 pid, const QString &token)
{
    QList<std::pair<QString, QString>> shortcuts;
    m_keyboard->write("shortcuts-of " + QByteArray::number(pid) + ' ' + token.toUtf8() + '\n');
    for (;;) {
        const auto line = m_keyboard->readLine(10s);
        if (!line || !line->startsWith("trigger "))
            break;
        const QString words = QString::fromUtf8(line->mid(8));
        const qsizetype space = words.indexOf(u' ');
        // Only the first space splits, so "trigger a b c" gives "a" and "b c". Without a space the
        // index is -1, for which `left` returns the whole text, and the second part stays empty.
        shortcuts.append({words.left(space), space < 0 ? QString() : words.mid(space + 1)});
    }
    return shortcuts;
}

QStringList KdePortal::opened() const
{
    QFile file(m_directory + QStringLiteral("/opened"));
    // The file appears with the first xdg-open call, so its absence means nothing has been opened
    // yet.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList KdePortal::globalShortcutComponents()
{
    const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                              QStringLiteral("kde-portal-components"));
    QStringList names;
    {
        const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
            QStringLiteral("allComponents")), QDBus::Block, 10000);
        // An error or a timeout gives an empty list, the same as no components. Of each object
        // path only the last segment is kept: "/component/kwin" becomes "kwin".
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().constFirst()))
                names.append(path.path().section(u'/', -1));
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("kde-portal-components"));
    return names;
}

} // namespace quenmar::testing
