/*
 * Shows the rewrite of a selected text, from listening to the finished replacement. The
 * controller's changed signal leads to render(), which has RewritePanelState::of() turn the
 * controller into a plain value, compares it with the one last shown and then sets the texts and
 * visibility of widgets built once in the constructor. Clicks go the other way through act(),
 * which calls the controller and leaves the widgets alone, so what is on screen follows the
 * controller's phase. Button titles serve as keys throughout this exchange.
 */
#include "QuenmarNative/Controls/Views/RewritePanel.h"

#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceStyle.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace quenmar {

namespace C = WorkspaceColor;
using Phase = RewriteController::Phase;

namespace {

// These are captions and keys at once: the state lists them, render() compares them with each
// button's text and act() chooses by them. A new phase button needs a title here, a place in the
// constructor's list and a branch in act().
const QString cancelTitle = QStringLiteral("Cancel");
const QString finishTitle = QStringLiteral("Finish");
const QString copyTitle = QStringLiteral("Copy");
const QString replaceTitle = QStringLiteral("Replace");
const QString undoTitle = QStringLiteral("Undo");
const QString copyOriginalTitle = QStringLiteral("Copy original");
const QString doneTitle = QStringLiteral("Done");
const QString closeTitle = QStringLiteral("Close");

// The layout belongs to the row. Its stretch comes first and stays there, because render() moves
// buttons by adding them at the end.
QHBoxLayout *buttonRow(QWidget *row)
{
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addStretch(1); // the buttons sit at the right edge
    return layout;
}

} // namespace

// Reads the controller without changing it. A phase sets just what it shows; the other fields keep
// their defaults, and render() hides the parts they belong to. The order of the buttons list is
// the order on screen.
RewritePanelState RewritePanelState::of(const RewriteController &controller)
{
    RewritePanelState s;
    s.applicationName = controller.applicationName();
    s.notice = controller.notice();
    switch (controller.phase()) {
    case Phase::idle:
        // When idle the panel has something to close just when a notice is present. The other
        // phases leave closable unset and, apart from replacing, offer Cancel or Done.
        s.closable = s.notice.has_value();
        break;
    case Phase::listening:
        s.status = QStringLiteral("Listening. Say how to change the selected text, then press the shortcut again or "
                                  "choose Finish.");
        s.buttons = {cancelTitle, finishTitle};
        s.prominent = finishTitle;
        break;
    case Phase::working:
        s.status = QStringLiteral("Rewriting…");
        s.busy = true;
        s.buttons = {cancelTitle};
        break;
    case Phase::review:
        s.comparison = true;
        s.original = controller.original();
        s.result = controller.result();
        s.buttons = {cancelTitle, copyTitle, replaceTitle};
        s.prominent = replaceTitle;
        // A blocked replacement leaves Replace visible but disabled, so the result can still be
        // read and copied.
        s.replaceEnabled = !controller.replaceBlocked();
        break;
    // No buttons are listed, so the row disappears and the panel offers no way to cancel while the
    // text is being replaced.
    case Phase::replacing:
        s.status = QStringLiteral("Replacing…");
        s.busy = true;
        break;
    case Phase::replaced:
        // Without a name the line reads "Replaced in your app."
        s.replacedLine = QStringLiteral("Replaced in ")
                         + (s.applicationName.isEmpty() ? QStringLiteral("your app") : s.applicationName) + u'.';
        // Undo and Copy original are independent of each other, and Done is added last in every
        // case. With undo offered and no copy of the original, the row is Undo, Done.
        if (controller.undoOffered())
            s.buttons.append(undoTitle);
        if (controller.copiesOriginal())
            s.buttons.append(copyOriginalTitle);
        s.buttons.append(doneTitle);
        s.prominent = doneTitle;
        break;
    }
    return s;
}

// A label inside a scroll area whose own background is off, so the rounded canvas from
// paintEvent() shows through. The label follows the width of the viewport and wraps, which is why
// no horizontal scroll bar is needed.
RewriteTextBox::RewriteTextBox(QWidget *parent) : QFrame(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_label = new QLabel(m_scroll);
    // The text comes from the user's selection or the rewrite, so anything that looks like markup
    // must appear as it is.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_label->setFont(workspaceFont(WorkspaceTextStyle::body));
    m_scroll->setWidget(m_label);
    m_label->setAutoFillBackground(false); // the scroll area turns it on; the box draws the canvas
    layout->addWidget(m_scroll);
}

// The color is resolved for the scheme in force at this call. The height is measured last, once
// the new text is in the label.
void RewriteTextBox::setText(const QString &text, bool muted)
{
    m_label->setText(text);
    m_label->setAccessibleName(text);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, (muted ? C::secondary : C::ink).resolve(workspaceScheme(this)));
    m_label->setPalette(palette);
    refit();
}

QString RewriteTextBox::text() const
{
    return m_label->text();
}

