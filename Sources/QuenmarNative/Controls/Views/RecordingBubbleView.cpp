/*
 * Draws the recording bubble and turns its clicks into actions. Each present() of the outer view
 * builds one content value and hands it either to the dark control or to the notice, hiding the
 * other, so one of the two fills the row at a time. Both hold a pointer to the outer view's
 * actions and look the function up at the click, so the functions can be replaced without
 * rebuilding a widget. The control keeps a copy of the content, which its painting, clicks, menu
 * and timer read later. The notice copies what it needs into its widgets and rebuilds its buttons
 * when they change.
 */
#include "QuenmarNative/Controls/Views/RecordingBubbleView.h"

#include "QuenmarNative/Controls/Views/BubbleButton.h"
#include "QuenmarNative/Controls/Views/BubbleColors.h"
#include "QuenmarNative/Controls/BubbleSymbols.h"
#include "QuenmarNative/Controls/Views/BubbleText.h"
#include "QuenmarNative/Controls/Views/RecordingBubblePanel.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

using Action = RecordingBubbleContent::Action;
using Indicator = RecordingBubbleContent::Indicator;
namespace Colors = BubbleColors;

// Sizes are in pixels, not points, to match the fixed pixel boxes the text is laid out in, such as
// the 30 pixel row.
QFont systemFont(int pixels, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// Seconds since 1 January 2001 00:00 UTC, the waveform's clock.
double referenceSeconds()
{
    // The division is done in floating point to keep the milliseconds: with whole seconds the wave
    // would get the same time for many frames in a row.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
}

void paintWaveform(QPainter &painter, const QRectF &box, double level, bool reduceMotion, double width, double spacing,
                   double barWidth)
{
    // The time is read while painting, so a plain update() is enough to get the next frame of the
    // wave.
    const auto heights = RecordingBubbleContent::waveformHeights(level, referenceSeconds(), reduceMotion);
    const double total = 9 * barWidth + 8 * spacing;
    double x = box.left() + (width - total) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Colors::accentOnDark());
    for (const double h : heights) {
        painter.drawRoundedRect(QRectF(x, box.center().y() - h / 2, barWidth, h), barWidth / 2, barWidth / 2);
        x += barWidth + spacing;
    }
}

// The round icon buttons of the notices: small for the close button, larger for the transcript's.
BubbleButton::Paint iconButtonPaint(const QString &symbol, bool compact)
{
    // The symbol is captured by value because the button calls this long after the caller's string
    // may be gone.
    return [symbol, compact](QPainter &p, const QRectF &bounds, bool pressed, bool enabled) {
        // The circle is smaller than the button it is centred in, 22 pixels in a 44 by 28 button
        // or 28 in a 44 by 44 one, so clicks just outside the circle still count.
        const double d = compact ? 22 : 28;
        const QRectF circle(bounds.center() - QPointF(d / 2, d / 2), QSizeF(d, d));
        p.setOpacity(enabled ? 1 : 0.4);
        p.setPen(Qt::NoPen);
        p.setBrush(Colors::withOpacity(compact ? Colors::accent() : Colors::accentOnDark(), pressed ? 0.75 : 0.35));
        p.drawEllipse(circle);
        const double glyph = compact ? 11 : 14;
        BubbleSymbols::paint(p, symbol, QRectF(circle.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph)),
                             compact ? Colors::ink() : Colors::charcoal());
    };
}

} // namespace

// Picks the function at the moment of the call, so one filled in after the views were built is
// found. Action::none and an action whose function is not set do nothing.
void RecordingBubbleActions::run(Action action) const
{
    const std::function<void()> *chosen = nullptr;
    switch (action) {
    case Action::finish: chosen = &finish; break;
    case Action::cancel: chosen = &cancel; break;
    case Action::dismiss: chosen = &dismiss; break;
    case Action::copy: chosen = &copy; break;
    case Action::open: chosen = &open; break;
    case Action::insert: chosen = &insert; break;
    case Action::toggleCaptions: chosen = &toggleCaptions; break;
    case Action::none: break;
    }
    // Run a copy: the action may present the bubble again, which replaces the stored actions
    // while this one is still running.
    if (chosen && *chosen) {
        const std::function<void()> running = *chosen;
        running();
    }
}

