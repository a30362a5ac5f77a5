/*
 * Draws the workspace's small badges: a symbol tile, an initials circle, a status capsule and a
 * row of key caps. The setters store the new value and ask for a repaint; the capsule and the key
 * caps also call updateGeometry, because their width follows their text, while the tile and the
 * circle get a fixed size at construction. For the capsule and the key caps, sizeHint and
 * paintEvent use the same margins and gaps, so a change in one must be made in the other. Colours
 * are resolved from the scheme at paint time and not stored, so a repaint picks up a new
 * appearance.
 */
#include "QuenmarNative/Kit/WorkspaceBadges.h"

#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace quenmar {

namespace {

// NaN, infinities, zero and negative sizes become 0, so that lround is not handed a value it
// cannot convert.
qreal side(qreal size)
{
    return std::isfinite(size) && size > 0 ? size : 0;
}

// Insetting by half a pixel keeps the one-pixel outline wholly inside the rectangle; on the edge
// itself, half of it would be cut off. Qt reduces a radius larger than half the shape: a chip 22
// high passes 11 and gets 10.5.
void drawCapsule(QPainter &painter, const QRectF &rect, const WorkspaceKit::Look &look, WorkspaceScheme scheme, qreal radius)
{
    painter.setPen(look.outline.isClear() ? QPen(Qt::NoPen) : QPen(look.outline.resolve(scheme), 1));
    painter.setBrush(look.fill.resolve(scheme));
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

QFont captionFont(QFont::Weight weight)
{
    QFont font = workspaceFont(WorkspaceTextStyle::caption, weight);
    return font;
}

} // namespace

WorkspaceSymbolTile::WorkspaceSymbolTile(const QString &symbol, qreal size, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_size(side(size))
{
    setFixedSize(sizeHint());
}

void WorkspaceSymbolTile::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    // A repaint is enough, since the tile's size does not depend on its symbol.
    update();
}

QSize WorkspaceSymbolTile::sizeHint() const
{
    const int s = int(std::lround(m_size));
    return {s, s};
}

void WorkspaceSymbolTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const WorkspaceScheme scheme = workspaceScheme(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(WorkspaceTint{WorkspaceColor::accent, 0.1}.resolve(scheme));
    // The proportions follow the size: at 40 the corner radius is 12 and the symbol is 18 square
    // (17.6 rounded), placed 11 from the left and the top.
    painter.drawRoundedRect(QRectF(rect()), 0.3 * m_size, 0.3 * m_size);
    const int glyph = int(std::lround(0.44 * m_size));
    painter.drawPixmap(QPoint((width() - glyph) / 2, (height() - glyph) / 2),
                       WorkspaceSymbols::pixmap(m_symbol, {glyph, glyph}, WorkspaceColor::accent.resolve(scheme), devicePixelRatioF()));
}

WorkspaceAvatar::WorkspaceAvatar(const QString &name, qreal size, QWidget *parent)
    : QWidget(parent), m_name(name), m_size(side(size))
{
    setFixedSize(sizeHint());
}

QSize WorkspaceAvatar::sizeHint() const
{
    const int s = int(std::lround(m_size));
    return {s, s};
}

void WorkspaceAvatar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const WorkspaceScheme scheme = workspaceScheme(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(WorkspaceColor::ink.resolve(scheme));
    painter.drawEllipse(QRectF(rect()));
    QFont font = workspaceFont(WorkspaceTextStyle::body, QFont::DemiBold);
    // QFont rejects a pixel size of 0 or less, hence the floor of 1. A size of 40 gives 15 (15.2
    // rounded).
    font.setPixelSize(std::max(1, int(std::lround(0.38 * m_size))));
    painter.setFont(font);
    painter.setPen(WorkspaceColor::canvas.resolve(scheme));
    painter.drawText(rect(), Qt::AlignCenter, initials());
}

WorkspaceChip::WorkspaceChip(const QString &text, const QString &symbol, WorkspaceChipTone tone, bool live, QWidget *parent)
    : QWidget(parent), m_text(text), m_symbol(symbol), m_tone(tone), m_live(live)
{
    setFont(captionFont(QFont::Medium));
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void WorkspaceChip::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void WorkspaceChip::set(const QString &text, const QString &symbol, WorkspaceChipTone tone, bool live)
{
    // The text is left to setText, which makes its own comparison, so a call with unchanged values
    // causes neither a new layout nor a repaint.
    if (symbol != m_symbol || tone != m_tone || live != m_live) {
        m_symbol = symbol;
        m_tone = tone;
        m_live = live;
        updateGeometry();
        update();
    }
    setText(text);
}

QString WorkspaceChip::leading() const
{
    // A live chip shows its dot in place of any symbol, the same preference as in paintEvent.
    if (m_live)
        return QStringLiteral("dot");
    return m_symbol;
}

QSize WorkspaceChip::sizeHint() const
{
    const QString lead = leading();
    // The dot takes 7 and a symbol 10, plus a gap of 5. Text 40 wide gives 58 alone, 70 with the
    // dot and 73 with a symbol.
    const int leadWidth = lead.isEmpty() ? 0 : (m_live ? 7 : 10) + 5;
    return {9 + leadWidth + fontMetrics().horizontalAdvance(m_text) + 9, std::max(22, fontMetrics().height() + 6)};
}

void WorkspaceChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const WorkspaceScheme scheme = workspaceScheme(this);
    const WorkspaceKit::Look look = WorkspaceKit::chipLook(m_tone);
    drawCapsule(painter, QRectF(rect()), look, scheme, height() / 2.0);
    const QColor foreground = look.foreground.resolve(scheme);
    qreal x = 9;
    if (m_live) {
        // The dot keeps the accent colour whatever the tone; a symbol takes the tone's foreground.
        painter.setPen(Qt::NoPen);
        painter.setBrush(WorkspaceColor::accent.resolve(scheme));
        painter.drawEllipse(QRectF(x, (height() - 7) / 2.0, 7, 7));
        x += 7 + 5;
    } else if (!m_symbol.isEmpty()) {
        painter.drawPixmap(QPointF(x, (height() - 10) / 2.0),
                           WorkspaceSymbols::pixmap(m_symbol, {10, 10}, foreground, devicePixelRatioF()));
        x += 10 + 5;
    }
    painter.setPen(foreground);
    painter.setFont(font());
    // One spare pixel keeps a chip at its hinted width from being elided: at 70 wide with the dot,
    // x is 21 and 41 pixels remain for 40 of text.
    painter.drawText(QRectF(x, 0, width() - x - 9 + 1, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     fontMetrics().elidedText(m_text, Qt::ElideRight, int(width() - x - 8)));
}

WorkspaceKeyCaps::WorkspaceKeyCaps(const QString &shortcut, bool onDark, QWidget *parent)
    : QWidget(parent), m_shortcut(shortcut), m_onDark(onDark)
{
    setFont(captionFont(QFont::DemiBold));
    setAccessibleName(shortcut);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void WorkspaceKeyCaps::setShortcut(const QString &shortcut)
{
    if (shortcut == m_shortcut && !shortcut.isEmpty())
        return;
    m_shortcut = shortcut;
    setAccessibleName(shortcut);
    updateGeometry();
    update();
}

QSize WorkspaceKeyCaps::sizeHint() const
{
    const QStringList keys = caps();
    int width = 0;
    for (const QString &key : keys)
        width += fontMetrics().horizontalAdvance(key) + 10;
    // The max keeps an empty shortcut at width 0 rather than -4. Two keys 20 and 10 wide give 30 +
    // 20 + 4 = 54.
    width += std::max<int>(0, int(keys.size()) - 1) * 4;
    return {width, fontMetrics().height() + 2 + 2};
}

void WorkspaceKeyCaps::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const WorkspaceScheme scheme = workspaceScheme(this);
    const WorkspaceKit::Look look = WorkspaceKit::keyCapLook(m_onDark);
    painter.setFont(font());
    // Centres the row in a widget wider than its hint; in a narrower one the row starts at 0 and
    // is cut off at the right.
    qreal x = std::max<qreal>(0, (width() - sizeHint().width()) / 2.0);
    for (const QString &key : caps()) {
        const qreal w = fontMetrics().horizontalAdvance(key) + 10;
        const QRectF cap(x, 0, w, height());
        drawCapsule(painter, cap, look, scheme, 5);
        painter.setPen(look.foreground.resolve(scheme));
        painter.drawText(cap, Qt::AlignCenter | Qt::TextSingleLine, key);
        x += w + 4;
    }
}

} // namespace quenmar
