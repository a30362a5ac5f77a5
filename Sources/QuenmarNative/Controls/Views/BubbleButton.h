#pragma once

#include <QAbstractButton>

#include <functional>

namespace quenmar {

// A button of the floating views: drawn by its owner, never takes the keyboard focus (the field
// the words go to keeps it), and named for assistive technologies.
class BubbleButton : public QAbstractButton
{
public:
    using Paint = std::function<void(QPainter &, const QRectF &bounds, bool pressed, bool enabled)>;

    BubbleButton(const QString &identifier, Paint paint, QWidget *parent = nullptr);
    void setPaint(Paint paint);
    void setFixedHint(QSize size) { m_hint = size; updateGeometry(); }
    QSize sizeHint() const override { return m_hint; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Paint m_paint;
    QSize m_hint{28, 28};
};

// The label of a button as plain text with an optional symbol before it, centred in a box.
void paintButtonLabel(QPainter &painter, const QRectF &box, const QString &text, const QString &symbol,
                      const QFont &font, const QColor &color);

} // namespace quenmar
