/*
 * Implements the keyring backend over libsecret and the session bus. Each public operation creates
 * a KeyringDeadline, passes it to a private overload that does the work, and then replaces the
 * result with interactionNotAllowed if the time ran out. The work opens a new Secret Service
 * connection, finds items by service and account, and treats a locked item or collection as a
 * refusal, without asking for an unlock. The deadlines share one process-wide record of the last
 * timeout, which shortens the operations that follow it.
 */
#include "QuenmarNative/Account/CloudCredentialStore.h"

#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Logging.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// libsecret's headers use `signals` as a name.
#undef signals
#include <libsecret/secret.h>
// Gives Qt's keyword back to the code below the libsecret include.
#define signals Q_SIGNALS

namespace quenmar {

namespace {

// The schema name is stored with every item and compared in searches, so changing it would hide
// the items already saved. The entry with the null name ends the attribute list, and the static
// object keeps the returned reference valid.
const SecretSchema &credentialSchema()
{
    static const SecretSchema schema = {"com.halvist.quenmar.native.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return schema;
}

// Takes over a reference the caller already owns and adds none, so it fits calls that return a new
// reference. Copying is disabled because two owners would release the same reference twice. A null
// object is allowed and means that the call failed.
template<class T>
struct Owned
{
    T *object = nullptr;
    Owned() = default;
    explicit Owned(T *o) : object(o) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned()
    {
        if (object)
            g_object_unref(object);
    }
    explicit operator bool() const { return object != nullptr; }
};

struct ErrorBox
{
    GError *error = nullptr;
    ~ErrorBox()
    {
        if (error)
            g_error_free(error);
    }
    void log(const char *what)
    {
        if (error)
            qCWarning(coreLog).noquote() << what << QString::fromUtf8(error->message);
        // Clearing the error lets the same box go to another call, since GLib expects the error
        // pointer to be null on entry.
        g_clear_error(&error);
    }
};

// The table frees its keys and values with g_free, so both must be g_strdup copies. The UTF-8
// temporaries live only until the end of their statement.
struct Attributes
{
    GHashTable *table;
    Attributes(const QString &service, const QString &account)
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free))
    {
        g_hash_table_insert(table, g_strdup("service"), g_strdup(service.toUtf8().constData()));
        g_hash_table_insert(table, g_strdup("account"), g_strdup(account.toUtf8().constData()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

} // namespace

// One keyring operation's time: every call of it shares one cancellable, which a watchdog cancels
// once the time is up, so a keyring daemon that is stopped or hangs never freezes the window for
// long. An operation that ran out of time counts as a locked keyring.
class KeyringDeadline
{
public:
    // The time for a whole operation, not for each call: connecting, searching and deleting
    // together share these three seconds.
    static constexpr auto limit = std::chrono::milliseconds(3000);
    // After an operation ran out of time the keyring counts as away for a while, for every store of
    // the process: the operations that follow get this much, and one answered in time ends it.
    static constexpr auto limitWhileAway = std::chrono::milliseconds(500);
    // Counted from the end of the last operation that ran out of time, so every further timeout
    // starts the period again.
    static constexpr auto awayFor = std::chrono::seconds(30);

    // The time starts here, so the object is created before the first keyring call. The predicate
    // covers an operation that finishes before the watchdog begins to wait.
    KeyringDeadline()
        : m_limit(currentLimit())
        , m_cancellable(g_cancellable_new())
        , m_watchdog([this] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, m_limit, [this] { return m_finished; })) {
                // Set under the mutex before the cancel, so a call that returns because it was
                // cancelled is followed by an expired() that gives true.
                m_expired = true;
                g_cancellable_cancel(m_cancellable);
            }
        })
    {}
    // Wakes the watchdog, waits for it and then records for the whole process whether this
    // operation was in time. A quick failure also counts as in time, because the keyring did not
    // hang.
    ~KeyringDeadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        // The thread uses the mutex, the flags and the cancellable, so it must end before any of
        // them goes. After the join m_expired can be read without the lock.
        m_watchdog.join();
        g_object_unref(m_cancellable);
        const std::lock_guard lock(s_absence.mutex);
        if (m_expired)
            s_absence.since = std::chrono::steady_clock::now();
        else
            s_absence.since.reset();
    }
    KeyringDeadline(const KeyringDeadline &) = delete;
    KeyringDeadline &operator=(const KeyringDeadline &) = delete;

