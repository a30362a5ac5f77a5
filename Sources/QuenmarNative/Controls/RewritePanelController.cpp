/*
 * Keeps a small frameless window in step with the rewrite: each changed signal runs update, which
 * shows or hides the window by the phase and the caller's permission.
 */
#include "QuenmarNative/Controls/RewritePanelController.h"

#include "QuenmarNative/Controls/RewriteController.h"

namespace quenmar {

RewritePanelController::RewritePanelController(RewriteController *controller, std::function<bool()> allowed,
                                               QObject *parent)
    : QObject(parent), m_controller(controller), m_allowed(std::move(allowed))
{
    connect(m_controller, &RewriteController::changed, this, &RewritePanelController::update);
    // Catches up with a rewrite already under way, for which no signal may follow soon.
    update();
}

RewritePanelController::~RewritePanelController() = default;

void RewritePanelController::update()
{
    // An empty allowed keeps the panel hidden, and so does the idle phase, even with a notice
    // left.
    const bool wanted = m_controller->phase() != RewriteController::Phase::idle && m_allowed && m_allowed();
    if (!wanted) {
        // Hidden, not destroyed, so the next rewrite reuses the widget.
        if (m_panel)
            m_panel->hide();
        return;
    }
    if (!m_panel) {
        m_panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                                        | Qt::WindowDoesNotAcceptFocus);
        // A click on the panel must leave the focus, and the selection, in the other application.
        m_panel->setObjectName(QStringLiteral("rewritePanel"));
        m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
        m_panel->resize(420, 160);
    }
    m_panel->show();
}

} // namespace quenmar
