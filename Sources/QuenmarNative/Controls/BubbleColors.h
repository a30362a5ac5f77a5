/*
 * Fixed opaque colours for the floating views, with a helper that makes them translucent.
 */
#pragma once

#include <QColor>

namespace quenmar::BubbleColors {

// The floating views' colours, by the workspace palette's names.
inline QColor charcoal() { return QColor(0x25, 0x29, 0x23); }
inline QColor background() { return QColor(0xF7, 0xF5, 0xEF); }
inline QColor accentOnDark() { return QColor(0xE8, 0xA1, 0x7D); }
inline QColor ink() { return QColor(0x25, 0x29, 0x23); }
inline QColor secondary() { return QColor(0x5F, 0x63, 0x5B); }
inline QColor accent() { return QColor(0xB5, 0x5D, 0x33); }
inline QColor surface() { return QColor(0xFF, 0xFE, 0xFB); }

inline QColor withOpacity(QColor color, double opacity)
{
    // Scales the alpha the colour already has: 0.5 with opacity 0.5 gives 0.25. The caller's
    // colour is untouched, being passed by value.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace quenmar::BubbleColors