    GCancellable *cancellable() const { return m_cancellable; }
    // The full limit, used as the timeout of a single bus call. It does not shrink as time passes;
    // the shared cancellable bounds the sum of the calls.
    int milliseconds() const { return int(m_limit.count()); }
    bool expired()
    {
        std::lock_guard lock(m_mutex);
        return m_expired;
    }

private:
    // After a timeout at second 0, an operation at second 10 gets 500 ms, and one at second 31
    // gets 3000 ms again if no other timeout came between. The steady clock keeps this independent
    // of changes to the system time.
    static std::chrono::milliseconds currentLimit()
    {
        const std::lock_guard lock(s_absence.mutex);
        if (s_absence.since && std::chrono::steady_clock::now() - *s_absence.since < awayFor)
            return limitWhileAway;
        s_absence.since.reset();
        return limit;
    }

    // Shared by operations on any thread, so since is read and written only under this mutex.
    struct Absence
    {
        std::mutex mutex;
        std::optional<std::chrono::steady_clock::time_point> since; // the last operation that ran out of time
    };
    static inline Absence s_absence;

    const std::chrono::milliseconds m_limit;
    GCancellable *m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_expired = false;
    std::thread m_watchdog; // last: it starts once the rest is ready
};

struct SecretServiceKeychain::Connection
{
    // Asks only whether the name has an owner and does not start the service. A failed call gives
    // false, and open() then tries to start the service and logs the error if that fails too.
    static bool running(GDBusConnection *bus, KeyringDeadline &deadline)
    {
        GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", "org.freedesktop.secrets"),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
                                                      deadline.milliseconds(), deadline.cancellable(), nullptr);
        // Must be a gboolean: g_variant_get writes a value of that size, which is larger than a
        // C++ bool.
        gboolean owned = false;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    // A fresh proxy with its own encrypted session for each operation: the keyring may have been
    // started, stopped or locked since the last one.
    static SecretService *open(KeyringDeadline &deadline)
    {
        ErrorBox e;
        GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &e.error);
        if (!bus) {
            e.log("keyring: no session bus:");
            return nullptr;
        }
        // The session connection is shared within the process, and this releases only the
        // reference obtained above.
        Owned<GDBusConnection> connection(bus);
        // Only a Secret Service that already runs or that the bus can start answers.
        if (!running(bus, deadline)) {
            // A service that came up since the check above does no harm: the bus then answers that
            // it is already running, and the content of the reply is not used.
            GVariant *started = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
                g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                deadline.milliseconds(), deadline.cancellable(), &e.error);
            if (!started) {
                e.log("keyring: no Secret Service:");
                return nullptr;
            }
            g_variant_unref(started);
        }
        // Opening the session now makes a failure show up here, where callers report it as
        // unavailable. The caller owns the returned object.
        SecretService *service =
            secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(),
                                     &e.error);
        if (!service)
            e.log("keyring: the Secret Service did not open a session:");
        return service;
    }

    // The item of this service and account whose object path is the reference.
    static SecretItem *find(SecretService *service, const CredentialReference &reference, const QString &serviceName,
                            KeychainStatus &status, KeyringDeadline &deadline)
    {
        // The search flags ask for neither unlocking nor loading secrets, so locked items are
        // returned as they are and read() has to load the secret itself.
        ErrorBox e;
        Attributes attributes(serviceName, reference.account);
        GList *items = secret_service_search_sync(service, &credentialSchema(), attributes.table, SECRET_SEARCH_ALL,
                                                  deadline.cancellable(), &e.error);
        // An empty result is a null list too, so only the error tells a failed search from one
        // without matches.
        if (e.error) {
            e.log("keyring: search failed:");
            status = KeychainStatus::failed;
            return nullptr;
        }
        SecretItem *found = nullptr;
        for (GList *l = items; l; l = l->next) {
            auto *item = static_cast<SecretItem *>(l->data);
            // The attributes narrow the search, and the object path decides. The extra reference
            // keeps the item alive when the list below releases its own.
            if (!found && QByteArray(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))) == reference.persistentRef)
                found = static_cast<SecretItem *>(g_object_ref(item));
        }
        g_list_free_full(items, g_object_unref);
        status = found ? KeychainStatus::success : KeychainStatus::itemNotFound;
        return found;
    }
};

