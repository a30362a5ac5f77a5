/*
 * Paints the page button, the sidebar button and the history row by hand on top of Qt's button
 * classes, which still supply clicks, the pressed state and keyboard handling. No paintEvent here
 * calls its base, so the fill, the pressed look and the focus ring appear just because they are
 * drawn here. The setters change a stored flag or string and request a repaint, and the next paint
 * derives the colours from that state. Page buttons and history rows also have a shadow caster,
 * whose callback reads the same state when it is called.
 */
#include "QuenmarNative/Kit/WorkspaceButtons.h"

#include "QuenmarNative/Kit/WorkspaceShadowCaster.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include <QLayout>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace quenmar {

namespace {

constexpr int symbolSide = 14;
constexpr int symbolGap = 6;

// The two-pixel pen is centred one pixel inside the shape, so the ring runs inwards from its edge;
// the radius shrinks by the same pixel to keep the curves parallel. Callers draw it last, so that
// the fill does not cover it.
void paintFocus(QPainter &painter, const QWidget *widget, const QRectF &shape, qreal radius)
{
    if (!widget->hasFocus())
        return;
    // The keyboard's place stays visible on every button.
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(WorkspaceColor::accent.resolve(workspaceScheme(widget)), 2));
    painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    painter.restore();
}

} // namespace

WorkspaceButton::WorkspaceButton(const QString &text, QWidget *parent) : WorkspaceButton(text, QString(), parent) {}

WorkspaceButton::WorkspaceButton(const QString &text, const QString &symbol, QWidget *parent)
    : QPushButton(parent), m_symbol(symbol)
{
    // The text is set once the button is whole: an accessibility event sent from the base's
    // constructor would make assistive tools keep a second interface for a half-built object.
    setText(text);
    setFont(workspaceFont(WorkspaceTextStyle::callout, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    // The callback works from the button's current state, so the shadow fades together with the
    // button: a prominent one's 0.22 becomes about 0.16 while pressed and 0.10 while disabled.
    new WorkspaceShadowCaster(this, 10, [this] {
        WorkspaceShadow shadow = look().shadow;
        shadow.tint.opacity *= WorkspaceKit::buttonOpacity(isEnabled(), isDown());
        return shadow;
    });
}

void WorkspaceButton::setText(const QString &text)
{
    // Must be read before the base's text changes, or the old name would be compared with the new
    // text. In the constructor both are empty, so the name starts out following the text.
    const bool following = accessibleName() == QPushButton::text();
    QPushButton::setText(text);
    if (following)
        setAccessibleName(text);
}

WorkspaceButton *WorkspaceButton::iconOnly(const QString &symbol, const QString &name, QWidget *parent)
{
    auto *button = new WorkspaceButton(QString(), symbol, parent);
    button->m_iconOnly = true;
    // Set after construction: from here the name differs from the empty text, so a later setText
    // leaves it alone.
    button->setAccessibleName(name);
    button->setToolTip(name);
    return button;
}

void WorkspaceButton::setProminent(bool prominent)
{
    m_prominent = prominent;
    update();
}

void WorkspaceButton::setDestructive(bool destructive)
{
    m_destructive = destructive;
    // Shows no change while the button is prominent, because buttonLook tests that flag first.
    update();
}

void WorkspaceButton::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    // Gaining or losing a symbol changes the hinted width, so the layout has to ask again.
    updateGeometry();
    update();
}

QSize WorkspaceButton::sizeHint() const
{
    // 28 is the 14-pixel margin on both sides, as in paintEvent. Text 50 wide gives 78, or 98 with
    // a symbol and its gap; a symbol alone gives 42.
    int width = 28;
    if (!m_symbol.isEmpty())
        width += symbolSide;
    if (!text().isEmpty())
        width += fontMetrics().horizontalAdvance(text()) + (m_symbol.isEmpty() ? 0 : symbolGap);
    return {std::max(width, 36), std::max(fontMetrics().height() + 16, 36)};
}

void WorkspaceButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const WorkspaceScheme scheme = workspaceScheme(this);
    const WorkspaceKit::Look l = look();
    // Applies to all that follows, the focus ring included.
    painter.setOpacity(WorkspaceKit::buttonOpacity(isEnabled(), isDown()));
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintOutlinedShape(painter, shape, 10, l.fill.resolve(scheme), l.outline.isClear() ? QColor(Qt::transparent) : l.outline.resolve(scheme));

    const QColor foreground = l.foreground.resolve(scheme);
    const int textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text());
    const int contentWidth = (m_symbol.isEmpty() ? 0 : symbolSide) + textWidth
        + (!m_symbol.isEmpty() && textWidth ? symbolGap : 0);
    // Centres symbol and text as one group, but not closer than 14 to the left edge, so in a
    // narrow button the text gives way by eliding.
    int x = std::max(14, (width() - contentWidth) / 2);
    if (!m_symbol.isEmpty()) {
        const QPixmap pixmap = WorkspaceSymbols::pixmap(m_symbol, {symbolSide, symbolSide}, foreground, devicePixelRatioF());
        painter.drawPixmap(QPoint(x, (height() - symbolSide) / 2), pixmap);
        x += symbolSide + symbolGap;
    }
    if (textWidth) {
        painter.setPen(foreground);
        painter.setFont(font());
        // One pixel more than the text needs, so that it is not elided at the hinted width: at 98
        // wide, text 50 wide starts at 34 and gets 51.
        painter.drawText(QRect(x, 0, width() - x - 14 + 1, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         fontMetrics().elidedText(text(), Qt::ElideRight, width() - x - 13));
    }
    paintFocus(painter, this, shape, 10);
}

