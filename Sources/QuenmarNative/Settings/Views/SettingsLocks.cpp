/*
 * Computes the settings page's locks in one pass from the workspace and model state, keeping
 * nothing between calls.
 */
#include "QuenmarNative/Settings/Views/SettingsLocks.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Settings/SettingsPageHost.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

namespace quenmar {

SettingsLocks SettingsLocks::of(const WorkspaceState &state)
{
    const SettingsPageHost &model = state.model;
    const bool hidden = model.display().hidden;
    const bool accountBusy = model.account().busy();
    SettingsLocks locks;
    locks.busy = state.isBusy();
    locks.shortcut = locks.busy || hidden || accountBusy;
    // Tests the two meeting flags instead of locks.busy, so a busy state from another source does
    // not by itself lock this card.
    locks.cloudSpeech = hidden || model.meetingWork().activeMeetingWork || model.meetingWork().meetingMaintenanceActive;
    locks.import = locks.busy || hidden || model.settingsState().settingsMutationActive;
    locks.account = accountBusy;
    return locks;
}

} // namespace quenmar
