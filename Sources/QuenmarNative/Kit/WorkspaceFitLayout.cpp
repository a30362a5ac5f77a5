/*
 * Lays its items out in a centred row when their hinted widths and gaps fit, else in a column.
 * Measuring and placing share arrange, so the height reported for a width matches what setGeometry
 * then produces.
 */
#include "QuenmarNative/Kit/WorkspaceFitLayout.h"

#include <QWidget>

namespace quenmar {

WorkspaceFitLayout::WorkspaceFitLayout(int rowSpacing, int columnSpacing, QWidget *parent)
    : QLayout(parent), m_rowSpacing(rowSpacing), m_columnSpacing(columnSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items. takeAt hands an item over to its caller, here to be deleted; widgets
// belong to their parent and survive.
WorkspaceFitLayout::~WorkspaceFitLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void WorkspaceFitLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *WorkspaceFitLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

// Hidden widgets report themselves empty; leaving them out keeps them from taking up a gap.
QList<QLayoutItem *> WorkspaceFitLayout::visibleItems() const
{
    QList<QLayoutItem *> out;
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty())
            out.append(item);
    return out;
}

// The width excludes the margins. Items 100 and 80 wide with a gap of 12 fit at 192 but not at
// 191.
bool WorkspaceFitLayout::fits(int width) const
{
    int needed = 0;
    const auto items = visibleItems();
    for (QLayoutItem *item : items)
        needed += item->sizeHint().width();
    needed += std::max<int>(0, int(items.size()) - 1) * m_rowSpacing;
    return needed <= width;
}

QSize WorkspaceFitLayout::sizeHint() const
{
    int width = 0, height = 0;
    const auto items = visibleItems();
    for (QLayoutItem *item : items) {
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    width += std::max<int>(0, int(items.size()) - 1) * m_rowSpacing;
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

// As narrow as the widest single item allows, with the height the arrangement needs at that width.
QSize WorkspaceFitLayout::minimumSize() const
{
    int width = 0;
    for (QLayoutItem *item : visibleItems())
        width = std::max(width, item->minimumSize().width());
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), heightForWidth(width + m.left() + m.right())};
}

int WorkspaceFitLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

void WorkspaceFitLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WorkspaceFitLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect r = rect.marginsRemoved(contentsMargins());
    const auto items = visibleItems();
    const bool row = fits(r.width());
    int x = r.x(), y = r.y(), rowHeight = 0;
    // The tallest height must be known before placing, since items are centred on it: one 20 high
    // beside one 30 high sits 5 lower.
    for (QLayoutItem *item : items) {
        const QSize hint = item->sizeHint();
        if (row)
            rowHeight = std::max(rowHeight, hint.height());
    }
    for (QLayoutItem *item : items) {
        QSize size = item->sizeHint();
        if (!row) {
            size.setWidth(std::min(size.width(), r.width()));
            if (item->hasHeightForWidth())
                size.setHeight(item->heightForWidth(size.width()));
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, row ? y + (rowHeight - size.height()) / 2 : y), size));
        if (row)
            x += size.width() + m_rowSpacing;
        else
            y += size.height() + m_columnSpacing;
    }
    const QMargins m = contentsMargins();
    // The column loop adds a gap after the last item too, which is removed here: heights 30 and 20
    // with a gap of 8 advance y by 66 and use 58.
    const int used = row ? rowHeight : std::max(0, y - r.y() - (items.isEmpty() ? 0 : m_columnSpacing));
    return used + m.top() + m.bottom();
}

} // namespace quenmar
