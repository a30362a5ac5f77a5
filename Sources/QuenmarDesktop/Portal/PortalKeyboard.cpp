#include "QuenmarDesktop/Portal/PortalKeyboard.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarDesktop/Portal/PortalRequest.h"

#include <QDBusObjectPath>
#include <QDBusPendingCall>

#include <qcoro/qcorodbuspendingcall.h>

namespace quenmar {

namespace {

const QString remoteInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
constexpr uint keyboardDevice = 1;
constexpr uint persistUntilRevoked = 2;
constexpr quint32 controlLeft = 0xffe3;
constexpr quint32 returnKey = 0xff0d;
constexpr quint32 tabKey = 0xff09;

QDBusMessage portalCall(const QString &method)
{
    return QDBusMessage::createMethodCall(Portal::service(), Portal::path(), remoteInterface, method);
}

const QString subject = QStringLiteral("typing the dictated words");

NativeIssue refusal(const PortalResponse &response)
{
    if (response.code == PortalResponse::cancelled)
        return NativeIssue(QStringLiteral("The desktop did not allow Quenmar to type into other applications; "
                                          "to be asked again, choose Ask again in Settings → Shortcuts."));
    if (response.code == PortalResponse::ended)
        return NativeIssue(QStringLiteral("The desktop could not let Quenmar type into other applications."));
    return NativeIssue(
        QStringLiteral("The desktop portal answered with a code Quenmar does not know (%1).").arg(response.code));
}

} // namespace

QList<quint32> keysymsForText(const QString &text)
{
    QList<quint32> keysyms;
    for (const char32_t c : text.toUcs4()) {
        if (c == U'\n')
            keysyms.append(returnKey);
        else if (c == U'\t')
            keysyms.append(tabKey);
        else if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff))
            keysyms.append(quint32(c));
        else if (c == U'\r' || c < 0x20 || (c >= 0x7f && c < 0xa0))
            continue; // control characters type nothing
        else
            keysyms.append(0x1000000 + quint32(c));
    }
    return keysyms;
}

bool usableRestoreToken(const QString &token)
{
    if (token.isEmpty() || token.size() > 128)
        return false;
    for (const QChar c : token) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'-' && c != u'_')
            return false;
    }
    return true;
}

QVariantMap keyboardDeviceOptions(uint version, const QString &handleToken, const std::optional<QString> &restoreToken)
{
    QVariantMap options{{QStringLiteral("handle_token"), handleToken}, {QStringLiteral("types"), keyboardDevice}};
    if (version >= 2) {
        options.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
        if (restoreToken && usableRestoreToken(*restoreToken))
            options.insert(QStringLiteral("restore_token"), *restoreToken);
    }
    return options;
}

