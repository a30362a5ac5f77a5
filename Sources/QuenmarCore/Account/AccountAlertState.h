#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/Account/AccountAlertProfile.h"

#include <QList>

namespace quenmar {

// The account alert profiles of this device, kept in the store file.
struct AccountAlertState
{
    QList<AccountAlertProfile> profiles; // in order of last saving: a saved profile moves to the end

    friend bool operator==(const AccountAlertState &, const AccountAlertState &) = default;

    // Throws a NativeIssue when the state may not be stored.
    void validate() const;

    void writeJson(Json::Writer &w) const;
    static AccountAlertState readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
};

} // namespace quenmar
