#include "QuenmarDesktop/Linux/WindowOwner.h"

#include "QuenmarDesktop/Linux/X11Connection.h"
#include "QuenmarDesktop/TargetPolicy.h"

#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QRegularExpression>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quenmar {

namespace WindowOwnerRules {

bool isInterpreter(const QString &executable)
{
    // A version may follow the name: python3.11, perl5.36.0, lua5.4.
    static const QRegularExpression interpreters(QStringLiteral(
        "^(?:python|pypy|perl|ruby|lua|luajit|tclsh|wish|node|nodejs|gjs|sh|bash|dash|zsh|ksh|mksh|fish|java)[0-9.]*$"));
    return interpreters.match(executable).hasMatch();
}

std::optional<QString> scriptName(const QStringList &arguments)
{
    // arguments[0] is the interpreter itself; options come before the script.
    const auto named = [](const QString &path) {
        const QString name = QFileInfo(path).fileName();
        return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    };
    for (qsizetype i = 1; i < arguments.size() && i < 8; ++i) {
        const QString &argument = arguments.at(i);
        const bool last = i + 1 >= arguments.size();
        if (argument == QLatin1StringView("-m") || argument == QLatin1StringView("-jar")) {
            // A module runs as its package (guake.main is guake), an archive as its name.
            return last ? std::nullopt : named(QFileInfo(arguments.at(i + 1)).fileName().section(u'.', 0, 0));
        }
        if (argument == QLatin1StringView("--"))
            return last ? std::nullopt : named(arguments.at(i + 1));
        if (argument == QLatin1StringView("-c") || argument == QLatin1StringView("-e"))
            return std::nullopt; // inline code has no name
        if (!argument.startsWith(u'-'))
            return named(argument);
    }
    return std::nullopt;
}

namespace {

// A window class names a terminal or remote-desktop client in the table's own spelling or in
// lower case ("XTerm", "Alacritty").
std::optional<QString> manualDeliveryClass(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    for (const QString &spelling : {name, name.toLower()}) {
        const QString identifier = TargetPolicy::applicationIdentifier(spelling);
        if (TargetPolicy::requiresManualDelivery(identifier))
            return identifier;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> flatpakApplication(const QByteArray &info)
{
    // A key file: the id is the name key of its [Application] group.
    bool inApplication = false;
    for (const QByteArray &raw : info.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inApplication = line == "[Application]";
            continue;
        }
        if (!inApplication || !line.startsWith("name"))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0 || line.left(equals).trimmed() != "name")
            continue;
        // Reverse-DNS: three or more elements of letters, digits, _ and - (none first), 255 at most.
        static const QRegularExpression id(QStringLiteral("^[A-Za-z_][A-Za-z0-9_-]*(\\.[A-Za-z_][A-Za-z0-9_-]*){2,}$"));
        const QString name = QString::fromUtf8(line.mid(equals + 1).trimmed());
        if (name.size() > 255 || !id.match(name).hasMatch())
            return std::nullopt;
        return name;
    }
    return std::nullopt;
}

std::optional<QString> cgroupPackage(const QByteArray &cgroup)
{
    static const QRegularExpression flatpak(QStringLiteral("^app-flatpak-([A-Za-z_][A-Za-z0-9_.-]{2,254})-[0-9]+\\.scope$"));
    static const QRegularExpression snap(QStringLiteral("^snap\\.([a-z0-9](?:[a-z0-9-]{0,38}[a-z0-9])?)\\."));
    for (const QByteArray &line : cgroup.split('\n')) {
        // hierarchy:controllers:path; the units are the path's elements.
        const qsizetype path = line.indexOf(':', line.indexOf(':') + 1);
        if (path < 0)
            continue;
        for (const QByteArray &unit : line.mid(path + 1).split('/')) {
            const QString name = QString::fromUtf8(unit);
            if (const auto m = flatpak.match(name); m.hasMatch())
                return m.captured(1);
            if (const auto m = snap.match(name); m.hasMatch())
                return m.captured(1);
        }
    }
    return std::nullopt;
}

std::optional<quint64> startTime(const QByteArray &stat)
{
    // The command's name may hold spaces and parentheses: the fields follow its last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // The state is the third field of the line, the start time the twenty-second.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const quint64 value = fields.at(19).toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

std::optional<QString> identifier(const WindowOwner &owner)
{
    std::optional<QString> known;
    if (owner.package) {
        known = TargetPolicy::applicationIdentifier(*owner.package);
    } else if (owner.executable) {
        QString name = *owner.executable;
        if (isInterpreter(name)) {
            if (const std::optional<QString> script = scriptName(owner.arguments))
                name = *script;
        }
        known = TargetPolicy::applicationIdentifier(name);
    }
    if (known && TargetPolicy::requiresManualDelivery(known))
        return known;
    for (const QString &name : {owner.instanceName, owner.className}) {
        if (const std::optional<QString> terminal = manualDeliveryClass(name))
            return terminal;
    }
    if (known)
        return known;
    // A process that cannot be read (none, another computer's, another user's) leaves the
    // window's own names; a class of any length is cut to what an identifier may hold.
    for (const QString &name : {owner.className, owner.instanceName}) {
        if (!name.trimmed().isEmpty())
            return name.left(255);
    }
    if (owner.client)
        return QStringLiteral("x11-client-0x") + QString::number(owner.client, 16);
    return std::nullopt;
}

std::optional<RunningApplication> application(const WindowOwner &owner)
{
    if (owner.process == WindowOwner::Process::gone)
        return std::nullopt;
    RunningApplication app;
    app.pid = owner.pid;
    app.identifier = identifier(owner);
    app.windowClient = owner.client;
    if (!owner.className.isEmpty())
        app.name = owner.className.left(200);
    else if (owner.executable)
        app.name = owner.executable;
    else if (!owner.instanceName.isEmpty())
        app.name = owner.instanceName.left(200);
    return app;
}

} // namespace WindowOwnerRules

namespace {

QByteArray readBounded(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

} // namespace

WindowOwner processOwner(qint32 pid, const QByteArray &procRoot)
{
    WindowOwner owner;
    owner.pid = pid;
    if (pid <= 0)
        return owner;
    const QByteArray proc = procRoot + '/' + QByteArray::number(pid);
    struct stat info;
    if (::stat(proc.constData(), &info) != 0) {
        owner.process = errno == ENOENT ? WindowOwner::Process::gone : WindowOwner::Process::unknown;
        return owner;
    }
    owner.process = WindowOwner::Process::running;
    if (info.st_uid != ::getuid())
        return owner; // another user's: its executable is not ours to read
    char target[4096];
    const ssize_t n = ::readlink(QByteArray(proc + "/exe").constData(), target, sizeof target - 1);
    if (n <= 0) {
        // Our own process without an executable has exited and waits to be reaped.
        owner.process = WindowOwner::Process::gone;
        return owner;
    }
    QString path = QString::fromLocal8Bit(target, int(n));
    if (path.endsWith(QLatin1StringView(" (deleted)")))
        path.chop(10);
    owner.executable = QFileInfo(path).fileName();
    if (WindowOwnerRules::isInterpreter(*owner.executable)) {
        for (const QByteArray &argument : readBounded(QString::fromLocal8Bit(proc + "/cmdline"), 4096).split('\0'))
            if (!argument.isEmpty())
                owner.arguments.append(QString::fromLocal8Bit(argument));
    }
    // A sandbox names its application; a file it cannot read or that says nothing sound leaves
    // the cgroup's unit to tell.
    owner.package = WindowOwnerRules::flatpakApplication(
        readBounded(QString::fromLocal8Bit(proc + "/root/.flatpak-info"), 64 * 1024));
    if (!owner.package)
        owner.package = WindowOwnerRules::cgroupPackage(readBounded(QString::fromLocal8Bit(proc + "/cgroup"), 64 * 1024));
    return owner;
}

namespace {

bool s_windowGone = false;
int noteWindowGone(Display *, XErrorEvent *error)
{
    s_windowGone = s_windowGone || error->error_code == BadWindow;
    return 0;
}

std::optional<QString> textProperty(Display *display, Window window, Atom property)
{
    XTextProperty text{};
    if (!XGetTextProperty(display, window, &text, property) || !text.value)
        return std::nullopt;
    QString value = QString::fromLocal8Bit(reinterpret_cast<const char *>(text.value), int(text.nitems));
    XFree(text.value);
    return value;
}

bool thisComputer(const QString &machine)
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return true;
    return machine == QString::fromLocal8Bit(host) || machine == QLatin1StringView("localhost");
}

} // namespace

namespace {

// What a window and its parents up to the root say: the pid, the machine beside it and the class,
// and the X client of the window itself.
struct WindowProperties
{
    std::optional<qint32> pid;
    std::optional<QString> machine;
    std::optional<std::pair<QString, QString>> windowClass;
    std::optional<X11Client> client;
};

// Read under a temporary error handler: the window may go meanwhile, which is no error of ours.
std::optional<WindowProperties> propertiesOf(X11Connection *x, Window window)
{
    Display *display = x->display();
    XSync(display, False);
    s_windowGone = false;
    XErrorHandler previous = XSetErrorHandler(&noteWindowGone);
    WindowProperties found;
    found.client = x11ClientOf(display, window);
    // The focus may rest on a child window; the client's top-level names its pid and class.
    for (int depth = 0; window && window != x->root() && depth < 16 && !s_windowGone; ++depth) {
        if (!found.machine)
            found.machine = textProperty(display, window, XA_WM_CLIENT_MACHINE);
        if (!found.pid)
            found.pid = x->windowPid(window);
        if (!found.windowClass) {
            XClassHint hint{nullptr, nullptr};
            if (XGetClassHint(display, window, &hint)) {
                found.windowClass = std::pair(QString::fromLocal8Bit(hint.res_name ? hint.res_name : ""),
                                              QString::fromLocal8Bit(hint.res_class ? hint.res_class : ""));
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        if (found.pid && found.windowClass && found.machine)
            break;
        Window rootReturn = 0, parent = 0;
        Window *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &n))
            break;
        if (children)
            XFree(children);
        window = parent;
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    if (s_windowGone)
        return std::nullopt;
    return found;
}

// What each window's process resolved to, with the process's start time: a pid reused by another
// process is resolved again.
struct ResolvedProcess
{
    qint32 pid = 0;
    std::optional<quint64> started;
    WindowOwner owner;
};
QHash<Window, ResolvedProcess> s_resolved;

std::optional<quint64> startTimeOf(qint32 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    return WindowOwnerRules::startTime(stat.read(4096));
}

WindowOwner resolvedProcess(Window window, qint32 pid)
{
    const std::optional<quint64> started = startTimeOf(pid);
    if (const auto found = s_resolved.constFind(window);
        found != s_resolved.cend() && found->pid == pid && started && found->started == started)
        return found->owner;
    WindowOwner owner = processOwner(pid);
    if (owner.process == WindowOwner::Process::running && started) {
        // Bounded: windows that went since are dropped with the rest.
        if (s_resolved.size() >= 64)
            s_resolved.clear();
        s_resolved.insert(window, {pid, started, owner});
    } else {
        s_resolved.remove(window);
    }
    return owner;
}

} // namespace

namespace {

Window activeWindow(X11Connection *x)
{
    Window window = 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(x->display(), x->root(), x->atom("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data)
            == Success
        && data) {
        if (type == XA_WINDOW && format == 32 && count == 1)
            window = *reinterpret_cast<unsigned long *>(data);
        XFree(data);
    }
    return window;
}

Window inputFocus(X11Connection *x)
{
    Window window = 0;
    int revert = 0;
    XGetInputFocus(x->display(), &window, &revert);
    return window == PointerRoot ? 0 : window;
}

} // namespace

std::optional<WindowOwner> focusedWindowOwner()
{
    X11Connection *x = X11Connection::instance();
    if (!x)
        return std::nullopt;
    // The window manager's active window, else the input focus: a window manager that went
    // leaves its last active window named on the root.
    for (const Window window : {activeWindow(x), inputFocus(x)}) {
        const std::optional<WindowProperties> found = window ? propertiesOf(x, window) : std::nullopt;
        if (!found) {
            s_resolved.remove(window);
            continue;
        }
        if (!found->pid && !found->windowClass && !found->client)
            continue;
        WindowOwner owner;
        owner.remote = found->machine && !thisComputer(*found->machine);
        // Another computer's numbers name no process here. The server's own word on a local
        // client holds inside a sandbox, where _NET_WM_PID is the sandbox's number; the
        // property is taken only where the server has none, and only for this user's process.
        if (!owner.remote) {
            if (found->client && found->client->pid) {
                owner = resolvedProcess(window, *found->client->pid);
            } else if (found->pid) {
                owner = resolvedProcess(window, *found->pid);
                if (owner.process == WindowOwner::Process::running && !owner.executable)
                    owner = WindowOwner{};
            }
        }
        owner.remote = found->machine && !thisComputer(*found->machine);
        owner.client = found->client ? found->client->base : 0;
        if (found->windowClass) {
            owner.instanceName = found->windowClass->first;
            owner.className = found->windowClass->second;
        }
        return owner;
    }
    return std::nullopt;
}

} // namespace quenmar
