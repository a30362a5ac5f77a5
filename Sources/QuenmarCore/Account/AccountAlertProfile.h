#pragma once

#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/Support/JsonForward.h"
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

// Account alert preferences and inbox progress for one account on this device.
struct AccountAlertProfile
{
    QString owner; // the account's owner key; identifies the profile and never changes
    bool enabled = false;
    bool initialized = false; // the poller has completed a pass over this account's inbox
    QList<QUuid> seen;        // inbox items already handled, in the poller's order
    // The creation date of the newest item the poller has recorded as seen, at most the time of
    // that scan: an item created before it is not new activity and never alerts, also when its id
    // is no longer in `seen` (a large inbox keeps only the newest 500).
    std::optional<Date> seenThrough;

    friend bool operator==(const AccountAlertProfile &, const AccountAlertProfile &); // texts by canonical equivalence

    // Throws a NativeIssue when the profile may not be stored.
    void validate() const;

    void writeJson(Json::Writer &w) const;
    static AccountAlertProfile readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
};

} // namespace quenmar
