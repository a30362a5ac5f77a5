/*
 * Builds a loaded model for settings tests and puts it into a chosen state. A test constructs the
 * rig, changes settings through edit() or one model flag through apply(), then calls settle() so
 * that queued events run.
 */
#pragma once

#include "../NativeFakes.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include <QCoreApplication>

namespace quenmar::testing {

// A model with an open store and the workspace state the settings sections share.
struct SettingsRig
{
    // Declaration order matters: model binds to the object rig holds and state is built from
    // model, so rig must stay first.
    ModelRig rig;
    AppModel &model = *rig.model;
    WorkspaceState state{model};

    explicit SettingsRig(std::function<void(Services &)> adjust = {}) : rig(std::move(adjust)) { rig.load(); }

    void edit(const std::function<void(NativeSettings &)> &change)
    {
        NativeSettings settings = model.settings();
        change(settings);
        model.setSettings(std::move(settings));
    }
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
};

// The model states the locks are read from, one at a time.
enum class ModelCondition { idle, recording, hidden, meetingWork, maintenance, accountBusy, mutation };

// Switches a condition on and never clears an earlier one, so calls on the same model add up; idle
// leaves the model as it is.
inline void apply(AppModel &model, ModelCondition condition)
{
    switch (condition) {
    case ModelCondition::idle:
        break;
    case ModelCondition::recording:
        model.setPhase(QStringLiteral("listening"));
        break;
    case ModelCondition::hidden:
        model.setHidden(true);
        break;
    case ModelCondition::meetingWork:
        model.setActiveMeetingWork(true);
        break;
    case ModelCondition::maintenance:
        model.setMeetingMaintenanceActive(true);
        break;
    case ModelCondition::accountBusy:
        model.account().setBusy(true);
        break;
    case ModelCondition::mutation:
        model.setSettingsMutationActive(true);
        break;
    }
}

} // namespace quenmar::testing
