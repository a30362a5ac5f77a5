/*
 * Works as an event filter on both the widget and its parent. Changes to the widget mark the area
 * around it for repainting, and the parent's next paint event draws the shadow there. The caster
 * is the widget's child and goes with it, so the shadow function must stay callable as long as the
 * widget lives.
 */
#include "QuenmarNative/Kit/WorkspaceShadowCaster.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace quenmar {

WorkspaceShadowCaster::WorkspaceShadowCaster(QWidget *widget, qreal cornerRadius, std::function<WorkspaceShadow()> shadow)
    : QObject(widget), m_widget(widget), m_cornerRadius(cornerRadius), m_shadow(std::move(shadow))
{
    widget->installEventFilter(this);
    attach();
}

// Moves the filter from the old parent to the current one; a widget without a parent has nowhere
// to cast.
void WorkspaceShadowCaster::attach()
{
    if (m_parent == m_widget->parentWidget())
        return;
    if (m_parent)
        m_parent->removeEventFilter(this);
    m_parent = m_widget->parentWidget();
    if (m_parent)
        m_parent->installEventFilter(this);
}

void WorkspaceShadowCaster::refresh()
{
    if (!m_parent)
        return;
    // A radius of 10 with a downward offset of 4 reaches 14, so 16 pixels are marked on each side.
    const int reach = m_shadow().reach() + 2;
    m_parent->update(m_widget->geometry().adjusted(-reach, -reach, reach, reach));
}

bool WorkspaceShadowCaster::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget) {
        switch (event->type()) {
        case QEvent::ParentChange:
            // Attach first: refresh marks whichever parent is held.
            attach();
            refresh();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::PaletteChange:
            refresh();
            break;
        default:
            break;
        }
    } else if (watched == m_parent && event->type() == QEvent::Paint && m_widget->isVisible()) {
        // The parent's background is already drawn; its own painting and the widget come after. A
        // shadow of no colour (a row that is not selected) opens no painter on the parent.
        const WorkspaceShadow shadow = m_shadow();
        if (!shadow.isNone()) {
            QPainter painter(m_parent);
            painter.setRenderHint(QPainter::Antialiasing);
            shadow.paint(painter, QRectF(m_widget->geometry()), m_cornerRadius, workspaceScheme(m_widget));
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quenmar
