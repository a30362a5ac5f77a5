/*
 * Draws a label with the range on screen beside a set of pager buttons and reports the page a user
 * picks. setPage stores the page, sets the label, rebuilds the buttons and then lays both out, in
 * that order, so the layout measures the new buttons and not the old ones. A click goes out
 * through the callback given to the constructor; the pager does not change its own page and waits
 * for the next setPage. A resize runs the layout again, which chooses between one row and two and
 * fixes the height to match.
 */
#include "QuenmarNative/Workspace/Views/WorkspaceHistoryPager.h"

#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>

namespace quenmar {

namespace {

constexpr int rowSpacing = 10;
constexpr int minimumSpacer = 4;

// A borderless pager button: a chevron, or a page number filled when it is the current page.
class PagerButton : public QAbstractButton
{
public:
    PagerButton(QString symbolName, bool current, QWidget *parent)
        : QAbstractButton(parent), m_symbol(std::move(symbolName)), m_current(current)
    {
        setFont(workspaceFont(WorkspaceTextStyle::caption, current ? QFont::DemiBold : QFont::Normal));
        setCursor(Qt::PointingHandCursor);
        setCheckable(current); // the selected state for assistive technologies
        setChecked(current);
    }
    QSize sizeHint() const override
    {
        // The 12 leaves 6 pixels on each side of a number. A text 14 wide gives 26 and is raised
        // to 30, one 25 wide gives 37; a chevron has no text and gets 30 by 30.
        return {std::max(30, fontMetrics().horizontalAdvance(text()) + 12), 30};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const WorkspaceScheme scheme = workspaceScheme(this);
        painter.setOpacity(isEnabled() ? (isDown() ? 0.72 : 1) : 0.35);
        if (m_current) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(WorkspaceColor::buttonAccent.resolve(scheme));
            painter.drawRoundedRect(QRectF(rect()), 7, 7);
        }
        const QColor colour = (m_current ? WorkspaceColor::onAction : WorkspaceColor::ink).resolve(scheme);
        if (!m_symbol.isEmpty()) {
            painter.drawPixmap(QPoint((width() - 12) / 2, (height() - 12) / 2),
                               WorkspaceSymbols::pixmap(m_symbol, {12, 12}, colour, devicePixelRatioF()));
        } else {
            painter.setPen(colour);
            painter.setFont(font());
            painter.drawText(rect(), Qt::AlignCenter, text());
        }
        if (hasFocus()) {
            // The pen is 2 wide and centred on its path, so the inset of 1 keeps the ring's outer
            // edge on the widget's bounds.
            painter.setPen(QPen(WorkspaceColor::accent.resolve(scheme), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
    }
    void checkStateSet() override
    {
        // The current page stays marked: a press does not uncheck it.
        if (m_current && !isChecked())
            setChecked(true);
    }

private:
    QString m_symbol;
    bool m_current;
};

} // namespace

WorkspaceHistoryPager::WorkspaceHistoryPager(std::function<void(qint64)> change, QWidget *parent)
    : QWidget(parent), m_change(std::move(change)),
      m_range(new WorkspaceLabel(QString(), WorkspaceTextStyle::caption, {WorkspaceColor::secondary}, this)),
      m_controls(new QWidget(this))
{
    setObjectName(QStringLiteral("history.pagination"));
    setAccessibleName(QStringLiteral("Pages"));
    m_range->setObjectName(QStringLiteral("history.pagination.range"));
    auto *controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(3);
    // The height comes from setFixedHeight in arrange, so just the width is left to the parent
    // layout.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setPage({});
}

void WorkspaceHistoryPager::setPage(const CaptureWorkspacePresentation::Page &page)
{
    m_page = page;
    m_range->setText(page.rangeLabel());
    m_range->setAccessibleName(page.rangeLabel());
    rebuild();
    arrange();
}

void WorkspaceHistoryPager::rebuild()
{
    auto *row = static_cast<QHBoxLayout *>(m_controls->layout());
    // takeAt hands over the layout item but does not delete its widget, so both are deleted here.
    while (QLayoutItem *item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_controls->setVisible(m_page.count >= 2);
    if (m_page.count < 2)
        return;
    // The target is fixed when the button is made, while m_page.index is read at the click, so a
    // press on the page already shown calls nothing.
    const auto add = [&](PagerButton *button, const QString &name, qint64 target, bool enabled) {
        button->setAccessibleName(name);
        button->setToolTip(name);
        button->setEnabled(enabled);
        connect(button, &QAbstractButton::clicked, this, [this, target] {
            if (target != m_page.index)
                m_change(target);
        });
        row->addWidget(button);
        button->show(); // made after the pager may already be on screen
    };
    // Indexes count from 0. On the first page the target would be -1, so the button is disabled
    // there.
    add(new PagerButton(QStringLiteral("chevron.left"), false, m_controls), QStringLiteral("Previous page"),
        qint64(m_page.index) - 1, m_page.index > 0);
    for (const std::optional<int> &number : m_page.numbers()) {
        if (!number) {
            auto *gap = new WorkspaceLabel(QStringLiteral("…"), WorkspaceTextStyle::caption, {WorkspaceColor::secondary}, m_controls);
            gap->setFixedWidth(16);
            gap->setAlignment(Qt::AlignCenter);
            gap->setAccessibleName(QString());
            row->addWidget(gap);
            gap->show();
            continue;
        }
        auto *button = new PagerButton(QString(), *number == m_page.index, m_controls);
        button->setText(QString::number(*number + 1));
        add(button, QStringLiteral("Page ") + QString::number(*number + 1), *number, true);
    }
    // With 5 pages and index 4, 5 < 5 is false and the button is disabled. The sum is made in 64
    // bits so that it cannot overflow an int.
    add(new PagerButton(QStringLiteral("chevron.right"), false, m_controls), QStringLiteral("Next page"),
        qint64(m_page.index) + 1, qint64(m_page.index) + 1 < m_page.count);
}

void WorkspaceHistoryPager::arrange()
{
    m_range->adjustSize();
    const QSize label = m_range->sizeHint();
    // isVisibleTo tells whether the controls would show along with the pager, so it also works
    // before the pager itself is on screen. Hidden controls give an invalid size, which counts as
    // empty below.
    const QSize controls = m_controls->isVisibleTo(this) ? m_controls->sizeHint() : QSize();
    // A label 120 wide and controls 200 wide need 120 + 10 + 4 + 10 + 200 = 344: at 344 they share
    // a row, at 343 they stack.
    const bool oneRow = controls.isEmpty() || label.width() + rowSpacing + minimumSpacer + rowSpacing + controls.width() <= width();
    m_stacked = !oneRow;
    if (oneRow) {
        const int h = std::max(label.height(), controls.height());
        m_range->setGeometry(0, (h - label.height()) / 2, label.width(), label.height());
        if (!controls.isEmpty())
            m_controls->setGeometry(width() - controls.width(), (h - controls.height()) / 2, controls.width(), controls.height());
        setFixedHeight(h);
    } else {
        m_range->setGeometry(0, 0, label.width(), label.height());
        m_controls->setGeometry(0, label.height() + 8, controls.width(), controls.height());
        setFixedHeight(label.height() + 8 + controls.height());
    }
}

void WorkspaceHistoryPager::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // setFixedHeight in arrange can bring a second resize event. The choice of rows depends on the
    // width and not on the height, so that pass finds the same height and the events end.
    arrange();
}

} // namespace quenmar
