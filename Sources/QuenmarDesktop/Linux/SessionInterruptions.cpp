/*
 * Follows over D-Bus whether the screen is locked, the login session active and the system awake,
 * and calls the handler when one of these changes. Each bus connection first subscribes to
 * signals, then watches service names; a name gaining an owner starts the reads of its state.
 * Answers and signals update the fields of Core, and tell() compares them with what was last told.
 * Callbacks hold Core weakly and check stopped, so they may arrive after the observer has ended.
 * No lock guards this state: the callbacks, the timer and the observer's owner have to share a
 * thread.
 */
#include "QuenmarDesktop/Linux/SessionInterruptions.h"

#include <QHash>
#include <QTimer>
#include <QList>

#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace quenmar {

namespace {

// This name and the next serve both as bus name and as interface name.
constexpr char gnomeShellName[] = "org.gnome.ScreenSaver";
constexpr char screenSaverName[] = "org.freedesktop.ScreenSaver";
constexpr char logindName[] = "org.freedesktop.login1";
constexpr char managerPath[] = "/org/freedesktop/login1";
constexpr char managerInterface[] = "org.freedesktop.login1.Manager";
constexpr char sessionInterface[] = "org.freedesktop.login1.Session";
constexpr char propertiesInterface[] = "org.freedesktop.DBus.Properties";
// Every call is asynchronous; a service that does not answer in this time says nothing.
constexpr int callTimeout = 5000;

// Who can say the screen is locked on the session bus; logind says it on the system bus.
enum class LockSource { gnomeShell, screenSaver };
// The size of Core::locks, which is indexed by LockSource; it has to grow with that enum.
constexpr std::size_t lockSources = 2;

enum class Signal { gnomeShellActive, screenSaverActive, prepareForSleep, sessionProperties, sessionLock, sessionUnlock };

// The service whose current owner must have sent the signal. The default covers the four logind
// signals, so a signal from a new service needs its own case.
const char *serviceOf(Signal signal)
{
    switch (signal) {
    case Signal::gnomeShellActive:
        return gnomeShellName;
    case Signal::screenSaverActive:
        return screenSaverName;
    default:
        return logindName;
    }
}

// None for a missing reply or one of another shape. The type is checked first because
// g_variant_get requires a value that matches its format string.
std::optional<bool> boolArgument(GVariant *parameters)
{
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
        return std::nullopt;
    // GLib writes a gboolean, which is an int and wider than bool, hence the separate variable.
    gboolean value = false;
    g_variant_get(parameters, "(b)", &value);
    return bool(value);
}

QByteArray pathArgument(GVariant *reply)
{
    const char *path = nullptr;
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(o)")))
        return {};
    // "&o" borrows the string from the reply; the QByteArray returned is a copy that outlives it.
    g_variant_get(reply, "(&o)", &path);
    return QByteArray(path);
}

} // namespace

// The observer's state, owned through a shared pointer, which weak_from_this() needs. Callbacks
// lock their weak pointer for as long as they run, so Core can outlive the observer briefly.
struct SessionInterruptions::Core : std::enable_shared_from_this<Core>
{
    using Reply = std::function<void(Core &, GVariant *reply)>;

    Handler handler;
    // Shared by every connection attempt and method call, so that stop() can cancel them together.
    GCancellable *cancellable = g_cancellable_new();
    bool stopped = false;
    GDBusConnection *session = nullptr;
    GDBusConnection *system = nullptr;
    QList<std::pair<GDBusConnection *, guint>> subscriptions;
    // The logind session object's, followed while logind has the owner they were made for.
    QList<guint> sessionSubscriptions;
    QList<guint> watches;
    // The unique name of each service's current owner, the only sender believed.
    QHash<QByteArray, QByteArray> owners;
    // Empty while no session is followed. Answers are compared with it to drop those about an
    // earlier session.
    QByteArray sessionPath;
    std::array<bool, lockSources> locks{};
    // logind's two words on the lock: the locker's hint, and a Lock not yet ended.
    bool lockedHint = false;
    bool lockRequested = false;
    // How long a Lock signal counts as a locked screen without the hint confirming it.
    std::chrono::milliseconds unconfirmedLock{};
    // Number of the latest change to lockRequested by a signal or by forgetSession(); a timer that
    // carries an older number does nothing.
    int lockRequests = 0;
    bool active = true;
    bool awake = true;
    // What the handler was last told, starting equal to the state above, so an unlocked, active
    // and awake start causes no call.
    bool toldLocked = false;
    bool toldActive = true;
    bool toldAwake = true;

