#include "QuenmarDesktop/Linux/WindowOwner.h"

#include "QuenmarDesktop/Linux/X11Connection.h"
#include "QuenmarDesktop/TargetPolicy.h"

#include <QFile>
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

std::optional<QString> identifier(const WindowOwner &owner)
{
    std::optional<QString> known;
    if (owner.executable) {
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
    return known;
}

std::optional<RunningApplication> application(const WindowOwner &owner)
{
    if (owner.process == WindowOwner::Process::gone)
        return std::nullopt;
    RunningApplication app;
    app.pid = owner.pid;
    app.identifier = identifier(owner);
    if (!owner.className.isEmpty())
        app.name = owner.className;
    else if (owner.executable)
        app.name = owner.executable;
    else if (!owner.instanceName.isEmpty())
        app.name = owner.instanceName;
    return app;
}

} // namespace WindowOwnerRules

WindowOwner processOwner(qint32 pid)
{
    WindowOwner owner;
    owner.pid = pid;
    if (pid <= 0)
        return owner;
    const QByteArray proc = QByteArray("/proc/") + QByteArray::number(pid);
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
        QFile cmdline(QString::fromLatin1(proc + "/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            for (const QByteArray &argument : cmdline.read(4096).split('\0'))
                if (!argument.isEmpty())
                    owner.arguments.append(QString::fromLocal8Bit(argument));
        }
    }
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

// What a window and its parents up to the root say: the pid, the machine beside it and the class.
struct WindowProperties
{
    std::optional<qint32> pid;
    std::optional<QString> machine;
    std::optional<std::pair<QString, QString>> windowClass;
};

// Read under a temporary error handler: the window may go meanwhile, which is no error of ours.
std::optional<WindowProperties> propertiesOf(X11Connection *x, Window window)
{
    Display *display = x->display();
    XSync(display, False);
    s_windowGone = false;
    XErrorHandler previous = XSetErrorHandler(&noteWindowGone);
    WindowProperties found;
    // The focus may rest on a child window; the client's top-level names its pid and class.
    for (int depth = 0; window && window != x->root() && depth < 16 && !s_windowGone; ++depth) {
        if (!found.pid) {
            found.pid = x->windowPid(window);
            if (found.pid)
                found.machine = textProperty(display, window, XA_WM_CLIENT_MACHINE);
        }
        if (!found.windowClass) {
            XClassHint hint{nullptr, nullptr};
            if (XGetClassHint(display, window, &hint)) {
                found.windowClass = std::pair(QString::fromLocal8Bit(hint.res_name ? hint.res_name : ""),
                                              QString::fromLocal8Bit(hint.res_class ? hint.res_class : ""));
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        if (found.pid && found.windowClass)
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
        if (!found || (!found->pid && !found->windowClass))
            continue;
        WindowOwner owner = found->pid && (!found->machine || thisComputer(*found->machine)) ? processOwner(*found->pid)
                                                                                              : WindowOwner{};
        if (found->windowClass) {
            owner.instanceName = found->windowClass->first;
            owner.className = found->windowClass->second;
        }
        return owner;
    }
    return std::nullopt;
}

} // namespace quenmar
