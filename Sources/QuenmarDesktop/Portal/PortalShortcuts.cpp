#include "QuenmarDesktop/Portal/PortalShortcuts.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/Logging.h"
#include "QuenmarDesktop/Portal/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>

#include <qcoro/qcorodbuspendingcall.h>
#include <QCoroTimer>

namespace quenmar::portalwire {
// One entry of the portal's shortcut lists on the wire.
struct ShortcutEntry
{
    QString id;
    QVariantMap properties;
};
} // namespace quenmar::portalwire

Q_DECLARE_METATYPE(quenmar::portalwire::ShortcutEntry)

namespace quenmar::portalwire {

QDBusArgument &operator<<(QDBusArgument &argument, const ShortcutEntry &entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ShortcutEntry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace quenmar::portalwire

namespace quenmar {

namespace {

using portalwire::ShortcutEntry;

const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<QList<ShortcutEntry>>();
        return true;
    }();
    Q_UNUSED(registered);
}

QDBusMessage portalCall(const QString &method)
{
    return QDBusMessage::createMethodCall(Portal::service(), Portal::path(), shortcutsInterface, method);
}

// A request the portal answered with anything but success.
NativeIssue refusal(const PortalResponse &response)
{
    if (response.code == PortalResponse::cancelled)
        return NativeIssue(QStringLiteral("The desktop did not give Quenmar its dictation shortcuts. "
                                          "Bind them again in Settings → Shortcuts."));
    if (response.code == PortalResponse::ended)
        return NativeIssue(QStringLiteral("The desktop could not bind Quenmar's dictation shortcuts."));
    return NativeIssue(QStringLiteral("The desktop portal answered the shortcut request with a code Quenmar does not know (%1).")
                           .arg(response.code));
}

} // namespace

std::optional<QList<PortalShortcut>> portalShortcutList(const QVariant &value)
{
    registerTypes();
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1StringView("a(sa{sv})"))
        return std::nullopt;
    QList<ShortcutEntry> entries;
    argument >> entries;
    QList<PortalShortcut> shortcuts;
    for (const ShortcutEntry &entry : entries)
        shortcuts.append({entry.id, entry.properties.value(QStringLiteral("description")).toString(),
                          entry.properties.value(QStringLiteral("trigger_description")).toString()});
    return shortcuts;
}

PortalShortcuts::PortalShortcuts(QDBusConnection bus, Limits limits, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_limits(limits)
{
    registerTypes();
    // The frontend's own name: the bus delivers only what its owner sends.
    m_bus.connect(Portal::service(), Portal::path(), shortcutsInterface, QStringLiteral("Activated"), this,
                  SLOT(activatedMessage(QDBusMessage)));
    m_bus.connect(Portal::service(), Portal::path(), shortcutsInterface, QStringLiteral("Deactivated"), this,
                  SLOT(deactivatedMessage(QDBusMessage)));
    m_bus.connect(Portal::service(), Portal::path(), shortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
                  SLOT(changedMessage(QDBusMessage)));
    // A portal that goes away (it crashed, or the session's bus restarts it) takes its sessions
    // with it without a word: a key held then is let go, and the next bind opens another.
    auto *watcher = new QDBusServiceWatcher(Portal::service(), m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (!m_session.isEmpty())
            sessionClosed();
    });
}

PortalShortcuts::~PortalShortcuts()
{
    close();
}

QCoro::Task<bool> PortalShortcuts::available()
{
    const auto version = co_await portalVersion(m_bus, shortcutsInterface, m_limits.answer);
    co_return version.has_value();
}

namespace {

QList<ShortcutEntry> shortcutEntries(const QList<PortalShortcut> &shortcuts)
{
    QList<ShortcutEntry> entries;
    for (const PortalShortcut &shortcut : shortcuts) {
        QVariantMap properties{{QStringLiteral("description"), shortcut.description}};
        if (!shortcut.trigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), shortcut.trigger);
        entries.append({shortcut.id, properties});
    }
    return entries;
}