    ~Core() { g_object_unref(cancellable); }

    void connect(const std::optional<QByteArray> &address, bool systemBus);
    void connected(GDBusConnection *bus, bool systemBus);
    void subscribe(GDBusConnection *bus, const char *sender, const char *interface, const char *member,
                   const char *path, const char *arg0, Signal signal, QList<guint> *into = nullptr);
    void watch(GDBusConnection *bus, const char *name);
    void appeared(const QByteArray &name, const QByteArray &owner);
    void vanished(const QByteArray &name);
    void signalled(Signal signal, const char *sender, GVariant *parameters);
    void call(const char *service, const char *path, const char *interface, const char *method, GVariant *parameters,
              const char *replyType, Reply done);

    void readScreenSaver(LockSource source, const char *path, const char *interface, const char *fallbackPath);
    void findSession();
    void findSessionById();
    void findDisplaySession();
    void followSession(const QByteArray &path);
    void readSession();
    void sessionProperties(GVariant *properties);
    void forgetSession();

    void setLock(LockSource source, bool locked)
    {
        locks[std::size_t(source)] = locked;
        tell();
    }
    void lockRequest(bool locked);
    void tell();
    void stop();
};

namespace {

// What an asynchronous call or connection carries to its answer; the observer may be gone by then.
struct Pending
{
    std::weak_ptr<SessionInterruptions::Core> core;
    bool systemBus = false;
    bool fromAddress = false;
    QByteArray service;
    // The owner the call was addressed to, compared with the current one when the answer comes.
    QByteArray owner;
    SessionInterruptions::Core::Reply done;
};

struct Watcher
{
    std::weak_ptr<SessionInterruptions::Core> core;
};

struct Subscriber
{
    std::weak_ptr<SessionInterruptions::Core> core;
    Signal signal;
};

} // namespace

void SessionInterruptions::Core::connect(const std::optional<QByteArray> &address, bool systemBus)
{
    auto *request = new Pending{weak_from_this(), systemBus, address.has_value(), {}, {}, {}};
    const GAsyncReadyCallback ready = [](GObject *, GAsyncResult *result, gpointer data) {
        // Takes the request back from the C callback, so it is freed on every way out, a cancelled
        // attempt included.
        std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
        GError *error = nullptr;
        GDBusConnection *bus = pending->fromAddress ? g_dbus_connection_new_for_address_finish(result, &error)
                                                    : g_bus_get_finish(result, &error);
        if (error)
            g_error_free(error); // no such bus on this desktop: nothing to hear on it
        if (!bus)
            return;
        // The finish call gave us a reference to the bus. Core keeps it until stop(); without a
        // Core to take it, it is dropped here.
        if (auto core = pending->core.lock(); core && !core->stopped)
            core->connected(bus, pending->systemBus);
        else
            g_object_unref(bus);
    };
    if (address) {
        // A connection made by address needs both flags: one to authenticate as the client, the
        // other to register with the bus and get a unique name. g_bus_get does this itself.
        const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        g_dbus_connection_new_for_address(address->constData(), flags, nullptr, cancellable, ready, request);
    } else {
        g_bus_get(systemBus ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, cancellable, ready, request);
    }
}

void SessionInterruptions::Core::connected(GDBusConnection *bus, bool systemBus)
{
    // The signals are subscribed to before the names are watched: nothing said after the first
    // read is missed.
    if (systemBus) {
        // A system bus that goes away ends only what it told, not the program.
        g_dbus_connection_set_exit_on_close(bus, false);
        system = bus;
        subscribe(bus, logindName, managerInterface, "PrepareForSleep", managerPath, nullptr, Signal::prepareForSleep);
        watch(bus, logindName);
        return;
    }
    session = bus;
    subscribe(bus, gnomeShellName, gnomeShellName, "ActiveChanged", "/org/gnome/ScreenSaver", nullptr,
              Signal::gnomeShellActive);
    // KDE Plasma says it on /ScreenSaver and on /org/freedesktop/ScreenSaver, others on either.
    subscribe(bus, screenSaverName, screenSaverName, "ActiveChanged", nullptr, nullptr, Signal::screenSaverActive);
    watch(bus, gnomeShellName);
    watch(bus, screenSaverName);
}