// The actions are not owned and may still be empty here, but the pointer must stay valid for as
// long as a click or a menu choice can arrive. Nothing meaningful is shown until present()
// supplies the content.
RecordingControlView::RecordingControlView(const RecordingBubbleActions *actions, QWidget *parent)
    : QWidget(parent), m_actions(actions)
{
    setObjectName(u"recordingBubble"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Created without a parent: adding it to the layout of m_liveBox below makes that box its
    // owner.
    m_live = new WrappedText;
    m_live->setObjectName(u"recordingBubble.live"_s);
    m_live->setAccessibleName(u"Dictation so far"_s);
    m_live->setFont(systemFont(13, QFont::Normal));
    m_live->setMaxLines(2);
    // The newest words matter most while speaking: a text longer than two lines keeps its end.
    m_live->setKeep(WrappedText::Keep::end);
    m_live->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_live->setColor(Colors::background());
    m_live->setContentsMargins(0, 0, 0, 0);
    // The live text sits in a box of its own so that hiding the box also takes away the margins
    // around the text, leaving just the row.
    m_liveBox = new QWidget(this);
    auto *liveBox = new QVBoxLayout(m_liveBox);
    liveBox->setContentsMargins(14, 8, 14, 4);
    liveBox->addWidget(m_live, 1);
    column->addWidget(m_liveBox, 1);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(4);
    // The painter reads m_content when it runs, so present() needs no new paint function here,
    // just an update().
    m_first = new BubbleButton(u"recordingBubble.control"_s, [this](QPainter &p, const QRectF &box, bool, bool) {
        paintIndicator(p, box);
    }, this);
    m_first->setFixedHint({64, 30});
    m_first->setMinimumHeight(30);
    m_first->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The action is taken from the content current at the click, not from the one shown when the
    // button was made. Before the first present() there is no content and a click is ignored.
    connect(m_first, &QAbstractButton::clicked, this, [this] {
        if (m_content)
            m_actions->run(m_content->firstElement().action);
    });
    // Made with an empty paint function: present() sets the real one along with the symbol, name
    // and enabled state.
    m_stop = new BubbleButton(u"dictationPill.stop"_s, {}, this);
    m_stop->setFixedSize(28, 30);
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        if (m_content)
            m_actions->run(m_content->stopButton().action);
    });
    row->addWidget(m_first, 1);
    row->addWidget(m_stop);
    // The fixed height keeps the row at 30 pixels, so extra height goes to the live text, the part
    // of the column that stretches.
    auto *rowBox = new QWidget(this);
    rowBox->setLayout(row);
    rowBox->setFixedHeight(30);
    column->addWidget(rowBox);

    // About 30 frames a second. Just the first element is asked to repaint, as the wave inside it
    // is what moves.
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, m_first, qOverload<>(&QWidget::update));
}

