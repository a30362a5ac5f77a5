#pragma once

// The reply steps the service's routes share.
#include "TestAccountService.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace quenmar::testing::ServiceReplies {

inline QByteArray reply(int code, const QJsonObject &object)
{
    return ScriptedReply::status(code, QJsonDocument(object).toJson(QJsonDocument::Compact)).raw;
}

// A refusal with the service's error code, as {"code": …}.
inline QByteArray refusal(int code, const char *errorCode)
{
    return reply(code, {{QStringLiteral("code"), QString::fromLatin1(errorCode)}});
}

inline QString stamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

} // namespace quenmar::testing::ServiceReplies
