#include "QuenmarCore/Account/AccountAlertProfile.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QSet>

namespace quenmar {
namespace {

constexpr qsizetype maximumOwnerBytes = 2048;
constexpr qsizetype maximumSeen = 500;

bool hasControlOrFormat(QStringView text)
{
    bool found = false;
    Text::forEachScalar(text, [&](char32_t s) { found = found || Text::isControlOrFormat(s); });
    return found;
}

} // namespace

void AccountAlertProfile::validate() const
{
    const bool validOwner = !owner.isEmpty() && Text::utf8Length(owner) <= maximumOwnerBytes && !hasControlOrFormat(owner);
    const bool validSeen = seen.size() <= maximumSeen && QSet<QUuid>(seen.begin(), seen.end()).size() == seen.size();
    if (!validOwner || !validSeen)
        throw NativeIssue(QStringLiteral("Saved account alert preferences are invalid."));
}

QJsonObject AccountAlertProfile::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("owner"), owner)
        .always(QStringLiteral("enabled"), enabled)
        .always(QStringLiteral("initialized"), initialized)
        .always(QStringLiteral("seen"), seen)
        .object();
}

AccountAlertProfile AccountAlertProfile::fromJson(const QJsonValue &value)
{
    JsonObjectReader r(value);
    return {r.required<QString>(QStringLiteral("owner")), r.required<bool>(QStringLiteral("enabled")),
            r.required<bool>(QStringLiteral("initialized")), r.required<QList<QUuid>>(QStringLiteral("seen"))};
}

} // namespace quenmar
