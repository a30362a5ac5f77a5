#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace quenmar {

// Where a window first stands: its preferred size held by the screen's free area together with
// the window manager's frame, never below its minimum, centred, with the title bar on the screen.
struct WindowPlacement
{
    QPoint frameTopLeft; // where the frame's corner goes (QWidget::move)
    QSize size;          // the window's own size inside the frame (QWidget::resize)
    friend bool operator==(const WindowPlacement &, const WindowPlacement &) = default;
};

WindowPlacement placeWindow(const QRect &area, QSize preferred, QSize minimum, const QMargins &frame);

} // namespace quenmar
