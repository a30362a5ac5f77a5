/*
 * Holds the process's one Xlib connection of this class and hands its events to registered
 * handlers. instance() opens it on first use; after that a socket notifier, or a call posted
 * before the event loop sleeps, runs pump() to drain the queue. waitForEvent() reads the same
 * queue up to a deadline and gives the handlers whatever it does not match, and both loops count
 * clipboard owner changes. The window queries and focusWindow() share the connection, so their
 * round trips can leave events queued for those loops.
 */
#include "QuenmarDesktop/Linux/X11Connection.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QSocketNotifier>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/XRes.h>

#include "QuenmarCore/Concurrency/Clock.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace quenmar {

namespace {
// The clock that waitForEvent() measures its deadline on: callers must compute the deadline from
// the same uptime, not from wall time.
double uptimeSeconds()
{
    return std::chrono::duration<double>(Clock::uptime().now().sinceOrigin).count();
}
} // namespace

// Asks the server for the window's client by resource base and by pid in one query. The first
// answer of either kind creates the result and a pid answer completes it, so a client whose pid
// the server does not know still comes back with its base. No answers at all give none.
std::optional<X11Client> x11ClientOf(Display *display, unsigned long window)
{
    if (!window)
        return std::nullopt;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_XID_MASK | XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue *ids = nullptr;
    if (XResQueryClientIds(display, 1, &spec, &count, &ids) != Success)
        return std::nullopt;
    std::optional<X11Client> client;
    for (long i = 0; i < count; ++i) {
        if (!client)
            client.emplace(X11Client{quint32(ids[i].spec.client), std::nullopt});
        if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID) {
            if (const pid_t pid = XResGetClientPid(&ids[i]); pid > 0)
                client->pid = qint32(pid);
        }
    }
    XResClientIdsDestroy(count, ids);
    return client;
}

bool isX11Session()
{
    // A Wayland session usually has an X server and a DISPLAY as well, so the session type is
    // asked first. Any other value, unset included, leaves it to whether the connection opens.
    const QByteArray type = qgetenv("XDG_SESSION_TYPE");
    if (type == "wayland")
        return false;
    return X11Connection::instance() != nullptr;
}

X11Connection *X11Connection::instance()
{
    // The first call decides for the whole process: a failed open is kept as null and not tried
    // again. A connection opened before the Qt application exists gets no notifier, and its events
    // are then read only by explicit calls.
    static X11Connection *connection = [] {
        auto *c = new X11Connection;
        if (!c->open()) {
            delete c;
            return static_cast<X11Connection *>(nullptr);
        }
        return c;
    }();
    return connection;
}

bool X11Connection::open()
{
    if (qgetenv("DISPLAY").isEmpty())
        return false;
    // Under a Wayland compositor's X server the program's own windows are not X11 windows.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        && QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    // Must come before the display is opened, since Xlib sets up a display's locks while opening
    // it.
    XInitThreads();
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return false;
    m_root = DefaultRootWindow(m_display);
    int errorBase = 0;
    if (XFixesQueryExtension(m_display, &m_xfixesEventBase, &errorBase)) {
        // A new owner, an owner whose window is destroyed and an owner whose connection closes all
        // arrive as the same selection event, so each of them raises the clipboard count.
        XFixesSelectSelectionInput(m_display, m_root, atom("CLIPBOARD"),
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                       | XFixesSelectionClientCloseNotifyMask);
    }
    int event = 0, error = 0;
    if (!XQueryExtension(m_display, "XInputExtension", &m_xinputOpcode, &event, &error))
        m_xinputOpcode = -1;
    // Lets the handlers hear of root properties such as the window manager's active window. A
    // later XSelectInput on the root over this connection would replace this mask, not add to it.
    XSelectInput(m_display, m_root, PropertyChangeMask);
    XFlush(m_display);
    if (QCoreApplication::instance()) {
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { pump(); });
        // Any request that waits for a reply (a property read, a sync) may pull events off the
        // socket into Xlib's queue, where the notifier never sees them: a paste target's
        // selection request would then sit unanswered until the next byte arrives. Queued events
        // are handled before the loop sleeps.
        if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread()))
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, m_notifier.get(), [this] {
                // Handled from the loop itself, not inside the dispatcher's own step: a posted
                // call wakes it at once.
                if (!m_pumpPosted && XEventsQueued(m_display, QueuedAlready) > 0) {
                    // One posted call is enough, because pump() empties the queue. The flag is
                    // cleared before pumping, so a handler that runs an event loop of its own can
                    // have another call posted.
                    m_pumpPosted = true;
                    QMetaObject::invokeMethod(m_notifier.get(), [this] {
                        m_pumpPosted = false;
                        pump();
                    }, Qt::QueuedConnection);
                }
            });
    }
    return true;
}

