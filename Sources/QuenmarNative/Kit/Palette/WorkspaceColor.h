#pragma once

#include <QColor>

namespace quenmar {

// The two appearances the workspace draws in.
enum class WorkspaceScheme { light, dark };

// One palette colour as two 0xRRGGBB values in sRGB; a fixed colour has the same value twice.
struct WorkspaceAdaptiveColor
{
    quint32 light = 0;
    quint32 dark = 0;

    // Anything but the dark appearance draws the light value.
    constexpr quint32 value(WorkspaceScheme scheme) const { return scheme == WorkspaceScheme::dark ? dark : light; }
    QColor resolve(WorkspaceScheme scheme) const { return QColor::fromRgb(QRgb(0xFF000000u | (value(scheme) & 0xFFFFFFu))); }
    constexpr bool isFixed() const { return light == dark; }

    friend bool operator==(const WorkspaceAdaptiveColor &, const WorkspaceAdaptiveColor &) = default;
};

// The workspace palette: every page, the sidebar, the sheets and the floating surfaces take their
// colours from here and nowhere else.
namespace WorkspaceColor {

constexpr WorkspaceAdaptiveColor adaptive(quint32 light, quint32 dark) { return {light, dark}; }
constexpr WorkspaceAdaptiveColor fixed(quint32 value) { return {value, value}; }

// Surfaces that stay dark in both appearances: the sidebar, the recording bubble, the captions.
inline constexpr WorkspaceAdaptiveColor accentOnDark = fixed(0xE8A17D);
inline constexpr WorkspaceAdaptiveColor background = fixed(0xF7F5EF);
inline constexpr WorkspaceAdaptiveColor charcoal = fixed(0x252923);

inline constexpr WorkspaceAdaptiveColor canvas = adaptive(0xF7F5EF, 0x252923);
inline constexpr WorkspaceAdaptiveColor surface = adaptive(0xFFFFFF, 0x30352D);
inline constexpr WorkspaceAdaptiveColor ink = adaptive(0x252923, 0xF7F5EF);
// The rich-text editors' text colours, kept apart so that their documents can be restyled alone.
inline constexpr WorkspaceAdaptiveColor inkNS = adaptive(0x252923, 0xF7F5EF);
inline constexpr WorkspaceAdaptiveColor secondaryNS = adaptive(0x676B63, 0xB4B8AE);
inline constexpr WorkspaceAdaptiveColor onAction = adaptive(0xFFFFFF, 0x252923);
inline constexpr WorkspaceAdaptiveColor accent = adaptive(0xC5633F, 0xE8A17D);
inline constexpr WorkspaceAdaptiveColor buttonAccent = adaptive(0xB1522E, 0xE8A17D);
inline constexpr WorkspaceAdaptiveColor secondary = adaptive(0x676B63, 0xB4B8AE);
inline constexpr WorkspaceAdaptiveColor line = adaptive(0xDBDCD2, 0x4A4F45);
inline constexpr WorkspaceAdaptiveColor warning = adaptive(0x8F3E22, 0xF2A98C);

} // namespace WorkspaceColor

} // namespace quenmar