// The height of the visible area, after refit() has limited it; a long text may be taller and
// scroll.
int RewriteTextBox::textHeight() const
{
    return m_scroll->height();
}

// Lets the box grow with its text between the two limits; beyond the upper one the text scrolls.
void RewriteTextBox::refit()
{
    // Before the first layout the viewport has no useful width, so the box's own width less the 10
    // pixel margins on both sides stands in: 404 gives 384. The lower bound of 1 keeps the
    // measurement valid for a box narrower than its margins.
    const int width = std::max(1, m_scroll->viewport()->width() > 1 ? m_scroll->viewport()->width()
                                                                     : contentsRect().width() - 20);
    const int measured = m_label->heightForWidth(width);
    m_scroll->setFixedHeight(std::clamp(measured, minimumTextHeight, maximumTextHeight));
}

// A new width wraps the text differently, so its height has to be measured again.
void RewriteTextBox::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    refit();
}

// The base class is not called, so no frame is drawn, just the rounded canvas behind the scroll
// area.
void RewriteTextBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(C::canvas.resolve(workspaceScheme(this)));
    painter.drawRoundedRect(rect(), 8, 8);
}

// Builds every part once, in the order they stand in the column; render() decides which are
// visible. The controller is not owned and must stay valid while the panel can be clicked or
// rendered.
RewritePanelView::RewritePanelView(RewriteController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("rewritePanel.view"));
    setAccessibleName(QStringLiteral("Rewrite selection"));
    setFixedWidth(panelWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *wand = new QLabel(this);
    wand->setPixmap(WorkspaceSymbols::pixmap(QStringLiteral("wand.and.stars"), {18, 18},
                                             C::accent.resolve(workspaceScheme(this)), devicePixelRatioF()));
    wand->setAccessibleName(QString());
    header->addWidget(wand);
    header->addWidget(new WorkspaceLabel(QStringLiteral("Rewrite selection"), WorkspaceTextStyle::headline, {C::ink}, this));
    header->addStretch(1);
    m_applicationName = new WorkspaceLabel(QString(), WorkspaceTextStyle::caption, {C::secondary}, this);
    m_applicationName->setObjectName(QStringLiteral("rewritePanel.application"));
    header->addWidget(m_applicationName);
    column->addLayout(header);

    m_statusRow = new QWidget(this);
    auto *statusLayout = new QHBoxLayout(m_statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(8);
    m_spinner = new QProgressBar(m_statusRow);
    // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(36, 8);
    m_spinner->setAccessibleName(QStringLiteral("Working"));
    statusLayout->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_status = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, m_statusRow))->wrapping();
    m_status->setObjectName(QStringLiteral("rewritePanel.status"));
    statusLayout->addWidget(m_status, 1);
    column->addWidget(m_statusRow);

    m_comparison = new QWidget(this);
    auto *comparison = new QVBoxLayout(m_comparison);
    comparison->setContentsMargins(0, 0, 0, 0);
    comparison->setSpacing(14);
    // Builds one captioned side of the comparison. The box is a reference to the member pointer,
    // so the call itself fills in m_original or m_result.
    const auto side = [this, comparison](const QString &title, RewriteTextBox *&box, const char *name) {
        auto *stack = new QVBoxLayout;
        stack->setSpacing(4);
        auto *label = new WorkspaceLabel(title, WorkspaceTextStyle::caption, {C::secondary}, m_comparison);
        label->setTextStyle(WorkspaceTextStyle::caption, QFont::DemiBold);
        stack->addWidget(label);
        box = new RewriteTextBox(m_comparison);
        box->setObjectName(QString::fromLatin1(name));
        box->setAccessibleName(title);
        stack->addWidget(box);
        comparison->addLayout(stack);
    };
    side(QStringLiteral("Original"), m_original, "rewritePanel.original");
    side(QStringLiteral("New"), m_result, "rewritePanel.result");
    column->addWidget(m_comparison);

    m_replaced = new WorkspaceLabel(QString(), WorkspaceTextStyle::body, {C::ink}, this);
    m_replaced->setObjectName(QStringLiteral("rewritePanel.replaced"));
    column->addWidget(m_replaced);

    m_buttonRow = new QWidget(this);
    QHBoxLayout *buttons = buttonRow(m_buttonRow);
    // All phase buttons exist from the start and are shown or hidden later. The object name is the
    // title without spaces in lower case: "Copy original" becomes rewritePanel.copyoriginal. Close
    // is missing here because it has a row of its own below the notice.
    for (const QString &title : {cancelTitle, finishTitle, copyTitle, replaceTitle, undoTitle, copyOriginalTitle, doneTitle}) {
        auto *button = new WorkspaceButton(title, m_buttonRow);
        button->setObjectName(QStringLiteral("rewritePanel.") + QString(title).remove(u' ').toLower());
        button->setAccessibleName(title);
        connect(button, &QPushButton::clicked, this, [this, title] { act(title); });
        buttons->addWidget(button);
        m_buttons.append(button);
    }
    column->addWidget(m_buttonRow);

    m_notice = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::warning}, this))->wrapping();
    m_notice->setObjectName(QStringLiteral("rewritePanel.notice"));
    column->addWidget(m_notice);

    m_closeRow = new QWidget(this);
    auto *close = new WorkspaceButton(closeTitle, m_closeRow);
    close->setObjectName(QStringLiteral("rewritePanel.close"));
    close->setProminent(true);
    connect(close, &QPushButton::clicked, this, [this] { act(closeTitle); });
    buttonRow(m_closeRow)->addWidget(close);
    column->addWidget(m_closeRow);

    connect(m_controller, &RewriteController::changed, this, &RewritePanelView::render);
    // The controller may already be past idle, so its present state is shown without waiting for a
    // signal.
    render();
}

