/*
 * Sets a floating window's geometry in one call, except on Wayland, where it fixes the size and
 * then requests the position.
 */
#include "QuenmarNative/Controls/Views/FloatingWindow.h"

#include "QuenmarDesktop/DesktopBackend.h"

#include <QRect>
#include <QWidget>

namespace quenmar {

void placeFloatingWindow(QWidget *window, const QRect &geometry)
{
    if (windowSystem() != WindowSystem::wayland) {
        window->setGeometry(geometry);
        return;
    }
    window->setFixedSize(geometry.size());
    window->move(geometry.topLeft());
}

} // namespace quenmar
