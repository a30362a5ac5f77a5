#include "QuenmarNative/Kit/WorkspaceStyle.h"

#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <qdrawutil.h>
#include <QPainterPath>
#include <QPixmapCache>
#include <QWidget>

#include <cmath>

namespace quenmar {

int pixelSize(WorkspaceTextStyle style)
{
    switch (style) {
    case WorkspaceTextStyle::body:
    case WorkspaceTextStyle::headline:
        return 13;
    case WorkspaceTextStyle::callout:
        return 12;
    case WorkspaceTextStyle::caption:
    case WorkspaceTextStyle::footnote:
        return 10;
    case WorkspaceTextStyle::title3:
        return 15;
    case WorkspaceTextStyle::title2:
        return 17;
    case WorkspaceTextStyle::title:
        return 22;
    }
    return 13;
}

QFont workspaceFont(WorkspaceTextStyle style, std::optional<QFont::Weight> weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize(style));
    font.setWeight(weight.value_or(style == WorkspaceTextStyle::headline ? QFont::Bold : QFont::Normal));
    return font;
}

QColor WorkspaceTint::resolve(WorkspaceScheme scheme) const
{
    QColor c = color.resolve(scheme);
    c.setAlphaF(float(std::clamp<qreal>(opacity, 0, 1)));
    return c;
}

void announceName(QWidget *widget, const QString &name)
{
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

void announceDescription(QWidget *widget, const QString &description)
{
    if (widget->accessibleDescription() != description)
        widget->setAccessibleDescription(description);
}

namespace {

bool whole(qreal v)
{
    return v == std::round(v);
}

// The raster engine hands a fill of more than about a hundred spans to its thread pool, and a tall
// outlined shape is hundreds of spans, mostly one-pixel ones of the ring: waking the pool costs far
// more than blending them. Where the shape's straight sides lie on whole device pixels, the rows
// between its corners are whole-pixel rectangles of full coverage, filled as such, and only the
// corner rows go through the path, clipped to them: the same coverage, so the same pixels. Any
// other shape (a scaling transform, half-pixel sides, a caller's clip) is filled at once.
bool paintInBands(QPainter &painter, const QRectF &outer, qreal outerRadius, const QRectF &inner,
                  const QPainterPath &body, const QPainterPath &ring, const QColor &fill, const QColor &outline)
{
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxTranslate || !whole(device.dx()) || !whole(device.dy()) || painter.hasClipping())
        return false;
    if (!whole(outer.left()) || !whole(outer.right()) || !whole(inner.left()) || !whole(inner.right())
        || !whole(outer.top()) || !whole(outer.bottom()) || inner.left() - outer.left() != outer.right() - inner.right())
        return false;
    const int top = int(outer.top()), bottom = int(outer.bottom());
    const int straightTop = int(std::ceil(outer.top() + outerRadius));
    const int straightBottom = int(std::floor(outer.bottom() - outerRadius));
    if (straightBottom - straightTop < 32)
        return false;
    const int left = int(outer.left()), right = int(outer.right()), side = int(inner.left() - outer.left());
    for (const QRect corners : {QRect(left, top, right - left, straightTop - top),
                                QRect(left, straightBottom, right - left, bottom - straightBottom)}) {
        painter.setClipRect(corners);
        if (fill.alpha() > 0)
            painter.fillPath(body, fill);
        painter.fillPath(ring, outline);
    }
    painter.setClipping(false);
    const int rows = straightBottom - straightTop;
    if (fill.alpha() > 0)
        painter.fillRect(QRect(left + side, straightTop, right - left - 2 * side, rows), fill);
    if (side > 0) {
        painter.fillRect(QRect(left, straightTop, side, rows), outline);
        painter.fillRect(QRect(right - side, straightTop, side, rows), outline);
    }
    return true;
}

} // namespace

void paintOutlinedShape(QPainter &painter, const QRectF &shape, qreal radius, const QColor &fill, const QColor &outline)
{
    if (outline.alpha() == 0) {
        QPainterPath body;
        body.addRoundedRect(shape, radius, radius);
        painter.fillPath(body, fill);
        return;
    }
    const QRectF inner = shape.adjusted(0.5, 0.5, -0.5, -0.5), outer = shape.adjusted(-0.5, -0.5, 0.5, 0.5);
    QPainterPath body;
    body.addRoundedRect(inner, std::max<qreal>(0, radius - 0.5), std::max<qreal>(0, radius - 0.5));
    QPainterPath ring;
    ring.addRoundedRect(outer, radius + 0.5, radius + 0.5);
    ring.addPath(body);
    if (paintInBands(painter, outer, radius + 0.5, inner, body, ring, fill, outline))
        return;
    if (fill.alpha() > 0)
        painter.fillPath(body, fill);
    painter.fillPath(ring, outline);
}

WorkspaceScheme workspaceScheme(const QWidget *widget)
{
    return WorkspaceAppearance::schemeFromPalette(widget ? widget->palette() : QGuiApplication::palette());
}