PortalKeyboard::PortalKeyboard(QDBusConnection bus, TokenStore tokens, Limits limits, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_tokens(std::move(tokens))
    , m_limits(limits)
{}

PortalKeyboard::~PortalKeyboard()
{
    close();
}

QCoro::Task<std::optional<uint>> PortalKeyboard::version()
{
    return portalVersion(m_bus, remoteInterface, m_limits.answer);
}

QCoro::Task<> PortalKeyboard::start()
{
    if (started())
        co_return;
    if (m_refused)
        throw refusal(PortalResponse{PortalResponse::cancelled, {}});
    const std::optional<uint> portalVersion = co_await version();
    if (!portalVersion)
        throw NativeIssue(QStringLiteral("This desktop's portal cannot type into other applications."));
    co_await registerPortalHost(m_bus, m_limits.answer);

    const QString token = portalToken();
    const QString sessionToken = portalToken();
    QDBusMessage create = portalCall(QStringLiteral("CreateSession"));
    create << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("session_handle_token"), sessionToken}};
    const PortalResponse created = co_await portalRequest(m_bus, create, token, m_limits.answer, subject);
    if (created.code != PortalResponse::success)
        throw refusal(created);
    const QString session = created.results.value(QStringLiteral("session_handle")).toString();
    m_session = session.isEmpty() ? portalSessionPath(m_bus, sessionToken) : session;
    m_started = false;
    m_bus.connect(Portal::service(), m_session, sessionInterface, QStringLiteral("Closed"), this, SLOT(sessionClosed()));

    try {
        std::optional<QString> restoreToken = *portalVersion >= 2 && m_tokens.load ? m_tokens.load() : std::nullopt;
        if (restoreToken && !usableRestoreToken(*restoreToken) && m_tokens.save) {
            m_tokens.save(QString()); // a damaged keyring item: ask the user, then keep the new token
            restoreToken.reset();
        }
        const QString selectToken = portalToken();
        QDBusMessage select = portalCall(QStringLiteral("SelectDevices"));
        select << QVariant::fromValue(QDBusObjectPath(m_session)) << keyboardDeviceOptions(*portalVersion, selectToken, restoreToken);
        const PortalResponse selected = co_await portalRequest(m_bus, select, selectToken, m_limits.answer, subject);
        if (selected.code != PortalResponse::success)
            throw refusal(selected);

        const QString startToken = portalToken();
        QDBusMessage startCall = portalCall(QStringLiteral("Start"));
        startCall << QVariant::fromValue(QDBusObjectPath(m_session)) << QString()
                  << QVariantMap{{QStringLiteral("handle_token"), startToken}};
        const PortalResponse answer = co_await portalRequest(m_bus, startCall, startToken, m_limits.consent, subject);
        if (answer.code != PortalResponse::success) {
            if (answer.code == PortalResponse::cancelled)
                m_refused = true;
            throw refusal(answer);
        }
        const uint devices = answer.results.value(QStringLiteral("devices")).toUInt();
        if (!(devices & keyboardDevice)) {
            m_refused = true;
            throw refusal(PortalResponse{PortalResponse::cancelled, {}});
        }
        // A token the portal refused comes back as a new one, or as none: keep what it gives,
        // and nothing where what it gives could not go back to it.
        const QString newToken = answer.results.value(QStringLiteral("restore_token")).toString();
        if (*portalVersion >= 2 && m_tokens.save)
            m_tokens.save(usableRestoreToken(newToken) ? newToken : QString());
        m_started = true;
    } catch (...) {
        close();
        throw;
    }
}

QCoro::Task<> PortalKeyboard::send(QList<KeyEvent> events, QString what)
{
    // One key at a time: the frontend serves its calls on a pool of threads, so keys sent without
    // waiting reach the desktop out of order.
    for (const KeyEvent &event : events) {
        if (m_session.isEmpty())
            throw NativeIssue(QStringLiteral("The desktop ended Quenmar's %1.").arg(what));
        QDBusMessage call = portalCall(QStringLiteral("NotifyKeyboardKeysym"));
        call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap() << int(event.keysym) << uint(event.down ? 1 : 0);
        QDBusPendingCall pending = m_bus.asyncCall(call, int(m_limits.answer.count()));
        co_await pending;
        if (pending.isError())
            throw NativeIssue(QStringLiteral("The desktop stopped Quenmar's %1 (%2).").arg(what, pending.error().message()));
    }
}

QCoro::Task<> PortalKeyboard::type(QString text)
{
    co_await start();
    QList<KeyEvent> events;
    for (const quint32 keysym : keysymsForText(text))
        events << KeyEvent{keysym, true} << KeyEvent{keysym, false};
    co_await send(events, QStringLiteral("typing"));
}

QCoro::Task<> PortalKeyboard::paste()
{
    co_await start();
    const QList<KeyEvent> events{{controlLeft, true}, {u'v', true}, {u'v', false}, {controlLeft, false}};
    co_await send(events, QStringLiteral("paste"));
}

QCoro::Task<> PortalKeyboard::press(quint32 keysym, bool down)
{
    QList<KeyEvent> events;
    events.append(KeyEvent{keysym, down});
    co_await send(std::move(events), QStringLiteral("paste"));
}

void PortalKeyboard::close()
{
    if (m_session.isEmpty())
        return;
    m_bus.asyncCall(QDBusMessage::createMethodCall(Portal::service(), m_session, sessionInterface, QStringLiteral("Close")));
    forget();
}

void PortalKeyboard::forget()
{
    m_bus.disconnect(Portal::service(), m_session, sessionInterface, QStringLiteral("Closed"), this, SLOT(sessionClosed()));
    m_session.clear();
    m_started = false;
}

void PortalKeyboard::sessionClosed()
{
    forget();
    Q_EMIT closed();
}

} // namespace quenmar
