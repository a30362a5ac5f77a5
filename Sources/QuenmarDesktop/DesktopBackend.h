#pragma once

#include "QuenmarDesktop/DesktopIntegration.h"
#include "QuenmarDesktop/GlobalHotkeys.h"

#include <QPointer>

namespace quenmar {

// The windowing system the desktop seam is served by, chosen once from the platform Qt runs on:
// X11 (Linux/), Wayland (Wayland/), or neither (an offscreen or remote platform the caller chose).
enum class WindowSystem { x11, wayland, none };

class PortalDelivery;

WindowSystem windowSystem();
// Whether the words need the desktop portal: Wayland without a keyboard a client may use (GNOME,
// KDE), where the portal presses the keys; with data-control the clipboard and a paste, else typing.
bool wordsThroughPortal();
bool clipboardInBackground();
DesktopIntegration::Operations desktopOperations(QPointer<PortalDelivery> portal = {});
GlobalHotkeys::Operations hotkeyOperations();

} // namespace quenmar
