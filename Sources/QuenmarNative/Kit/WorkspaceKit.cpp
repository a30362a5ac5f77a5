/*
 * Holds the decisions behind the workspace's controls, apart from any widget: looks and opacities,
 * initials, key caps and the level meter's geometry and spoken text. The functions keep no state,
 * so widgets can call them again at each paint or measurement.
 */
#include "QuenmarNative/Kit/WorkspaceKit.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <cmath>
#include <numbers>

namespace quenmar::WorkspaceKit {

namespace C = WorkspaceColor;
using WorkspaceTints::white;

// Prominent is tested first, so a button with both flags set looks prominent.
Look buttonLook(bool prominent, bool destructive)
{
    const WorkspaceShadow faint{{C::ink, 0.04}, 2, 0, 1};
    if (prominent)
        return {{C::onAction}, {C::buttonAccent}, WorkspaceTints::clear, {{C::buttonAccent, 0.22}, 6, 0, 3}};
    if (destructive)
        return {{C::warning}, {C::surface}, {C::warning, 0.35}, faint};
    return {{C::ink}, {C::surface}, {C::line}, faint};
}

// Disabled wins over pressed.
qreal buttonOpacity(bool enabled, bool pressed)
{
    if (!enabled)
        return 0.45;
    return pressed ? 0.72 : 1;
}

Look chipLook(WorkspaceChipTone tone)
{
    switch (tone) {
    case WorkspaceChipTone::neutral:
        return {{C::secondary}, {C::canvas}, {C::line}, {}};
    case WorkspaceChipTone::accent:
        return {{C::buttonAccent}, {C::accent, 0.1}, {C::accent, 0.3}, {}};
    case WorkspaceChipTone::warning:
        return {{C::warning}, {C::warning, 0.1}, {C::warning, 0.3}, {}};
    case WorkspaceChipTone::ink:
        return {{C::canvas}, {C::ink}, WorkspaceTints::clear, {}};
    }
    // Reached just by a value outside the enum, which gets the neutral look.
    return {{C::secondary}, {C::canvas}, {C::line}, {}};
}

Look keyCapLook(bool onDark)
{
    if (onDark)
        return {{white}, {white, 0.08}, {C::accentOnDark, 0.6}, {}};
    return {{C::ink}, {C::canvas}, {C::secondary, 0.45}, {}};
}

// Words end at white space, line breaks or a middle dot, and the first two give one grapheme
// apiece: "anna maria berg" becomes "AM". A name without words gives "?".
QString avatarInitials(const QString &name)
{
    QStringList words;
    QString word;
    const auto flush = [&] {
        if (!word.isEmpty())
            words.append(std::exchange(word, {}));
    };
    Text::forEachScalar(name, [&](char32_t scalar) {
        if (Text::isWhiteSpace(scalar) || Text::isLineBreak(scalar) || scalar == 0x00B7)
            flush();
        else
            word.append(QString::fromUcs4(&scalar, 1));
    });
    // The last word has no separator after it, so it is added here.
    flush();
    QString initials;
    for (const QString &w : words.mid(0, 2))
        initials += Text::graphemePrefix(w, 1);
    initials = Text::uppercased(initials);
    return initials.isEmpty() ? QStringLiteral("?") : initials;
}

QStringList keyCaps(const QString &shortcut)
{
    // These names contain a space and would be split into two caps below.
    for (const char *whole : {"Right Ctrl", "Right Alt"})
        if (shortcut == QLatin1String(whole))
            return {shortcut};
    QStringList caps;
    for (const QString &piece : shortcut.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // "Ctrl++" is Ctrl and the plus key: a "+" right after a separator is a key of its own.
        QString key;
        for (qsizetype i = 0; i < piece.size(); ++i) {
            const QChar c = piece.at(i);
            // Ends the key before it: "Ctrl+Shift+K" gives Ctrl, Shift and K. In "Ctrl++" the
            // first plus ends Ctrl and the second, being last, becomes a cap.
            if (c == QLatin1Char('+') && !key.isEmpty()) {
                caps.append(std::exchange(key, {}));
            } else if (c == QLatin1Char('+') && (i == piece.size() - 1 || piece.at(i + 1) == QLatin1Char('+'))) {
                caps.append(QStringLiteral("+"));
                if (i + 1 < piece.size())
                    ++i; // the separator after it
            } else if (c != QLatin1Char('+')) {
                key.append(c);
            }
        }
        if (!key.isEmpty())
            caps.append(key);
    }
    return caps;
}

// An infinite level counts as 0, not as full.
double meterLevel(double level)
{
    if (!std::isfinite(level))
        return 0;
    return std::clamp(level, 0.0, 1.0);
}

qreal levelBarWidth(qreal width)
{
    const qreal w = (width - 220) / levelBars;
    if (!std::isfinite(w))
        return 3;
    return std::clamp<qreal>(w, 3, 6);
}

// The sine arch runs from 0.3 at the outer bars to 1 in the middle, and the second factor roughens
// it by bar index, so the pattern holds still between repaints. Bar 0 has shape 0.3 × 0.35 =
// 0.105: 7.89 high when idle, 8.2 at full level in a height of 48. The 4 added at the end keeps
// bars visible in silence.
qreal levelBarHeight(int bar, double level, qreal height, bool listening)
{
    const double i = bar;
    const double wave = 0.3 + 0.7 * std::sin(std::numbers::pi * i / (levelBars - 1));
    const double jitter = 0.35 + 0.65 * std::abs(std::sin(0.71 * i));
    const double shape = wave * jitter;
    if (!listening)
        return qreal(shape * 18 + 6);
    const double available = std::isfinite(height) ? std::max<double>(height - 8, 0) : 0;
    return qreal(meterLevel(level) * available * shape + 4);
}

QString levelAccessibleName(bool listening)
{
    return listening ? QStringLiteral("Audio input level") : QStringLiteral("Microphone inactive");
}

QString levelAccessibleValue(double level, bool listening)
{
    if (!listening)
        return {};
    // Truncated, so a level of 0.999 reads as 99 percent and 100 is kept for a full one.
    return QString::number(int(std::trunc(meterLevel(level) * 100))) + QStringLiteral(" percent");
}

} // namespace quenmar::WorkspaceKit
