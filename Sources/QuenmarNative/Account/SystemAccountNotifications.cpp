/*
 * Posts account alerts to the desktop's notification server over D-Bus and turns clicks on them
 * into onOpen calls with the alert's owner. Posting stores the number and bus name the server
 * answered with in m_posted, under the caller's id, and removals, clicks and closings are looked
 * up in that table. Entries leave it when removed here, when the server reports them closed, or
 * when the service changes owner. The object may be destroyed while a post is under way, so show
 * checks for that before it stores anything.
 */
#include "QuenmarNative/Account/SystemAccountNotifications.h"

#include "QuenmarCore/Support/Errors.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QPointer>

#include <qcoro/qcorodbuspendingcall.h>

namespace quenmar {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// What the server may answer for a post: it never holds the window for longer.
constexpr int postTimeoutMs = 5000;

QDBusMessage call(const QString &method)
{
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

QString failure(const QDBusMessage &reply)
{
    // A reply of the right type may still lack arguments. It carries no error text, so the fixed
    // sentence is used.
    return reply.errorMessage().isEmpty() ? QStringLiteral("The notification server did not answer.") : reply.errorMessage();
}

} // namespace

SystemAccountNotifications::SystemAccountNotifications(QDBusConnection bus, std::function<bool()> frontmost, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_frontmost(std::move(frontmost))
{
    if (!m_frontmost)
        m_frontmost = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    // Any sender may emit these; each slot checks that the alert's own server sent it.
    m_bus.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString, QDBusMessage)));
    m_bus.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint, QDBusMessage)));
    // A server that ended took its notifications along; a new one numbers its own afresh.
    auto *watcher = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { m_posted.clear(); });
}

SystemAccountNotifications::~SystemAccountNotifications() = default;

QCoro::Task<AccountAlertPermission> SystemAccountNotifications::permission()
{
    QPointer<SystemAccountNotifications> self(this);
    QDBusPendingCall pending = m_bus.asyncCall(call(QStringLiteral("GetCapabilities")), permissionTimeoutMs);
    co_await pending;
    const QDBusMessage reply = pending.reply();
    // An error or a timeout gives `unknown`, since silence is no refusal; requestPermission throws
    // in the same case.
    co_return reply.type() == QDBusMessage::ReplyMessage ? AccountAlertPermission::allowed : AccountAlertPermission::unknown;
}

QCoro::Task<bool> SystemAccountNotifications::requestPermission()
{
    // A notification server shows what it is sent; there is nothing to grant on Linux.
    QDBusPendingCall pending = m_bus.asyncCall(call(QStringLiteral("GetCapabilities")), permissionTimeoutMs);
    co_await pending;
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw NativeIssue(failure(reply));
    co_return true;
}

QCoro::Task<> SystemAccountNotifications::show(QString id, QString owner)
{
    if (m_frontmost())
        co_return;
    // The server expects exact D-Bus types, hence the explicit uint, uchar and int below. The 0
    // replaces no earlier notification, the -1 leaves the expiry to the server, and `default` is
    // the action key a click on the alert itself sends back.
    QDBusMessage notify = call(QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("quenmar"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    notify << QStringLiteral("Quenmar") << uint(0) << QString() << title << body
           << QStringList{QStringLiteral("default"), QStringLiteral("Open Notifications")} << hints << int(-1);
    QPointer<SystemAccountNotifications> self(this);
    QDBusPendingCall pending = m_bus.asyncCall(notify, postTimeoutMs);
    co_await pending;
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw NativeIssue(failure(reply));
    const uint serverID = reply.arguments().constFirst().toUInt();
    // After the wait only locals and a free function have been used, as this object may no longer
    // exist.
    if (!self) {
        co_return;
    }
    m_posted.insert(id, Posted{serverID, reply.service(), owner});
}

void SystemAccountNotifications::remove(const QStringList &ids)
{
    for (const QString &id : ids) {
        const auto found = m_posted.constFind(id);
        if (found == m_posted.cend())
            continue;
        QDBusMessage close = call(QStringLiteral("CloseNotification"));
        close << found->serverID;
        // Sent without waiting for a result. The entry is dropped at once, so the
        // NotificationClosed that follows matches nothing.
        m_bus.asyncCall(close, postTimeoutMs);
        m_posted.erase(found);
    }
}

QCoro::Task<> SystemAccountNotifications::removePrevious()
{
    // The keys are gathered first because remove erases from the table being walked.
    QStringList ids;
    for (auto it = m_posted.cbegin(); it != m_posted.cend(); ++it)
        if (it.key().startsWith(identifierPrefix))
            ids.append(it.key());
    remove(ids);
    co_return;
}

void SystemAccountNotifications::actionInvoked(uint serverID, const QString &action, const QDBusMessage &message)
{
    if (action != QStringLiteral("default"))
        return;
    for (auto it = m_posted.cbegin(); it != m_posted.cend(); ++it) {
        // Numbers are unique only within one server, so the sender has to match too: 3 from
        // `:1.20` is not 3 from `:1.45`.
        if (it->serverID != serverID || it->server != message.service())
            continue;
        if (!it.key().startsWith(identifierPrefix))
            return;
        // Copied, as onOpen may remove alerts and so invalidate the iterator. The return then
        // leaves the loop without touching it.
        const QString owner = it->owner;
        if (onOpen)
            onOpen(owner);
        return;
    }
}

void SystemAccountNotifications::notificationClosed(uint serverID, uint, const QDBusMessage &message)
{
    for (auto it = m_posted.begin(); it != m_posted.end(); ++it) {
        if (it->serverID == serverID && it->server == message.service()) {
            // The loop cannot go on with an erased iterator, hence the return. Expiry, dismissal
            // and removal are treated alike, as the reason is ignored.
            m_posted.erase(it);
            return;
        }
    }
}

} // namespace quenmar
