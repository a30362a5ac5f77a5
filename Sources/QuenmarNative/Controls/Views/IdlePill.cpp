/*
 * Shows a small capsule that opens into a bar with three buttons and an optional grip. present()
 * switches between the two by visibility and then lays the parts out again, as does every resize.
 * Clicks leave through the callbacks in actions, and the view does not change its own state on a
 * click. A hosting widget wraps the pill and reports when the pointer enters or leaves the panel.
 */
#include "QuenmarNative/Controls/Views/IdlePill.h"

#include "QuenmarNative/Controls/Views/BubbleButton.h"
#include "QuenmarNative/Controls/Views/BubbleColors.h"
#include "QuenmarNative/Controls/BubbleSymbols.h"
#include "QuenmarNative/Controls/Views/RecordingBubblePanel.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

namespace Colors = BubbleColors;

// Thirteen bars; the sum that centres them in the capsule counts on this number.
constexpr double barHeights[] = {3, 5, 3, 6, 4, 7, 5, 7, 4, 6, 3, 5, 3};

QFont buttonFont()
{
    QFont font;
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

// The label is a function called at every paint, so wording and symbol follow the bar's present
// width without a new button.
BubbleButton::Paint pillButtonPaint(bool primary, std::function<std::pair<QString, QString>()> label)
{
    return [primary, label = std::move(label)](QPainter &p, const QRectF &bounds, bool pressed, bool) {
        QPainterPath shape;
        shape.addRoundedRect(bounds, 13, 13);
        p.fillPath(shape, primary ? Colors::withOpacity(Colors::accentOnDark(), pressed ? 0.85 : 1)
                                  : Colors::withOpacity(Colors::background(), pressed ? 0.15 : 0.07));
        const auto [text, symbol] = label();
        paintButtonLabel(p, bounds.adjusted(6, 0, -6, 0), text, symbol, buttonFont(),
                         primary ? Colors::charcoal() : Colors::background());
    };
}

} // namespace

IdlePillView::IdlePillView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"idlePill"_s);
    m_expand = new BubbleButton(u"idlePill.expand"_s, [](QPainter &p, const QRectF &bounds, bool, bool) {
        // Only the drawing is 56 by 10; the button itself covers the whole view, so clicks around
        // the capsule count too.
        const QRectF capsule(bounds.center() - QPointF(28, 5), QSizeF(56, 10));
        QPainterPath shape;
        // Inset by half the 0.75 pen, so that the outline stays inside the capsule.
        shape.addRoundedRect(capsule.adjusted(0.375, 0.375, -0.375, -0.375), 5, 5);
        p.fillPath(shape, Colors::charcoal());
        p.setPen(QPen(Colors::withOpacity(Colors::accentOnDark(), 0.65), 0.75));
        p.drawPath(shape);
        p.setPen(Qt::NoPen);
        p.setBrush(Colors::accentOnDark());
        // Thirteen bars of 1.5 and twelve gaps of 1.5 make 37.5, so the first bar starts 18.75
        // left of the centre and each next one 3 further on.
        const double total = 13 * 1.5 + 12 * 1.5;
        double x = capsule.center().x() - total / 2;
        for (const double h : barHeights) {
            p.drawRoundedRect(QRectF(x, capsule.center().y() - h / 2, 1.5, h), 0.75, 0.75);
            x += 3;
        }
    }, this);
    m_expand->setAccessibleName(u"Open Quenmar controls"_s);
    m_expand->setAccessibleDescription(u"Choose Dictate, Meeting notes, or More options"_s);
    m_expand->setToolTip(u"Quenmar controls"_s);
    // The callback is looked up at the click, so it may be set after construction or left empty.
    connect(m_expand, &QAbstractButton::clicked, this, [this] {
        if (actions.expand)
            actions.expand();
    });

    m_grip = new PillGripView(this);
    m_bar = new QWidget(this);
    auto *row = new QHBoxLayout(m_bar);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(6);
    m_dictate = new BubbleButton(u"idlePill.dictate"_s, pillButtonPaint(true, [this] {
        return narrow() ? std::pair(u"Dictate"_s, QString()) : std::pair(u"Dictate"_s, u"waveform"_s);
    }), m_bar);
    m_dictate->setAccessibleName(u"Dictate"_s);
    m_notes = new BubbleButton(u"idlePill.meetingNotes"_s, pillButtonPaint(false, [this] {
        return narrow() ? std::pair(u"Notes"_s, QString()) : std::pair(u"Meeting notes"_s, u"person.2"_s);
    }), m_bar);
    m_notes->setAccessibleName(u"Meeting notes"_s);
    m_more = new BubbleButton(u"idlePill.more"_s, [](QPainter &p, const QRectF &bounds, bool pressed, bool) {
        QPainterPath shape;
        shape.addRoundedRect(bounds, 13, 13);
        p.fillPath(shape, Colors::withOpacity(Colors::background(), pressed ? 0.15 : 0.07));
        BubbleSymbols::paint(p, u"ellipsis"_s, QRectF(bounds.center() - QPointF(8, 8), QSizeF(16, 16)),
                             Colors::background());
    }, m_bar);
    m_more->setAccessibleName(u"More options"_s);
    m_more->setToolTip(u"Settings and Hide Quenmar"_s);
    m_more->setFixedWidth(44);
    for (BubbleButton *b : {m_dictate, m_notes, m_more}) {
        b->setMinimumHeight(44);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        row->addWidget(b);
    }
    // The notes button, at index 1, takes the width the fixed ones leave: a bar of 300 less 24 for
    // margins and spacing, 96 and 44 leaves it 136.
    row->setStretch(1, 1);
    connect(m_dictate, &QAbstractButton::clicked, this, [this] {
        if (actions.dictate)
            actions.dictate();
    });
    connect(m_notes, &QAbstractButton::clicked, this, [this] {
        if (actions.meetingNotes)
            actions.meetingNotes();
    });
    connect(m_more, &QAbstractButton::clicked, this, [this] {
        if (actions.more)
            actions.more();
    });
    // Comes last because it shows, hides and places widgets made above.
    present(false, true);
}

