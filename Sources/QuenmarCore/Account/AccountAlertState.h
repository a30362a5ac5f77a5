#pragma once

#include "QuenmarCore/Account/AccountAlertProfile.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>

namespace quenmar {

// The account alert profiles of this device, kept in the store file.
struct AccountAlertState
{
    QList<AccountAlertProfile> profiles; // in order of last saving: a saved profile moves to the end

    friend bool operator==(const AccountAlertState &, const AccountAlertState &) = default;

    // Throws a NativeIssue when the state may not be stored.
    void validate() const;

    QJsonObject toJson() const;
    static AccountAlertState fromJson(const QJsonValue &value);
};

} // namespace quenmar
