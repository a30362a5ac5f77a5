/*
 * Keeps the meeting allowance in the workspace state in step with the page's mode, phase and user.
 * `refresh` is cheap to call often, since it starts a run only for a new identity. The run asks
 * the source if needed, checks that its answer still applies, then stores it and reports a change.
 */
#include "QuenmarNative/Workspace/MeetingAllowanceTask.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

namespace quenmar {

namespace {

// Stands in for a missing source, so `run` can await without a null check.
QCoro::Task<std::optional<MeetingCountdown>> noCountdown()
{
    co_return std::nullopt;
}

} // namespace

MeetingAllowanceTask::MeetingAllowanceTask(WorkspacePageHost &model, WorkspaceState &state, Countdown countdown,
                                           std::function<void()> changed)
    : m_model(model), m_state(state), m_countdown(countdown ? std::move(countdown) : Countdown(&noCountdown)),
      m_changed(std::move(changed))
{}

QString MeetingAllowanceTask::identity(bool meeting, bool idle, const QString &userID)
{
    // A meeting page that is not idle gives "truefalse" followed by the user's id.
    return QLatin1String(meeting ? "true" : "false") + QLatin1String(idle ? "true" : "false") + userID;
}

QString MeetingAllowanceTask::currentIdentity() const
{
    const auto &session = m_model.account().session();
    return identity(m_model.display().mode == CaptureMode::meeting, m_model.display().phase == QLatin1String("idle"),
                    session ? session->user.id.toString(QUuid::WithoutBraces).toUpper() : QString());
}

void MeetingAllowanceTask::refresh()
{
    QString now = currentIdentity();
    // `m_identity` starts out empty, so the first call always starts a run, even when signed out.
    if (m_identity == now)
        return;
    // Stored before the run starts, so a `refresh` made from `m_changed` does not start the same
    // run again.
    m_identity = now;
    m_task = TaskHandle([this, now](std::stop_token stop) { return run(now, stop); });
}

QCoro::Task<> MeetingAllowanceTask::run(QString identity, std::stop_token stop)
{
    const bool fetches = m_model.display().mode == CaptureMode::meeting && m_model.display().phase == QLatin1String("idle");
    std::optional<QString> allowance;
    if (fetches) {
        // The copy lives in the coroutine's frame and keeps the callable alive while suspended,
        // even if this object goes away.
        const Countdown countdown = m_countdown;
        auto asking = countdown();
        const std::optional<MeetingCountdown> answer = co_await asking;
        // A replaced or destroyed handle has asked to stop: its owner may be gone, touch nothing.
        if (stop.stop_requested() || currentIdentity() != identity)
            co_return;
        if (answer)
            allowance = answer->reading(0).line;
    }
    // A run that does not fetch arrives here with none, which clears an earlier allowance.
    if (m_state.meetingAllowance == allowance)
        co_return;
    m_state.meetingAllowance = allowance;
    if (m_changed)
        m_changed();
}

} // namespace quenmar
