// The loopback account service's connected calendar and meeting meter, kept in memory.
#include "TestAccountService.h"

#include "ServiceReplies.h"

#include <QJsonArray>
#include <QJsonObject>

namespace quenmar::testing {

using ServiceReplies::reply;

// Answers two read-only routes from the account's Calendar and MeetingMeter, which tests fill
// through the accessors; any other method or route yields nullopt. Looking up an account that has
// neither creates an empty calendar or an unset meter, so it gets a valid reply, not an error.
std::optional<QByteArray> TestAccountService::meetingReply(const ReceivedRequest &request, const QUuid &accountID,
                                                           const QByteArray &route)
{
    if (request.method != "GET")
        return std::nullopt;
    if (route == "connections/google/events") {
        const Calendar &calendar = m_calendars[accountID];
        QJsonArray events;
        for (const QJsonObject &event : calendar.events)
            events.append(event);
        return reply(200, {{QStringLiteral("events"), events}, {QStringLiteral("more"), calendar.more}});
    }
    if (route == "usage") {
        const std::optional<MeetingMeter> &meter = m_meters[accountID];
        // An unset meter means the free plan, with no "meters" key at all, which differs from a
        // meter whose used and limit are 0.
        if (!meter)
            return reply(200, {{QStringLiteral("plan"), QStringLiteral("free")}});
        QJsonObject meeting{{QStringLiteral("used"), meter->used},
                            {QStringLiteral("limit"), meter->limit},
                            {QStringLiteral("resetsAt"), meter->resetsAt}};
        // Left out when unset, so no threshold is not confused with one of 0.
        if (meter->warnBelow)
            meeting.insert(QStringLiteral("warnBelow"), *meter->warnBelow);
        return reply(200, {{QStringLiteral("plan"), QStringLiteral("pro")},
                           {QStringLiteral("meters"), QJsonObject{{QStringLiteral("meeting"), meeting}}}});
    }
    return std::nullopt;
}

} // namespace quenmar::testing
