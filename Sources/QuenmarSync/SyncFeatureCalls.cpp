// The account's usage figures and the phone push registration.
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncClient.h"

namespace quenmar {

using namespace Qt::StringLiterals;

QCoro::Task<SyncInsights> SyncClient::insights(QString timeZone, QString token, std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    // An unknown zone is refused before any request is built.
    if (!SyncInsights::knownTimeZone(timeZone))
        throw NativeIssue(u"Choose a supported device time zone."_s);
    // The query escaping writes "+" as %2B: "Etc/GMT+5" must not arrive as "Etc/GMT 5".
    const QList<QueryItem> query{{u"tz"_s, timeZone}};
    SyncInsights figures = co_await self.decoded<SyncInsights>(u"insights"_s, u"GET"_s, std::nullopt, token, query,
                                                               stop);
    // The figures are checked against the zone that was asked for, so the same text must go into
    // the query and into this call.
    figures.validate(timeZone);
    co_return figures;
}

QCoro::Task<SyncMobilePushConfig> SyncClient::mobilePushConfig(QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    co_return co_await self.decoded<SyncMobilePushConfig>(u"mobile-push/config"_s, u"GET"_s, std::nullopt, token, {},
                                                          stop);
}

// Reading the status shares its path with subscribing and unsubscribing. The method separates it
// from those two, and the "action" member separates them from each other.
QCoro::Task<SyncMobilePushStatus> SyncClient::mobilePushStatus(QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    co_return co_await self.decoded<SyncMobilePushStatus>(u"mobile-push"_s, u"GET"_s, std::nullopt, token, {}, stop);
}

// Registers a phone, optionally naming the registration it had before, and returns only if the
// service reports the new id. The body is written by hand because encoded can produce neither a
// nested object nor a null.
QCoro::Task<SyncMobilePushStatus> SyncClient::subscribeMobilePush(QUuid id, std::optional<QUuid> previousID,
                                                                  SyncAPNsRegistration registration, QString token,
                                                                  std::stop_token stop)
{
    const SyncClient self = *this;
    QByteArray body;
    Json::Writer w(body);
    w.beginObject();
    w.key("action"_L1);
    w.string(u"subscribe");
    w.key("id"_L1);
    w.string(id.toString(QUuid::WithoutBraces));
    // The key is written in both cases, unlike in encoded, where an absent value drops the key.
    w.key("previousID"_L1);
    if (previousID)
        w.string(previousID->toString(QUuid::WithoutBraces));
    else
        w.null(); // the service reads null as "no earlier registration"
    // Two objects are open from here, so both endObject calls below are needed: the first closes
    // the subscription, the second the body.
    w.key("subscription"_L1);
    w.beginObject();
    w.key("environment"_L1);
    w.string(rawValue(registration.environment()));
    w.key("platform"_L1);
    w.string(u"ios");
    w.key("token"_L1);
    w.string(registration.token());
    w.key("topic"_L1);
    w.string(registration.topic());
    w.key("transport"_L1);
    w.string(u"apns");
    w.endObject();
    w.endObject();
    const SyncMobilePushStatus status = co_await self.decoded<SyncMobilePushStatus>(u"mobile-push"_s, u"POST"_s, body,
                                                                                    token, {}, stop);
    // A reply that decodes is not enough. If the service reports another id, this registration did
    // not take effect as asked, and the caller is told to refresh.
    if (status.id != id)
        throw NativeIssue(u"The alert registration was not confirmed. Refresh before trying again."_s);
    co_return status;
}

QCoro::Task<> SyncClient::unsubscribeMobilePush(QUuid id, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    QByteArray body;
    Json::Writer w(body);
    w.beginObject();
    w.key("action"_L1);
    w.string(u"unsubscribe");
    w.key("id"_L1);
    w.string(id.toString(QUuid::WithoutBraces));
    w.endObject();
    const SyncMobilePushStatus status = co_await self.decoded<SyncMobilePushStatus>(u"mobile-push"_s, u"POST"_s, body,
                                                                                    token, {}, stop);
    // The reverse of the test in subscribeMobilePush: the reply gives the state after the command,
    // so seeing the same id means it is still registered. Any other answer counts as removed,
    // including one that names a different registration.
    if (status.id == id)
        throw NativeIssue(u"The alert registration could not be removed."_s);
}

} // namespace quenmar
