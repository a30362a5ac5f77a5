// The real program under a private desktop: an X server, the session and accessibility buses, a
// sound server and a tray host, driven through AT-SPI and XTest. Shared by the program test files.
#pragma once

#include <gtest/gtest.h>

#include "TestSupport/Eventually.h"
#include "TestSupport/DesktopSession.h"
#include "TestSupport/PulseAudioTestServer.h"

#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/Store/NativeProfile.h"
#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarSync/SyncOrigin.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMargins>
#include <QProcess>
#include <QSettings>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/extensions/XRes.h>
#undef Bool
#undef None
#undef Status

#include <cstring>
#include <iostream>

#include <signal.h>


namespace quenmar::testing {

using namespace std::chrono_literals;

// What a sign-in leaves for a profile: the session's token in the keyring, which the program's
// quiet restore finds at its start. True when the keyring gives the token back.
inline bool saveSessionToken(const QString &profile, const QString &origin, const QString &token)
{
    const NativeProfile::Environment environment{{QStringLiteral("QUENMAR_NATIVE_DATA_DIR"), profile},
                                                 {QStringLiteral("QUENMAR_API_ORIGIN"), origin}};
    const NativeProfile native(NativeProfile::applicationSupport(), environment, origin);
    KeychainCredentialStore keyring(CredentialProvider::account(SyncOrigin(origin).absoluteString()), native);
    keyring.save(token);
    return keyring.read() == std::optional<QString>(token);
}

// Why the desktop could not start, when it could not: every program test skips with it.
inline std::optional<QString> g_unavailable;

// The meetings the profile's store.json holds now, as records of the file.
inline QList<QJsonObject> savedMeetingRecords(const QString &profile)
{
    QFile file(profile + QStringLiteral("/store.json"));
    QList<QJsonObject> meetings;
    if (!file.open(QIODevice::ReadOnly))
        return meetings;
    for (const QJsonValue &t : QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("history")).toArray())
        if (t.toObject().value(QStringLiteral("mode")).toString() == QStringLiteral("meeting"))
            meetings.append(t.toObject());
    return meetings;
}

// The whole private desktop as it looks now, saved under QUENMAR_SCREENSHOT_DIR when it is set.
inline void desktopScreenshot(const QString &name)
{
    if (const QByteArray shots = qgetenv("QUENMAR_SCREENSHOT_DIR"); !shots.isEmpty())
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     QString::fromLocal8Bit(shots) + u'/' + name});
}

// The X side: the program's top-level window, its map state, keys and the close request.
class X11
{
public:
    X11()
        : m_display(XOpenDisplay(nullptr))
    {
        // The program's windows come and go while the test walks the tree (an alert closing): a
        // window gone between listing and reading is no failure, where Xlib's default would exit.
        XSetErrorHandler([](Display *, XErrorEvent *error) {
            if (error->error_code != BadWindow)
                std::cerr << "X error " << int(error->error_code) << " on request " << int(error->request_code) << "\n";
            return 0;
        });
    }
    ~X11()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display *display() const { return m_display; }