// A null path or arg0 matches anything. The list that receives the id decides the subscription's
// life: those in into end with the followed session, the others in stop(). GLib deletes the
// Subscriber through the last argument once the subscription is gone.
void SessionInterruptions::Core::subscribe(GDBusConnection *bus, const char *sender, const char *interface,
                                           const char *member, const char *path, const char *arg0, Signal signal,
                                           QList<guint> *into)
{
    const GDBusSignalCallback callback = [](GDBusConnection *, const gchar *senderName, const gchar *, const gchar *,
                                            const gchar *, GVariant *parameters, gpointer data) {
        const auto *subscriber = static_cast<const Subscriber *>(data);
        if (auto core = subscriber->core.lock(); core && !core->stopped)
            core->signalled(subscriber->signal, senderName, parameters);
    };
    // The well-known name as the sender: the bus and GDBus pass on only what its owner says.
    const guint id = g_dbus_connection_signal_subscribe(
        bus, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE, callback,
        new Subscriber{weak_from_this(), signal}, [](gpointer data) { delete static_cast<Subscriber *>(data); });
    if (into)
        into->append(id);
    else
        subscriptions.append({bus, id});
}

// GLib reports the name's present state soon after this call, so a service that is already running
// comes through appeared() too. One that is absent comes through vanished(), which then finds
// nothing to change.
void SessionInterruptions::Core::watch(GDBusConnection *bus, const char *name)
{
    const GBusNameAppearedCallback onAppeared = [](GDBusConnection *, const gchar *watched, const gchar *owner,
                                                   gpointer data) {
        if (auto core = static_cast<Watcher *>(data)->core.lock(); core && !core->stopped)
            core->appeared(watched, owner);
    };
    const GBusNameVanishedCallback onVanished = [](GDBusConnection *, const gchar *watched, gpointer data) {
        if (auto core = static_cast<Watcher *>(data)->core.lock(); core && !core->stopped)
            core->vanished(watched);
    };
    watches.append(g_bus_watch_name_on_connection(bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE, onAppeared, onVanished,
                                                  new Watcher{weak_from_this()},
                                                  [](gpointer data) { delete static_cast<Watcher *>(data); }));
}

void SessionInterruptions::Core::appeared(const QByteArray &name, const QByteArray &owner)
{
    if (owners.value(name) == owner)
        return;
    // An owner replaced by another: the old one's state is cleared before the new one is asked, so
    // a lock told by the old owner does not linger if the new one fails to answer.
    if (owners.contains(name))
        vanished(name);
    // Has to precede the reads below, since call() looks the owner up and sends nothing without
    // one.
    owners.insert(name, owner);
    if (name == gnomeShellName)
        readScreenSaver(LockSource::gnomeShell, "/org/gnome/ScreenSaver", gnomeShellName, nullptr);
    else if (name == screenSaverName)
        readScreenSaver(LockSource::screenSaver, "/org/freedesktop/ScreenSaver", screenSaverName, "/ScreenSaver");
    else if (name == logindName)
        findSession();
}

// A service without an owner says nothing: what its last owner said no longer holds.
void SessionInterruptions::Core::vanished(const QByteArray &name)
{
    // Removed first, so that answers still on their way from this owner fail the owner check in
    // call().
    owners.remove(name);
    if (name == gnomeShellName) {
        setLock(LockSource::gnomeShell, false);
    } else if (name == screenSaverName) {
        setLock(LockSource::screenSaver, false);
    } else if (name == logindName) {
        forgetSession();
        // Without logind nobody would announce the wake-up, so a sleep it had announced is taken
        // as over.
        awake = true;
        tell();
    }
}

