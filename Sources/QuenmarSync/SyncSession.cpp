#include "QuenmarSync/SyncSession.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncValidation.h"

namespace quenmar {

QJsonObject SyncUser::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("id"), id)
        .always(QStringLiteral("email"), email)
        .always(QStringLiteral("displayName"), displayName)
        .always(QStringLiteral("emailVerified"), emailVerified)
        .object();
}

SyncUser SyncUser::fromJson(const QJsonValue &value)
{
    const JsonObjectReader reader(value);
    return SyncUser{
        .id = reader.required<QUuid>(QStringLiteral("id")),
        .email = reader.required<QString>(QStringLiteral("email")),
        .displayName = reader.required<QString>(QStringLiteral("displayName")),
        .emailVerified = reader.defaulted<bool>(QStringLiteral("emailVerified"), false),
    };
}

bool operator==(const SyncUser &a, const SyncUser &b)
{
    return a.id == b.id && Text::nfc(a.email) == Text::nfc(b.email)
           && Text::nfc(a.displayName) == Text::nfc(b.displayName) && a.emailVerified == b.emailVerified;
}

QJsonObject SyncSession::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("user"), user)
        .always(QStringLiteral("expiresAt"), expiresAt)
        .optional(QStringLiteral("token"), token)
        .object();
}

SyncSession SyncSession::fromJson(const QJsonValue &value)
{
    const JsonObjectReader reader(value);
    return SyncSession{
        .user = reader.required<SyncUser>(QStringLiteral("user")),
        .expiresAt = reader.required<QString>(QStringLiteral("expiresAt")),
        .token = reader.optional<QString>(QStringLiteral("token")),
    };
}

void SyncSession::validate(bool requireToken, Date now) const
{
    const QString invalid = QStringLiteral("The account session is invalid or expired. Sign in again.");
    if (!SyncValidation::nonblank(user.displayName, 80) || user.email.size() > 254 || !user.email.contains(u'@'))
        throw NativeIssue(invalid);
    if (SyncValidation::date(expiresAt) <= now)
        throw NativeIssue(invalid);
    if (token)
        SyncValidation::token(*token);
    else if (requireToken)
        throw NativeIssue(QStringLiteral("The server did not provide a desktop session token."));
}

} // namespace quenmar
