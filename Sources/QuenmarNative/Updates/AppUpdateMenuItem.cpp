/*
 * Offers the updater as a menu entry whose title and enabled state follow the update's progress.
 * AppUpdater's changed signal runs render(), which takes both from AppUpdateMenuItemLogic; a click
 * goes through the same logic object to close the menu and then call AppUpdater::check().
 */
#include "QuenmarNative/Updates/AppUpdateMenuItem.h"

#include "QuenmarNative/Updates/AppUpdater.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace quenmar {

namespace {

// A downward arrow in a circle, drawn so that no icon theme is needed.
QIcon arrowDownCircle()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x44, 0x44, 0x44), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawEllipse(QRectF(3, 3, 26, 26));
    p.drawLine(QPointF(16, 9), QPointF(16, 22));
    // This stroke and the next meet the shaft at its lower end, (16, 22), and form the arrowhead.
    p.drawLine(QPointF(10.5, 16.5), QPointF(16, 22));
    p.drawLine(QPointF(21.5, 16.5), QPointF(16, 22));
    return QIcon(pixmap);
}

} // namespace

QString AppUpdateMenuItemLogic::title() const
{
    switch (m_updater->stage()) {
    case AppUpdater::Stage::ready:
        return QStringLiteral("Update ready");
    case AppUpdater::Stage::available:
        return QStringLiteral("Update available");
    // Stages such as downloading or failed keep the plain title.
    default:
        return QStringLiteral("Check for Updates…");
    }
}

bool AppUpdateMenuItemLogic::enabled(const AppUpdater *updater)
{
    // A null updater gives false before anything is called on it.
    return updater && updater->engine() && updater->hostAllowsInteraction();
}

void AppUpdateMenuItemLogic::trigger(const std::function<void()> &dismiss)
{
    if (dismiss)
        dismiss();
    // With an update ready or available, check() reveals the settings if it can and starts no new
    // check.
    m_updater->check();
}

AppUpdateMenuItem::AppUpdateMenuItem(AppUpdater *updater, std::function<void()> dismiss, QObject *parent)
    : QAction(parent)
    , m_logic(updater)
    , m_dismiss(std::move(dismiss))
{
    setObjectName(QStringLiteral("navigation.updates"));
    setIcon(arrowDownCircle());
    connect(this, &QAction::triggered, this, [this] { m_logic.trigger(m_dismiss); });
    connect(updater, &AppUpdater::changed, this, &AppUpdateMenuItem::render);
    // The signal reports later changes only, so the present stage is drawn here.
    render();
}

void AppUpdateMenuItem::render()
{
    setText(m_logic.title());
    setEnabled(m_logic.enabled());
}

} // namespace quenmar