// Sends a method call to the service's current owner. Without a bus or an owner, done never runs;
// after an error, a timeout or a reply of another type, it runs with a null reply, which is what
// sets off the callers' fallbacks. The reply is released after done returns, so done must copy
// what it keeps.
void SessionInterruptions::Core::call(const char *service, const char *path, const char *interface,
                                      const char *method, GVariant *parameters, const char *replyType, Reply done)
{
    GDBusConnection *bus = std::strcmp(service, logindName) == 0 ? system : session;
    const QByteArray owner = owners.value(service);
    if (!bus || owner.isEmpty()) {
        // New parameters carry a floating reference that the D-Bus call would have consumed. As no
        // call is made, it is sunk and released here.
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    const GAsyncReadyCallback ready = [](GObject *source, GAsyncResult *result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error)
            g_error_free(error);
        // An answer from an owner that has since gone is not this owner's state.
        auto core = pending->core.lock();
        if (core && !core->stopped && core->owners.value(pending->service) == pending->owner)
            pending->done(*core, reply);
        if (reply)
            g_variant_unref(reply);
    };
    // Asked of the owner's unique name, which only that owner answers.
    g_dbus_connection_call(bus, owner.constData(), path, interface, method, parameters,
                           replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           callTimeout, cancellable, ready,
                           new Pending{weak_from_this(), false, false, service, owner, std::move(done)});
}

void SessionInterruptions::Core::readScreenSaver(LockSource source, const char *path, const char *interface,
                                                 const char *fallbackPath)
{
    const char *service = source == LockSource::gnomeShell ? gnomeShellName : screenSaverName;
    // The lambda keeps plain pointers, so path and interface names passed here must live as long
    // as the program, as the constants and literals in appeared() do. The second attempt passes no
    // further fallback: /org/freedesktop/ScreenSaver, then /ScreenSaver, then the lock state stays
    // as it was.
    call(service, path, interface, "GetActive", nullptr, "(b)",
         [source, interface, fallbackPath](Core &core, GVariant *reply) {
             if (const std::optional<bool> locked = boolArgument(reply))
                 core.setLock(source, *locked);
             else if (fallbackPath)
                 core.readScreenSaver(source, fallbackPath, interface, nullptr);
         });
}

// This process's own session; failing that (a process started outside any, as by the user's
// service manager) the one XDG_SESSION_ID names, then the user's display session.
void SessionInterruptions::Core::findSession()
{
    call(logindName, managerPath, managerInterface, "GetSessionByPID", g_variant_new("(u)", guint32(::getpid())), "(o)",
         [](Core &core, GVariant *reply) {
             if (const QByteArray path = pathArgument(reply); !path.isEmpty())
                 core.followSession(path);
             else
                 core.findSessionById();
         });
}

void SessionInterruptions::Core::findSessionById()
{
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    // No call is needed to learn that there is no id, so the search goes straight to its last
    // step.
    if (id.isEmpty())
        return findDisplaySession();
    call(logindName, managerPath, managerInterface, "GetSession", g_variant_new("(s)", id.constData()), "(o)",
         [](Core &core, GVariant *reply) {
             if (const QByteArray path = pathArgument(reply); !path.isEmpty())
                 core.followSession(path);
             else
                 core.findDisplaySession();
         });
}

// Takes two calls: GetUser gives the user's object, whose Display property is a pair of session id
// and object path. If either fails, no session is followed and the session counts as active and
// without a logind lock.
void SessionInterruptions::Core::findDisplaySession()
{
    call(logindName, managerPath, managerInterface, "GetUser", g_variant_new("(u)", guint32(::getuid())), "(o)",
         [](Core &core, GVariant *reply) {
             const QByteArray user = pathArgument(reply);
             if (user.isEmpty())
                 return;
             core.call(logindName, user.constData(), propertiesInterface, "Get",
                       g_variant_new("(ss)", "org.freedesktop.login1.User", "Display"), "(v)",
                       [](Core &self, GVariant *answer) {
                           GVariant *display = nullptr;
                           if (!answer)
                               return;
                           // Unwraps the variant into a new reference, released at the end of the
                           // lambda.
                           g_variant_get(answer, "(v)", &display);
                           const char *path = nullptr;
                           if (g_variant_is_of_type(display, G_VARIANT_TYPE("(so)")))
                               g_variant_get(display, "(&s&o)", nullptr, &path);
                           // "/" is logind's word for no display session.
                           if (path && std::strcmp(path, "/") != 0)
                               self.followSession(path);
                           // path points into display, so this has to come after followSession(),
                           // which keeps its own copy.
                           g_variant_unref(display);
                       });
         });
}