    std::optional<qint64> pidOf(Window w) const
    {
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        std::optional<qint64> pid;
        if (XGetWindowProperty(m_display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
                == Success
            && data && count == 1)
            pid = qint64(*reinterpret_cast<unsigned long *>(data));
        if (data)
            XFree(data);
        return pid;
    }

    QString nameOf(Window w) const
    {
        char *name = nullptr;
        QString text;
        if (XFetchName(m_display, w, &name) && name)
            text = QString::fromUtf8(name);
        if (name)
            XFree(name);
        return text;
    }

    // Windows of the process, with their parents.
    QList<std::pair<Window, Window>> windowsOf(qint64 pid, Window under = 0) const
    {
        QList<std::pair<Window, Window>> found;
        if (!m_display)
            return found;
        if (!under)
            under = DefaultRootWindow(m_display);
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, under, &root, &parent, &children, &count))
            return found;
        for (unsigned int i = 0; i < count; ++i) {
            if (pidOf(children[i]) == pid)
                found.append({children[i], under});
            found.append(windowsOf(pid, children[i]));
        }
        if (children)
            XFree(children);
        return found;
    }

    // A window of a program's own: a child of the root, or one a window manager framed.
    bool topLevel(Window w, Window parent) const { return parent == DefaultRootWindow(m_display) || frameExtents(w); }

    std::optional<Window> workspace(qint64 pid) const
    {
        for (const auto &[w, parent] : windowsOf(pid))
            if (topLevel(w, parent) && nameOf(w) == QStringLiteral("Quenmar"))
                return w;
        return std::nullopt;
    }

    // The frame a window manager drew around the window, as it reports it.
    std::optional<QMargins> frameExtents(Window w) const
    {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        std::optional<QMargins> extents;
        if (XGetWindowProperty(m_display, w, XInternAtom(m_display, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                               XA_CARDINAL, &type, &format, &count, &after, &data)
                == Success
            && data && count == 4) {
            const auto *v = reinterpret_cast<unsigned long *>(data);
            extents = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3])); // left, right, top, bottom
        }
        if (data)
            XFree(data);
        return extents;
    }

    // Where the window stands on the screen, without its frame.
    QRect onScreen(Window w) const
    {
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return QRect(QPoint(x, y), size(w));
    }

    QRect screen() const
    {
        return QRect(0, 0, DisplayWidth(m_display, DefaultScreen(m_display)), DisplayHeight(m_display, DefaultScreen(m_display)));
    }

    bool viewable(Window w) const
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(m_display, w, &a) && a.map_state == IsViewable;
    }

    QSize size(Window w) const
    {
        XWindowAttributes a{};
        XGetWindowAttributes(m_display, w, &a);
        return {a.width, a.height};
    }

    // The share of the window's pixels (sampled every fourth row and column) that have this colour.
    double shareOf(Window w, unsigned long rgb) const
    {
        const QSize extent = size(w);
        if (extent.isEmpty())
            return 0;
        XImage *image = XGetImage(m_display, w, 0, 0, unsigned(extent.width()), unsigned(extent.height()), AllPlanes, ZPixmap);
        if (!image)
            return 0;
        qint64 hits = 0, all = 0;
        for (int y = 0; y < extent.height(); y += 4)
            for (int x = 0; x < extent.width(); x += 4, ++all)
                hits += (XGetPixel(image, x, y) & 0xFFFFFF) == rgb;
        XDestroyImage(image);
        return all ? double(hits) / double(all) : 0;
    }

    bool insideTray(Window p, qint64 trayPid) const
    {
        while (p && p != DefaultRootWindow(m_display)) {
            if (pidOf(p) == trayPid)
                return true;
            Window root, up, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display, p, &root, &up, &children, &count))
                return false;
            if (children)
                XFree(children);
            p = up;
        }
        return false;
    }

    // A window of the process that the tray host embedded.
    bool embeddedInTray(qint64 pid, qint64 trayPid) const
    {
        for (const auto &[w, parent] : windowsOf(pid))
            if (insideTray(parent, trayPid))
                return true;
        return false;
    }

    // The middle of the process's icon in the tray host, in root coordinates.
    std::optional<QPoint> trayIcon(qint64 pid, qint64 trayPid) const
    {
        for (const auto &[w, parent] : windowsOf(pid)) {
            if (!insideTray(parent, trayPid))
                continue;
            XWindowAttributes a{};
            XGetWindowAttributes(m_display, w, &a);
            int x = 0, y = 0;
            Window child;
            XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), a.width / 2, a.height / 2, &x, &y, &child);
            return QPoint(x, y);
        }
        return std::nullopt;
    }

    void moveTo(QPoint at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), 0);
        XFlush(m_display);
    }

    void click(QPoint at, unsigned int button)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), 0);
        XTestFakeButtonEvent(m_display, button, True, 0);
        XTestFakeButtonEvent(m_display, button, False, 0);
        XFlush(m_display);
    }

    // One button held down at a point, as a user's press before the release.
    void press(QPoint at, unsigned int button)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), 0);
        XTestFakeButtonEvent(m_display, button, True, 0);
        XFlush(m_display);
    }
    void release(unsigned int button)
    {
        XTestFakeButtonEvent(m_display, button, False, 0);
        XFlush(m_display);
    }
    // A click held until what it opens is up, as a user's press is: a release in the same instant
    // as the press can reach a menu as it opens and close it again. False when nothing came.
    bool holdClick(QPoint at, unsigned int button, const std::function<bool()> &opened,
                   std::chrono::milliseconds limit = 15s)
    {
        press(at, button);
        const bool shown = eventually(opened, limit);
        release(button);
        return shown;
    }

    void key(KeySym k, bool down)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, k), down, 0);
        XFlush(m_display);
    }

    void chord(std::initializer_list<KeySym> keys)
    {
        for (KeySym k : keys)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, k), True, 0);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, *it), False, 0);
        XFlush(m_display);
    }

    // What a window manager's close button sends.
    void requestClose(Window w)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, w, False, NoEventMask, &e);
        XFlush(m_display);
    }

