#pragma once

#include "QuenmarSync/CloudAIOperation.h"
#include "QuenmarSync/SyncSession.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

namespace quenmar {

// How the application reaches the account service. Requirements without a default are pure; those
// with one are virtual with it, so that a conformer lacking a feature gets its sentence. SyncClient
// overrides every requirement. The preference, note, team and feature requirements land with
// their documents. Every call ends with CancellationError once `stop` is requested.
class AccountSyncClient
{
public:
    virtual ~AccountSyncClient() = default;

    virtual QCoro::Task<QByteArray> cloudAI(CloudAIOperation operation, QByteArray body, QString token,
                                            std::stop_token stop) = 0;
    virtual QCoro::Task<SyncSession> exchange(QString code, QString verifier, std::stop_token stop) = 0;
    virtual QCoro::Task<SyncSession> authenticate(QString email, QString password, std::optional<QString> displayName,
                                                  std::stop_token stop) = 0;
    virtual QCoro::Task<SyncSession> session(QString token, std::stop_token stop) = 0;
    virtual QCoro::Task<> logout(QString token, std::stop_token stop) = 0;
};

} // namespace quenmar