void RecordingControlView::present(const RecordingBubbleContent &content, bool reduceMotion)
{
    // Stored before anything else, since followTimer() and the painting below work from the stored
    // copy, and the caller's content may be a local that ends with its call.
    m_content = content;
    m_reduceMotion = reduceMotion;
    const RecordingBubblePresentation &p = content.presentation();

    m_liveBox->setVisible(content.showsLiveText());
    if (content.showsLiveText()) {
        m_live->setText(content.liveText(), content.liveFormats(Colors::background(), Colors::accentOnDark()));
        m_live->setAccessibleDescription(content.liveText());
    }

    const RecordingBubbleContent::Control first = content.firstElement();
    // An empty identifier leaves the name the element already had.
    if (!first.identifier.isEmpty())
        m_first->setObjectName(first.identifier);
    m_first->setAccessibleName(first.label);
    // The mode line is drawn inside the control: assistive technologies read it after the value.
    m_first->setAccessibleDescription(content.indicator() == Indicator::compactWaveform
                                          ? first.value + u'\n' + content.indicatorText()
                                          : first.value);
    m_first->setToolTip(first.help);
    // An element without an action is a mere indicator: it stays enabled so it is not reported as
    // unavailable, while the next line lets mouse events pass to what lies beneath. It is disabled
    // just when it has an action that cannot be used now.
    m_first->setEnabled(first.enabled || first.action == Action::none);
    m_first->setAttribute(Qt::WA_TransparentForMouseEvents, first.action == Action::none);
    m_first->setCursor(first.action == Action::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
    m_first->update();

    const RecordingBubbleContent::StopButton stop = content.stopButton();
    m_stop->setObjectName(stop.identifier);
    m_stop->setAccessibleName(stop.label);
    m_stop->setToolTip(stop.label);
    m_stop->setEnabled(stop.enabled);
    // The symbol is copied into the painter, which outlives the local stop value. The state shows
    // through opacity alone: 1 at rest, 0.7 while pressed and 0.35 when disabled.
    m_stop->setPaint([symbol = stop.symbol](QPainter &painter, const QRectF &box, bool pressed, bool enabled) {
        painter.setOpacity(enabled ? (pressed ? 0.7 : 1) : 0.35);
        BubbleSymbols::paint(painter, symbol, QRectF(box.center() - QPointF(5, 5), QSizeF(10, 10)),
                             Colors::accentOnDark());
    });
    Q_UNUSED(p);
    followTimer();
    update();
}

// Runs the timer just while a waveform is shown, motion is allowed and the widget is visible, so
// call it after any of these changes. Starting a running timer begins its interval again;
// present() repaints the first element itself, so frequent calls do not hold the wave still.
void RecordingControlView::followTimer()
{
    const bool wave = m_content && (m_content->indicator() == Indicator::compactWaveform
                                    || m_content->indicator() == Indicator::fullWaveform);
    if (wave && !m_reduceMotion && isVisible())
        m_timer.start();
    else
        m_timer.stop();
}

// The outer view calls present() before it shows this one, when isVisible() is still false; the
// timer then starts here.
void RecordingControlView::showEvent(QShowEvent *)
{
    followTimer();
}

// No frames are needed while hidden. The content stays, so showing the view again resumes the
// wave.
void RecordingControlView::hideEvent(QHideEvent *)
{
    m_timer.stop();
}

// Paints inside the first element, so the box is in that button's coordinates, not this widget's.
void RecordingControlView::paintIndicator(QPainter &painter, const QRectF &box) const
{
    if (!m_content)
        return;
    const RecordingBubbleContent &c = *m_content;
    const QFont font = systemFont(10, QFont::DemiBold);
    const double level = c.presentation().level;
    switch (c.indicator()) {
    case Indicator::compactWaveform: {
        // The wave takes the first 40 pixels and the text starts at 48, leaving a gap of 8. In a
        // box 200 wide the inner part is 188, which leaves 140 for the text.
        const QRectF inner = box.adjusted(6, 0, -6, 0);
        paintWaveform(painter, QRectF(inner.left(), inner.top(), 40, inner.height()), level, m_reduceMotion, 40, 3, 2);
        // The mode's line shrinks a little before it is cut.
        QFont fitted = font;
        const QRectF textBox = inner.adjusted(48, 0, 0, 0);
        // There is one smaller size, not a gradual fit: text too wide at 10 pixels is set at 8,
        // and what still does not fit ends in an ellipsis measured with that smaller font.
        if (QFontMetricsF(fitted).horizontalAdvance(c.indicatorText()) > textBox.width())
            fitted.setPixelSize(8);
        painter.setFont(fitted);
        painter.setPen(Colors::accentOnDark());
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetricsF(fitted).elidedText(c.indicatorText(), Qt::ElideRight, textBox.width()));
        break;
    }
    case Indicator::fullWaveform:
        paintWaveform(painter, QRectF(box.center().x() - 32, box.top(), 64, box.height()), level, m_reduceMotion, 64, 4, 3);
        break;
    case Indicator::paused:
    case Indicator::statusWord:
        painter.setFont(font);
        painter.setPen(Colors::accentOnDark());
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine,
                         QFontMetricsF(font).elidedText(c.indicatorText(), Qt::ElideRight, box.width()));
        break;
    }
    if (c.warningMark())
        BubbleSymbols::paint(painter, u"exclamationmark.circle.fill"_s, QRectF(box.left(), box.center().y() - 4.5, 9, 9),
                             Colors::accentOnDark());
}

