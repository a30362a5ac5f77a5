#pragma once

#include "QuenmarCore/Concurrency/TaskHandle.h"

#include "QuenmarSync/SyncMeetingAllowance.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace quenmar {

class WorkspacePageHost;
class WorkspaceState;

// Reads the account's managed meeting time for the idle Meeting notes page into
// `WorkspaceState::meetingAllowance`. A run belongs to one identity (the page's mode, whether it is
// idle, the signed-in user); an answer that arrives after the identity moved on is dropped, so a
// previous account's allowance never shows and a late answer never clears the current one.
class MeetingAllowanceTask
{
public:
    using Countdown = std::function<QCoro::Task<std::optional<MeetingCountdown>>()>;

    // Without a source the account has no meeting time to read yet: every run answers none.
    MeetingAllowanceTask(WorkspacePageHost &model, WorkspaceState &state, Countdown countdown = {},
                         std::function<void()> changed = {});

    // Starts a new run when the identity changed since the last one.
    void refresh();
    static QString identity(bool meeting, bool idle, const QString &userID);
    QString currentIdentity() const;

private:
    QCoro::Task<> run(QString identity, std::stop_token stop);

    WorkspacePageHost &m_model;
    WorkspaceState &m_state;
    Countdown m_countdown;
    std::function<void()> m_changed;
    std::optional<QString> m_identity;
    TaskHandle m_task;
};

} // namespace quenmar
