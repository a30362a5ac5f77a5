#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QStringList>

namespace quenmar {

// The workspace's named symbols: one table from a symbol's name to a bundled symbolic SVG, drawn
// in any colour at any scale, so that icons stay crisp at 200 %.
namespace WorkspaceSymbols {

// Every name of the table.
QStringList names();
// The resource path of a name's SVG; empty for a name without a row.
QString resource(const QString &name);
// The symbol tinted `color`, `size` logical pixels at `devicePixelRatio`; a null pixmap for a
// name without a row.
QPixmap pixmap(const QString &name, QSize size, const QColor &color, qreal devicePixelRatio = 1);
// An icon that draws the symbol tinted `color` at whatever size and scale it is asked for.
QIcon icon(const QString &name, const QColor &color);

} // namespace WorkspaceSymbols

} // namespace quenmar
