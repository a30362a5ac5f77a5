#include "QuenmarNative/App/WindowPlacement.h"

#include <algorithm>

namespace quenmar {

WindowPlacement placeWindow(const QRect &area, QSize preferred, QSize minimum, const QMargins &frame)
{
    const QSize size = preferred.boundedTo(area.size().shrunkBy(frame)).expandedTo(minimum);
    QRect outer(QPoint(), size.grownBy(frame));
    outer.moveCenter(area.center());
    // Larger than the screen (only at the minimum): the title bar stays on it.
    return {QPoint(std::max(outer.left(), area.left()), std::max(outer.top(), area.top())), size};
}

} // namespace quenmar
