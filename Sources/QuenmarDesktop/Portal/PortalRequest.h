#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>
#include <stop_token>

namespace quenmar {

// The desktop portal's frontend on the session bus (xdg-desktop-portal).
namespace Portal {
inline QString service() { return QStringLiteral("org.freedesktop.portal.Desktop"); }
inline QString path() { return QStringLiteral("/org/freedesktop/portal/desktop"); }
// The desktop entry's name, which the portal shows in its dialogs and keeps permissions under.
inline QString appID() { return QStringLiteral("quenmar"); }
} // namespace Portal

// What a portal request answered. 0: done; 1: the user said no; 2: it ended otherwise.
struct PortalResponse
{
    static constexpr uint success = 0;
    static constexpr uint cancelled = 1;
    static constexpr uint ended = 2;
    uint code = ended;
    QVariantMap results;
};

// A fresh token for a request or a session: unique within this process, a valid path element.
QString portalToken();
// Where the portal puts the request or session of `token` for this connection.
QString portalRequestPath(const QDBusConnection &bus, const QString &token);
QString portalSessionPath(const QDBusConnection &bus, const QString &token);

// Calls a portal method that answers through a Request object (`call` carries `token` as its
// handle_token) and waits at most `limit` for its Response. A refused call or no answer in time
// is a NativeIssue naming `subject`; the request is closed so that no dialog stays behind. A stop
// closes it too and throws CancellationError (on a later turn of the event loop, never inside the
// caller of request_stop).
QCoro::Task<PortalResponse> portalRequest(QDBusConnection bus, QDBusMessage call, QString token,
                                          std::chrono::milliseconds limit, QString subject,
                                          std::stop_token stop = {});

// The `version` property of one of the frontend's interfaces; none where the portal lacks it.
QCoro::Task<std::optional<uint>> portalVersion(QDBusConnection bus, QString interface, std::chrono::milliseconds limit);

// Tells a portal that knows host applications (xdg-desktop-portal 1.19 and later) the app id, once
// per connection and before any other portal call on it; older portals know no such thing.
QCoro::Task<> registerPortalHost(QDBusConnection bus, std::chrono::milliseconds limit);

} // namespace quenmar
