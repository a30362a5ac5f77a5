#pragma once

#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <functional>

class QMouseEvent;
class QStackedLayout;

namespace quenmar {

// The window that carries the bubble: frameless, above other windows, on every workspace, and
// never given the keyboard, so the application being dictated into keeps its focus. It is hidden
// between uses, never closed. Its frame is in the floating controls' coordinates (y up).
class RecordingBubblePanel : public QWidget
{
    Q_OBJECT
public:
    RecordingBubblePanel();

    bool dragging = false;
    std::function<void()> didDrag;
    // The pointer at a mouse event of the grip.
    std::function<QPointF(const QMouseEvent *)> pointerLocation;
    QPointF dragOffset;
    bool dragMoved = false;

    QRectF frame() const;
    void setFrame(const QRectF &frame);
    void setOrigin(const QPointF &origin);
    // The content shown; a view shown before is kept and shown again.
    void setContentView(QWidget *view);
    QWidget *contentView() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Without a compositing manager the clear parts of the panel would be drawn black: the panel
    // is then cut to what its content paints.
    void scheduleShape();
    void shape();

    QStackedLayout *m_stack;
    bool m_cutToShape = false;
    bool m_shapePending = false;
};

// The grip at the bubble's leading edge: drags its panel with the pointer.
class PillGripView : public QWidget
{
public:
    explicit PillGripView(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {14, 28}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    RecordingBubblePanel *panel() const;
};

} // namespace quenmar