namespace {

// Three box blurs of the alpha channel come close to a Gaussian of the same radius.
void boxBlur(QImage &image, int radius)
{
    if (radius < 1)
        return;
    const int w = image.width(), h = image.height();
    QList<int> line(std::max(w, h));
    const auto pass = [&](bool horizontal) {
        const int length = horizontal ? w : h, lines = horizontal ? h : w;
        for (int l = 0; l < lines; ++l) {
            const auto at = [&](int i) -> uchar & {
                return horizontal ? image.scanLine(l)[i] : image.scanLine(i)[l];
            };
            for (int i = 0; i < length; ++i)
                line[i] = at(i);
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += line[std::clamp(i, 0, length - 1)];
            for (int i = 0; i < length; ++i) {
                at(i) = uchar(sum / (2 * radius + 1));
                sum += line[std::min(i + radius + 1, length - 1)] - line[std::max(i - radius, 0)];
            }
        }
    };
    for (int n = 0; n < 3; ++n) {
        pass(true);
        pass(false);
    }
}

// The eight edge and corner pieces of a stretched shadow, without its middle: that lies wholly
// under the shape (the blur band is wider than the offset), and on a tall card it was most of a
// page's painting.
void drawShadowBorder(QPainter &painter, const QRect &target, const QMargins &m, const QPixmap &pixmap)
{
    const QRect source = pixmap.rect();
    const int sx[4] = {source.left(), source.left() + m.left(), source.right() + 1 - m.right(), source.right() + 1};
    const int sy[4] = {source.top(), source.top() + m.top(), source.bottom() + 1 - m.bottom(), source.bottom() + 1};
    const int tx[4] = {target.left(), target.left() + m.left(), target.right() + 1 - m.right(), target.right() + 1};
    const int ty[4] = {target.top(), target.top() + m.top(), target.bottom() + 1 - m.bottom(), target.bottom() + 1};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (row == 1 && column == 1)
                continue;
            const QRect to(QPoint(tx[column], ty[row]), QPoint(tx[column + 1] - 1, ty[row + 1] - 1));
            const QRect from(QPoint(sx[column], sy[row]), QPoint(sx[column + 1] - 1, sy[row + 1] - 1));
            if (!to.isEmpty() && !from.isEmpty())
                painter.drawPixmap(to, pixmap, from);
        }
    }
}

} // namespace

int WorkspaceShadow::reach() const
{
    return int(std::ceil(radius + std::max(std::abs(dx), std::abs(dy))));
}

void WorkspaceShadow::paint(QPainter &painter, const QRectF &shape, qreal cornerRadius, WorkspaceScheme scheme) const
{
    if (isNone() || shape.isEmpty())
        return;
    const int margin = int(std::ceil(radius)) + 1;
    // The blur changes only the corners and a band along the edges: a shape just big enough for
    // them is blurred once and stretched over the rest, so a card as tall as a long transcript
    // costs what a small one does.
    const int edge = int(std::ceil(cornerRadius + radius)) + 1;
    const QSize whole = shape.size().toSize();
    const QSize blurred(std::min(whole.width(), 2 * edge + 1), std::min(whole.height(), 2 * edge + 1));
    const QSize size = blurred + QSize(2 * margin, 2 * margin);
    const QColor colour = tint.resolve(scheme);
    // Kept opaque per colour; the tint's opacity comes at drawing time.
    const QString key = QStringLiteral("quenmar.shadow/%1x%2/%3/%4/%5")
                            .arg(size.width()).arg(size.height()).arg(cornerRadius).arg(radius).arg(colour.rgb(), 6, 16);
    QPixmap shadow;
    if (!QPixmapCache::find(key, &shadow)) {
        QImage alpha(size, QImage::Format_Alpha8);
        alpha.fill(0);
        {
            QPainter p(&alpha);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawRoundedRect(QRectF(margin, margin, blurred.width(), blurred.height()), cornerRadius, cornerRadius);
        }
        // A blur radius is about twice the Gaussian's deviation; three boxes of r/2 match it.
        boxBlur(alpha, int(std::lround(radius / 2)));
        QImage tinted(size, QImage::Format_ARGB32_Premultiplied);
        tinted.fill(QColor(colour.red(), colour.green(), colour.blue()));
        tinted.setAlphaChannel(alpha);
        shadow = QPixmap::fromImage(std::move(tinted));
        QPixmapCache::insert(key, shadow);
    }
    painter.save();
    painter.setOpacity(painter.opacity() * colour.alphaF());
    const QPointF origin = shape.topLeft() + QPointF(dx - margin, dy - margin);
    if (blurred == whole) {
        painter.drawPixmap(origin, shadow);
    } else {
        const QRect target(origin.toPoint(), whole + QSize(2 * margin, 2 * margin));
        const int keep = margin + edge;
        const int keepX = blurred.width() == whole.width() ? size.width() / 2 : keep;
        const int keepY = blurred.height() == whole.height() ? size.height() / 2 : keep;
        const QMargins pieces(keepX, keepY, size.width() - keepX - 1, size.height() - keepY - 1);
        if (underOpaqueShape)
            drawShadowBorder(painter, target, pieces, shadow);
        else
            qDrawBorderPixmap(&painter, target, pieces, shadow);
    }
    painter.restore();
}

} // namespace quenmar
