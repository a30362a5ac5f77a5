/*
 * Chooses the desktop and hotkey operations by the platform Qt runs on. The first call to
 * windowSystem() fixes the answer for the process, so it belongs after the QGuiApplication is set
 * up. The other functions combine that answer with which shared Wayland objects exist.
 */
#include "QuenmarDesktop/DesktopBackend.h"

#include "QuenmarDesktop/Linux/LinuxPlatform.h"
#include "QuenmarDesktop/Portal/PortalDelivery.h"
#include "QuenmarDesktop/Wayland/WaylandKeyboard.h"
#include "QuenmarDesktop/Wayland/WaylandPasteboard.h"
#include "QuenmarDesktop/Wayland/WaylandPlatform.h"

#include <QGuiApplication>

namespace quenmar {

WindowSystem windowSystem()
{
    static const WindowSystem system = [] {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("xcb"))
            return WindowSystem::x11;
        // A prefix match, since Qt's Wayland plugins also have names such as "wayland-egl".
        if (platform.startsWith(QLatin1String("wayland")))
            return WindowSystem::wayland;
        return WindowSystem::none;
    }();
    return system;
}

bool wordsThroughPortal()
{
    return windowSystem() == WindowSystem::wayland && !WaylandKeyboard::shared();
}

bool clipboardInBackground()
{
    return windowSystem() == WindowSystem::wayland && WaylandPasteboard::shared();
}

DesktopIntegration::Operations desktopOperations(QPointer<PortalDelivery> portal)
{
    // X11 and no known window system share the same operations.
    if (windowSystem() != WindowSystem::wayland)
        return linuxDesktopOperations();
    DesktopIntegration::Operations operations = waylandDesktopOperations();
    if (portal && wordsThroughPortal())
        addPortalDelivery(operations, portal);
    return operations;
}

GlobalHotkeys::Operations hotkeyOperations()
{
    return windowSystem() == WindowSystem::wayland ? waylandHotkeyOperations() : linuxHotkeyOperations();
}

} // namespace quenmar