// Cancel, Done and Close all end in the controller's cancel(). Finish goes to the dictation
// instead, and both copy buttons make the same call, leaving the choice of text to the controller.
void RewritePanelView::act(const QString &button)
{
    if (button == cancelTitle || button == doneTitle || button == closeTitle) {
        m_controller->cancel();
    } else if (button == finishTitle) {
        m_controller->dictation().finish();
    } else if (button == copyTitle || button == copyOriginalTitle) {
        m_controller->copy();
    } else if (button == replaceTitle) {
        // The task is not awaited: the coroutine starts at the call and goes on after this local
        // ends. The panel learns of its progress through the changed signal.
        [[maybe_unused]] QCoro::Task<> replacing = m_controller->replace();
    } else if (button == undoTitle) {
        [[maybe_unused]] QCoro::Task<> undoing = m_controller->undo();
    }
}

// Brings the widgets in line with the controller. An unchanged state returns early, which spares a
// layout pass and keeps a text selection in the boxes, since setting a label's text clears it.
// m_first lets the first call through even when the state equals the default one.
void RewritePanelView::render()
{
    const RewritePanelState s = RewritePanelState::of(*m_controller);
    if (!m_first && s == m_shown)
        return;
    m_first = false;
    m_applicationName->setVisible(!s.applicationName.isEmpty());
    m_applicationName->setText(s.applicationName);
    m_statusRow->setVisible(s.status.has_value());
    m_spinner->setVisible(s.busy);
    m_status->setText(s.status.value_or(QString()));
    m_comparison->setVisible(s.comparison);
    // The boxes are filled just for the comparison; in other phases they are hidden and keep their
    // last texts.
    if (s.comparison) {
        m_original->setText(s.original, true);
        m_result->setText(s.result, false);
    }
    m_replaced->setVisible(s.replacedLine.has_value());
    m_replaced->setText(s.replacedLine.value_or(QString()));
    m_buttonRow->setVisible(!s.buttons.isEmpty());
    for (WorkspaceButton *button : std::as_const(m_buttons)) {
        const QString title = button->text();
        button->setVisible(s.buttons.contains(title));
        button->setProminent(title == s.prominent);
        // Replace is the one button that can be disabled; the others are usable whenever they are
        // visible.
        button->setEnabled(title != replaceTitle || s.replaceEnabled);
    }
    // The order of the row is the order the phase lists its buttons in.
    auto *row = static_cast<QHBoxLayout *>(m_buttonRow->layout());
    for (const QString &title : s.buttons)
        for (WorkspaceButton *button : std::as_const(m_buttons))
            if (button->text() == title) {
                // Taking a button out of the layout keeps its parent, so this only moves it to the
                // end. Once each listed button has been moved in turn, they stand last and in list
                // order, with the hidden ones before them taking no space.
                row->removeWidget(button);
                row->addWidget(button);
            }
    m_notice->setVisible(s.notice.has_value());
    m_notice->setText(s.notice.value_or(QString()));
    m_closeRow->setVisible(s.closable);
    // Remembered for the comparison at the next changed signal.
    m_shown = s;
    fit();
}

// Must run after the visibility and texts are set, because hidden rows do not count towards the
// height.
void RewritePanelView::fit()
{
    // 440 wide, as tall as its wrapped content needs at that width.
    if (QLayout *column = layout()) {
        // Applies the pending layout changes first; otherwise the height could come from the rows
        // shown before.
        column->activate();
        const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(panelWidth)
                                                       : column->totalSizeHint().height();
        resize(panelWidth, height);
    }
}

// The half pixel inset centres the one pixel border on whole pixels and keeps it inside the panel.
void RewritePanelView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const WorkspaceScheme scheme = workspaceScheme(this);
    painter.setPen(QPen(C::line.resolve(scheme), 1));
    painter.setBrush(C::surface.resolve(scheme));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

} // namespace quenmar
