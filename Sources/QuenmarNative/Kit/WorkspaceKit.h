#pragma once

#include "QuenmarNative/Kit/WorkspaceStyle.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quenmar {

enum class WorkspaceChipTone { neutral, accent, warning, ink };

// The rules of the view kit's pieces, apart from their drawing.
namespace WorkspaceKit {

// Fill, outline and shadow of a button, a chip or a cap.
struct Look
{
    WorkspaceTint foreground;
    WorkspaceTint fill;
    WorkspaceTint outline = WorkspaceTints::clear;
    WorkspaceShadow shadow;
    friend bool operator==(const Look &, const Look &) = default;
};

// The ordinary button: prominent wins over destructive.
Look buttonLook(bool prominent, bool destructive);
// 0.45 while disabled (pressed or not), 0.72 while pressed, else 1.
qreal buttonOpacity(bool enabled, bool pressed);
Look chipLook(WorkspaceChipTone tone);
Look keyCapLook(bool onDark);

// Up to two words' first characters, upper-cased; words part at white space and at "·"; "?"
// when nothing is left.
QString avatarInitials(const QString &name);
// One cap per key of a shortcut as QKeySequence writes it ("Ctrl+Shift+Space") or as words
// ("Right Ctrl"); the one-key names stay whole.
QStringList keyCaps(const QString &shortcut);

// The level meter: 56 bars 4 apart, each as wide as the space allows between 3 and 6.
inline constexpr int levelBars = 56;
inline constexpr qreal levelBarGap = 4;
// The level, limited to 0…1; a level that is not a number counts as 0.
double meterLevel(double level);
qreal levelBarWidth(qreal width);
qreal levelBarHeight(int bar, double level, qreal height, bool listening);
QString levelAccessibleName(bool listening);
// "73 percent" while listening, else empty.
QString levelAccessibleValue(double level, bool listening);

} // namespace WorkspaceKit

} // namespace quenmar
