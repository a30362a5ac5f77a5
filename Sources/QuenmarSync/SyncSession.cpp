/*
 * Converts the signed-in user and the session to and from JSON through one field table each, and
 * checks a session's contents on request. Reading does not call `validate`, so a decoded session
 * may still be expired or lack a token until that call is made.
 */
#include "QuenmarSync/SyncSession.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncValidation.h"

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// An absent or null "emailVerified" reads as false.
constexpr auto userFields = Json::record(
    Json::required("id"_L1, &SyncUser::id),
    Json::required("email"_L1, &SyncUser::email),
    Json::required("displayName"_L1, &SyncUser::displayName),
    Json::lenient("emailVerified"_L1, &SyncUser::emailVerified));

constexpr auto sessionFields = Json::record(
    Json::required("user"_L1, &SyncSession::user),
    Json::required("expiresAt"_L1, &SyncSession::expiresAt),
    Json::optional("token"_L1, &SyncSession::token));

} // namespace

void SyncUser::writeJson(Json::Writer &w) const
{
    Json::writeRecord<userFields>(w, *this);
}

SyncUser SyncUser::readJson(const Json::Value &value)
{
    return Json::readRecord<userFields>(value);
}

bool operator==(const SyncUser &a, const SyncUser &b)
{
    return Json::sameRecord<userFields>(a, b);
}

void SyncSession::writeJson(Json::Writer &w) const
{
    Json::writeRecord<sessionFields>(w, *this);
}

SyncSession SyncSession::readJson(const Json::Value &value)
{
    return Json::readRecord<sessionFields>(value);
}

void SyncSession::validate(bool requireToken, Date now) const
{
    const QString invalid = QStringLiteral("The account session is invalid or expired. Sign in again.");
    // An email needs just an "@" and at most 254 UTF-16 units; its form is not examined further.
    if (!SyncValidation::nonblank(user.displayName, 80) || user.email.size() > 254 || !user.email.contains(u'@'))
        throw NativeIssue(invalid);
    // An expiry equal to `now` already counts as expired.
    if (SyncValidation::date(expiresAt) <= now)
        throw NativeIssue(invalid);
    // A token that is present is checked even when none is required; `requireToken` decides only
    // whether a missing one is refused.
    if (token)
        SyncValidation::token(*token);
    else if (requireToken)
        throw NativeIssue(QStringLiteral("The server did not provide a desktop session token."));
}

} // namespace quenmar
