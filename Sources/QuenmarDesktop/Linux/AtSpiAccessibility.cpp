/*
 * Reads and steers the text fields of other processes over AT-SPI and answers in AX-style
 * attribute names and error codes. Callers hold elements as plain bus-and-path values; remember()
 * makes them from live objects and keeps one reference to each, and lookup() turns them back, so
 * an element must have passed through remember() before it can be read. Events arrive through one
 * set of listeners, update the last focused element of their bus and are then handed to the
 * attached watches. Text positions cross this boundary in UTF-16 units, whatever the toolkit on
 * the other side counts in. Caches for states, roles, applications and toolkits save repeated
 * calls, since each call blocks until the peer answers or times out.
 */
#include "QuenmarDesktop/Linux/AtSpiAccessibility.h"

#include <unistd.h>

#include "QuenmarDesktop/TargetPolicy.h"

#include "QuenmarCore/Concurrency/Clock.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <QProcess>
#include <QStandardPaths>

#include <chrono>

namespace quenmar {

namespace Err = AccessibilityError;

namespace {

// read() takes an element at this path for the application itself, and the climb in
// readEditableAncestor() ends here.
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

// Serves only to measure the age of cached answers, so just the differences between two results
// matter.
double uptimeSeconds()
{
    return std::chrono::duration<double>(Clock::uptime().now().sinceOrigin).count();
}

// A failed call: a peer that did not answer in time cannot complete, one that went away is invalid.
int errorCode(GError *error)
{
    // Takes ownership of the error and frees it, so a caller must not touch it afterwards; no
    // error means success. The kind is told from the message text: one containing "UnknownObject"
    // gives invalidElement, while a text with none of the four names gives cannotComplete.
    if (!error)
        return Err::success;
    const bool gone = g_strrstr(error->message, "UnknownObject") || g_strrstr(error->message, "ServiceUnknown")
                      || g_strrstr(error->message, "UnknownMethod") || g_strrstr(error->message, "Disconnected");
    g_error_free(error);
    return gone ? Err::invalidElement : Err::cannotComplete;
}

// Owns a freshly fetched state set for one scope. Unlike hasState() it goes round the cache, which
// is why focus checks use it. When no set came back, has() answers false for every state.
struct StateSet
{
    AtspiStateSet *set;
    explicit StateSet(AtspiAccessible *a)
        : set(atspi_accessible_get_state_set(a))
    {}
    ~StateSet()
    {
        if (set)
            g_object_unref(set);
    }
    bool has(AtspiStateType state) const { return set && atspi_state_set_contains(set, state); }
};

// Owns the text interface of an accessible for one scope, so the early returns of the text methods
// need no cleanup. A null text means the element offers no such interface, and callers check for
// that first.
struct TextIface
{
    AtspiText *text;
    explicit TextIface(AtspiAccessible *a)
        : text(atspi_accessible_get_text_iface(a))
    {}
    ~TextIface()
    {
        if (text)
            g_object_unref(text);
    }
};

// Takes ownership of the string and frees it with GLib's allocator. Null becomes an empty string,
// so a failed call is told from an empty text only by its error.
QString takeString(gchar *s)
{
    const QString result = QString::fromUtf8(s ? s : "");
    g_free(s);
    return result;
}

// The UTF-16 index of a code-point offset in the text.
qint64 utf16Index(const QString &text, qint64 codePoints)
{
    qint64 index = 0;
    // Steps over a surrogate pair as one character of two units. In "a😀b", offset 2 gives index 3.
    // An offset past the end stops at the text's size.
    for (qint64 n = 0; n < codePoints && index < text.size(); ++n)
        index += (text[index].isHighSurrogate() && index + 1 < text.size()) ? 2 : 1;
    return index;
}

// The code-point offset of a UTF-16 index, or none when the index splits a character.
std::optional<qint64> codePointOffset(const QString &text, qint64 index)
{
    // The end of the text is a valid position, as a caret can stand there.
    if (index < 0 || index > text.size())
        return std::nullopt;
    // In "a😀b", index 2 lies between the two halves of the pair and gives none, while index 3
    // gives offset 2.
    if (index > 0 && index < text.size() && text[index].isLowSurrogate() && text[index - 1].isHighSurrogate())
        return std::nullopt;
    qint64 n = 0;
    for (qint64 i = 0; i < index; ++n)
        i += (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
    return n;
}

} // namespace

AtSpiAccessibility &AtSpiAccessibility::instance()
{
    // Built on first use. The listeners and the observation operations hold its address, so it has
    // to outlive them.
    static AtSpiAccessibility accessibility;
    return accessibility;
}

AtSpiAccessibility::AtSpiAccessibility() = default;

// Starts libatspi at most once and remembers the outcome. Methods that begin from the desktop
// rather than from a known element call this first.
bool AtSpiAccessibility::ready()
{
    if (m_initialised)
        return m_available;
    // Set before the attempt, so a failure is final for this process: later calls return
    // m_available, still false, without trying again.
    m_initialised = true;
    // With neither variable set there is no session bus to be found, so libatspi is not started at
    // all.
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty() && qgetenv("XDG_RUNTIME_DIR").isEmpty())
        return false;
    const int init = atspi_init();
    // atspi_init() returns 0 on success and 1 when the library was already initialised; both leave
    // it usable.
    m_available = init == 0 || init == 1;
    if (!m_available)
        return false;
    // Listeners are registered once; observations filter what they are told.
    AtspiEventListener *listener = atspi_event_listener_new(
        reinterpret_cast<AtspiEventListenerCB>(&AtSpiAccessibility::onEvent), this, nullptr);
    for (const char *type : {"object:text-changed", "object:text-caret-moved", "object:text-selection-changed",
                             "object:state-changed:focused", "window:activate", "window:deactivate"})
        atspi_event_listener_register(listener, type, nullptr);
    return true;
}

void AtSpiAccessibility::onEvent(void *rawEvent, void *self)
{
    // The callback owns the event and frees it at the end. Whatever received() wants to keep of
    // the source must have its own reference, which remember() takes.
    auto *event = static_cast<AtspiEvent *>(rawEvent);
    static_cast<AtSpiAccessibility *>(self)->received(QString::fromUtf8(event->type), event->source, event->detail1);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// Translates an AT-SPI event into a notification name and calls the attached watches of the same
// bus that asked for it. Text notifications must come from the watched element itself, while focus
// and window notifications count from anywhere in the application.
void AtSpiAccessibility::received(const QString &type, AtspiAccessible *source, int detail1)
{
    if (!source)
        return;
    const AccessibleElement element = remember(source);
    // detail1 is non-zero when the state was gained. The loss of focus is still announced to
    // watches below, but it must not replace the element recorded as focused.
    if (type.startsWith(QLatin1StringView("object:state-changed:focused")) && detail1)
        m_lastFocused.insert(element.bus, element);
    QString notification;
    bool onField = true;
    if (type.startsWith(QLatin1StringView("object:text-changed"))) {
        notification = QStringLiteral("AXValueChanged");
    } else if (type.startsWith(QLatin1StringView("object:text-caret-moved"))
               || type.startsWith(QLatin1StringView("object:text-selection-changed"))) {
        notification = QStringLiteral("AXSelectedTextChanged");
    } else if (type.startsWith(QLatin1StringView("object:state-changed:focused"))) {
        notification = QStringLiteral("AXFocusedUIElementChanged");
        onField = false;
    } else {
        notification = QStringLiteral("AXFocusedWindowChanged");
        onField = false;
    }
    // The loop runs over a copy, because a callback may create or detach watches and so change
    // m_watches while it is being walked.
    const auto watches = m_watches;
    for (const Watch &watch : watches) {
        if (!watch.attached || watch.bus != element.bus)
            continue;
        for (const auto &[watched, name] : watch.notifications) {
            if (name == notification && (!onField || watched == element)) {
                watch.callback(notification);
                // One event calls a watch at most once, even if it added the same notification for
                // several elements.
                break;
            }
        }
    }
}

// Gives the bus-and-path value that stands for an accessible and makes sure lookup() can find it.
// The map takes its own reference, so the caller still has to release the one it holds.
AccessibleElement AtSpiAccessibility::remember(AtspiAccessible *accessible)
{
    auto *object = ATSPI_OBJECT(accessible);
    const AccessibleElement element{QString::fromUtf8(object->app ? object->app->bus_name : ""),
                                    QString::fromUtf8(object->path ? object->path : "")};
    // A known element keeps its first reference and its place in the order. Eviction therefore
    // goes by when an element was first seen, not by when it was last used.
    if (!m_elements.contains(element)) {
        m_elements.insert(element, static_cast<AtspiAccessible *>(g_object_ref(accessible)));
        m_order.append(element);
        // Bounded: the oldest references go first.
        while (m_order.size() > 4096) {
            // The 4097th element pushes out the first. The new one sits at the tail, so it
            // survives its own insertion. After this, lookup() of the evicted value gives null and
            // read() reports invalidElement until the element is seen again.
            const AccessibleElement old = m_order.takeFirst();
            if (AtspiAccessible *gone = m_elements.take(old))
                g_object_unref(gone);
        }
    }
    return element;
}

// The pointer is borrowed from m_elements: callers must not release it, and a later remember() may
// evict it.
AtspiAccessible *AtSpiAccessibility::lookup(const AccessibleElement &element)
{
    return m_elements.value(element, nullptr);
}

// True only when the switch is on and libatspi could be started. A failure of any step counts as
// off.
bool AtSpiAccessibility::enabled()
{
    const double now = uptimeSeconds();
    // The answer, off included, is reused for one second, so frequent callers do not each make a
    // blocking bus call.
    if (m_enabledCache && now - m_enabledCache->first < 1.0)
        return m_enabledCache->second;
    bool on = false;
    GError *error = nullptr;
    if (GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
        // The limits are tight because this blocks the caller: 100 ms for the answer, and no
        // starting of the service just to ask it.
        GVariant *reply = g_dbus_connection_call_sync(
            bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
            100, nullptr, &error);
        if (reply) {
            GVariant *value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // The reply is a variant of any type, so the type is checked before the boolean is
            // taken out.
            on = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            if (value)
                g_variant_unref(value);
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    if (error)
        g_error_free(error);
    // ready() runs only when the switch is on, so this check does not start libatspi in a session
    // with accessibility turned off.
    on = on && ready();
    m_enabledCache = {now, on};
    return on;
}

// Sets the switch on the session bus first and then in GNOME's settings where they exist. Neither
// outcome is reported; a caller learns the result by asking enabled() again.
void AtSpiAccessibility::setEnabled(bool on)
{
    GError *error = nullptr;
    if (GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
        GVariant *reply = g_dbus_connection_call_sync(
            bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &error);
        if (reply)
            g_variant_unref(reply);
        g_object_unref(bus);
    }
    if (error)
        g_error_free(error);
    // GNOME keeps the same switch in its own settings, which its session reads at the next login.
    // Written by its own tool: an in-process settings backend would hold the session bus, whose
    // end then terminates the process.
    bool gnome = false;
    if (GSettingsSchemaSource *source = g_settings_schema_source_get_default()) {
        // The schema and then the key are looked up first, so on a desktop without this setting
        // the tool is not run.
        if (GSettingsSchema *schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
            gnome = g_settings_schema_has_key(schema, "toolkit-accessibility");
            g_settings_schema_unref(schema);
        }
    }
    if (const QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings")); gnome && !tool.isEmpty()) {
        QProcess set;
        set.start(tool, {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.interface"),
                         QStringLiteral("toolkit-accessibility"), on ? QStringLiteral("true") : QStringLiteral("false")});
        // Waits at most 2 seconds for the tool. If it was killed, the second wait gives it up to
        // 500 ms to end before the QProcess is destroyed.
        if (!set.waitForFinished(2000))
            set.kill();
        set.waitForFinished(500);
    }
    // Without this, enabled() could repeat the old answer for up to a second after the change.
    m_enabledCache.reset();
}

// Converts to whole milliseconds, cutting off fractions: 0.25 becomes 250. Anything below one
// millisecond is raised to 1, so a tiny or negative value does not turn into zero or a special
// value.
void AtSpiAccessibility::setTimeout(double seconds)
{
    // Without this every call may wait the library's default of many seconds on a frozen peer.
    atspi_set_timeout(std::max(1, int(seconds * 1000)), -1);
}

// Walks every application's windows until one says it is active. A title match is only noted on
// the way and returned when the walk ends without an active window, so an active window found
// later still wins.
std::optional<qint32> AtSpiAccessibility::activeWindowPid(const QString &title)
{
    if (!ready())
        return std::nullopt;
    AtspiAccessible *desktop = atspi_get_desktop(0);
    if (!desktop)
        return std::nullopt;
    std::optional<qint32> found;
    std::optional<qint32> titled;
    const qint32 self = qint32(::getpid());
    GError *error = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, &error);
    // GLib requires the error to be null when it is passed to a call, so it is cleared after each
    // one. A failed call then costs only its own application or window, not the whole walk.
    g_clear_error(&error);
    for (int i = 0; i < count && !found; ++i) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, &error);
        g_clear_error(&error);
        if (!app)
            continue;
        const qint32 pid = qint32(atspi_accessible_get_process_id(app, &error));
        // Noted before the error is cleared, since the pid of a failed call means nothing.
        const bool readable = !error;
        g_clear_error(&error);
        // This process and unreadable applications get a count of zero, which skips the window
        // loop but still reaches the release of app below.
        const int windows = readable && pid != self ? atspi_accessible_get_child_count(app, &error) : 0;
        g_clear_error(&error);
        for (int w = 0; w < windows && !found; ++w) {
            AtspiAccessible *window = atspi_accessible_get_child_at_index(app, w, &error);
            g_clear_error(&error);
            if (!window)
                continue;
            if (hasState(window, ATSPI_STATE_ACTIVE)) {
                // Ends both loops through their conditions, so the references held here are
                // released on the normal path.
                found = pid;
            } else if (!title.isEmpty() && !titled) {
                if (gchar *name = atspi_accessible_get_name(window, &error)) {
                    if (QString::fromUtf8(name) == title)
                        titled = pid;
                    g_free(name);
                }
                g_clear_error(&error);
            }
            g_object_unref(window);
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found ? found : titled;
}

// Gives the root element of a process, or a null element when the process is not on the
// accessibility bus or libatspi is unavailable. The walk asks each application for its pid, so a
// hit is kept in m_applications.
AccessibleElement AtSpiAccessibility::applicationElement(qint32 pid)
{
    if (!ready())
        return {};
    // The application known for this pid still answers with it: no walk over every application.
    if (const auto known = m_applications.constFind(pid); known != m_applications.cend()) {
        if (AtspiAccessible *app = lookup(*known)) {
            GError *error = nullptr;
            // The remembered application is asked again, because it may have ended and its pid may
            // have gone to another process. On an error or another pid the entry is dropped and
            // the walk starts afresh.
            const qint32 answer = qint32(atspi_accessible_get_process_id(app, &error));
            if (!error && answer == pid)
                return *known;
            if (error)
                g_error_free(error);
        }
        m_applications.remove(pid);
    }
    AtspiAccessible *desktop = atspi_get_desktop(0);
    if (!desktop)
        return {};
    AccessibleElement found;
    GError *error = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, &error);
    if (error)
        g_clear_error(&error);
    for (int i = 0; i < count && found.isNull(); ++i) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, &error);
        if (error)
            g_clear_error(&error);
        if (!app)
            continue;
        // The call runs before the error is tested, so a failed call is not taken for a match even
        // if it returned the wanted number.
        if (qint32(atspi_accessible_get_process_id(app, &error)) == pid && !error) {
            found = remember(app);
            m_applications.insert(pid, found);
        }
        if (error)
            g_clear_error(&error);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

// Decides the unit of text positions for a whole application: the toolkit name is asked once per
// bus and the answer kept.
bool AtSpiAccessibility::countsUtf16(AtspiAccessible *accessible)
{
    // Qt's bridge counts text positions in UTF-16 units, GTK and the rest in code points.
    auto *object = ATSPI_OBJECT(accessible);
    const QString bus = QString::fromUtf8(object->app ? object->app->bus_name : "");
    const auto known = m_utf16.constFind(bus);
    if (known != m_utf16.cend())
        return *known;
    GError *error = nullptr;
    const QString toolkit = takeString(atspi_accessible_get_toolkit_name(accessible, &error));
    // A failed question is answered with code points but not cached, so the next call asks again
    // instead of fixing a wrong unit for the application.
    if (error) {
        g_error_free(error);
        return false;
    }
    const bool utf16 = toolkit.compare(QLatin1StringView("Qt"), Qt::CaseInsensitive) == 0;
    m_utf16.insert(bus, utf16);
    return utf16;
}

// Returns the focused element of an application as a pointer borrowed from m_elements, or null.
// The element of the last focus event is tried first and has to confirm its focus; only then is
// the tree walked.
AtspiAccessible *AtSpiAccessibility::focusedIn(AtspiAccessible *application)
{
    const AccessibleElement app = remember(application);
    if (const auto last = m_lastFocused.constFind(app.bus); last != m_lastFocused.cend()) {
        if (AtspiAccessible *candidate = lookup(*last); candidate && StateSet(candidate).has(ATSPI_STATE_FOCUSED))
            return candidate;
    }
    // No focus event seen yet: a bounded walk of the showing part of each window, the active one
    // first. A browser keeps windows made ahead of time whose documents also say they are focused,
    // and they lie nearer the application than the page's field.
    QList<AtspiAccessible *> windows;
    {
        GError *error = nullptr;
        const int count = atspi_accessible_get_child_count(application, &error);
        if (error)
            g_clear_error(&error);
        QList<AtspiAccessible *> inactive;
        for (int i = 0; i < count && i < 64; ++i) {
            // Each child comes with a reference that the list now owns; the walk below releases it
            // when the node leaves the queue.
            if (AtspiAccessible *window = atspi_accessible_get_child_at_index(application, i, &error))
                (hasState(window, ATSPI_STATE_ACTIVE) ? windows : inactive).append(window);
            if (error)
                g_clear_error(&error);
        }
        windows.append(inactive);
    }
    AtspiAccessible *result = nullptr;
    int visited = 0;
    for (AtspiAccessible *window : windows) {
        QList<AtspiAccessible *> queue{window};
        while (!queue.isEmpty()) {
            AtspiAccessible *node = queue.takeFirst();
            // The 400 visits are shared by all windows. Once focus is found or the visits are used
            // up, the loops go on only to release the references still queued, so they must not be
            // left early.
            if (!result && visited++ < 400) {
                // Focus is always asked afresh: it is what tells a moved or frozen field.
                if (StateSet(node).has(ATSPI_STATE_FOCUSED)) {
                    result = node;
                    // A node that is not showing is not expanded, so its whole subtree is skipped.
                    m_lastFocused.insert(app.bus, remember(node));
                } else if (hasState(node, ATSPI_STATE_SHOWING)) {
                    GError *error = nullptr;
                    const int count = atspi_accessible_get_child_count(node, &error);
                    if (error)
                        g_clear_error(&error);
                    // At most 200 children of a node are queued, so one long list cannot fill the
                    // walk with its rows.
                    for (int i = 0; i < count && i < 200; ++i) {
                        if (AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, &error))
                            queue.append(child);
                        if (error)
                            g_clear_error(&error);
                    }
                }
            }
            g_object_unref(node);
        }
    }
    // The node's own reference was released in the walk, so the pointer is taken again from the
    // map, where remember() keeps one.
    return result ? lookup(m_lastFocused.value(app.bus)) : nullptr;
}

// Fetches all states at once and packs them into a 64-bit mask, so asking for enabled, sensitive
// and editable in a row costs one call.
bool AtSpiAccessibility::hasState(AtspiAccessible *accessible, int state)
{
    const AccessibleElement element = remember(accessible);
    const double now = uptimeSeconds();
    auto cached = m_states.constFind(element);
    // A mask older than 10 ms is read again: one read 4 ms ago is reused, one read 20 ms ago is
    // not.
    if (cached == m_states.cend() || now - cached->first > 0.01) {
        quint64 bits = 0;
        if (AtspiStateSet *set = atspi_accessible_get_state_set(accessible)) {
            if (GArray *states = atspi_state_set_get_states(set)) {
                for (guint i = 0; i < states->len; ++i) {
                    const int s = g_array_index(states, AtspiStateType, i);
                    // States outside 0 to 63 do not fit the mask, and shifting by such an amount
                    // would be undefined.
                    if (s >= 0 && s < 64)
                        bits |= quint64(1) << s;
                }
                g_array_free(states, TRUE);
            }
            g_object_unref(set);
        }
        // When no set came back the mask is zero and is stored as well, so every state reads as
        // false until the entry expires.
        cached = m_states.insert(element, {now, bits});
    }
    return state >= 0 && state < 64 && (cached->second & (quint64(1) << state));
}

int AtSpiAccessibility::roleOf(AtspiAccessible *accessible, int *error)
{
    const AccessibleElement element = remember(accessible);
    // A cached role returns without writing to error, so the caller has to set it to success
    // beforehand, as readRole() does.
    if (const auto known = m_roles.constFind(element); known != m_roles.cend())
        return *known;
    GError *failure = nullptr;
    const int role = int(atspi_accessible_get_role(accessible, &failure));
    *error = errorCode(failure);
    // Only a successful answer is kept, so a peer that timed out once is asked again.
    if (*error == Err::success)
        m_roles.insert(element, role);
    return role;
}

// Returns the error code with the process id; the id is 0 whenever the code is not success.
std::pair<int, qint32> AtSpiAccessibility::pid(const AccessibleElement &element)
{
    AtspiAccessible *a = lookup(element);
    if (!a)
        return {Err::invalidElement, 0};
    GError *error = nullptr;
    const qint32 pid = qint32(atspi_accessible_get_process_id(a, &error));
    const int code = errorCode(error);
    return {code, code == Err::success ? pid : 0};
}

// Picks the reader for an attribute. An unknown element gives invalidElement, an unknown attribute
// gives attributeUnsupported, and an attribute that does not apply to this element gives noValue.
AccessibleRead AtSpiAccessibility::read(const AccessibleElement &element, const QString &attribute)
{
    AtspiAccessible *a = lookup(element);
    if (!a)
        return {Err::invalidElement, std::nullopt};
    const bool isApplication = element.path == rootPath;

    if (attribute == QLatin1StringView("AXFocusedUIElement")) {
        if (!isApplication)
            return {Err::noValue, std::nullopt};
        AtspiAccessible *focused = focusedIn(a);
        // An application without a focused element is a successful answer with no value, unlike
        // the noValue error given for elements that are not applications.
        if (!focused)
            return {Err::success, std::nullopt};
        return {Err::success, AccessibleValue(remember(focused))};
    }
    if (attribute == QLatin1StringView("AXFocusedWindow"))
        return isApplication ? readFocusedWindow(a) : AccessibleRead{Err::noValue, std::nullopt};
    if (attribute == QLatin1StringView("AXRole") || attribute == QLatin1StringView("AXSubrole"))
        return readRole(a, attribute == QLatin1StringView("AXSubrole"));
    if (attribute == QLatin1StringView("AXEnabled")) {
        // Both states are required: AT-SPI keeps enabled and sensitive apart, and a control has to
        // have both to count here.
        return {Err::success, hasState(a, ATSPI_STATE_ENABLED) && hasState(a, ATSPI_STATE_SENSITIVE)};
    }
    if (attribute == QLatin1StringView("AXEditable"))
        return {Err::success, hasState(a, ATSPI_STATE_EDITABLE)};
    if (attribute == QLatin1StringView("AXEditableAncestor"))
        return readEditableAncestor(a);
    if (attribute == QLatin1StringView("AXDocument"))
        return readDocument(a);
    if (attribute == QLatin1StringView("AXSelectedTextRange") || attribute == QLatin1StringView("AXSelectedText")
        || attribute == QLatin1StringView("AXNumberOfCharacters"))
        return readText(a, attribute);
    return {Err::attributeUnsupported, std::nullopt};
}

// The application's active window among its first 64.
AccessibleRead AtSpiAccessibility::readFocusedWindow(AtspiAccessible *a)
{
    GError *error = nullptr;
    const int count = atspi_accessible_get_child_count(a, &error);
    if (error)
        return {errorCode(error), std::nullopt};
    for (int i = 0; i < count && i < 64; ++i) {
        AtspiAccessible *window = atspi_accessible_get_child_at_index(a, i, &error);
        if (error)
            g_clear_error(&error);
        if (!window)
            continue;
        const bool active = hasState(window, ATSPI_STATE_ACTIVE);
        // Remembered before the reference is released, so the returned element can be looked up.
        const AccessibleElement found = active ? remember(window) : AccessibleElement{};
        g_object_unref(window);
        if (active)
            return {Err::success, AccessibleValue(found)};
    }
    return {Err::noValue, std::nullopt};
}

AccessibleRead AtSpiAccessibility::readRole(AtspiAccessible *a, bool subrole)
{
    GError *error = nullptr;
    int roleError = Err::success;
    const AtspiRole role = AtspiRole(roleOf(a, &roleError));
    if (roleError != Err::success)
        return {roleError, std::nullopt};
    // Password fields are the only elements with a subrole. Their plain role stays a text field or
    // text area, so a caller has to read the subrole to notice them.
    if (subrole)
        return role == ATSPI_ROLE_PASSWORD_TEXT ? AccessibleRead{Err::success, QStringLiteral("AXSecureTextField")}
                                                : AccessibleRead{Err::noValue, std::nullopt};
    switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PASSWORD_TEXT:
        // AT-SPI tells a one-line from a multi-line field by a state, not by the role.
        return {Err::success, hasState(a, ATSPI_STATE_MULTI_LINE) ? QStringLiteral("AXTextArea")
                                                                        : QStringLiteral("AXTextField")};
    case ATSPI_ROLE_COMBO_BOX:
        return {Err::success, QStringLiteral("AXComboBox")};
    case ATSPI_ROLE_DOCUMENT_WEB:
        return {Err::success, QStringLiteral("AXWebArea")};
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_FILLER:
        return {Err::success, QStringLiteral("AXGroup")};
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
        return {Err::success, QStringLiteral("AXWindow")};
    case ATSPI_ROLE_PUSH_BUTTON:
        return {Err::success, QStringLiteral("AXButton")};
    case ATSPI_ROLE_TERMINAL:
        return {Err::success, TargetPolicy::terminalRole};
    default: {
        // Roles without a counterpart above are passed on under the application's own role name,
        // so callers can meet names outside the AX vocabulary.
        const QString name = takeString(atspi_accessible_get_role_name(a, &error));
        if (error)
            return {errorCode(error), std::nullopt};
        return {Err::success, name};
    }
    }
}