SecretServiceKeychain::SecretServiceKeychain()
    : m_connection(std::make_unique<Connection>())
{}

SecretServiceKeychain::~SecretServiceKeychain() = default;

// The overload with the deadline does the work. Its own handles are released before expired() is
// asked, and a result that came after the time ran out is dropped.
CredentialKeychain::Read SecretServiceKeychain::read(const CredentialReference &reference, const QString &service)
{
    KeyringDeadline deadline;
    const Read result = read(reference, service, deadline);
    return deadline.expired() ? Read{KeychainStatus::interactionNotAllowed, std::nullopt} : result;
}

CredentialKeychain::Read SecretServiceKeychain::read(const CredentialReference &reference, const QString &service,
                                                     KeyringDeadline &deadline)
{
    Owned<SecretService> secrets(Connection::open(deadline));
    if (!secrets)
        return {KeychainStatus::unavailable, std::nullopt};
    KeychainStatus status = KeychainStatus::failed;
    Owned<SecretItem> item(Connection::find(secrets.object, reference, service, status, deadline));
    // Passes on what find() reported: itemNotFound if the search worked without a match, failed if
    // the search itself failed.
    if (!item)
        return {status, std::nullopt};
    // Tested before loading, so a locked keyring is reported as such and not as a general failure.
    if (secret_item_get_locked(item.object))
        return {KeychainStatus::interactionNotAllowed, std::nullopt};
    ErrorBox e;
    if (!secret_item_load_secret_sync(item.object, deadline.cancellable(), &e.error)) {
        e.log("keyring: the secret could not be read:");
        return {KeychainStatus::failed, std::nullopt};
    }
    SecretValue *value = secret_item_get_secret(item.object);
    if (!value)
        return {KeychainStatus::failed, std::nullopt};
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    // The bytes belong to value and must be copied before it is released. The explicit length
    // keeps any zero bytes inside the secret.
    Read result{KeychainStatus::success, QByteArray(bytes, qsizetype(length))};
    secret_value_unref(value);
    return result;
}

// On a timeout the reference is dropped even if one arrived, and the keyring may have made the
// item. The caller must then discard by account, as saveLocked does.
CredentialKeychain::Added SecretServiceKeychain::add(const QByteArray &secret, const QString &service,
                                                     const QString &account)
{
    KeyringDeadline deadline;
    const Added result = add(secret, service, account, deadline);
    return deadline.expired() ? Added{KeychainStatus::interactionNotAllowed, std::nullopt} : result;
}

CredentialKeychain::Added SecretServiceKeychain::add(const QByteArray &secret, const QString &service,
                                                     const QString &account, KeyringDeadline &deadline)
{
    Owned<SecretService> secrets(Connection::open(deadline));
    if (!secrets)
        return {KeychainStatus::unavailable, std::nullopt};
    ErrorBox e;
    Owned<SecretCollection> collection(
        secret_collection_for_alias_sync(secrets.object, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                         deadline.cancellable(), &e.error));
    // A keyring without a default collection gives null with no error set, in which case nothing
    // is logged.
    if (!collection) {
        e.log("keyring: no default collection:");
        return {KeychainStatus::failed, std::nullopt};
    }
    // Unlocking would prompt; a locked keyring refuses the save instead.
    if (secret_collection_get_locked(collection.object))
        return {KeychainStatus::interactionNotAllowed, std::nullopt};
    Attributes attributes(service, account);
    SecretValue *value = secret_value_new(secret.constData(), gssize(secret.size()), "text/plain");
    // Created without the replace flag, so an existing item with the same attributes is not
    // overwritten.
    Owned<SecretItem> item(secret_item_create_sync(collection.object, &credentialSchema(), attributes.table, "", value,
                                                   SECRET_ITEM_CREATE_NONE, deadline.cancellable(), &e.error));
    secret_value_unref(value);
    if (!item) {
        e.log("keyring: the item was not created:");
        return {KeychainStatus::failed, std::nullopt};
    }
    // The object path becomes the persistent reference that find() later compares, together with
    // the service and account attributes.
    return {KeychainStatus::success, QByteArray(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.object)))};
}

