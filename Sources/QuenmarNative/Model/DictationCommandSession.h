#pragma once

#include "QuenmarNative/Dictation/DictationCommands.h"

#include <QPointer>

#include <functional>

namespace quenmar {

class AppModel;

// The dictation commands (`quenmar --dictation …`, the portal's shortcuts) as the model takes
// them: the key's press and release, and the sentence a start or toggle is refused with. `toggle`
// starts or finishes as the window's button does; `quitting` tells that the program is on its way
// out.
DictationCommands::Session dictationCommandSession(QPointer<AppModel> model, std::function<void()> toggle,
                                                   std::function<bool()> quitting);

} // namespace quenmar