// The nearest editable element above, up to 16 levels and never past the application.
AccessibleRead AtSpiAccessibility::readEditableAncestor(AtspiAccessible *a)
{
    GError *error = nullptr;
    // An extra reference, so that the loop can release current the same way at every level, the
    // caller's element included.
    AtspiAccessible *current = static_cast<AtspiAccessible *>(g_object_ref(a));
    for (int depth = 0; current && depth < 16; ++depth) {
        AtspiAccessible *parent = atspi_accessible_get_parent(current, &error);
        g_object_unref(current);
        // Cleared so that leaving the loop by a break does not release the child a second time
        // below.
        current = nullptr;
        if (error)
            return {errorCode(error), std::nullopt};
        if (!parent)
            break;
        if (hasState(parent, ATSPI_STATE_EDITABLE)) {
            const AccessibleElement found = remember(parent);
            g_object_unref(parent);
            return {Err::success, AccessibleValue(found)};
        }
        // Tested after the editable check, so the application root itself is still asked before
        // the climb ends.
        const bool top = ATSPI_OBJECT(parent)->path && rootPath == QLatin1StringView(ATSPI_OBJECT(parent)->path);
        if (top) {
            g_object_unref(parent);
            break;
        }
        current = parent;
    }
    // Reached with a reference in hand only when all 16 levels were used up.
    if (current)
        g_object_unref(current);
    return {Err::noValue, std::nullopt};
}