// Gives itemNotFound for an item that is already gone and leaves it to the caller to count that as
// deleted.
KeychainStatus SecretServiceKeychain::remove(const CredentialReference &reference, const QString &service)
{
    KeyringDeadline deadline;
    const KeychainStatus result = remove(reference, service, deadline);
    return deadline.expired() ? KeychainStatus::interactionNotAllowed : result;
}

KeychainStatus SecretServiceKeychain::remove(const CredentialReference &reference, const QString &service,
                                             KeyringDeadline &deadline)
{
    Owned<SecretService> secrets(Connection::open(deadline));
    if (!secrets)
        return KeychainStatus::unavailable;
    KeychainStatus status = KeychainStatus::failed;
    Owned<SecretItem> item(Connection::find(secrets.object, reference, service, status, deadline));
    if (!item)
        return status;
    // A locked item is left in place, since deleting it could need a prompt.
    if (secret_item_get_locked(item.object))
        return KeychainStatus::interactionNotAllowed;
    ErrorBox e;
    if (!secret_item_delete_sync(item.object, deadline.cancellable(), &e.error)) {
        e.log("keyring: the item was not deleted:");
        return KeychainStatus::failed;
    }
    return KeychainStatus::success;
}

// Deletes every item with this service and account, for a save that got no object path back. The
// account must therefore be unique to that save.
KeychainStatus SecretServiceKeychain::discard(const QString &account, const QString &service)
{
    KeyringDeadline deadline;
    const KeychainStatus result = discard(account, service, deadline);
    return deadline.expired() ? KeychainStatus::interactionNotAllowed : result;
}

KeychainStatus SecretServiceKeychain::discard(const QString &account, const QString &service, KeyringDeadline &deadline)
{
    Owned<SecretService> secrets(Connection::open(deadline));
    if (!secrets)
        return KeychainStatus::unavailable;
    // Found by the two attributes alone: the account is a fresh UUID that only this save used.
    ErrorBox e;
    Attributes attributes(service, account);
    GList *items = secret_service_search_sync(secrets.object, &credentialSchema(), attributes.table, SECRET_SEARCH_ALL,
                                              deadline.cancellable(), &e.error);
    if (e.error) {
        e.log("keyring: search failed:");
        return KeychainStatus::failed;
    }
    // Stays itemNotFound if the search matched nothing. A deletion raises it to success only from
    // there, so an earlier problem is kept: with a locked first item and a deleted second one the
    // result is interactionNotAllowed.
    KeychainStatus status = KeychainStatus::itemNotFound;
    for (GList *l = items; l; l = l->next) {
        auto *item = static_cast<SecretItem *>(l->data);
        if (secret_item_get_locked(item)) {
            // Goes on to the next item, so one locked item does not keep the others from being
            // deleted.
            status = KeychainStatus::interactionNotAllowed;
            continue;
        }
        if (!secret_item_delete_sync(item, deadline.cancellable(), &e.error)) {
            // Logging also clears the error, which the next deletion in this loop needs.
            e.log("keyring: the item was not deleted:");
            status = KeychainStatus::failed;
        } else if (status == KeychainStatus::itemNotFound) {
            status = KeychainStatus::success;
        }
    }
    // Releases the list and its references to the items; the loop took none of its own.
    g_list_free_full(items, g_object_unref);
    return status;
}

} // namespace quenmar
