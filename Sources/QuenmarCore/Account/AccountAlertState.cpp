/*
 * Checks the device's alert profiles as a group before they are stored and maps them to and from
 * JSON through the alertFields table. validate() tests the count and the owners first, then hands
 * each profile to its own validate().
 */
#include "QuenmarCore/Account/AccountAlertState.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QSet>

namespace quenmar {

using namespace Qt::StringLiterals;
namespace {

constexpr qsizetype maximumProfiles = 20;

} // namespace

void AccountAlertState::validate() const
{
    // Exactly 20 profiles pass; a 21st makes the whole state invalid.
    if (profiles.size() > maximumProfiles)
        throw NativeIssue(QStringLiteral("Account alerts exceeded this device’s profile limit."));
    // Owner keys are compared as text, so two spellings of one key count as the same owner.
    QSet<QString> owners;
    for (const AccountAlertProfile &profile : profiles) {
        // NFC gives a precomposed é and an e followed by a combining accent the same key, so the
        // second is refused.
        const QString key = Text::nfc(profile.owner);
        if (owners.contains(key))
            throw NativeIssue(QStringLiteral("Saved account alert preferences are invalid."));
        owners.insert(key);
    }
    for (const AccountAlertProfile &profile : profiles)
        profile.validate();
}

namespace {

constexpr auto alertFields = Json::record(
    Json::required("profiles"_L1, &AccountAlertState::profiles));

} // namespace

void AccountAlertState::writeJson(Json::Writer &w) const
{
    Json::writeRecord<alertFields>(w, *this);
}

AccountAlertState AccountAlertState::readJson(const Json::Value &value)
{
    return Json::readRecord<alertFields>(value);
}

QList<Json::KeyRule> AccountAlertState::jsonKeys()
{
    return Json::keyRules<alertFields>();
}

} // namespace quenmar