AccessibleRead AtSpiAccessibility::readDocument(AtspiAccessible *a)
{
    GError *error = nullptr;
    AtspiDocument *document = atspi_accessible_get_document_iface(a);
    if (!document)
        return {Err::noValue, std::nullopt};
    QString url = takeString(atspi_document_get_document_attribute_value(document, const_cast<gchar *>("DocURL"), &error));
    // The second attribute name is tried only when the first was answered with an empty string;
    // after an error the error is returned instead.
    if (!error && url.isEmpty())
        url = takeString(atspi_document_get_document_attribute_value(document, const_cast<gchar *>("URI"), &error));
    g_object_unref(document);
    if (error)
        return {errorCode(error), std::nullopt};
    return url.isEmpty() ? AccessibleRead{Err::noValue, std::nullopt} : AccessibleRead{Err::success, url};
}

// The selection (or the caret), its text or the text's length, in UTF-16 positions.
AccessibleRead AtSpiAccessibility::readText(AtspiAccessible *a, const QString &attribute)
{
    GError *error = nullptr;
    TextIface text(a);
    if (!text.text)
        return {Err::attributeUnsupported, std::nullopt};
    const bool utf16 = countsUtf16(a);
    if (attribute == QLatin1StringView("AXNumberOfCharacters")) {
        // A toolkit that counts in UTF-16 gives the number directly. For the others the whole text
        // is fetched and measured: "a😀" has 2 characters there but must be reported as 3.
        if (utf16) {
            const int count = atspi_text_get_character_count(text.text, &error);
            if (error)
                return {errorCode(error), std::nullopt};
            return {Err::success, double(count)};
        }
        const QString all = takeString(atspi_text_get_text(text.text, 0, -1, &error));
        if (error)
            return {errorCode(error), std::nullopt};
        return {Err::success, double(all.size())};
    }
    qint64 start = 0, end = 0;
    const int selections = atspi_text_get_n_selections(text.text, &error);
    if (error)
        return {errorCode(error), std::nullopt};
    if (selections > 0) {
        // Only the first selection is read, even when the element has several.
        AtspiRange *range = atspi_text_get_selection(text.text, 0, &error);
        if (error)
            return {errorCode(error), std::nullopt};
        // The two ends may come in either order, so they are sorted to keep the length from being
        // negative.
        start = std::min(range->start_offset, range->end_offset);
        end = std::max(range->start_offset, range->end_offset);
        g_free(range);
    } else {
        // Without a selection the caret counts as an empty range at its position.
        start = end = atspi_text_get_caret_offset(text.text, &error);
        if (error)
            return {errorCode(error), std::nullopt};
    }
    // A negative offset means there is no position to report.
    if (start < 0)
        return {Err::noValue, std::nullopt};
    if (utf16) {
        if (attribute == QLatin1StringView("AXSelectedTextRange"))
            return {Err::success, TextRange64{start, end - start}};
        const QString selected = takeString(atspi_text_get_text(text.text, int(start), int(end), &error));
        if (error)
            return {errorCode(error), std::nullopt};
        return {Err::success, selected};
    }
    // Code-point positions become UTF-16 through the text before them.
    const QString before = takeString(atspi_text_get_text(text.text, 0, int(end), &error));
    if (error)
        return {errorCode(error), std::nullopt};
    // The text was fetched up to the end of the selection, so its size already is the end in
    // UTF-16. For "a😀bc" with code points 2 to 4 selected, the start becomes 3 and the size is 5:
    // the range is 3 with length 2, and the text from there is "bc".
    const qint64 location = utf16Index(before, start);
    if (attribute == QLatin1StringView("AXSelectedTextRange"))
        return {Err::success, TextRange64{location, before.size() - location}};
    return {Err::success, before.mid(location)};
}