private:
    Display *m_display;
};

// The program's accessibility tree, found by role and name.
class Accessibility
{
public:
    static AtspiAccessible *application(qint64 pid)
    {
        AtspiAccessible *desktop = atspi_get_desktop(0);
        const int count = atspi_accessible_get_child_count(desktop, nullptr);
        AtspiAccessible *found = nullptr;
        for (int i = 0; i < count && !found; ++i) {
            AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app)
                continue;
            if (atspi_accessible_get_process_id(app, nullptr) == guint(pid))
                found = app;
            else
                g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }

    // The first descendant whose name satisfies the test; the caller unrefs it. A call the program
    // leaves unanswered ends the walk with nothing found: each such call waits for the bus's time
    // limit, and a walk on through a busy program's tree would outlast the test's own waits.
    static AtspiAccessible *find(AtspiAccessible *node, const std::function<bool(AtspiRole, const QString &)> &test)
    {
        bool unanswered = false;
        AtspiAccessible *found = nullptr;
        walk(node, [&](AtspiAccessible *child, const QString &name) {
            if (!test(atspi_accessible_get_role(child, nullptr), name))
                return Step::into;
            found = static_cast<AtspiAccessible *>(g_object_ref(child));
            return Step::stop;
        }, 0, unanswered);
        return found;
    }

    // Whether the first field of the program's tree that passes the test says it has the focus.
    static bool focused(qint64 pid, const std::function<bool(AtspiRole, const QString &)> &test)
    {
        AtspiAccessible *app = application(pid);
        if (!app)
            return false;
        atspi_accessible_clear_cache(app);
        bool focused = false;
        if (AtspiAccessible *hit = find(app, test)) {
            if (AtspiStateSet *states = atspi_accessible_get_state_set(hit)) {
                focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
                g_object_unref(states);
            }
            g_object_unref(hit);
        }
        g_object_unref(app);
        return focused;
    }

    // Every name, description and text of the nodes on screen (their state says showing) under
    // the program's top-level windows; nullopt when the program left a call unanswered.
    static std::optional<QStringList> shownTexts(qint64 pid)
    {
        AtspiAccessible *app = application(pid);
        if (!app)
            return std::nullopt;
        atspi_accessible_clear_cache(app);
        QStringList texts;
        bool unanswered = false;
        walk(app, [&](AtspiAccessible *node, const QString &name) {
            AtspiStateSet *states = atspi_accessible_get_state_set(node);
            const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
            if (states)
                g_object_unref(states);
            if (!showing)
                return Step::over;
            texts << name;
            gchar *description = atspi_accessible_get_description(node, nullptr);
            texts << QString::fromUtf8(description ? description : "");
            g_free(description);
            if (AtspiText *text = atspi_accessible_get_text_iface(node)) {
                gchar *content = atspi_text_get_text(text, 0, -1, nullptr);
                texts << QString::fromUtf8(content ? content : "");
                g_free(content);
                g_object_unref(text);
            }
            return Step::into;
        }, 0, unanswered);
        g_object_unref(app);
        texts.removeAll(QString());
        return unanswered ? std::nullopt : std::optional(texts);
    }

    enum class Step { into, over, stop };

