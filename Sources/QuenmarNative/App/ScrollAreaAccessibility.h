#pragma once

namespace quenmar {

// Scroll areas as assistive tools read them: the viewport, each scroll bar while it shows and the
// corner widget, as Qt lists them, but a child asked for by a place the area no longer has (a
// tool that counted the children before a scroll bar hid) is none. Qt 6.4's own interface reads
// past the end of its list there, and the accessibility bus then hands the program a wild object.
// Installed once the QApplication is made: the factory installed last is asked first, ahead of
// the one the application installs for Qt's widgets.
void installScrollAreaAccessibility();

} // namespace quenmar
