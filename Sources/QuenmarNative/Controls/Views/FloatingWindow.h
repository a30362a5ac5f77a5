#pragma once

class QRect;
class QWidget;

namespace quenmar {

// Places one of the floating windows (the recording bubble, the captions strip, the rewrite panel).
// On Wayland its size is fixed as well (minimum = maximum): a tiling compositor such as sway floats
// such a window above the user's windows instead of giving it a tile and moving them aside. Where
// it floats there is the compositor's choice.
void placeFloatingWindow(QWidget *window, const QRect &geometry);

} // namespace quenmar
