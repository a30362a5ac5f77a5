#pragma once

#include "QuenmarDesktop/DesktopIntegration.h"
#include "QuenmarDesktop/GlobalHotkeys.h"

namespace quenmar {

// The windowing system the desktop seam is served by, chosen once from the platform Qt runs on:
// X11 (Linux/), Wayland (Wayland/), or neither (an offscreen or remote platform the caller chose).
enum class WindowSystem { x11, wayland, none };

WindowSystem windowSystem();
DesktopIntegration::Operations desktopOperations();
GlobalHotkeys::Operations hotkeyOperations();

} // namespace quenmar