    // Visits the descendants in order with their names, as long as the visitor asks for more.
    static bool walk(AtspiAccessible *node, const std::function<Step(AtspiAccessible *, const QString &)> &visit,
                     int depth, bool &unanswered)
    {
        if (!node || depth > 40)
            return false;
        // Only a call that timed out: a node that went meanwhile answers at once that it is gone.
        const auto failed = [&](GError *&error) {
            if (!error)
                return false;
            const bool timedOut = error->message && std::strstr(error->message, "reply");
            g_clear_error(&error);
            unanswered = unanswered || timedOut;
            return timedOut;
        };
        GError *error = nullptr;
        const int count = atspi_accessible_get_child_count(node, &error);
        if (failed(error))
            return true;
        for (int i = 0; i < count && !unanswered; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, &error);
            if (failed(error)) {
                if (child)
                    g_object_unref(child);
                return true;
            }
            if (!child)
                continue;
            gchar *name = atspi_accessible_get_name(child, &error);
            const QString text = QString::fromUtf8(name ? name : "");
            g_free(name);
            if (failed(error)) {
                g_object_unref(child);
                return true;
            }
            const Step step = visit(child, text);
            const bool stopped = step == Step::stop || (step == Step::into && walk(child, visit, depth + 1, unanswered));
            g_object_unref(child);
            if (stopped)
                return true;
        }
        return unanswered;
    }

    // What the desktop's accessibility switch does: the bus tells every program it is on.
    static bool enable()
    {
        GError *error = nullptr;
        GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            g_clear_error(&error);
            return false;
        }
        GVariant *reply = g_dbus_connection_call_sync(
            bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(true)), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
        if (reply)
            g_variant_unref(reply);
        g_clear_error(&error);
        g_object_unref(bus);
        return reply != nullptr;
    }

    static bool shows(qint64 pid, const QString &text)
    {
        return showing(pid, [&](const QString &name) { return name == text; }).has_value();
    }

    // The first name in the program's tree that satisfies the test, read afresh.
    static std::optional<QString> showing(qint64 pid, const std::function<bool(const QString &)> &test)
    {
        AtspiAccessible *app = application(pid);
        if (!app)
            return std::nullopt;
        atspi_accessible_clear_cache(app);
        std::optional<QString> found;
        AtspiAccessible *hit = find(app, [&](AtspiRole, const QString &name) {
            if (!test(name))
                return false;
            found = name;
            return true;
        });
        g_object_unref(app);
        if (hit)
            g_object_unref(hit);
        return found;
    }

    // The description of the first node with that name, read afresh.
    static std::optional<QString> description(qint64 pid, const QString &name)
    {
        AtspiAccessible *app = application(pid);
        if (!app)
            return std::nullopt;
        atspi_accessible_clear_cache(app);
        AtspiAccessible *hit = find(app, [&](AtspiRole, const QString &text) { return text == name; });
        g_object_unref(app);
        if (!hit)
            return std::nullopt;
        gchar *text = atspi_accessible_get_description(hit, nullptr);
        const QString found = QString::fromUtf8(text ? text : "");
        g_free(text);
        g_object_unref(hit);
        return found;
    }

    // Where a node is on screen; none while it has no size (hidden, or not laid out yet).
    static std::optional<QRect> extents(AtspiAccessible *node)
    {
        std::optional<QRect> rect;
        if (AtspiComponent *component = atspi_accessible_get_component_iface(node)) {
            if (AtspiRect *r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                if (r->width > 0 && r->height > 0)
                    rect = QRect(r->x, r->y, r->width, r->height);
                g_free(r);
            }
            g_object_unref(component);
        }
        return rect;
    }

    // The screen point at a node's middle, where a user clicks it.
    static std::optional<QPoint> middle(AtspiAccessible *node)
    {
        const std::optional<QRect> rect = extents(node);
        if (!rect)
            return std::nullopt;
        return QPoint(rect->x() + rect->width() / 2, rect->y() + rect->height() / 2);
    }

    // The screen point at the middle of the first node with that role and name.
    static std::optional<QPoint> center(qint64 pid, AtspiRole role, const QString &name)
    {
        AtspiAccessible *app = application(pid);
        if (!app)
            return std::nullopt;
        atspi_accessible_clear_cache(app);
        AtspiAccessible *hit = find(app, [&](AtspiRole r, const QString &text) { return r == role && text == name; });
        g_object_unref(app);
        if (!hit)
            return std::nullopt;
        const std::optional<QPoint> at = middle(hit);
        g_object_unref(hit);
        return at;
    }

    // The first of the application node's top-level nodes that `accept(node, its name)` takes,
    // with a reference the caller drops; the application node keeps its own.
    static AtspiAccessible *topLevel(AtspiAccessible *app, const std::function<bool(AtspiAccessible *, const QString &)> &accept)
    {
        const int count = atspi_accessible_get_child_count(app, nullptr);
        for (int i = 0; i < count; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(app, i, nullptr);
            if (!child)
                continue;
            gchar *name = atspi_accessible_get_name(child, nullptr);
            const bool taken = accept(child, QString::fromUtf8(name ? name : ""));
            g_free(name);
            if (taken)
                return child;
            g_object_unref(child);
        }
        return nullptr;
    }

    // Presses the first button of that name, or the first inside the program's top-level window
    // titled `window` (the workspace and the recording bubble both have a "Meeting notes").
    static bool press(qint64 pid, AtspiRole role, const QString &text, const QString &window = QString())
    {
        AtspiAccessible *app = application(pid);
        if (!app)
            return false;
        if (!window.isEmpty()) {
            AtspiAccessible *top = topLevel(app, [&](AtspiAccessible *node, const QString &name) {
                return atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_FRAME && name == window;
            });
            g_object_unref(app);
            if (!top)
                return false;
            app = top;
        }
        AtspiAccessible *hit = find(app, [&](AtspiRole r, const QString &name) { return r == role && name == text; });
        g_object_unref(app);
        if (!hit)
            return false;
        const bool done = act(hit);
        g_object_unref(hit);
        return done;
    }

    // Presses it once it shows: a busy program may still be laying the button out, or answer late.
    static bool pressWhenShown(qint64 pid, AtspiRole role, const QString &text, const QString &window = QString())
    {
        return eventually([&] { return press(pid, role, text, window); });
    }

    // Replaces the editable node's text, as an assistive tool writes it; the node keeps its reference.
    static bool setText(AtspiAccessible *node, const QString &text)
    {
        bool written = false;
        if (AtspiEditableText *editable = atspi_accessible_get_editable_text_iface(node)) {
            written = atspi_editable_text_set_text_contents(editable, text.toUtf8().constData(), nullptr);
            g_object_unref(editable);
        }
        return written;
    }

    // Runs the node's first action, as a click would.
    static bool act(AtspiAccessible *node)
    {
        bool done = false;
        if (AtspiAction *action = atspi_accessible_get_action_iface(node)) {
            GError *error = nullptr;
            done = atspi_action_do_action(action, 0, &error);
            // A busy program that has not answered yet still got the press and makes it: pressing
            // again would press whatever the first press shows in its place.
            if (error && error->message && std::strstr(error->message, "reply"))
                done = true;
            g_clear_error(&error);
            g_object_unref(action);
        }
        return done;
    }
};

