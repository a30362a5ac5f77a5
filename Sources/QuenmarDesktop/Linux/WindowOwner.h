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

    // _NET_WM_PID; 0 when the window names none or its client runs on another computer
    // (WM_CLIENT_MACHINE), where the number means nothing here.
    qint32 pid = 0;
    Process process = Process::unknown;
    // The file name of /proc/<pid>/exe: none for another user's process.
    std::optional<QString> executable;
    // /proc/<pid>/cmdline, read only when the executable runs a script.
    QStringList arguments;
    // WM_CLASS: the instance and class names.
    QString instanceName;
    QString className;

    friend bool operator==(const WindowOwner &, const WindowOwner &) = default;
};

namespace WindowOwnerRules {

// Whether the executable runs a script whose name says more than its own (python3, sh, perl…).
bool isInterpreter(const QString &executable);
// The script or module an interpreter runs, from its command line; none for inline code.
std::optional<QString> scriptName(const QStringList &arguments);

// The identifier the application is known by: its executable's through the table, or its script's
// when an interpreter runs it. A terminal or remote-desktop client is recognised by its window's
// class as well, for a wrapper the table does not know and for a process that cannot be read.
std::optional<QString> identifier(const WindowOwner &owner);

// The application as the capture rules see it; none when the window's process is gone.
std::optional<RunningApplication> application(const WindowOwner &owner);

} // namespace WindowOwnerRules

// The owner of the window that has the focus now (the window manager's active window, else the
// input focus); none without X11 or without a focused window.
std::optional<WindowOwner> focusedWindowOwner();
// The process half of an owner, read from /proc.
WindowOwner processOwner(qint32 pid);

} // namespace quenmar