void SessionInterruptions::Core::followSession(const QByteArray &path)
{
    // Ends the subscriptions to an earlier session and resets its state; otherwise its signals
    // would mix with the new session's.
    forgetSession();
    sessionPath = path;
    const char *object = sessionPath.constData();
    // The first argument of PropertiesChanged is the interface concerned, so the sessionInterface
    // filter leaves out changes to the object's other interfaces.
    subscribe(system, logindName, propertiesInterface, "PropertiesChanged", object, sessionInterface,
              Signal::sessionProperties, &sessionSubscriptions);
    subscribe(system, logindName, sessionInterface, "Lock", object, nullptr, Signal::sessionLock, &sessionSubscriptions);
    subscribe(system, logindName, sessionInterface, "Unlock", object, nullptr, Signal::sessionUnlock,
              &sessionSubscriptions);
    // Read only after subscribing, so a change between the two is not lost.
    readSession();
}

void SessionInterruptions::Core::readSession()
{
    // The path is captured by value: if another session is followed by the time the answer comes,
    // the answer is dropped.
    call(logindName, sessionPath.constData(), propertiesInterface, "GetAll", g_variant_new("(s)", sessionInterface),
         "(a{sv})", [path = sessionPath](Core &core, GVariant *reply) {
             if (!reply || core.sessionPath != path)
                 return;
             // The reply is a tuple around one dictionary; the child comes with its own reference.
             GVariant *properties = g_variant_get_child_value(reply, 0);
             core.sessionProperties(properties);
             g_variant_unref(properties);
         });
}

// Takes both the full set from GetAll and the partial one from a change signal: a property that is
// absent keeps its last value.
void SessionInterruptions::Core::sessionProperties(GVariant *properties)
{
    gboolean value = false;
    if (g_variant_lookup(properties, "Active", "b", &value))
        active = value;
    // The desktop's locker sets the hint; its unlock ends a Lock too, as GNOME's says only that.
    if (g_variant_lookup(properties, "LockedHint", "b", &value)) {
        lockedHint = value;
        // After a Lock and a hint of true, both flags are set; a hint of false then clears both,
        // without waiting for an Unlock signal.
        lockRequested = lockRequested && lockedHint;
    }
    tell();
}

void SessionInterruptions::Core::lockRequest(bool locked)
{
    lockRequested = locked;
    // A Lock numbered 1 followed by an Unlock numbered 2 leaves the first timer with an old
    // number, so it cannot end a later Lock before its own time is up.
    const int request = ++lockRequests;
    if (locked) {
        const std::weak_ptr<Core> weak = weak_from_this();
        // A Lock only asks for a locked screen. If the hint has not confirmed it when the time is
        // up, the request stops counting and the screen is told as unlocked, unless another source
        // still says locked.
        QTimer::singleShot(unconfirmedLock, [weak, request] {
            const std::shared_ptr<Core> core = weak.lock();
            if (!core || core->stopped || core->lockRequests != request || core->lockedHint)
                return;
            core->lockRequested = false;
            core->tell();
        });
    }
    tell();
}

// Returns to the state of no known session, which counts as active and unlocked. It tells nothing
// itself: followSession() reads the new session first, vanished() tells afterwards, and stop()
// wants silence.
void SessionInterruptions::Core::forgetSession()
{
    // These ids belong to the system bus, so this has to run while that connection is still held.
    for (guint id : std::exchange(sessionSubscriptions, {}))
        g_dbus_connection_signal_unsubscribe(system, id);
    sessionPath.clear();
    lockedHint = lockRequested = false;
    // Makes the timer of a Lock from the forgotten session do nothing.
    ++lockRequests;
    active = true;
}

