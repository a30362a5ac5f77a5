/*
 * Builds and paints the card that holds page content: a vertical layout inside a rounded, outlined
 * surface with a shadow.
 */
#include "QuenmarNative/Kit/WorkspaceCard.h"

#include "QuenmarNative/Kit/WorkspaceShadowCaster.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace quenmar {

WorkspaceCard::WorkspaceCard(qreal padding, QWidget *parent)
    : QWidget(parent), m_padding(std::isfinite(padding) ? std::max<qreal>(padding, 0) : 0), m_content(new QVBoxLayout(this))
{
    const int inset = int(std::lround(m_padding));
    m_content->setContentsMargins(inset, inset, inset, inset);
    m_content->setSpacing(12);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    new WorkspaceShadowCaster(this, cornerRadius, [] { return WorkspaceShadow{{WorkspaceColor::ink, 0.06}, 12, 0, 4, true}; });
}

void WorkspaceCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const WorkspaceScheme scheme = workspaceScheme(this);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintOutlinedShape(painter, shape, cornerRadius, WorkspaceColor::surface.resolve(scheme), WorkspaceColor::line.resolve(scheme));
}

} // namespace quenmar