// Returns the text of a range given in UTF-16 units. A toolkit counting in UTF-16 gets the range
// as it is; for the others the whole text is fetched and cut here, which avoids converting
// positions.
AccessibleRead AtSpiAccessibility::textInRange(const AccessibleElement &element, TextRange64 range)
{
    AtspiAccessible *a = lookup(element);
    if (!a)
        return {Err::invalidElement, std::nullopt};
    TextIface text(a);
    if (!text.text || range.location < 0 || range.length < 0)
        return {Err::illegalArgument, std::nullopt};
    GError *error = nullptr;
    if (countsUtf16(a)) {
        const QString part = takeString(
            atspi_text_get_text(text.text, int(range.location), int(range.location + range.length), &error));
        if (error)
            return {errorCode(error), std::nullopt};
        return {Err::success, part};
    }
    const QString all = takeString(atspi_text_get_text(text.text, 0, -1, &error));
    if (error)
        return {errorCode(error), std::nullopt};
    // codePointOffset() serves only as a test here: a range that starts or ends inside a surrogate
    // pair is refused, not widened.
    if (range.location + range.length > all.size() || !codePointOffset(all, range.location)
        || !codePointOffset(all, range.location + range.length))
        return {Err::illegalArgument, std::nullopt};
    return {Err::success, all.mid(range.location, range.length)};
}