// Paints the background and border; the child widgets draw over them. The outline is inset by
// 0.375, half the 0.75 pen, so the whole stroke stays inside the widget.
void RecordingControlView::paintEvent(QPaintEvent *)
{
    if (!m_content)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = m_content->cornerRadius();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375), radius, radius);
    painter.fillPath(shape, Colors::charcoal());
    painter.setPen(QPen(Colors::withOpacity(Colors::accentOnDark(), 0.65), 0.75));
    painter.drawPath(shape);
}

void RecordingControlView::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_content)
        return;
    QMenu menu(this);
    for (const RecordingBubbleContent::MenuItem &item : m_content->contextMenu()) {
        // A menu reads "&" as a mnemonic: the user's text shows it as it is.
        QAction *action = menu.addAction(QString(item.title).replace(u'&', u"&&"_s));
        action->setEnabled(item.enabled && item.action != Action::none);
        // Copied into the handler, so a present() that replaces m_content while the menu is open
        // does not change what an item does.
        const Action chosen = item.action;
        connect(action, &QAction::triggered, this, [this, chosen] { m_actions->run(chosen); });
    }
    // Blocks in its own event loop until the menu closes, which is why the menu can live on the
    // stack.
    menu.exec(event->globalPos());
}

// Builds the fixed parts. The button row stays empty until present() knows which notice is shown,
// and the close button's object name is replaced there too.
NoticeView::NoticeView(const RecordingBubbleActions *actions, QWidget *parent)
    : QWidget(parent), m_actions(actions)
{
    setObjectName(u"recordingBubble.notice"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_title = new QLabel(this);
    // Plain text, so characters that look like markup appear as typed.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(systemFont(14, QFont::Bold));
    header->addWidget(m_title, 1);
    m_close = new BubbleButton(u"dictation.dismiss"_s, iconButtonPaint(u"xmark"_s, true), this);
    m_close->setAccessibleName(u"Close"_s);
    m_close->setToolTip(u"Close"_s);
    m_close->setFixedSize(44, 28);
    connect(m_close, &QAbstractButton::clicked, this, [this] { m_actions->run(Action::dismiss); });
    header->addWidget(m_close, 0, Qt::AlignTop);
    column->addLayout(header);
    m_message = new WrappedText(this);
    m_message->setObjectName(u"recordingBubble.message"_s);
    m_message->setFont(systemFont(12, QFont::Normal));
    m_message->setColor(Colors::secondary());
    m_message->setMaxLines(4);
    m_message->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    column->addWidget(m_message);
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(4);
    column->addLayout(m_buttons);
}

QString NoticeView::title() const
{
    return m_title->text();
}

void NoticeView::present(const RecordingBubbleContent &content)
{
    m_title->setText(content.noticeTitle());
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, Colors::ink());
    m_title->setPalette(palette);
    m_message->setColor(Colors::secondary());
    m_close->setObjectName(content.noticeDismissIdentifier());
    const QString message = content.noticeMessage();
    m_message->setText(message);
    // The box shows at most four lines; the tooltip and the accessible name carry the whole
    // message.
    m_message->setToolTip(message);
    m_message->setAccessibleName(message);

    const QList<RecordingBubbleContent::IconAction> buttons = content.noticeButtons();
    // The same buttons are left alone, so a repeated present() does not destroy one during a
    // press. The body is compared as well because the call-ended notice builds its own buttons,
    // whatever the list holds. On the first call m_shownBody is empty, so the row is built.
    if (m_shownBody == content.body() && m_shownButtons == buttons)
        return;
    m_shownBody = content.body();
    m_shownButtons = buttons;
    // A layout item does not own its widget, so the widgets are deleted first and then whatever
    // the row still holds, such as the stretch, which would otherwise be added once more at each
    // rebuild.
    qDeleteAll(m_buttonWidgets);
    m_buttonWidgets.clear();
    while (m_buttons->count())
        delete m_buttons->takeAt(0);
    m_buttons->addStretch(1);
    if (content.body() == RecordingBubbleContent::Body::callEnded) {
        m_buttons->setSpacing(8);
        auto *keep = new WorkspaceButton(u"Keep recording"_s, this);
        keep->setObjectName(u"meeting.call-ended.keep"_s);
        auto *stop = new WorkspaceButton(u"Stop recording"_s, this);
        stop->setObjectName(u"meeting.call-ended.stop"_s);
        stop->setProminent(true);
        for (QPushButton *b : {static_cast<QPushButton *>(keep), static_cast<QPushButton *>(stop)}) {
            // A click on these buttons must not take the keyboard focus.
            b->setFocusPolicy(Qt::NoFocus);
            m_buttons->addWidget(b);
            m_buttonWidgets.append(b);
        }
        // Keeping the recording runs the same action as the close button; stopping it runs finish.
        connect(keep, &QPushButton::clicked, this, [this] { m_actions->run(Action::dismiss); });
        connect(stop, &QPushButton::clicked, this, [this] { m_actions->run(Action::finish); });
        return;
    }
    m_buttons->setSpacing(4);
    for (const RecordingBubbleContent::IconAction &icon : buttons) {
        auto *b = new BubbleButton(icon.identifier, iconButtonPaint(icon.symbol, false), this);
        b->setAccessibleName(icon.label);
        b->setToolTip(icon.help);
        b->setFixedSize(44, 44);
        // Copied because icon refers into a local list that is gone by the time of the click.
        const Action action = icon.action;
        connect(b, &QAbstractButton::clicked, this, [this, action] { m_actions->run(action); });
        m_buttons->addWidget(b);
        m_buttonWidgets.append(b);
    }
}