SidebarButton::SidebarButton(const QString &title, const QString &symbol, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setText(title);
    setAccessibleName(title);
    setToolTip(title);
    setFont(workspaceFont(WorkspaceTextStyle::body));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void SidebarButton::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    // The weight changes the measured width of the title, which sizeHint and the eliding in
    // paintEvent both take from the widget's font.
    setFont(workspaceFont(WorkspaceTextStyle::body, selected ? QFont::DemiBold : QFont::Normal));
    update();
}

QSize SidebarButton::sizeHint() const
{
    // Left margin, symbol box, gap, title and right margin: a title 60 wide gives 106. paintEvent
    // uses the same figures, with the title starting at 36.
    return {10 + 18 + 8 + fontMetrics().horizontalAdvance(text()) + 10, 40};
}

void SidebarButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1 : 0.4);
    const QRectF shape = QRectF(rect());
    // Pressed wins over selected; a button that is neither gets no fill, so the sidebar shows
    // through.
    const qreal fill = isDown() ? 0.16 : (m_selected ? 0.1 : 0);
    if (fill > 0) {
        painter.setPen(Qt::NoPen);
        // Colours here are resolved for the dark scheme whatever the workspace uses, because the
        // sidebar stays dark in both appearances.
        painter.setBrush(WorkspaceTint{WorkspaceTints::white, fill}.resolve(WorkspaceScheme::dark));
        painter.drawRoundedRect(shape, 10, 10);
    }
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(WorkspaceColor::accentOnDark.resolve(WorkspaceScheme::dark));
        painter.drawRoundedRect(QRectF(0, 10, 3, height() - 20), 2, 2);
    }
    const QColor foreground = WorkspaceTint{WorkspaceTints::white, m_selected ? 1.0 : 0.76}.resolve(WorkspaceScheme::dark);
    const int side = 16;
    // The 16-pixel symbol is centred in its 18-pixel box, so it starts at 11.
    painter.drawPixmap(QPoint(10 + (18 - side) / 2, (height() - side) / 2),
                       WorkspaceSymbols::pixmap(m_symbol, {side, side}, foreground, devicePixelRatioF()));
    painter.setPen(foreground);
    painter.setFont(font());
    const QRect textRect(10 + 18 + 8, 0, width() - 36 - 10, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    // paintFocus is not used because it picks the accent by the current scheme; this ring needs
    // the one meant for dark surfaces.
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(WorkspaceColor::accentOnDark.resolve(WorkspaceScheme::dark), 2));
        painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), 9, 9);
    }
}

HistoryButton::HistoryButton(QWidget *parent) : QAbstractButton(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setCursor(Qt::PointingHandCursor);
    // An unselected row keeps its caster and gets a shadow of opacity 0, so selecting it needs no
    // set-up.
    new WorkspaceShadowCaster(this, 12, [this] {
        return WorkspaceShadow{{WorkspaceColor::ink, m_selected ? 0.06 : 0}, 12, 0, 4};
    });
}

void HistoryButton::setSelected(bool selected)
{
    m_selected = selected;
    update();
    // update() covers the row's own rectangle alone, while the shadow, which changes with the
    // selection, lies around it.
    if (parentWidget())
        parentWidget()->update();
}

QSize HistoryButton::sizeHint() const
{
    // The row is as large as the content laid out in it; the fixed sizes serve a row that has no
    // layout yet.
    return layout() ? layout()->sizeHint() : QSize(200, 48);
}

QSize HistoryButton::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QSize(0, 48);
}

void HistoryButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Dims the row's background and outline, not the child widgets inside it, which paint
    // themselves.
    painter.setOpacity(isDown() ? 0.72 : 1);
    const WorkspaceScheme scheme = workspaceScheme(this);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintOutlinedShape(painter, shape, 12, WorkspaceTint{WorkspaceColor::surface, m_selected ? 1.0 : 0.55}.resolve(scheme),
                       (m_selected ? WorkspaceColor::accent : WorkspaceColor::line).resolve(scheme));
    paintFocus(painter, this, shape, 12);
}

} // namespace quenmar
