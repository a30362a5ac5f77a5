#pragma once

namespace quenmar {

// Desktop notifications of account alerts.
class AccountNotificationDriving
{
public:
    virtual ~AccountNotificationDriving() = default;
};

class SystemAccountNotifications final : public AccountNotificationDriving
{
};

} // namespace quenmar