// The inset of 0.5 is half the one pixel pen, which keeps the border inside the card.
void paintNoticeCard(QWidget &card)
{
    QPainter painter(&card);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(shape, Colors::surface());
    painter.setPen(QPen(Colors::withOpacity(Colors::accent(), 0.65), 1));
    painter.drawPath(shape);
}

void NoticeView::paintEvent(QPaintEvent *)
{
    paintNoticeCard(*this);
}

// Both children get the address of this view's own actions member, so assigning new functions to
// it reaches them at once. The notice starts hidden, as the row would otherwise lay the two out
// side by side.
RecordingBubbleView::RecordingBubbleView(QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_grip = new PillGripView(this);
    row->addWidget(m_grip, 0, Qt::AlignVCenter);
    m_control = new RecordingControlView(&actions, this);
    m_notice = new NoticeView(&actions, this);
    row->addWidget(m_control, 1);
    row->addWidget(m_notice, 1);
    m_notice->hide();
}

// The old child is hidden before the new one is shown, so the two never share the row. The new one
// gets its content first, so it does not appear with the previous text. The grip goes with the
// recording control alone, even when draggable is set for a notice.
void RecordingBubbleView::present(const RecordingBubblePresentation &presentation, const BubbleShortcutHint &hint,
                               std::optional<double> layoutWidth, bool draggable, bool reduceMotion)
{
    const RecordingBubbleContent content(presentation, hint);
    const bool notice = content.body() != RecordingBubbleContent::Body::recording;
    m_grip->setVisible(draggable && !notice);
    m_layoutWidth = layoutWidth;
    if (notice) {
        m_control->hide();
        m_notice->present(content);
        m_notice->setVisible(true);
    } else {
        m_notice->hide();
        m_control->present(content, reduceMotion);
        m_control->setVisible(true);
    }
}

// Measures at the width given to the last present(), or at 340 without one, so call it after
// present(). A fractional width is rounded up: 300.2 is measured as 301. Hidden children take no
// part in the sum.
int RecordingBubbleView::fittingHeight() const
{
    const int width = int(std::ceil(m_layoutWidth.value_or(340)));
    return layout()->totalHeightForWidth(width);
}

} // namespace quenmar
