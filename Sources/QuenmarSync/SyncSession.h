#pragma once

#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/Support/JsonForward.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

// The signed-in account as the service describes it.
struct SyncUser
{
    QUuid id;
    QString email;
    QString displayName;
    bool emailVerified = false;

    void writeJson(Json::Writer &w) const;
    static SyncUser readJson(const Json::Value &value);

    // Text compares under canonical equivalence.
    friend bool operator==(const SyncUser &a, const SyncUser &b);
};

// A session: its user, its expiry as received and, when freshly issued, its token.
struct SyncSession
{
    SyncUser user;
    QString expiresAt;
    std::optional<QString> token;

    void writeJson(Json::Writer &w) const;
    static SyncSession readJson(const Json::Value &value);

    // Checks the user, the expiry against `now` and the token; throws NativeIssue. A freshly
    // issued session must carry a token, a stored one need not.
    void validate(bool requireToken, Date now) const;
};

} // namespace quenmar