void SessionInterruptions::Core::signalled(Signal signal, const char *sender, GVariant *parameters)
{
    // Believed only from the service's current owner, whatever the bus let through.
    if (!sender || owners.value(serviceOf(signal)) != sender)
        return;
    switch (signal) {
    case Signal::gnomeShellActive:
    case Signal::screenSaverActive:
        if (const std::optional<bool> locked = boolArgument(parameters))
            setLock(signal == Signal::gnomeShellActive ? LockSource::gnomeShell : LockSource::screenSaver, *locked);
        break;
    case Signal::prepareForSleep:
        if (const std::optional<bool> sleeping = boolArgument(parameters)) {
            // logind sends true before the system sleeps and false after it wakes.
            awake = !*sleeping;
            tell();
        }
        break;
    case Signal::sessionLock:
    case Signal::sessionUnlock:
        lockRequest(signal == Signal::sessionLock);
        break;
    case Signal::sessionProperties: {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
            return;
        GVariant *changed = nullptr;
        const char **invalidated = nullptr;
        // "&s" skips the interface name, "@a{sv}" gives a new reference to the changed properties,
        // and "^a&s" gives an array whose strings still belong to parameters. Hence the unref for
        // one and a plain g_free for the other.
        g_variant_get(parameters, "(&s@a{sv}^a&s)", nullptr, &changed, &invalidated);
        sessionProperties(changed);
        g_variant_unref(changed);
        bool reread = false;
        // Invalidated properties are named without their new value. If one of the two used here is
        // among them, the whole session is read again.
        for (const char **name = invalidated; name && *name; ++name)
            reread = reread || std::strcmp(*name, "Active") == 0 || std::strcmp(*name, "LockedHint") == 0;
        g_free(invalidated);
        if (reread)
            readSession();
        break;
    }
    }
}

// Every change of state ends here, and the handler hears only differences. Each told value is
// stored before its call, so a handler that asks the getters sees the new state and a nested
// tell() does not repeat it. stopped is checked before each call, since the previous one may have
// ended the observer.
void SessionInterruptions::Core::tell()
{
    using Kind = ModifierTapInterruption::Kind;
    // The handler may end the observer.
    const std::shared_ptr<Core> self = shared_from_this();
    // One source is enough to lock, and all must let go to unlock: if GNOME Shell says locked and
    // then the hint does too, the handler is called once, and again only when both have cleared.
    const bool locked = lockedHint || lockRequested || std::any_of(locks.cbegin(), locks.cend(), [](bool l) { return l; });
    if (!stopped && locked != toldLocked) {
        toldLocked = locked;
        handler({Kind::screenLocked, locked});
    }
    if (!stopped && active != toldActive) {
        toldActive = active;
        handler({Kind::session, active});
    }
    if (!stopped && awake != toldAwake) {
        toldAwake = awake;
        handler({Kind::system, awake});
    }
}

// stopped is set first, so callbacks that still arrive, the cancelled calls' included, only free
// what they carry. Watches and subscriptions are ended while their connections are held, and the
// buses are released last.
void SessionInterruptions::Core::stop()
{
    stopped = true;
    g_cancellable_cancel(cancellable);
    for (guint id : std::exchange(watches, {}))
        g_bus_unwatch_name(id);
    for (const auto &[bus, id] : std::exchange(subscriptions, {}))
        g_dbus_connection_signal_unsubscribe(bus, id);
    forgetSession();
    for (GDBusConnection *bus : {std::exchange(session, nullptr), std::exchange(system, nullptr)}) {
        if (bus)
            g_object_unref(bus);
    }
}

SessionInterruptions::SessionInterruptions(Handler handler, const SessionBuses &buses)
    : m_core(std::make_shared<Core>())
{
    // The handler and the time limit are set before connecting. Connecting is not left to Core's
    // constructor because its weak pointer works only once the shared pointer exists.
    m_core->handler = std::move(handler);
    m_core->unconfirmedLock = buses.unconfirmedLock;
    // Both attempts are independent: a desktop without one of the buses still hears what the other
    // says. Until answers arrive, the getters say unlocked, active and awake.
    m_core->connect(buses.sessionAddress, false);
    m_core->connect(buses.systemAddress, true);
}

SessionInterruptions::~SessionInterruptions()
{
    m_core->stop();
}

// This and the two getters below answer what the handler was last told, not the raw fields, so
// both agree.
bool SessionInterruptions::screenLocked() const
{
    return m_core->toldLocked;
}

bool SessionInterruptions::sessionActive() const
{
    return m_core->toldActive;
}

bool SessionInterruptions::systemAwake() const
{
    return m_core->toldAwake;
}

std::function<void()> observeSessionInterruptions(SessionInterruptions::Handler handler)
{
    auto observer = std::make_shared<SessionInterruptions>(std::move(handler));
    // Calling the function ends the observation, and calling it again does nothing. Copies of it
    // share the observer, which lives until each copy has been called or destroyed; dropping the
    // function uncalled therefore ends it too.
    return [observer]() mutable { observer.reset(); };
}

} // namespace quenmar