// What assistive tools hear of a popup menu: Qt leaves popups out of the program's accessible
// children, so a menu's entries are known by the focus each one announces as the keys move on.
class MenuFocus
{
public:
    MenuFocus()
    {
        m_listener = atspi_event_listener_new(&MenuFocus::heard, this, nullptr);
        atspi_event_listener_register(m_listener, event, nullptr);
    }
    ~MenuFocus()
    {
        atspi_event_listener_deregister(m_listener, event, nullptr);
        g_object_unref(m_listener);
    }
    QStringList focused; // the menu entries that took the focus, in order

    // Walks an open menu with Down and gives its entries in order: each one the focus reaches,
    // also one announced late on a busy machine, until the focus comes round to one already heard.
    QStringList walk(X11 &x)
    {
        QStringList entries;
        for (int n = 0; n < 12; ++n) {
            const qsizetype heard = focused.size();
            x.key(XK_Down, true);
            x.key(XK_Down, false);
            if (!eventually([&] { return focused.size() > heard; }, 10s))
                continue;
            for (qsizetype i = heard; i < focused.size(); ++i) {
                if (entries.contains(focused.at(i)))
                    return entries;
                entries.append(focused.at(i));
            }
        }
        return entries;
    }

private:
    static constexpr const char *event = "object:state-changed:focused";
    static void heard(AtspiEvent *e, void *self)
    {
        if (e->detail1 == 1 && e->source && atspi_accessible_get_role(e->source, nullptr) == ATSPI_ROLE_MENU_ITEM) {
            gchar *name = atspi_accessible_get_name(e->source, nullptr);
            static_cast<MenuFocus *>(self)->focused.append(QString::fromUtf8(name ? name : ""));
            g_free(name);
        }
        g_boxed_free(ATSPI_TYPE_EVENT, e);
    }
    AtspiEventListener *m_listener;
};

// One start of the real program on a profile.
class Program
{
public:
    // An empty profile runs on the profile of the service origin, as a user's start does.
    explicit Program(const QString &profile, const QString &apiOrigin = QString(), const QStringList &arguments = {},
                     const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra);
        if (!profile.isEmpty())
            env.insert(QStringLiteral("QUENMAR_NATIVE_DATA_DIR"), profile);
        if (!apiOrigin.isEmpty())
            env.insert(QStringLiteral("QUENMAR_API_ORIGIN"), apiOrigin);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(QUENMAR_PROGRAM), arguments);
        m_process.waitForStarted(5000);
    }
    ~Program() { stop(); }

    qint64 pid() const { return m_process.processId(); }
    bool running() { return m_process.state() == QProcess::Running; }
    std::optional<int> exitCode(std::chrono::milliseconds limit)
    {
        // An end the event loop already saw leaves nothing to wait for: waiting then reports failure.
        if (m_process.state() == QProcess::NotRunning)
            return m_process.error() == QProcess::FailedToStart ? std::nullopt : std::optional<int>(m_process.exitCode());
        if (!m_process.waitForFinished(int(limit.count())))
            return std::nullopt;
        return m_process.exitCode();
    }
    void signal(int number)
    {
        if (pid() > 0)
            ::kill(pid_t(pid()), number);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        signal(SIGCONT);
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

private:
    QProcess m_process;
};

