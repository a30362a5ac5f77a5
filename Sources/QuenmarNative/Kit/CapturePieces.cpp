/*
 * Provides small painted widgets and layout helpers for building pages. The painted pieces keep
 * palette tints rather than finished colours and resolve them against the widget's scheme at each
 * paint, so a repaint is enough to follow a change between light and dark. SymbolLabel combines an
 * icon with a wrapping text, and the free functions at the end build a separator, remove a widget
 * and scroll to a part of one.
 */
#include "QuenmarNative/Kit/CapturePieces.h"

#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

namespace quenmar {

SymbolIcon::SymbolIcon(const QString &symbol, int size, WorkspaceTint tint, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_tint(tint)
{
    setFixedSize(size, size);
    setAccessibleName(QString());
}

void SymbolIcon::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor colour = m_tint.resolve(workspaceScheme(this));
    // This scales the tint's own opacity instead of replacing it: a tint at 0.8 is drawn at 0.36
    // when disabled.
    if (!isEnabled())
        colour.setAlphaF(colour.alphaF() * 0.45f);
    painter.drawPixmap(rect(), WorkspaceSymbols::pixmap(m_symbol, size(), colour, devicePixelRatioF()));
}

SymbolLabel::SymbolLabel(const QString &symbol, const QString &text, WorkspaceTextStyle style, WorkspaceTint tint,
                         QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_icon = new SymbolIcon(symbol, pixelSize(style), tint, this);
    // Aligned to the top so that the icon stays beside the first line when the text wraps.
    row->addWidget(m_icon, 0, Qt::AlignTop);
    m_label = (new WorkspaceLabel(text, style, tint, this))->wrapping();
    row->addWidget(m_label, 1);
}

void SymbolLabel::set(const QString &symbol, const QString &text)
{
    m_icon->setSymbol(symbol);
    if (m_label->text() != text)
        m_label->setText(text);
}

TintPanel::TintPanel(WorkspaceTint fill, qreal radius, QWidget *parent) : QWidget(parent), m_fill(fill), m_radius(radius) {}

void TintPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill.resolve(workspaceScheme(this)));
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

RowButton::RowButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize RowButton::sizeHint() const
{
    // QWidget's own hint is invalid without a layout, so a row that has none yet falls back to 40
    // by 40.
    return layout() ? layout()->totalSizeHint() : QSize(40, 40);
}

QSize RowButton::minimumSizeHint() const
{
    return layout() ? layout()->totalMinimumSize() : QSize(40, 40);
}

void RowButton::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(WorkspaceColor::accent.resolve(workspaceScheme(this)), 2));
    // A 2-pixel pen reaches 1 pixel to each side of its path, so the inset keeps the whole ring
    // inside: at width 100 the path runs from 1 to 99 and the stroke covers 0 to 100.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
}

RoundedList::RoundedList(QWidget *parent) : QWidget(parent) {}

void RoundedList::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const WorkspaceScheme scheme = workspaceScheme(this);
    painter.setPen(QPen(WorkspaceColor::line.resolve(scheme), 1));
    painter.setBrush(WorkspaceColor::surface.resolve(scheme));
    // The half-pixel inset centres the 1-pixel line on the outermost pixels, so it is neither
    // clipped nor smeared over two.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

namespace {

// Fills its whole rectangle, so its thickness is the height that divider fixes for it.
class Rule : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), WorkspaceColor::line.resolve(workspaceScheme(this))); }
};

} // namespace

QWidget *divider(QWidget *parent, int inset)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(inset, 0, inset, 0);
    auto *rule = new Rule(box);
    rule->setFixedHeight(1);
    row->addWidget(rule);
    return box;
}

void retire(QWidget *widget)
{
    if (!widget)
        return;
    // Deletion waits for the event loop, so the widget has to be hidden first or it would stay
    // visible until then.
    widget->hide();
    widget->deleteLater();
}

void centreInScrollArea(QWidget *widget, const QRect &rect)
{
    if (!widget || rect.isEmpty())
        return;
    for (QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(w)) {
            // The widget must lie below the area's content. isAncestorOf is false for the content
            // widget itself, so the search then goes on to an outer area.
            if (!scroll->widget() || !scroll->widget()->isAncestorOf(widget))
                continue;
            const QPoint centre = widget->mapTo(scroll->widget(), rect.center());
            // A margin of half the viewport leaves the middle as the only place for the point.
            // With a 400-pixel viewport and a centre at y 1000, the area scrolls to 800, or as
            // near as its range allows.
            scroll->ensureVisible(centre.x(), centre.y(), 0, scroll->viewport()->height() / 2);
            return;
        }
    }
}

} // namespace quenmar