QCoro::Task<bool> nameHasOwner(QDBusConnection bus, QString name, std::chrono::milliseconds limit)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << name;
    QDBusPendingCall pending = bus.asyncCall(call, int(limit.count()));
    co_await pending;
    const QDBusMessage reply = pending.reply();
    co_return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && reply.arguments().constFirst().toBool();
}

} // namespace

QCoro::Task<> PortalShortcuts::openSession(const QList<PortalShortcut> &atCreate)
{
    if (!m_session.isEmpty())
        co_return;
    co_await registerPortalHost(m_bus, m_limits.answer);
    const QString sessionToken = PortalShortcuts::sessionToken();
    const auto create = [&](bool withShortcuts) -> QCoro::Task<PortalResponse> {
        const QString token = portalToken();
        QVariantMap options{{QStringLiteral("handle_token"), token}, {QStringLiteral("session_handle_token"), sessionToken}};
        if (withShortcuts)
            options.insert(QStringLiteral("shortcuts"), QVariant::fromValue(shortcutEntries(atCreate)));
        QDBusMessage call = portalCall(QStringLiteral("CreateSession"));
        call << options;
        co_return co_await portalRequest(m_bus, call, token, m_limits.answer, QStringLiteral("the dictation shortcuts"));
    };
    // A portal that refuses the shortcuts option (the documented CreateSession has none) is asked
    // again without it; only a refusal of the bare session is the user's to hear.
    PortalResponse response;
    std::optional<QString> refusedOption;
    // Plasma 5.27's backend can fail a session that comes while it still ends the last start's
    // (a restart): that one is asked again, with the shortcuts, a moment later.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        refusedOption.reset();
        try {
            response = co_await create(true);
            if (response.code != PortalResponse::success && response.code != PortalResponse::cancelled)
                refusedOption = QStringLiteral("code %1").arg(response.code);
        } catch (const NativeIssue &issue) {
            refusedOption = issue.message();
            break;
        }
        if (!refusedOption || attempt == 2)
            break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    }
    if (refusedOption) {
        qCInfo(coreLog) << "The desktop portal refused the shortcuts with the session; asking without them:" << *refusedOption;
        try {
            response = co_await create(false);
        } catch (const NativeIssue &) {
            throw NativeIssue(QStringLiteral("The desktop portal refused Quenmar's shortcuts session, with the shortcuts and without them."));
        }
    }
    if (response.code != PortalResponse::success)
        throw refusal(response);
    const QString session = response.results.value(QStringLiteral("session_handle")).toString();
    m_session = session.isEmpty() ? portalSessionPath(m_bus, sessionToken) : session;
    m_bus.connect(Portal::service(), m_session, sessionInterface, QStringLiteral("Closed"), this, SLOT(sessionClosed()));
    // Plasma 5.27 answers the session with the shortcuts it bound; the documented portal with none,
    // and a frontend that kept the option from its backend with an empty list.
    const auto given = portalShortcutList(response.results.value(QStringLiteral("shortcuts")));
    m_boundAtCreate = !refusedOption && given && !given->isEmpty();
    if (m_boundAtCreate) {
        m_wanted = atCreate;
        m_given = *given;
    }
}

