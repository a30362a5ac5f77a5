/*
 * Builds the card that suggests recording a call or a scheduled meeting, and reports the user's
 * choice. The constructor creates all the parts once, including a row for the meeting's name and
 * start time. present() then switches between the two forms by filling the texts, showing or
 * hiding that row and applying the colours. The record button calls the record callback, while the
 * close button and "Not now" share dismiss. Either callback may be empty.
 */
#include "QuenmarNative/Controls/Views/MeetingPromptView.h"

#include "QuenmarNative/Controls/Views/BubbleButton.h"
#include "QuenmarNative/Controls/Views/BubbleColors.h"
#include "QuenmarNative/Controls/BubbleSymbols.h"
#include "QuenmarNative/Controls/Views/BubbleText.h"
#include "QuenmarNative/Controls/Views/RecordingBubbleView.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"

#include "QuenmarCore/Support/LocaleDates.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

namespace Colors = BubbleColors;

QFont systemFont(int pixels, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// Sets both roles so that one helper serves the labels, which draw with WindowText, and the flat
// button, which draws with ButtonText.
void tint(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

} // namespace

MeetingPromptView::MeetingPromptView()
{
    setObjectName(u"meeting-suggestion"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_title = new QLabel(this);
    m_title->setObjectName(u"meeting-suggestion.title"_s);
    m_title->setTextFormat(Qt::PlainText); // an application's name is never markup
    m_title->setWordWrap(true);
    m_title->setFont(systemFont(14, QFont::Bold));
    header->addWidget(m_title, 1);
    m_close = new BubbleButton(u"meeting-suggestion.dismiss"_s,
                               [](QPainter &p, const QRectF &bounds, bool pressed, bool enabled) {
                                   // The 22 wide circle is centred by stepping back half its size,
                                   // and the 11 wide symbol below by 5.5. The button itself is 44
                                   // by 28, so the area that takes clicks is larger than what is
                                   // drawn.
                                   const QRectF circle(bounds.center() - QPointF(11, 11), QSizeF(22, 22));
                                   p.setOpacity(enabled ? 1 : 0.4);
                                   p.setPen(Qt::NoPen);
                                   p.setBrush(Colors::withOpacity(Colors::accent(), pressed ? 0.75 : 0.35));
                                   p.drawEllipse(circle);
                                   BubbleSymbols::paint(p, u"xmark"_s,
                                                        QRectF(circle.center() - QPointF(5.5, 5.5), QSizeF(11, 11)),
                                                        Colors::ink());
                               },
                               this);
    m_close->setAccessibleName(u"Close"_s);
    m_close->setToolTip(u"Close"_s);
    m_close->setFixedSize(44, 28);
    header->addWidget(m_close, 0, Qt::AlignTop);
    column->addLayout(header);

    // The name and start time sit in a widget of their own, so present() can show or hide both
    // with one call and the column closes the gap.
    m_scheduled = new QWidget(this);
    auto *when = new QHBoxLayout(m_scheduled);
    when->setContentsMargins(0, 0, 0, 0);
    when->setSpacing(8);
    m_meeting = new WrappedText(m_scheduled);
    m_meeting->setObjectName(u"meeting-suggestion.meeting"_s);
    m_meeting->setFont(systemFont(12, QFont::DemiBold));
    m_meeting->setMaxLines(2);
    m_meeting->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    when->addWidget(m_meeting, 1, Qt::AlignVCenter);
    m_start = new QLabel(m_scheduled);
    m_start->setObjectName(u"meeting-suggestion.start"_s);
    m_start->setTextFormat(Qt::PlainText);
    m_start->setFont(systemFont(12, QFont::Normal));
    when->addWidget(m_start, 0, Qt::AlignVCenter);
    column->addWidget(m_scheduled);

    m_explanation = new WrappedText(this);
    m_explanation->setObjectName(u"meeting-suggestion.explanation"_s);
    m_explanation->setFont(systemFont(12, QFont::Normal));
    m_explanation->setMaxLines(1000); // wraps as far as it needs, never cut
    m_explanation->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_explanation->setText(explanation);
    // Text and accessible name are set once here, since the explanation does not depend on the
    // prompt; present() just colours it.
    m_explanation->setAccessibleName(explanation);
    column->addWidget(m_explanation);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_skip = new QPushButton(u"Not now"_s, this);
    m_skip->setObjectName(u"meeting-suggestion.skip"_s);
    m_skip->setFlat(true);
    m_skip->setCursor(Qt::PointingHandCursor);
    m_skip->setToolTip(u"Do not suggest recording again for this call"_s);
    buttons->addWidget(m_skip, 0, Qt::AlignVCenter);
    m_record = new WorkspaceButton(u"Record meeting"_s, u"record.circle"_s, this);
    m_record->setObjectName(u"meeting-suggestion.record"_s);
    m_record->setProminent(true);
    m_record->setDestructive(false);
    m_record->setToolTip(u"Start recording your microphone and meeting audio"_s);
    buttons->addWidget(m_record, 0, Qt::AlignVCenter);
    // The cast gives both pointers one type, which the braced list needs.
    for (QPushButton *b : {m_skip, static_cast<QPushButton *>(m_record)})
        b->setFocusPolicy(Qt::NoFocus); // the pill never takes the keyboard
    column->addLayout(buttons);

    connect(m_record, &QPushButton::clicked, this, [this] {
        if (record)
            record();
    });
    // Both buttons run the same callback, so the owner cannot tell which of them was used.
    for (QAbstractButton *b : {static_cast<QAbstractButton *>(m_skip), static_cast<QAbstractButton *>(m_close)})
        connect(b, &QAbstractButton::clicked, this, [this] {
            if (dismiss)
                dismiss();
        });
}

void MeetingPromptView::present(const MeetingPrompt &prompt, double width, bool checking)
{
    const MeetingCandidate &candidate = prompt.candidate;
    // A start time is what marks a scheduled meeting. In that case appName is shown as the
    // meeting's name, and otherwise as the application in the title's question.
    const bool scheduled = candidate.scheduledStart.has_value();
    m_title->setText(scheduled ? u"Scheduled meeting"_s : u"On a call in "_s + candidate.appName + u"?"_s);
    m_title->setAccessibleName(m_title->text());
    m_scheduled->setVisible(scheduled);
    // The start time may be read just inside this branch. For a call without one, the row is
    // hidden but keeps the texts of an earlier meeting.
    if (scheduled) {
        m_meeting->setText(candidate.appName);
        m_meeting->setAccessibleName(candidate.appName);
        m_meeting->setToolTip(candidate.appName);
        m_start->setText(LocaleDates::format(candidate.scheduledStart->toDateTime(), LocaleDates::Style::none,
                                             LocaleDates::Style::shortened));
    }
    // While checking, the button changes its label and ignores clicks; "Not now" and the close
    // button go on working. The accessible name is copied from the label so that the two agree.
    m_record->setText(checking ? u"Checking…"_s : u"Record meeting"_s);
    m_record->setAccessibleName(m_record->text());
    m_record->setEnabled(!checking);

    // Colours are applied on each call, so a card presented again takes the values that
    // BubbleColors returns at that time.
    tint(m_title, Colors::ink());
    m_meeting->setColor(Colors::ink());
    tint(m_start, Colors::secondary());
    m_explanation->setColor(Colors::secondary());
    tint(m_skip, Colors::accent());
    // The fraction is cut off, so 319.9 becomes 319, and a negative width becomes 0.
    setFixedWidth(std::max(0, int(width)));
}

QString MeetingPromptView::title() const
{
    return m_title->text();
}

QString MeetingPromptView::startText() const
{
    // A hidden row may still hold an earlier meeting's time, so it reports nothing. isHidden() is
    // used because isVisible() would also be false for a scheduled meeting while the card itself
    // is not on screen.
    return m_scheduled->isHidden() ? QString() : m_start->text();
}

void MeetingPromptView::paintEvent(QPaintEvent *)
{
    paintNoticeCard(*this);
}

} // namespace quenmar
