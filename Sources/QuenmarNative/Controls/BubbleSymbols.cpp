/*
 * Draws small symbols from code, each found by name in a table of drawing functions. paint() looks
 * the name up, shields the caller's painter state and runs the function, and icon() calls paint()
 * on two pixmaps of different density. The functions place their shapes by fractions of the box
 * they are given, so one definition serves different sizes. They set pen and brush freely and rely
 * on paint() to put them back.
 */
#include "QuenmarNative/Controls/BubbleSymbols.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace quenmar::BubbleSymbols {

namespace {

using Draw = std::function<void(QPainter &, const QRectF &, const QColor &)>;

// The line width is a share of the box's width but at least 1: at weight 0.08 a box 16 wide gives
// 1.28, and a box 10 wide gives 0.8, which is raised to 1.
QPen stroke(const QColor &color, const QRectF &box, double weight = 0.11)
{
    QPen pen(color, std::max(1.0, box.width() * weight));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Places three dots at -1, 0 and 1 steps from the centre. In a 16 by 16 box the radius is 1.44 and
// the centres lie 4.8 apart, which leaves clear gaps between the dots.
void dots(QPainter &p, const QRectF &b, const QColor &c, bool vertical)
{
    const double r = b.width() * 0.09;
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int i = -1; i <= 1; ++i) {
        const QPointF offset = vertical ? QPointF(0, i * b.height() * 0.3) : QPointF(i * b.width() * 0.3, 0);
        p.drawEllipse(b.center() + offset, r, r);
    }
}

// The table is built on the first call and shared from then on. A symbol added here is at once
// known to known(), paint() and icon().
const QHash<QString, Draw> &table()
{
    static const QHash<QString, Draw> symbols{
        {QStringLiteral("stop.fill"),
         [](QPainter &p, const QRectF &b, const QColor &c) {
             // Both sides come from the box's width, so the shape stays square and centred even in
             // a box that isn't square.
             const double s = b.width() * 0.62;
             QPainterPath path;
             path.addRoundedRect(QRectF(b.center() - QPointF(s / 2, s / 2), QSizeF(s, s)), s * 0.18, s * 0.18);
             p.fillPath(path, c);
         }},
        {QStringLiteral("xmark"),
         [](QPainter &p, const QRectF &b, const QColor &c) {
             // The inset keeps the round line ends inside the box: in a 16 by 16 box the strokes
             // run between 3.84 and 12.16.
             const QRectF r = b.adjusted(b.width() * 0.24, b.height() * 0.24, -b.width() * 0.24, -b.height() * 0.24);
             p.setPen(stroke(c, b, 0.13));
             p.drawLine(r.topLeft(), r.bottomRight());
             p.drawLine(r.topRight(), r.bottomLeft());
         }},
        {QStringLiteral("ellipsis"), [](QPainter &p, const QRectF &b, const QColor &c) { dots(p, b, c, false); }},
        {QStringLiteral("ellipsis.vertical"), [](QPainter &p, const QRectF &b, const QColor &c) { dots(p, b, c, true); }},
        {QStringLiteral("doc.on.doc"),
         [](QPainter &p, const QRectF &b, const QColor &c) {
             const double w = b.width() * 0.46, h = b.height() * 0.56;
             p.setPen(stroke(c, b, 0.08));
             // Without this the rectangles would be filled with whatever brush the painter arrived
             // with.
             p.setBrush(Qt::NoBrush);
             // The upper right sheet comes first, then the lower left one. Neither is filled, so
             // both outlines show where they overlap. The corner radius of 2 is in painter units
             // and doesn't grow with the box.
             p.drawRoundedRect(QRectF(b.left() + b.width() * 0.34, b.top() + b.height() * 0.14, w, h), 2, 2);
             p.drawRoundedRect(QRectF(b.left() + b.width() * 0.2, b.top() + b.height() * 0.3, w, h), 2, 2);
         }},
        {QStringLiteral("arrow.up.right.square"),
         [](QPainter &p, const QRectF &b, const QColor &c) {
             const QRectF r = b.adjusted(b.width() * 0.18, b.height() * 0.18, -b.width() * 0.18, -b.height() * 0.18);
             p.setPen(stroke(c, b, 0.08));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(r, 3, 3);
             // The arrow gets its own box, inset 30% from the frame. Its shaft runs along the
             // diagonal, and each leg of the head covers 65% of a side, starting at the top right
             // corner.
             const QRectF a = r.adjusted(r.width() * 0.3, r.height() * 0.3, -r.width() * 0.3, -r.height() * 0.3);
             p.drawLine(a.bottomLeft(), a.topRight());
             p.drawLine(a.topRight(), QPointF(a.left() + a.width() * 0.35, a.top()));
             p.drawLine(a.topRight(), QPointF(a.right(), a.bottom() - a.height() * 0.35));
         }},
        {QStringLiteral("text.insert"),
         [](QPainter &p, const QRectF &b, const QColor &c) {
             p.setPen(stroke(c, b, 0.08));
             // Everything is placed around this centre line. In a box 16 wide from 0 the beam
             // stands at 8, its end strokes span 6.08 to 9.92, and the left text line runs from
             // 2.56 to 4.8, so it stops short of the beam.
             const double x = b.center().x();
             p.drawLine(QPointF(x, b.top() + b.height() * 0.2), QPointF(x, b.bottom() - b.height() * 0.2));
             p.drawLine(QPointF(x - b.width() * 0.12, b.top() + b.height() * 0.2),
                        QPointF(x + b.width() * 0.12, b.top() + b.height() * 0.2));
             p.drawLine(QPointF(x - b.width() * 0.12, b.bottom() - b.height() * 0.2),
                        QPointF(x + b.width() * 0.12, b.bottom() - b.height() * 0.2));
             p.drawLine(QPointF(b.left() + b.width() * 0.16, b.center().y()), QPointF(x - b.width() * 0.2, b.center().y()));
             p.drawLine(QPointF(x + b.width() * 0.2, b.center().y()), QPointF(b.right() - b.width() * 0.16, b.center().y()));
         }},
        {QStringLiteral("exclamationmark.circle.fill"),
         [](QPainter &p, const QRectF &b, const QColor &c) {
             // Half of the shorter side, so the disc fits a box that isn't square.
             const double r = std::min(b.width(), b.height()) / 2;
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(b.center(), r, r);
             // The mark is black whatever colour was asked for, so it only stands out on a disc of
             // a lighter colour.
             QPen mark(Qt::black, std::max(1.0, r * 0.28));
             mark.setCapStyle(Qt::RoundCap);
             p.setPen(mark);
             p.drawLine(b.center() - QPointF(0, r * 0.5), b.center() + QPointF(0, r * 0.1));
             // The pen's round cap turns this single point into a round dot as wide as the stroke
             // above it.
             p.drawPoint(b.center() + QPointF(0, r * 0.5));
         }},
        {QStringLiteral("waveform"),
         [](QPainter &p, const QRectF &b, const QColor &c) {
             p.setPen(stroke(c, b, 0.09));
             const double heights[] = {0.3, 0.6, 0.9, 0.6, 0.3};
             for (int i = 0; i < 5; ++i) {
                 // The bars stand at 0.18, 0.34, 0.5, 0.66 and 0.82 of the width, which is
                 // symmetric about the centre.
                 const double x = b.left() + b.width() * (0.18 + 0.16 * i);
                 // Half the bar's height, as the line extends this far both above and below the
                 // middle.
                 const double h = b.height() * heights[i] / 2;
                 p.drawLine(QPointF(x, b.center().y() - h), QPointF(x, b.center().y() + h));
             }
         }},
        {QStringLiteral("person.2"),
         [](QPainter &p, const QRectF &b, const QColor &c) {
             p.setPen(stroke(c, b, 0.08));
             p.setBrush(Qt::NoBrush);
             for (const double dx : {-0.14, 0.16}) {
                 const QPointF head(b.center().x() + b.width() * dx, b.top() + b.height() * 0.34);
                 p.drawEllipse(head, b.width() * 0.11, b.width() * 0.11);
                 // QPainter counts angles in sixteenths of a degree, anticlockwise from three
                 // o'clock, so 0 to 180 * 16 is the upper half of the ellipse: the shoulders under
                 // the head.
                 p.drawArc(QRectF(head.x() - b.width() * 0.2, b.top() + b.height() * 0.55, b.width() * 0.4, b.height() * 0.4),
                           0, 180 * 16);
             }
         }},
        {QStringLiteral("slider.horizontal.3"),
         [](QPainter &p, const QRectF &b, const QColor &c) {
             p.setPen(stroke(c, b, 0.08));
             const double knobs[] = {0.65, 0.35, 0.55};
             for (int i = 0; i < 3; ++i) {
                 const double y = b.top() + b.height() * (0.25 + 0.25 * i);
                 p.drawLine(QPointF(b.left() + b.width() * 0.15, y), QPointF(b.right() - b.width() * 0.15, y));
                 // The filled knob is drawn after its line and so covers it. The rows lie at 0.25,
                 // 0.5 and 0.75 of the height.
                 p.setBrush(c);
                 p.drawEllipse(QPointF(b.left() + b.width() * knobs[i], y), b.width() * 0.07, b.width() * 0.07);
             }
         }},
        {QStringLiteral("eye.slash"),
         [](QPainter &p, const QRectF &b, const QColor &c) {
             p.setPen(stroke(c, b, 0.08));
             p.setBrush(Qt::NoBrush);
             const QRectF eye = b.adjusted(b.width() * 0.12, b.height() * 0.3, -b.width() * 0.12, -b.height() * 0.3);
             p.drawEllipse(eye);
             p.drawEllipse(eye.center(), b.width() * 0.1, b.width() * 0.1);
             p.drawLine(QPointF(b.left() + b.width() * 0.2, b.top() + b.height() * 0.15),
                        QPointF(b.right() - b.width() * 0.2, b.bottom() - b.height() * 0.15));
         }},
    };
    return symbols;
}

} // namespace

bool known(const QString &symbol)
{
    return table().contains(symbol);
}

void paint(QPainter &painter, const QString &symbol, const QRectF &box, const QColor &color)
{
    // An unknown name leaves before the painter is touched.
    const auto found = table().constFind(symbol);
    if (found == table().cend())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    (*found)(painter, box, color);
    painter.restore();
}

QIcon icon(const QString &symbol, const QColor &color)
{
    QIcon result;
    // One pixmap of 16 pixels a side and one of 32, so the icon has a sharp source on both normal
    // and double density displays.
    for (const double scale : {1.0, 2.0}) {
        QPixmap pixmap(QSize(16, 16) * scale);
        // Must be set before the painter starts: with ratio 2 the 32 pixel pixmap also measures 16
        // units, so the same box fills either one.
        pixmap.setDevicePixelRatio(scale);
        // A new pixmap's contents are undefined until filled; the symbols cover only part of it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(painter, symbol, QRectF(0, 0, 16, 16), color);
        // Finishes the drawing before the icon takes the pixmap.
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace quenmar::BubbleSymbols