bool IdlePillView::narrow() const
{
    // Decides both the short labels and the smaller Dictate button, so the two change together;
    // 290 itself still counts as wide.
    return m_bar->width() < 290;
}

void IdlePillView::present(bool expanded, bool draggable)
{
    m_expanded = expanded;
    m_expand->setVisible(!expanded);
    m_bar->setVisible(expanded);
    // Has to be set before layOutButtons(), which reads it to decide whether the bar leaves room
    // for the grip.
    m_grip->setVisible(expanded && draggable);
    layOutButtons();
    update();
}

void IdlePillView::resizeEvent(QResizeEvent *)
{
    layOutButtons();
}

void IdlePillView::layOutButtons()
{
    const QRect all = rect();
    m_expand->setGeometry(all);
    // isVisibleTo() answers correctly even before the window is shown, when isVisible() would
    // still be false.
    const int grip = m_grip->isVisibleTo(this) ? 14 : 0;
    m_grip->setGeometry(0, (all.height() - 28) / 2, 14, 28);
    // The bar needs its new width before narrow() is asked below. In a view 300 wide the bar gets
    // 286 with the grip, so Dictate is 76 wide; without the grip it gets 300 and Dictate is 96.
    m_bar->setGeometry(all.adjusted(grip, 0, 0, 0));
    m_dictate->setFixedWidth(narrow() ? 76 : 96);
}

void IdlePillView::paintEvent(QPaintEvent *)
{
    // Collapsed, the expand button draws the capsule itself, and this view adds no background.
    if (!m_expanded)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(m_bar->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    painter.fillPath(shape, Colors::charcoal());
    painter.setPen(QPen(Colors::withOpacity(Colors::background(), 0.18), 1));
    painter.drawPath(shape);
}

IdlePillHostingView::IdlePillHostingView(QWidget *parent)
    : QWidget(parent)
{
    // leaveEvent() asks this function for the pointer in global coordinates, the same ones as the
    // window's frame; it can be replaced.
    cursorPosition = [] { return QCursor::pos(); };
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pill = new IdlePillView(this);
    layout->addWidget(m_pill);
    setCursor(Qt::PointingHandCursor);
}

void IdlePillHostingView::enterEvent(QEnterEvent *)
{
    if (hoverChanged)
        hoverChanged(true);
}

// Moving onto a child or a neighbouring part also sends a leave event, so hoverChanged(false) goes
// out only once the pointer is outside the window's frame.
void IdlePillHostingView::leaveEvent(QEvent *)
{
    // Onto another part of the same panel is no leaving.
    if (window()->frameGeometry().contains(cursorPosition()))
        return;
    if (hoverChanged)
        hoverChanged(false);
}

} // namespace quenmar
