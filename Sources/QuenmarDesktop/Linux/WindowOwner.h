#pragma once

#include "QuenmarDesktop/AccessibleElement.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quenmar {

// What the window system and /proc tell about the application of one window: the focused one
// when a dictation starts. Applications without an accessibility tree (xterm) are known from this
// alone.
struct WindowOwner
{
    enum class Process { unknown, running, gone };

    // The local process: the one the X server sees on the client's connection (X-Resource), which
    // holds for sandboxed clients too, else the window's _NET_WM_PID; 0 when there is none or the
    // client runs on another computer (WM_CLIENT_MACHINE), where its numbers mean nothing here.
    qint32 pid = 0;
    Process process = Process::unknown;
    // The file name of /proc/<pid>/exe: none for another user's process.
    std::optional<QString> executable;
    // /proc/<pid>/cmdline, read only when the executable runs a script.
    QStringList arguments;
    // A sandboxed application's own name: its Flatpak application id or its Snap name.
    std::optional<QString> package;
    // WM_CLASS: the instance and class names.
    QString instanceName;
    QString className;
    // The window's X client (its resource base): one application, with or without a process.
    quint32 client = 0;
    // WM_CLIENT_MACHINE names another computer (a window forwarded over SSH).
    bool remote = false;

    friend bool operator==(const WindowOwner &, const WindowOwner &) = default;
};

namespace WindowOwnerRules {

// Whether the executable runs a script whose name says more than its own (python3, sh, perl…).
bool isInterpreter(const QString &executable);
// The script or module an interpreter runs, from its command line; none for inline code.
std::optional<QString> scriptName(const QStringList &arguments);

// A Flatpak application id from a sandbox's .flatpak-info; none when the file is malformed.
std::optional<QString> flatpakApplication(const QByteArray &info);
// The Flatpak id (an app-flatpak-<id>-<n>.scope) or Snap name (snap.<name>.…) a process's
// /proc/<pid>/cgroup places it in; none for any other unit.
std::optional<QString> cgroupPackage(const QByteArray &cgroup);
// The start time in /proc/<pid>/stat, which tells a reused pid from the process it named; none
// when the line is malformed.
std::optional<quint64> startTime(const QByteArray &stat);

// The identifier the application is known by: its sandbox's package name, else its executable's
// through the table, or its script's when an interpreter runs it. A terminal or remote-desktop
// client is recognised by its window's class as well, for a wrapper the table does not know and
// for a process that cannot be read. Without a process the window's class names it, and without
// a class its X client.
std::optional<QString> identifier(const WindowOwner &owner);

// The application as the capture rules see it; none when the window's process is gone.
std::optional<RunningApplication> application(const WindowOwner &owner);

} // namespace WindowOwnerRules

// The owner of the window that has the focus now (the window manager's active window, else the
// input focus); none without X11 or without a focused window. What a window's process resolved to
// is kept for that window until the window or its process goes.
std::optional<WindowOwner> focusedWindowOwner();
// The process half of an owner, read from /proc under `proc` (the system's, or a test's copy).
WindowOwner processOwner(qint32 pid, const QByteArray &proc = QByteArrayLiteral("/proc"));

} // namespace quenmar
