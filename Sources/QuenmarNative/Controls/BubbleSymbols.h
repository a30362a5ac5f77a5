#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace quenmar::BubbleSymbols {

// The floating views' symbols, drawn as vector shapes so that they stay crisp at any scale. An
// unknown name draws nothing.
void paint(QPainter &painter, const QString &symbol, const QRectF &box, const QColor &color);
bool known(const QString &symbol);
// The symbol as a menu icon.
QIcon icon(const QString &symbol, const QColor &color);

} // namespace quenmar::BubbleSymbols
