/*
 * Turns the portal's two-step answers, a method reply and then a Response signal, into coroutines
 * a caller can await. The caller makes a token, puts it in the call's options and passes both to
 * portalRequest, which derives the signal's object path from the token, subscribes there, sends
 * the call and suspends. A Response, the timer and a stop all complete the same wait object, so
 * what it holds afterwards tells them apart. The version query and the host registration need only
 * the method's own reply.
 */
#include "QuenmarDesktop/Portal/PortalRequest.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarDesktop/Completion.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <qcoro/qcorodbuspendingcall.h>

#include <atomic>
#include <memory>

namespace quenmar {

namespace {

// The connection's unique name as the portal writes it in paths: ":1.42" becomes "1_42".
QString senderPart(const QDBusConnection &bus)
{
    QString name = bus.baseService();
    if (name.startsWith(u':'))
        name.remove(0, 1);
    return name.replace(u'.', u'_');
}

// The Response of one request, however late it comes; a slot QtDBus can call.
class ResponseWait : public Completion
{
    Q_OBJECT
public:
    // Stays empty when the timer or a stop completed the wait; portalRequest decides by this what
    // happened.
    std::optional<PortalResponse> response;

public Q_SLOTS:
    void Response(uint code, const QVariantMap &results)
    {
        // The first Response stands; a repeated signal must not change an answer already taken.
        if (response)
            return;
        response = PortalResponse{code, results};
        complete();
    }
};

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

} // namespace

QString portalToken()
{
    // Process 4242 gets quenmar4242_1, then quenmar4242_2: the increment comes before the use.
    static std::atomic<quint32> next{0};
    return QStringLiteral("quenmar%1_%2").arg(QCoreApplication::applicationPid()).arg(++next);
}

QString portalRequestPath(const QDBusConnection &bus, const QString &token)
{
    // For connection ":1.42" and token "quenmar4242_1" this ends in /request/1_42/quenmar4242_1.
    return Portal::path() + QStringLiteral("/request/") + senderPart(bus) + u'/' + token;
}

QString portalSessionPath(const QDBusConnection &bus, const QString &token)
{
    return Portal::path() + QStringLiteral("/session/") + senderPart(bus) + u'/' + token;
}

QCoro::Task<PortalResponse> portalRequest(QDBusConnection bus, QDBusMessage call, QString token,
                                          std::chrono::milliseconds limit, QString subject, std::stop_token stop)
{
    const auto wait = std::make_unique<ResponseWait>();
    // Declared after the wait object, so it is destroyed first and no callback can start once that
    // object is gone. With a stop already requested, the callback runs right here, in the
    // constructor.
    const std::stop_callback stopping(stop, [w = QPointer<ResponseWait>(wait.get())] {
        if (w)
            QMetaObject::invokeMethod(w.data(), &Completion::complete, Qt::QueuedConnection);
    });
    // Listen before calling: the Response may come before the call's own reply.
    QString handle = portalRequestPath(bus, token);
    const auto listen = [&](const QString &at) {
        return bus.connect(Portal::service(), at, requestInterface, QStringLiteral("Response"), wait.get(),
                           SLOT(Response(uint, QVariantMap)));
    };
    const auto stopListening = [&](const QString &at) {
        bus.disconnect(Portal::service(), at, requestInterface, QStringLiteral("Response"), wait.get(),
                       SLOT(Response(uint, QVariantMap)));
    };
    listen(handle);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, wait.get(), &Completion::complete);
    // One limit covers both steps: with 10 seconds, a method reply after 9 leaves 1 for the
    // Response.
    timer.start(limit);

    QDBusPendingCall pending = bus.asyncCall(call, int(limit.count()));
    co_await pending;
    const QDBusMessage reply = pending.reply();
    // An error or an empty reply names no request, so there is nothing to close, only the
    // subscription to drop.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        stopListening(handle);
        throw NativeIssue(QStringLiteral("The desktop portal refused the request for %1: %2")
                              .arg(subject, reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()));
    }
    // Portals before 0.9 chose the path themselves.
    const QString given = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    // From here on the handle is the portal's own path, so that the unsubscribing and the Close
    // below reach the request really in use.
    if (!given.isEmpty() && given != handle) {
        stopListening(handle);
        handle = given;
        listen(handle);
    }
    // A stop that came during the call leaves nothing to wait for.
    if (!stop.stop_requested())
        co_await wait->wait();
    stopListening(handle);
    // A Response that arrived before the stop was handled still counts and is returned.
    if (stop.stop_requested() && !wait->response) {
        bus.asyncCall(QDBusMessage::createMethodCall(Portal::service(), handle, requestInterface, QStringLiteral("Close")));
        throw CancellationError();
    }
    if (!wait->response) {
        bus.asyncCall(QDBusMessage::createMethodCall(Portal::service(), handle, requestInterface, QStringLiteral("Close")));
        throw NativeIssue(QStringLiteral("The desktop portal did not answer the request for %1 in time.").arg(subject));
    }
    // The code may still be a refusal; callers must check it.
    co_return *wait->response;
}

QCoro::Task<std::optional<uint>> portalVersion(QDBusConnection bus, QString interface, std::chrono::milliseconds limit)
{
    QDBusMessage get = QDBusMessage::createMethodCall(Portal::service(), Portal::path(),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    QDBusPendingCall pending = bus.asyncCall(get, int(limit.count()));
    co_await pending;
    const QDBusMessage reply = pending.reply();
    // An error and a timeout look the same to the caller: no version.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    bool ok = false;
    // Properties.Get wraps its value in a D-Bus variant, which has to be unpacked before the
    // conversion.
    const uint version = reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt(&ok);
    co_return ok ? std::optional<uint>(version) : std::nullopt;
}

QCoro::Task<> registerPortalHost(QDBusConnection bus, std::chrono::milliseconds limit)
{
    static QSet<QString> registered; // main thread only
    if (registered.contains(bus.name()))
        co_return;
    // Marked before the first suspension, so a second caller in the meantime does not register
    // again; it returns without waiting for the first one's reply.
    registered.insert(bus.name());
    QDBusMessage call = QDBusMessage::createMethodCall(Portal::service(), Portal::path(),
                                                       QStringLiteral("org.freedesktop.host.portal.Registry"),
                                                       QStringLiteral("Register"));
    call << Portal::appID() << QVariantMap();
    QDBusPendingCall pending = bus.asyncCall(call, int(limit.count()));
    co_await pending;
    // An older portal answers that it knows no such method: it takes the id from the process's
    // systemd scope or nowhere, and its global shortcuts need none.
}

} // namespace quenmar

#include "PortalRequest.moc"