// Every name in the program's accessible tree, for a failure's message.
inline std::string shownNames(qint64 pid)
{
    QStringList names;
    Accessibility::showing(pid, [&](const QString &name) {
        if (!name.isEmpty())
            names.append(name);
        return false;
    });
    return names.join(QStringLiteral(" | ")).toStdString();
}

// Whether CTest only asks for the list of tests: no desktop is brought up for it.
inline bool listingTests(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

// The main of a program test whose desktop (`Session`, a GoogleTest environment) comes up once
// for all its tests.
template <typename Session>
int runOnDesktop(int argc, char **argv)
{
    const bool listing = listingTests(argc, argv); // before GoogleTest takes its flags out
    ::testing::InitGoogleTest(&argc, argv);
    if (!listing)
        ::testing::AddGlobalTestEnvironment(new Session);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

// The saved transcripts' texts of `profile`, oldest first, read with the store once the program has ended.
inline QStringList savedTexts(const QString &profile)
{
    std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile), std::chrono::seconds(5));
    QStringList texts;
    if (store)
        for (const SavedTranscript &t : runUntilDone(store->snapshot(), std::chrono::seconds(5)).history)
            texts.prepend(t.text);
    return texts;
}

// What every program test's desktop gives the tests once it runs: the accessibility bus (the
// user's folders inside it the desktop set before its threads ran). The library gives a program
// 0.8 s to answer; a program under the sanitizers on a busy machine can take longer, and a walk
// ends at its first unanswered call.
inline void useDesktopSession()
{
    atspi_init();
    atspi_set_timeout(4000, 15000);
}

// A test of the real program native on a compositor's own desktop: a profile of its own, the
// first-run try-out seen, the desktop's accessibility switch on.
class CompositorProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (g_unavailable)
            GTEST_SKIP() << g_unavailable->toStdString();
        ASSERT_TRUE(m_folder.isValid());
        QSettings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Quenmar/Quenmar.conf"), QSettings::IniFormat)
            .setValue(QStringLiteral("quenmar.firstRunTryout"), QStringLiteral("skipped"));
        ASSERT_TRUE(Accessibility::enable());
    }

    QString profile() const { return m_folder.path() + QStringLiteral("/profile"); }

    QTemporaryDir m_folder;
};

class RealProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (g_unavailable)
            GTEST_SKIP() << g_unavailable->toStdString();
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_NE(x.display(), nullptr) << "the desktop's X server " << qgetenv("DISPLAY").constData() << " took no connection";
        // A user who has seen the first-run try-out: only the try-out's own test starts without it.
        programDefaults().setValue(QStringLiteral("quenmar.firstRunTryout"), QStringLiteral("skipped"));
    }

    // The program's user defaults on the private desktop.
    static QSettings programDefaults()
    {
        return QSettings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Quenmar/Quenmar.conf"), QSettings::IniFormat);
    }

    QString profile(const QString &name = QStringLiteral("profile")) const { return m_folder.path() + QLatin1Char('/') + name; }

    std::optional<Window> waitForWindow(Program &program, bool viewable = true)
    {
        std::optional<Window> window;
        // A start on a busy machine can take many seconds; the wait ends as soon as the window shows.
        eventually([&] {
            window = x.workspace(program.pid());
            return window && x.viewable(*window) == viewable;
        }, 30s);
        return window && x.viewable(*window) == viewable ? window : std::nullopt;
    }

    // The window is up and on-device recognition is ready for a dictation.
    void awaitReady(Program &quenmar)
    {
        ASSERT_TRUE(waitForWindow(quenmar));
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }, 30s));
    }

    // The program says it is taking a dictation.
    static bool listening(Program &quenmar)
    {
        return Accessibility::showing(quenmar.pid(), [](const QString &name) {
                   return name.startsWith(QLatin1StringView("Dictating for "));
               }).has_value();
    }

    QTemporaryDir m_folder;
    X11 x;
};

} // namespace quenmar::testing
