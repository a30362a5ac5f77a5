#pragma once

#include "QuenmarCore/Settings/NativeSettings.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace quenmar {

class AppModel;
class NativeStore;

// The one path of every whole-settings replacement (a settings file, the account's shared
// preferences): the admission, the settings fence, the wait for running saves, the second
// admission with the same store, and the expected-value write the model then adopts, so that an
// edit made meanwhile is never silently overwritten.
namespace SettingsReplacement {

// Idle and visible, not quitting or updating, no meeting work, no other replacement, a store.
bool admitted(const AppModel &model);

using Body = std::function<QCoro::Task<>(NativeSettings current, std::shared_ptr<NativeStore> store)>;
// Flushes pending edits, raises the fence, waits for running saves, then runs `body` with the
// settings as they stand, unless a save failed or the model left idle, began quitting or
// updating, or changed store meanwhile. Lowers the fence and asks for a normal save on every path.
QCoro::Task<> run(QPointer<AppModel> model, Body body, std::function<void()> afterSavesSettled = {});

// Writes `result` over `current` in `store` and folds it into the model; throws the store's
// refusal, or `concurrentEdit` when a local edit made since cannot be combined with it. Then
// refreshes availability and asks for a backup pass.
QCoro::Task<> commit(QPointer<AppModel> model, std::shared_ptr<NativeStore> store, NativeSettings result,
                     NativeSettings current, QString concurrentEdit);

} // namespace SettingsReplacement

} // namespace quenmar
