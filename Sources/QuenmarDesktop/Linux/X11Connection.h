#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;
class QSocketNotifier;

namespace quenmar {

// This process's own Xlib connection: the root window's properties, the clipboard owner events,
// key grabs, raw input and synthetic keys. Its events are read on the main thread from the event
// loop. None on Wayland or without a display.
class X11Connection
{
public:
    static X11Connection *instance();

    Display *display() const { return m_display; }
    unsigned long root() const { return m_root; }
    unsigned long atom(const char *name);

    // Reads every event the server has sent so far and hands each to the handlers.
    void pump();
    // Sends what is queued and waits until the server has handled it, then pumps.
    void sync();

    // Reads events until one matches or the uptime deadline passes; the others go to the handlers.
    bool waitForEvent(const std::function<bool(XEvent &)> &match, double deadlineSeconds);

    using Handler = std::function<void(XEvent &)>;
    int addHandler(Handler handler);
    void removeHandler(int id);

    int xfixesEventBase() const { return m_xfixesEventBase; }
    int xinputOpcode() const { return m_xinputOpcode; }
    int clipboardOwnerChanges() const { return m_clipboardOwnerChanges; }

    std::optional<QString> windowClassOf(qint32 pid);
    // The window with the input focus and the pid its top-level names.
    std::optional<std::pair<unsigned long, qint32>> inputFocus();
    // Moves the input focus to a window that is still shown: through the window manager when
    // there is one (as a pager asks), else directly.
    void focusWindow(unsigned long window);
    QList<qint32> clientPids();
    // The pid this one window names in _NET_WM_PID, without looking at its parents; none when it
    // names no valid one. A window gone meanwhile raises BadWindow: the caller handles errors.
    std::optional<qint32> windowPid(unsigned long window);

private:
    X11Connection() = default;
    bool open();
    std::optional<qint32> pidOf(unsigned long window);

    Display *m_display = nullptr;
    unsigned long m_root = 0;
    int m_xfixesEventBase = -1;
    int m_xinputOpcode = -1;
    int m_clipboardOwnerChanges = 0;
    int m_nextHandler = 1;
    QList<std::pair<int, Handler>> m_handlers;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_pumpPosted = false;
};

// The X client behind a window, as the server itself knows it (X-Resource): its resource base,
// the same for every window and request of one connection, and for a local client the process on
// the other end of that connection, sandboxed or not. None when the server cannot tell.
struct X11Client
{
    quint32 base = 0;
    std::optional<qint32> pid;
};
std::optional<X11Client> x11ClientOf(Display *display, unsigned long window);

// Whether this session can read and paste into other applications: X11, not Wayland.
bool isX11Session();

} // namespace quenmar
