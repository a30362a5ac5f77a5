/*
 * Gives the palette colours as plain QColor values for painting code. Each call asks the shared
 * appearance again, so code that fetches its colours while painting follows a change of scheme,
 * while a stored result does not.
 */
#pragma once

#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"

#include <QColor>

namespace quenmar::BubbleColors {

// The floating views draw with the workspace palette in the desktop's current appearance.
inline QColor resolved(const WorkspaceAdaptiveColor &color)
{
    return WorkspaceAppearance::shared()->color(color);
}

inline QColor charcoal() { return resolved(WorkspaceColor::charcoal); }
inline QColor background() { return resolved(WorkspaceColor::background); }
inline QColor accentOnDark() { return resolved(WorkspaceColor::accentOnDark); }
inline QColor ink() { return resolved(WorkspaceColor::ink); }
inline QColor secondary() { return resolved(WorkspaceColor::secondary); }
inline QColor accent() { return resolved(WorkspaceColor::accent); }
inline QColor surface() { return resolved(WorkspaceColor::surface); }

inline QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace quenmar::BubbleColors
