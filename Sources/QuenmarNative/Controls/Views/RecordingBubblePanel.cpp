/*
 * A frameless window that floats above others without asking for the keyboard, shows one of its
 * stacked contents and is moved by a grip inside it. Frames come in with y pointing up and are
 * converted to Qt's coordinates here. The grip's press, move and release share the panel's drag
 * fields, and didDrag follows only a drag that moved. On X11 without a compositing manager, a mask
 * cut from the painted content stands in for transparency.
 */
#include "QuenmarNative/Controls/Views/RecordingBubblePanel.h"

#include "QuenmarNative/Controls/Views/BubbleColors.h"
#include "QuenmarNative/Controls/BubbleSymbols.h"
#include "QuenmarNative/Controls/Views/FloatingWindow.h"
#include "QuenmarNative/Controls/ScreenCoordinates.h"

#include "QuenmarDesktop/DesktopBackend.h"
#include "QuenmarDesktop/Linux/LinuxPlatform.h"
#include "QuenmarDesktop/Wayland/WaylandPlatform.h"

#include <QBitmap>
#include <QCursor>
#include <QImage>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>

using namespace Qt::StringLiterals;

namespace quenmar {

RecordingBubblePanel::RecordingBubblePanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(u"recordingBubblePanel"_s);
    setAccessibleName(u"Quenmar recording bubble"_s);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    // Qt normally shows tooltips only in an active window, which this one avoids becoming.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setMouseTracking(true);
    // Where the event happened, not where the pointer is by the time a busy loop reads it.
    pointerLocation = [](const QMouseEvent *event) { return ScreenCoordinates::pointFromQt(event->globalPosition()); };
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // The controller sizes the panel; its content never holds it to a minimum.
    m_stack->setSizeConstraint(QLayout::SetNoConstraint);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // winId() creates the native window, so the flags and attributes above have to be set
        // first. The test for a compositing manager is made once, here.
        makeWindowSticky(winId());
        m_cutToShape = !compositingManagerRunning();
    } else if (windowSystem() == WindowSystem::wayland) {
        // A compositor that activates every new window gives the keyboard straight back.
        setWindowTitle(accessibleName());
        // Takes the title as its argument, so the title has to be set first.
        keepFocusAway(windowTitle());
    }
}

void RecordingBubblePanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    scheduleShape();
}

void RecordingBubblePanel::scheduleShape()
{
    if (!m_cutToShape || m_shapePending)
        return;
    m_shapePending = true;
    // Queued, so several changes in a row cost one mask, painted after they are done.
    QMetaObject::invokeMethod(this, [this] { shape(); }, Qt::QueuedConnection);
}

void RecordingBubblePanel::shape()
{
    // Cleared before the early return too, otherwise no later change could schedule a mask.
    m_shapePending = false;
    QWidget *content = contentView();
    if (!content || size().isEmpty())
        return;
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so pixels nothing paints stay
    // transparent and fall outside the mask.
    content->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    setMask(QBitmap::fromImage(image.createAlphaMask()));
}

QRectF RecordingBubblePanel::frame() const
{
    return ScreenCoordinates::fromQt(QRectF(geometry()));
}

void RecordingBubblePanel::setFrame(const QRectF &frame)
{
    // Rounds outwards: x 10.5 with width 100 becomes 10 to 111, 101 wide. Comparing whole pixels
    // avoids placing the window where it already is.
    const QRect target = ScreenCoordinates::toQt(frame).toAlignedRect();
    if (target != geometry())
        placeFloatingWindow(this, target);
}

void RecordingBubblePanel::setOrigin(const QPointF &origin)
{
    // The origin is the bottom left corner, so the height is needed to find Qt's top left one.
    const QRectF moved(origin, frame().size());
    move(ScreenCoordinates::toQt(moved).topLeft().toPoint());
}

void RecordingBubblePanel::setContentView(QWidget *view)
{
    // A view is added once and stays in the stack for reuse. The mask is scheduled even for the
    // same view, whose picture may have changed without a resize.
    if (m_stack->indexOf(view) < 0)
        m_stack->addWidget(view);
    m_stack->setCurrentWidget(view);
    scheduleShape();
}

QWidget *RecordingBubblePanel::contentView() const
{
    return m_stack->currentWidget();
}

PillGripView::PillGripView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"pill.grip"_s);
    setToolTip(u"Drag to move the pill"_s);
    setAccessibleName(u"Move pill"_s);
    setCursor(Qt::OpenHandCursor);
    setFixedSize(14, 28);
}

RecordingBubblePanel *PillGripView::panel() const
{
    return qobject_cast<RecordingBubblePanel *>(window());
}

void PillGripView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    BubbleSymbols::paint(painter, u"ellipsis.vertical"_s, QRectF(0, 7.5, 14, 13), BubbleColors::accentOnDark());
}

void PillGripView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    setCursor(Qt::ClosedHandCursor);
    if (RecordingBubblePanel *p = panel()) {
        // The offset is held for the whole drag: a press at (500, 60) on a frame at (480, 46)
        // stores (20, 14), and moving to (530, 90) puts the origin at (510, 76).
        p->dragOffset = p->pointerLocation(event) - p->frame().topLeft();
        p->dragMoved = false;
        p->dragging = true;
    }
}

void PillGripView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    RecordingBubblePanel *p = panel();
    if (!p || !p->dragging)
        return;
    // No clamping while the drag lasts: its end puts the bubble back inside the area.
    const QPointF origin = p->pointerLocation(event) - p->dragOffset;
    if (origin != p->frame().topLeft()) {
        p->dragMoved = true;
        p->setOrigin(origin);
    }
}

void PillGripView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    setCursor(Qt::OpenHandCursor);
    RecordingBubblePanel *p = panel();
    if (!p || !p->dragging)
        return;
    // Lowered before didDrag, because the controller does not place the pill while dragging is
    // set. A plain click leaves dragMoved false, so no placement is stored.
    p->dragging = false;
    if (p->dragMoved && p->didDrag)
        p->didDrag();
}

} // namespace quenmar
