// The model's side of the page hosts: what a host asks that the model does not hold as one member.

#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarNative/Account/AccountBackupController.h"

namespace quenmar {

QMetaObject::Connection AppModel::onChanged(QObject *context, std::function<void()> react)
{
    return connect(this, &AppModel::changed, context, std::move(react));
}

QMetaObject::Connection AppModel::onSettingsChanged(QObject *context, std::function<void()> react)
{
    return connect(this, &AppModel::settingsChanged, context, std::move(react));
}

bool AppModel::applyingRemoteChanges() const
{
    return m_backup->applyingRemote();
}

QMetaObject::Connection AppModel::onBackupChanged(QObject *context, std::function<void()> react)
{
    return connect(m_backup.get(), &AccountBackupController::changed, context, std::move(react));
}

void AppModel::toggleSessionMeetingPause()
{
    // The meeting lifecycle answers through the session's hook.
    if (sessionServices.toggleMeetingPause)
        sessionServices.toggleMeetingPause();
}

} // namespace quenmar