unsigned long X11Connection::atom(const char *name)
{
    return XInternAtom(m_display, name, False);
}

void X11Connection::pump()
{
    // XPending also flushes waiting requests and reads what the socket holds, so XNextEvent below
    // has an event ready and does not block.
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (m_xfixesEventBase >= 0 && event.type == m_xfixesEventBase + XFixesSelectionNotify)
            ++m_clipboardOwnerChanges;
        // Iterates over a copy, so a handler may add or remove handlers while it runs. One removed
        // during an event may still be called for that event.
        const auto handlers = m_handlers;
        for (const auto &[id, handler] : handlers)
            handler(event);
    }
}

// On return the server has processed every earlier request, and the events these caused have gone
// to the handlers. False keeps queued events instead of discarding them.
void X11Connection::sync()
{
    XSync(m_display, False);
    pump();
}

// The matching event is consumed: handlers do not see it, and events behind it stay queued for the
// next pump. Events already there are examined even when the deadline has passed.
bool X11Connection::waitForEvent(const std::function<bool(XEvent &)> &match, double deadlineSeconds)
{
    XFlush(m_display);
    for (;;) {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (m_xfixesEventBase >= 0 && event.type == m_xfixesEventBase + XFixesSelectionNotify)
                ++m_clipboardOwnerChanges;
            if (match(event))
                return true;
            const auto handlers = m_handlers;
            for (const auto &[id, handler] : handlers)
                handler(event);
        }
        const double remaining = deadlineSeconds - uptimeSeconds();
        if (remaining <= 0)
            return false;
        // At least one millisecond: with 0.0004 s left the conversion gives 0, and poll would
        // return at once and spin until the deadline. An early wake-up only goes round the loop
        // again.
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        ::poll(&fd, 1, std::max(1, int(remaining * 1000)));
    }
}

int X11Connection::addHandler(Handler handler)
{
    // Ids are not reused, so removing an old one cannot hit a handler added later.
    const int id = m_nextHandler++;
    m_handlers.append({id, std::move(handler)});
    return id;
}

void X11Connection::removeHandler(int id)
{
    m_handlers.removeIf([id](const auto &entry) { return entry.first == id; });
}

std::optional<qint32> X11Connection::windowPid(unsigned long window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(m_display, window, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data)
            != Success
        || !data)
        return std::nullopt;
    // Xlib hands a 32-bit property back in longs; a value past a pid's range is not one.
    const unsigned long value = *reinterpret_cast<unsigned long *>(data);
    XFree(data);
    // Zero is refused too, so a pid given out here lies between 1 and 2147483647.
    if (type != XA_CARDINAL || format != 32 || count != 1 || value == 0 || value > 0x7FFFFFFF)
        return std::nullopt;
    return qint32(value);
}

// Climbs from the window towards the root and answers with the nearest pid found. The root itself
// is not asked, and the climb ends after 16 windows.
std::optional<qint32> X11Connection::pidOf(unsigned long window)
{
    // The focus may rest on a child window; its top-level names the pid.
    for (int depth = 0; window && window != m_root && depth < 16; ++depth) {
        if (const std::optional<qint32> pid = windowPid(window))
            return pid;
        Window rootReturn = 0, parent = 0;
        Window *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(m_display, window, &rootReturn, &parent, &children, &n))
            return std::nullopt;
        if (children)
            XFree(children);
        window = parent;
    }
    return std::nullopt;
}

