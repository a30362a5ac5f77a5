#include "QuenmarDesktop/DesktopBackend.h"

#include "QuenmarDesktop/Linux/LinuxPlatform.h"
#include "QuenmarDesktop/Wayland/WaylandPlatform.h"

#include <QGuiApplication>

namespace quenmar {

WindowSystem windowSystem()
{
    static const WindowSystem system = [] {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("xcb"))
            return WindowSystem::x11;
        if (platform.startsWith(QLatin1String("wayland")))
            return WindowSystem::wayland;
        return WindowSystem::none;
    }();
    return system;
}

DesktopIntegration::Operations desktopOperations()
{
    return windowSystem() == WindowSystem::wayland ? waylandDesktopOperations() : linuxDesktopOperations();
}

GlobalHotkeys::Operations hotkeyOperations()
{
    return windowSystem() == WindowSystem::wayland ? waylandHotkeyOperations() : linuxHotkeyOperations();
}

} // namespace quenmar
