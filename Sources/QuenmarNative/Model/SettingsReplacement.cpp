/*
 * Replaces a running model's whole settings record without writing over a save in progress or a
 * local edit. run() checks admission, flushes pending edits, raises the settingsMutationActive
 * flag and hands over to fenced(), which waits for saves, checks again and calls the caller's
 * body; a body can end in commit(), which writes and adopts the result. The model can be destroyed
 * during a co_await, so it is held in a QPointer and tested before it is used again, while a
 * shared_ptr keeps the store alive.
 */
#include "QuenmarNative/Model/SettingsReplacement.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Base/KeptTask.h"

#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

namespace quenmar::SettingsReplacement {

using namespace Qt::StringLiterals;

bool admitted(const AppModel &m)
{
    return m.display().phase == "idle"_L1 && !m.display().hidden && !m.quitState().shutdownRequested
           && !m.quitState().updateInstallationPending && !m.meetingWork().activeMeetingWork
           && !m.meetingWork().meetingMaintenanceActive && !m.settingsState().settingsMutationActive && m.store();
}

namespace {

QCoro::Task<> fenced(QPointer<AppModel> model, std::shared_ptr<NativeStore> store, Body body,
                     std::function<void()> afterSavesSettled)
{
    // The task is read afresh after each wait, because another save may have begun while this one
    // ran.
    while (std::shared_ptr<KeptTask> saving = model->settingsSaveTask()) {
        auto finished = saving->finished();
        co_await finished;
        if (!model)
            co_return;
        if (model->settingsSaveTask() == saving)
            break; // its holder lets go only after announcing; do not spin on it
    }
    if (afterSavesSettled)
        afterSavesSettled();
    if (!model || model->settingsState().settingsSaveError)
        co_return;
    // admitted() cannot be reused for this second check: run() has raised the very flag that
    // admitted() wants down.
    if (model->display().phase != "idle"_L1 || model->quitState().shutdownRequested
        || model->quitState().updateInstallationPending || model->store() != store)
        co_return;
    auto running = body(model->settings(), store);
    co_await running;
}

} // namespace

QCoro::Task<> run(QPointer<AppModel> model, Body body, std::function<void()> afterSavesSettled)
{
    if (!model || !admitted(*model))
        co_return;
    const std::shared_ptr<NativeStore> store = model->store();
    model->saveSettings(false);
    model->setSettingsMutationActive(true);
    // A throw from the body, commit()'s refusal included, is logged and stops here, so the flag is
    // still lowered below.
    try {
        auto running = fenced(model, store, std::move(body), std::move(afterSavesSettled));
        co_await running;
    } catch (...) {
        logEscapedFailure("replacing the settings");
    }
    // Every path after raising the fence ends here, exactly once.
    if (!model)
        co_return;
    model->setSettingsMutationActive(false);
    if (!model->settingsState().settingsSaveError)
        model->saveSettings(false);
}

QCoro::Task<> commit(QPointer<AppModel> model, std::shared_ptr<NativeStore> store, NativeSettings result,
                     NativeSettings current, QString concurrentEdit)
{
    auto saving = store->saveSettings(result, current);
    co_await saving;
    if (!model)
        co_return;
    model->adoptPersistedSettings(result, current);
    // Throwing here also skips the availability refresh and the backup.
    if (model->settingsState().settingsSaveError)
        throw NativeIssue(concurrentEdit);
    model->refreshAvailability();
    if (model->store() && !model->quitState().shutdownRequested && !model->quitState().updateInstallationPending)
        model->backup().schedule(model->store(), &model->account());
}

} // namespace quenmar::SettingsReplacement
