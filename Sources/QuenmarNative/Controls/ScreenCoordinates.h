#pragma once

#include <QGuiApplication>
#include <QPointF>
#include <QRectF>
#include <QScreen>

namespace quenmar::ScreenCoordinates {

// The floating controls reckon in global screen coordinates with the origin at the bottom-left of
// the primary display and y growing upwards; Qt's windows have y growing downwards. The flip is
// its own inverse, so one function serves both ways.
inline QRectF flipped(const QRectF &rect, const QRectF &primary)
{
    return {rect.x(), primary.top() + primary.height() - rect.y() - rect.height(), rect.width(), rect.height()};
}

inline QRectF primaryGeometry()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? QRectF(primary->geometry()) : QRectF();
}

inline QRectF fromQt(const QRectF &rect) { return flipped(rect, primaryGeometry()); }
inline QRectF toQt(const QRectF &rect) { return flipped(rect, primaryGeometry()); }
inline QPointF pointFromQt(const QPointF &point) { return fromQt(QRectF(point, QSizeF(0, 0))).topLeft(); }
inline QPointF pointToQt(const QPointF &point) { return pointFromQt(point); }

} // namespace quenmar::ScreenCoordinates