// Selects a UTF-16 range, or places the caret when its length is zero. The whole text is fetched
// for either kind of toolkit, as both the check of the two ends and the conversion of positions
// need it.
int AtSpiAccessibility::setSelection(const AccessibleElement &element, TextRange64 range)
{
    AtspiAccessible *a = lookup(element);
    if (!a)
        return Err::invalidElement;
    TextIface text(a);
    if (!text.text || range.location < 0 || range.length < 0)
        return Err::illegalArgument;
    GError *error = nullptr;
    const QString all = takeString(atspi_text_get_text(text.text, 0, -1, &error));
    if (error)
        return errorCode(error);
    const auto s = codePointOffset(all, range.location);
    const auto e = codePointOffset(all, range.location + range.length);
    if (!s || !e)
        return Err::illegalArgument;
    // Takes positions already in the unit the toolkit expects. A call that reports no error but
    // returns false counts as cannotComplete.
    auto apply = [&](qint64 start, qint64 end) -> int {
        gboolean ok = false;
        if (start == end) {
            ok = atspi_text_set_caret_offset(text.text, int(start), &error);
        } else if (atspi_text_get_n_selections(text.text, &error) > 0 && !error) {
            ok = atspi_text_set_selection(text.text, 0, int(start), int(end), &error);
        } else {
            // Qt's bridge places a new selection differently from a moved one; moving the new
            // selection once more puts it where asked with either toolkit.
            g_clear_error(&error);
            ok = atspi_text_add_selection(text.text, int(start), int(end), &error);
            if (ok && !error)
                ok = atspi_text_set_selection(text.text, 0, int(start), int(end), &error);
        }
        if (error)
            return errorCode(error);
        return ok ? Err::success : Err::cannotComplete;
    };
    if (!countsUtf16(a))
        return apply(*s, *e);
    // Qt reads positions in UTF-16 but, when setting, takes each character beyond the BMP before
    // the position as one unit (measured: 14 in "hello there 😀 and more" lands on 13), and checks
    // the position against the count of characters; the position that lands where asked is
    // shifted by the number of such characters before it.
    auto shifted = [&all](qint64 index) {
        qint64 pairs = 0;
        // Counts only pairs that end at or before the index. In the example above, 14 has one pair
        // before it and becomes 15, while 12, where the pair begins, stays 12.
        for (qint64 i = 0; i + 1 < index && i + 1 < all.size(); ++i) {
            if (all[i].isHighSurrogate() && all[i + 1].isLowSurrogate())
                ++pairs;
        }
        return index + pairs;
    };
    return apply(shifted(range.location), shifted(range.location + range.length));
}

