/*
 * Builds a simple card that asks whether to record a detected call. The constructor lays out a
 * title and two buttons, and present() fills in the application's name and can be called again for
 * a new state. Clicks are passed on to the record and dismiss callbacks, which the owner may set
 * at any time or leave empty.
 */
#include "QuenmarNative/Controls/Views/MeetingPromptCard.h"

#include "QuenmarNative/Controls/Views/BubbleColors.h"
#include "QuenmarNative/Controls/Views/RecordingBubbleView.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quenmar {

PlainMeetingPromptCard::PlainMeetingPromptCard()
{
    setObjectName(u"meeting.prompt"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    m_title = new QLabel(this);
    // Keeps an application name that contains markup from being rendered as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont font = m_title->font();
    font.setPixelSize(14);
    font.setBold(true);
    m_title->setFont(font);
    column->addWidget(m_title);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_dismiss = new WorkspaceButton(u"Not now"_s, this);
    m_dismiss->setObjectName(u"meeting.prompt.dismiss"_s);
    auto *prominent = new WorkspaceButton(u"Record"_s, this);
    prominent->setProminent(true);
    m_record = prominent;
    m_record->setObjectName(u"meeting.prompt.record"_s);
    for (QPushButton *b : {m_dismiss, m_record}) {
        b->setFocusPolicy(Qt::NoFocus);
        row->addWidget(b);
    }
    column->addLayout(row);
    // The callback is read at the click, so one assigned after construction still works.
    connect(m_record, &QPushButton::clicked, this, [this] {
        if (record)
            record();
    });
    connect(m_dismiss, &QPushButton::clicked, this, [this] {
        if (dismiss)
            dismiss();
    });
}

void PlainMeetingPromptCard::present(const MeetingPrompt &prompt, double width, bool checking)
{
    // A blank name gets the general question, as the other wording would end in a gap.
    const QString name = prompt.candidate.appName.trimmed();
    m_title->setText(name.isEmpty() ? u"Record this call?"_s : u"Record the call in "_s + name + u"?"_s);
    // Recording is blocked while checking, but the prompt can still be dismissed.
    m_record->setEnabled(!checking);
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, BubbleColors::ink());
    m_title->setPalette(palette);
    setFixedWidth(int(width));
}

void PlainMeetingPromptCard::paintEvent(QPaintEvent *)
{
    paintNoticeCard(*this);
}

} // namespace quenmar