QCoro::Task<QList<PortalShortcut>> PortalShortcuts::bind(QList<PortalShortcut> wanted, QList<PortalShortcut> atCreate)
{
    if (atCreate.isEmpty())
        atCreate = wanted;
    // Plasma's BindShortcuts binds nothing and opens its Shortcuts settings each time: another
    // set of shortcuts (the dictation key switched on or off) is a new session under the same
    // token, where Plasma keeps the keys it gave the ones that stay.
    const auto ids = [](const QList<PortalShortcut> &shortcuts) {
        QStringList names;
        for (const PortalShortcut &shortcut : shortcuts)
            names.append(shortcut.id);
        return names;
    };
    if (m_boundAtCreate && ids(m_wanted) != ids(atCreate))
        close();
    const bool opened = m_session.isEmpty();
    co_await openSession(atCreate);
    if (m_boundAtCreate) {
        // Plasma's backend answers with the keys it asked for even where its shortcut service is
        // not running (it was started with the session, so by now it would own its name): then
        // no key reaches us.
        if (opened && !co_await nameHasOwner(m_bus, QStringLiteral("org.kde.kglobalaccel"), m_limits.answer))
            throw NativeIssue(QStringLiteral("KDE's shortcut service (kglobalaccel) is not running, so the keys "
                                             "Plasma gave do not reach Quenmar."));
        // The keys it gave with the session stand; the user changes them in its settings.
        if (opened) {
            Q_EMIT givenChanged();
            co_return m_given;
        }
        co_return co_await list();
    }
    const QList<ShortcutEntry> entries = shortcutEntries(wanted);
    const QString token = portalToken();
    QDBusMessage call = portalCall(QStringLiteral("BindShortcuts"));
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(entries) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    m_wanted = wanted;
    const PortalResponse response
        = co_await portalRequest(m_bus, call, token, m_limits.dialog, QStringLiteral("the dictation shortcuts"));
    if (response.code != PortalResponse::success)
        throw refusal(response);
    const auto given = portalShortcutList(response.results.value(QStringLiteral("shortcuts")));
    m_given = given.value_or(QList<PortalShortcut>{});
    Q_EMIT givenChanged();
    co_return m_given;
}

QCoro::Task<QList<PortalShortcut>> PortalShortcuts::list()
{
    co_await openSession(m_wanted);
    const QString token = portalToken();
    QDBusMessage call = portalCall(QStringLiteral("ListShortcuts"));
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap{{QStringLiteral("handle_token"), token}};
    const PortalResponse response
        = co_await portalRequest(m_bus, call, token, m_limits.answer, QStringLiteral("the dictation shortcuts"));
    if (response.code != PortalResponse::success)
        throw refusal(response);
    const auto given = portalShortcutList(response.results.value(QStringLiteral("shortcuts")));
    if (!given)
        throw NativeIssue(QStringLiteral("The desktop portal listed the shortcuts in a form Quenmar does not know."));
    if (*given != m_given) {
        m_given = *given;
        Q_EMIT givenChanged();
    }
    co_return m_given;
}

void PortalShortcuts::close()
{
    if (m_session.isEmpty())
        return;
    m_bus.asyncCall(QDBusMessage::createMethodCall(Portal::service(), m_session, sessionInterface, QStringLiteral("Close")));
    forget();
}

void PortalShortcuts::forget()
{
    m_bus.disconnect(Portal::service(), m_session, sessionInterface, QStringLiteral("Closed"), this, SLOT(sessionClosed()));
    m_session.clear();
    m_given.clear();
    m_boundAtCreate = false;
}

std::optional<QString> PortalShortcuts::boundID(const QDBusMessage &message) const
{
    const QList<QVariant> arguments = message.arguments();
    if (m_session.isEmpty() || arguments.size() < 2)
        return std::nullopt;
    if (arguments.at(0).value<QDBusObjectPath>().path() != m_session)
        return std::nullopt; // another session of ours, long closed
    const QString id = arguments.at(1).toString();
    for (const PortalShortcut &shortcut : m_wanted) {
        if (shortcut.id == id)
            return id;
    }
    qCInfo(coreLog) << "The desktop portal reported a shortcut Quenmar did not bind:" << id;
    return std::nullopt;
}

void PortalShortcuts::activatedMessage(const QDBusMessage &message)
{
    if (const auto id = boundID(message))
        Q_EMIT pressed(*id);
}

void PortalShortcuts::deactivatedMessage(const QDBusMessage &message)
{
    if (const auto id = boundID(message))
        Q_EMIT released(*id);
}

void PortalShortcuts::changedMessage(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (m_session.isEmpty() || arguments.size() < 2 || arguments.at(0).value<QDBusObjectPath>().path() != m_session)
        return;
    const auto given = portalShortcutList(arguments.at(1));
    if (!given || *given == m_given)
        return;
    m_given = *given;
    Q_EMIT givenChanged();
}

void PortalShortcuts::sessionClosed()
{
    forget();
    Q_EMIT givenChanged();
    Q_EMIT closed();
}

} // namespace quenmar