// Supplies the functions through which a DestinationObservation drives the watches: create gives
// an id, add names what to listen for, attach starts delivery and detach ends it. All of them act
// on m_watches, which received() reads.
DestinationObservation::Operations AtSpiAccessibility::observationOperations()
{
    DestinationObservation::Operations o;
    o.create = [this](qint32 pid, DestinationObservation::Callback callback, DestinationObservation::Observer &id) {
        // Creating a watch needs the application on the bus, because its bus name is what incoming
        // events are matched against.
        const AccessibleElement app = applicationElement(pid);
        if (app.isNull())
            return Err::invalidElement;
        id = m_nextWatch++;
        // Starts unattached, so no event reaches the callback until attach, even if notifications
        // have been added.
        m_watches.append({id, app.bus, std::move(callback), {}, false});
        return Err::success;
    };
    o.add = [this](DestinationObservation::Observer id, const AccessibleElement &element, const QString &name) {
        for (Watch &watch : m_watches) {
            if (watch.id == id) {
                watch.notifications.append({element, name});
                return Err::success;
            }
        }
        return Err::invalidElement;
    };
    // Single notifications are not taken back; they stay with the watch until detach drops it as a
    // whole.
    o.remove = [](DestinationObservation::Observer, const AccessibleElement &, const QString &) {};
    o.attach = [this](DestinationObservation::Observer id) {
        for (Watch &watch : m_watches) {
            if (watch.id == id)
                watch.attached = true;
        }
    };
    o.detach = [this](DestinationObservation::Observer id) {
        // Erases the watch with its callback and notifications. The id is not given out again, so
        // a later add with it returns invalidElement.
        m_watches.removeIf([id](const Watch &watch) { return watch.id == id; });
    };
    return o;
}

} // namespace quenmar