QList<qint32> X11Connection::clientPids()
{
    QList<qint32> pids;
    Window rootReturn = 0, parent = 0;
    Window *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(m_display, m_root, &rootReturn, &parent, &children, &n))
        return pids;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes attributes;
        // Unmapped windows are skipped, so a process with nothing on display is not listed on
        // their account.
        if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (const auto pid = pidOf(children[i]); pid && !pids.contains(*pid))
            pids.append(*pid);
    }
    if (children)
        XFree(children);
    return pids;
}

std::optional<QString> X11Connection::windowClassOf(qint32 pid)
{
    // A process keeps its class; asking again walks every top-level window.
    static QHash<qint32, QString> known;
    if (const auto found = known.constFind(pid); found != known.cend())
        return *found;
    Window rootReturn = 0, parent = 0;
    Window *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(m_display, m_root, &rootReturn, &parent, &children, &n))
        return std::nullopt;
    std::optional<QString> name;
    for (unsigned int i = 0; i < n && !name; ++i) {
        // A window without a pid compares unequal to any pid and is passed over as well.
        if (pidOf(children[i]) != pid)
            continue;
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(m_display, children[i], &hint)) {
            // An empty class leaves the name unset, so the process's next window gets its turn.
            if (hint.res_class && *hint.res_class)
                name = QString::fromLocal8Bit(hint.res_class);
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children)
        XFree(children);
    // Only a class that was found is kept: a process whose window is not up yet is searched for
    // again next time.
    if (name)
        known.insert(pid, *name);
    return name;
}

std::optional<std::pair<unsigned long, qint32>> X11Connection::inputFocus()
{
    Window window = 0;
    int revert = 0;
    XGetInputFocus(m_display, &window, &revert);
    if (window == PointerRoot || window == None)
        return std::nullopt;
    const std::optional<qint32> pid = pidOf(window);
    if (!pid)
        return std::nullopt;
    // The pid may come from an ancestor, but the window returned is the one that holds the focus.
    return std::pair<unsigned long, qint32>(window, *pid);
}

namespace {
bool s_badWindow = false;
int noteBadWindow(Display *, XErrorEvent *error)
{
    // Stays set once raised, until focusWindow() resets it. BadMatch is what XSetInputFocus raises
    // for a window that is not viewable. Xlib's default handler would end the process on either
    // error.
    s_badWindow = s_badWindow || error->error_code == BadWindow || error->error_code == BadMatch;
    return 0;
}
} // namespace

void X11Connection::focusWindow(unsigned long window)
{
    // A window gone meanwhile is no error of ours.
    XSync(m_display, False);
    s_badWindow = false;
    // The handler is process-wide. The sync above delivers errors of earlier requests to the old
    // handler first, so they are not taken for this window's.
    XErrorHandler previous = XSetErrorHandler(&noteBadWindow);
    XWindowAttributes attributes{};
    const bool shown = XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // A window manager following the EWMH standard sets this property on the root. It decides
    // between asking the manager to activate the window and setting the focus directly.
    const bool managed = XGetWindowProperty(m_display, m_root, atom("_NET_SUPPORTING_WM_CHECK"), 0, 1, False, XA_WINDOW,
                                            &type, &format, &count, &after, &data)
                             == Success
                         && data && count == 1;
    if (data)
        XFree(data);
    if (shown && !s_badWindow) {
        if (managed) {
            // The top-level under the root is what the window manager activates.
            Window top = window;
            for (int depth = 0; depth < 16; ++depth) {
                Window rootReturn = 0, parent = 0, *children = nullptr;
                unsigned int n = 0;
                if (!XQueryTree(m_display, top, &rootReturn, &parent, &children, &n))
                    break;
                if (children)
                    XFree(children);
                if (!parent || parent == m_root)
                    break;
                top = parent;
            }
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = top;
            e.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
            e.xclient.format = 32;
            e.xclient.data.l[0] = 2; // a pager's request
            e.xclient.data.l[1] = CurrentTime;
            // Sent to the root with the substructure masks because that is where a window manager
            // listens for such requests.
            XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        } else {
            XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
        }
    }
    // Neither the message nor the focus request has a reply, so their errors arrive only with this
    // sync. It must precede restoring the old handler, or a window that has just gone would be
    // reported there.
    XSync(m_display, False);
    XSetErrorHandler(previous);
}

} // namespace quenmar
