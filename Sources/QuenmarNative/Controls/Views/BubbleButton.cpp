/*
 * Lets a caller-supplied function draw a button and offers a helper that paints a centred symbol
 * and label. Each paint event passes that function the current bounds and the pressed and enabled
 * state, so the button keeps no drawing state beyond the function itself.
 */
#include "QuenmarNative/Controls/Views/BubbleButton.h"

#include "QuenmarNative/Controls/BubbleSymbols.h"

#include <QPainter>

namespace quenmar {

BubbleButton::BubbleButton(const QString &identifier, Paint paint, QWidget *parent)
    : QAbstractButton(parent), m_paint(std::move(paint))
{
    setObjectName(identifier);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void BubbleButton::setPaint(Paint paint)
{
    m_paint = std::move(paint);
    update();
}

void BubbleButton::paintEvent(QPaintEvent *)
{
    // An empty std::function would throw when called, so a button without one draws nothing.
    if (!m_paint)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    m_paint(painter, QRectF(rect()), isDown(), isEnabled());
}

void paintButtonLabel(QPainter &painter, const QRectF &box, const QString &text, const QString &symbol,
                      const QFont &font, const QColor &color)
{
    const QFontMetricsF metrics(font);
    // The symbol is a square as high as the font's line. Symbol, gap and elided text are centred
    // as one group: with a 16 px symbol, a 6 px gap and 40 px of text, x starts 31 px left of the
    // centre.
    const double symbolSize = symbol.isEmpty() ? 0 : std::round(metrics.height());
    const double gap = symbol.isEmpty() || text.isEmpty() ? 0 : 6;
    const QString shown = metrics.elidedText(text, Qt::ElideRight, std::max(0.0, box.width() - symbolSize - gap));
    const double width = symbolSize + gap + metrics.horizontalAdvance(shown);
    double x = box.center().x() - width / 2;
    if (!symbol.isEmpty()) {
        BubbleSymbols::paint(painter, symbol, QRectF(x, box.center().y() - symbolSize / 2, symbolSize, symbolSize), color);
        x += symbolSize + gap;
    }
    if (shown.isEmpty())
        return;
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     shown);
}

} // namespace quenmar
