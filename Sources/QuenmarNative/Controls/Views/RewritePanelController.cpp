/*
 * Keeps one floating window in step with the rewrite controller's state. Each change signal leads
 * through a zero-delay timer to update(), which hides the window or builds it on first need, then
 * renders, fits, places and shows it. The window and its view are kept between rewrites, so later
 * updates reuse them.
 */
#include "QuenmarNative/Controls/Views/RewritePanelController.h"

#include "QuenmarNative/Controls/Views/FloatingWindow.h"
#include "QuenmarNative/Controls/RewriteController.h"
#include "QuenmarNative/Controls/Views/RewritePanel.h"

#include "QuenmarDesktop/Linux/LinuxPlatform.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

namespace quenmar {

RewritePanelController::RewritePanelController(RewriteController *controller, std::function<bool()> allowed,
                                               QObject *parent)
    : QObject(parent), m_controller(controller), m_allowed(std::move(allowed))
{
    // The posted turn lets the panel see the state after the whole change.
    connect(m_controller, &RewriteController::changed, this, &RewritePanelController::schedule);
    update();
}

RewritePanelController::~RewritePanelController() = default;

void RewritePanelController::schedule()
{
    // A turn already posted will read the newest state, so three changes in a row cost one update.
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before update(), so that a change raised while rendering posts another turn
        // instead of being lost.
        m_pending = false;
        update();
    });
}

QRect RewritePanelController::placement(QSize size, const std::optional<QRect> &freeArea)
{
    const QRect area = freeArea.value_or(QRect(0, 0, 800, 600));
    // A 440 by 200 panel on the 800 by 600 fallback gets x = (800 - 440) / 2 = 180 and y = 80.
    return QRect(area.left() + (area.width() - size.width()) / 2, area.top() + topOffset, size.width(), size.height());
}

void RewritePanelController::update()
{
    // Calling an empty std::function throws, so a missing permission callback is tested first and
    // counts as not allowed.
    const bool wanted = m_controller->visible() && m_allowed && m_allowed();
    if (!wanted) {
        if (m_panel)
            m_panel->hide(); // hidden, never destroyed
        return;
    }
    if (!m_panel) {
        // A click on the panel must leave the focus, and the selection, in the other application.
        m_panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                                         | Qt::WindowDoesNotAcceptFocus);
        m_panel->setObjectName(QStringLiteral("rewritePanel"));
        m_panel->setAccessibleName(QStringLiteral("Rewrite selection"));
        m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
        m_panel->setAttribute(Qt::WA_TranslucentBackground);
        // The panel is the view's Qt parent and deletes it; m_view only points to it.
        m_view = new RewritePanelView(m_controller, m_panel.get());
        m_view->move(0, 0);
    }
    m_view->render();
    m_view->fit();
    std::optional<QRect> area;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // Placement reads the view's size, which is settled only after render() and fit().
    placeFloatingWindow(m_panel.get(), placement(m_view->size(), area));
    // Without a compositing manager the clear corners would be black: the panel is cut to its card.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !compositingManagerRunning()) {
        QPainterPath card;
        card.addRoundedRect(QRectF(m_view->rect()), 14, 14);
        m_panel->setMask(QRegion(card.toFillPolygon().toPolygon()));
    }
    m_panel->show();
    m_panel->raise();
}

} // namespace quenmar
