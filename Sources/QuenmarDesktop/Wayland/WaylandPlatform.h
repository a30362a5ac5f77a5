#pragma once

#include "QuenmarDesktop/DesktopIntegration.h"
#include "QuenmarDesktop/GlobalHotkeys.h"

#include <QCoroTask>

#include <chrono>

namespace quenmar {

// The real operations on a Wayland desktop. A Wayland client hears no keys outside its own
// windows, so the dictation key is the compositor's binding to `quenmar --dictation` (or a
// portal's shortcut); other applications' fields are read through AT-SPI as on X11.
DesktopIntegration::Operations waylandDesktopOperations();
GlobalHotkeys::Operations waylandHotkeyOperations();

// One of our windows that never takes the keyboard from the user's field (the recording bubble):
// where the compositor activates it anyway, the activation goes back at once to the window that
// had it. Nothing without a compositor that lists its toplevels.
void keepFocusAway(const QString &windowTitle);

// One of our windows that never asks for the keyboard holds it now.
bool ownWindowHoldsKeyboard();
// The compositor gave such a window the keyboard and offers no way to hand it back (mutter
// activates every window it shows and gives the keyboard back only when it hides): the bubble
// stays out of the way, shown only while it listens.
bool bubbleTakesKeyboard();
// Waits on the toolkit's focus changes, at most `limit`, until none of those windows holds the
// keyboard; true once the compositor took it from them.
QCoro::Task<bool> keyboardReturned(std::chrono::milliseconds limit);

// Whether a compositor answers on WAYLAND_DISPLAY now (before the toolkit, which aborts when none
// does).
bool waylandCompositorAnswers();

// What the shortcut help and the hide command say where the program hears no key of its own.
extern const QString waylandShortcutSentence;

} // namespace quenmar
