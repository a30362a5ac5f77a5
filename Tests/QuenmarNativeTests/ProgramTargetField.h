// Another program's text field in the program tests: the Qt target or the GTK one, driven over
// its standard input.
#pragma once

#include "ProgramFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <iostream>

namespace quenmar::testing {

inline qint64 wallClockMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Another program with a text field, driven over its standard input.
class TargetField
{
public:
    enum class Kit { qt, gtk };

    // The Qt target's fields: "line", "area" or "secret" (a password field, its text unreadable).
    // `sandbox`: the command that starts the target in a sandbox with its own process numbers
    // (bwrap --unshare-pid …, unshare --pid --fork), as Flatpak starts applications.
    explicit TargetField(Kit kit, const char *qtField = "line", const QStringList &sandbox = {})
        : m_kit(kit)
        , m_qtField(qtField)
        , m_process(launcher(kit, sandbox).first, launcher(kit, sandbox).second)
    {
        m_pid = m_windowPid = m_process.pid();
        if (!sandbox.isEmpty()) {
            // The target is the sandbox's descendant running Python; its windows name the number
            // it has inside.
            eventually([&] { return (m_pid = descendantRunning(m_process.pid(), "python3")) > 0; }, 15s);
            m_windowPid = innermostPid(m_pid);
        }
        m_ready = m_process.readLine(15s) == QByteArray("ready") && eventually([this] {
            AtspiAccessible *app = Accessibility::application(pid());
            if (app)
                g_object_unref(app);
            return app != nullptr;
        }, 20s);
    }

    bool ready() const { return m_ready; }
    void kill() { m_process.stop(0ms); }
    // The target's process as this computer numbers it, and as its windows name it.
    qint64 pid() const { return m_pid; }
    qint64 windowPid() const { return m_windowPid; }
    const char *field() const { return m_kit == Kit::gtk ? "entry" : m_qtField; }

    // Frontmost for the window system with its field focused, as a user's click leaves it. This
    // desktop has no window manager: the test raises and focuses the window as one would. The
    // program's own request is not enough, since it carries the time of its last event, older than
    // the focus Quenmar's window took when it appeared.
    bool focus(X11 &x)
    {
        for (const auto &[w, parent] : x.windowsOf(windowPid()))
            if (x.topLevel(w, parent) && x.viewable(w)) {
                XRaiseWindow(x.display(), w);
                XSetInputFocus(x.display(), w, RevertToParent, CurrentTime);
            }
        XFlush(x.display());
        m_process.write(QByteArray("focus ") + field() + '\n');
        if (m_process.readLine(5s) != QByteArray("ok"))
            return false;
        const bool ok = eventually([&] { return focusOwner(x) == windowPid() && focusedText(); }, 10s);
        if (!ok)
            std::cerr << "focus owner " << focusOwner(x).value_or(-1) << " (target " << pid() << "), field focused "
                      << focusedText() << "\n";
        return ok;
    }

    // Whether the window system's input focus is still in this program.
    bool holdsFocus(X11 &x) { return focusOwner(x) == windowPid(); }
    // Another field of the same window takes the focus, as a click of the user's moves it.
    bool focusField(X11 &x, const char *name)
    {
        m_qtField = name;
        return focus(x);
    }
    QString textOf(const char *name)
    {
        m_process.write(QByteArray("get ") + name + '\n');
        const auto line = m_process.readLine(5s);
        if (!line || !line->startsWith("text "))
            return QStringLiteral("<no answer>");
        return QString::fromUtf8(QByteArray::fromBase64(line->mid(5)));
    }

    // The Qt target's field holds this text; a selection of `length` characters from `start`.
    bool set(const char *name, const QString &text)
    {
        m_process.write(QByteArray("set ") + name + ' ' + text.toUtf8().toBase64() + '\n');
        return m_process.readLine(5s) == QByteArray("ok");
    }
    bool select(const char *name, int start, int length)
    {
        m_process.write(QByteArray("select ") + name + ' ' + QByteArray::number(start) + ' ' + QByteArray::number(length) + '\n');
        return m_process.readLine(5s) == QByteArray("ok");
    }

    // The GTK entry answers Ctrl+V after `delay` (none: never), reading the clipboard `reads` times.
    bool answerPasteAfter(std::optional<std::chrono::milliseconds> delay, int reads = 1)
    {
        m_process.write(QByteArray("paste ") + (delay ? QByteArray::number(qint64(delay->count())) : QByteArray("never"))
                        + ' ' + QByteArray::number(reads) + '\n');
        return m_process.readLine(5s) == QByteArray("ok");
    }

    QString text()
    {
        m_process.write(QByteArray("get ") + field() + '\n');
        const auto line = m_process.readLine(5s);
        if (!line || !line->startsWith("text "))
            return QStringLiteral("<no answer>");
        return QString::fromUtf8(QByteArray::fromBase64(line->mid(5)));
    }

    // Polls the field until it holds text; the wall-clock time it was first seen.
    std::optional<qint64> awaitText(std::chrono::milliseconds limit)
    {
        QDeadlineTimer deadline(limit);
        while (!deadline.hasExpired()) {
            if (!text().isEmpty())
                return wallClockMs();
            QThread::msleep(5);
        }
        return std::nullopt;
    }

    // A process below `ancestor` whose executable's name starts with `name`; 0 when none.
    static qint64 descendantRunning(qint64 ancestor, const char *name)
    {
        QHash<qint64, qint64> parents;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            if (!number || !stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1)
                parents.insert(pid, fields[1].toLongLong());
        }
        for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
            qint64 up = it.value();
            for (int depth = 0; depth < 8 && up > 1 && up != ancestor; ++depth)
                up = parents.value(up);
            if (up == ancestor
                && QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(it.key()))).fileName().startsWith(
                    QLatin1StringView(name)))
                return it.key();
        }
        return 0;
    }
    // The number a process has in its innermost process namespace (NSpid's last).
    static qint64 innermostPid(qint64 pid)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return pid;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("NSpid:"))
                return line.mid(6).simplified().split(' ').last().toLongLong();
        return pid;
    }

private:
    static std::pair<QString, QStringList> launcher(Kit kit, const QStringList &sandbox)
    {
        QStringList command = sandbox;
        if (kit == Kit::gtk)
            command << QStringLiteral("/usr/bin/python3") << helperProgram("desktop_gtk_target.py");
        else
            command << helperProgram("QuenmarDesktopQtTarget");
        const QString program = command.takeFirst();
        return {program, command};
    }

    static std::optional<qint64> focusOwner(X11 &x)
    {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(x.display(), &w, &revert);
        for (int depth = 0; w && w != DefaultRootWindow(x.display()) && depth < 16; ++depth) {
            if (const auto pid = x.pidOf(w))
                return pid;
            Window root, parent, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(x.display(), w, &root, &parent, &children, &count))
                return std::nullopt;
            if (children)
                XFree(children);
            w = parent;
        }
        return std::nullopt;
    }

    // The field's focus as assistive technologies see it.
    bool focusedText()
    {
        return Accessibility::focused(pid(), [&](AtspiRole role, const QString &name) {
            return (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT)
                   && (m_kit == Kit::gtk || name == QLatin1StringView(m_qtField));
        });
    }

    Kit m_kit;
    const char *m_qtField;
    ChildProcess m_process;
    qint64 m_pid = 0;
    qint64 m_windowPid = 0;
    bool m_ready = false;
};

} // namespace quenmar::testing
