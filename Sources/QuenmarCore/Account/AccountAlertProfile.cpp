/*
 * Checks one account's alert profile before it is stored and maps it to and from JSON. The
 * profileFields table drives writing, reading, key rules and equality alike, so a field left out
 * of it is neither saved nor compared.
 */
#include "QuenmarCore/Account/AccountAlertProfile.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QSet>

namespace quenmar {

using namespace Qt::StringLiterals;
namespace {

// Counted in UTF-8 bytes, not characters: 2048 ASCII letters fit, but only 1024 two-byte ones.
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
    // A set drops repeats, so the ids A, B, A give 2 against a list size of 3 and the profile is
    // refused.
    const bool validSeen = seen.size() <= maximumSeen && QSet<QUuid>(seen.begin(), seen.end()).size() == seen.size();
    // An absent seenThrough is valid; one that is present must be a finite date.
    if (!validOwner || !validSeen || (seenThrough && !seenThrough->isFinite()))
        throw NativeIssue(QStringLiteral("Saved account alert preferences are invalid."));
}

namespace {

constexpr auto profileFields = Json::record(
    Json::required("owner"_L1, &AccountAlertProfile::owner),
    Json::required("enabled"_L1, &AccountAlertProfile::enabled),
    Json::required("initialized"_L1, &AccountAlertProfile::initialized),
    Json::required("seen"_L1, &AccountAlertProfile::seen),
    Json::optional("seenThrough"_L1, &AccountAlertProfile::seenThrough));

} // namespace

void AccountAlertProfile::writeJson(Json::Writer &w) const
{
    Json::writeRecord<profileFields>(w, *this);
}

AccountAlertProfile AccountAlertProfile::readJson(const Json::Value &value)
{
    return Json::readRecord<profileFields>(value);
}

QList<Json::KeyRule> AccountAlertProfile::jsonKeys()
{
    return Json::keyRules<profileFields>();
}

bool operator==(const AccountAlertProfile &a, const AccountAlertProfile &b)
{
    return Json::sameRecord<profileFields>(a, b);
}

} // namespace quenmar
