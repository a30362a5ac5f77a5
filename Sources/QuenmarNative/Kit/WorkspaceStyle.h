#pragma once

#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"

#include <QFont>

class QPainter;
class QRectF;
class QWidget;

namespace quenmar {

// The text styles of the workspace, as pixel sizes.
enum class WorkspaceTextStyle { body, callout, caption, footnote, headline, title3, title2, title };

int pixelSize(WorkspaceTextStyle style);
// The style's font; headline is bold unless a weight is given.
QFont workspaceFont(WorkspaceTextStyle style, std::optional<QFont::Weight> weight = std::nullopt);

// A palette colour at an opacity: white at 16 %, the accent at 10 %, clear (opacity 0).
struct WorkspaceTint
{
    WorkspaceAdaptiveColor color;
    qreal opacity = 1;

    QColor resolve(WorkspaceScheme scheme) const;
    bool isClear() const { return opacity <= 0; }
    friend bool operator==(const WorkspaceTint &, const WorkspaceTint &) = default;
};

namespace WorkspaceTints {
inline constexpr WorkspaceAdaptiveColor white = WorkspaceColor::fixed(0xFFFFFF);
inline constexpr WorkspaceTint clear{white, 0};
} // namespace WorkspaceTints

// A widget's name and description for assistive tools, set only when they change: every change is
// a message on the accessibility bus, and the model changes many times a second while recording.
void announceName(QWidget *widget, const QString &name);
void announceDescription(QWidget *widget, const QString &description);

// The scheme a widget draws in: the window palette's, which the workspace sets from its appearance.
WorkspaceScheme workspaceScheme(const QWidget *widget);

// A rounded shape and its one-pixel outline, as a stroke of width 1 along `shape` would draw them.
// The outline is filled as a ring: the raster engine fills a path far faster than it strokes one,
// and every card and row of a page is drawn so.
void paintOutlinedShape(QPainter &painter, const QRectF &shape, qreal radius, const QColor &fill, const QColor &outline);

// A shadow under a rounded shape, painted from a blurred mask kept per size.
struct WorkspaceShadow
{
    WorkspaceTint tint;
    qreal radius = 0; // blur
    qreal dx = 0;
    qreal dy = 0;
    // The shape drawn over the shadow is opaque, so the shadow's middle is never seen.
    bool underOpaqueShape = false;

    bool isNone() const { return tint.isClear() || (radius <= 0 && dx == 0 && dy == 0); }
    // How far the shadow reaches beyond the shape on each side.
    int reach() const;
    void paint(QPainter &painter, const QRectF &shape, qreal cornerRadius, WorkspaceScheme scheme) const;
    friend bool operator==(const WorkspaceShadow &, const WorkspaceShadow &) = default;
};

} // namespace quenmar
