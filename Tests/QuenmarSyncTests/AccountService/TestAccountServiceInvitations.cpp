// The loopback account service's e-mail invitations, kept in memory.
#include "TestAccountService.h"

#include "ServiceReplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quenmar::testing {

using ServiceReplies::refusal;
using ServiceReplies::reply;
using ServiceReplies::stamp;

namespace {

// Keeps invitation batches in m_invitations and answers from them: a POST creates a batch, a
// status read moves it on by one recipient, and a retry queues its failures again. No timer is
// involved, so a batch stays as it is until a request comes. The emails and states lists run in
// parallel, one index standing for the same recipient in both. The JSON is rebuilt from the batch
// for each reply, so its counts always agree with its recipients.
QJsonObject batchObject(const TestAccountService::Invitation &batch)
{
    QJsonObject counts;
    // Seeds each state with 0 so that its key is there even when no recipient is in it.
    for (const char *state : {"queued", "sending", "sent", "failed", "unconfirmed", "skipped"})
        counts.insert(QLatin1StringView(state), 0);
    QJsonArray recipients;
    for (qsizetype i = 0; i < batch.emails.size(); ++i) {
        recipients.append(QJsonObject{{QStringLiteral("id"), QString(batch.id + QStringLiteral("-r") + QString::number(i))},
                                      {QStringLiteral("email"), batch.emails[i]},
                                      {QStringLiteral("state"), batch.states[i]}});
        counts.insert(batch.states[i], counts.value(batch.states[i]).toInt() + 1);
    }
    return {{QStringLiteral("id"), batch.id},
            {QStringLiteral("createdAt"), batch.createdAt},
            {QStringLiteral("counts"), counts},
            {QStringLiteral("recipients"), recipients}};
}

} // namespace

std::optional<QByteArray> TestAccountService::invitationReply(const ReceivedRequest &request, const QUuid &,
                                                              const QByteArray &route)
{
    if (!route.startsWith("invitations"))
        return std::nullopt;
    // Must come before the batch lookup below, which would take "config" for a batch id and answer
    // 404.
    if (route == "invitations/config" && request.method == "GET")
        return told({{QStringLiteral("enabled"), invitationsEnabled}});
    if (route == "invitations" && request.method == "POST") {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QString requestID = body.value(QStringLiteral("requestId")).toString();
        const QJsonArray emails = body.value(QStringLiteral("recipients")).toArray();
        if (requestID.isEmpty() || emails.isEmpty() || emails.size() > 20)
            return refusal(400, "invalid-request");
        // A repeat gets the batch in its present state, and the recipients it names this time are
        // not compared.
        for (const Invitation &existing : std::as_const(m_invitations))
            if (existing.requestID == requestID)
                return told(batchObject(existing));
        Invitation batch;
        batch.id = QString(QStringLiteral("batch-") + QString::number(m_invitations.size() + 1));
        batch.requestID = requestID;
        batch.createdAt = stamp();
        for (const QJsonValue &email : emails) {
            batch.emails.append(email.toString());
            batch.states.append(QStringLiteral("queued"));
        }
        m_invitations.insert(batch.id, batch);
        return told(batchObject(batch));
    }
    const QByteArrayList parts = route.split('/');
    if (parts.size() < 2 || !m_invitations.contains(QString::fromLatin1(parts[1])))
        return refusal(404, "not-found");
    // A reference, so the changes below stay in the map.
    Invitation &batch = m_invitations[QString::fromLatin1(parts[1])];
    if (parts.size() == 2 && request.method == "GET") {
        // With a and b queued, the first read reports a sent and b queued, the second both sent,
        // and later reads change nothing. A failed delivery counts in deliveries too.
        const qsizetype next = batch.states.indexOf(QStringLiteral("queued"));
        if (next >= 0) {
            ++batch.deliveries;
            batch.states[next] = undeliverable.contains(batch.emails[next]) ? QStringLiteral("failed") : QStringLiteral("sent");
        }
        return told(batchObject(batch));
    }
    if (parts.size() == 3 && parts[2] == "retry" && request.method == "POST") {
        for (qsizetype i = 0; i < batch.states.size(); ++i) {
            if (batch.states[i] == u"failed") {
                batch.states[i] = QStringLiteral("queued");
                // The address becomes deliverable for every batch, not just this one.
                undeliverable.remove(batch.emails[i]);
            }
        }
        return told(batchObject(batch));
    }
    return refusal(404, "not-found");
}

} // namespace quenmar::testing
