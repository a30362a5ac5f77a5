#pragma once

#include "QuenmarNative/Controls/Views/MeetingPromptCard.h"

class QLabel;
class QPushButton;

namespace quenmar {

class BubbleButton;
class WorkspaceButton;
class WrappedText;

// The pill's card offering to record a detected call or a calendar meeting about to begin. It
// shows the prompt and hands the two answers to its host; it decides nothing.
class MeetingPromptView final : public MeetingPromptCard
{
public:
    static inline const QString explanation = QStringLiteral("Record your microphone and meeting audio in Quenmar.");

    MeetingPromptView();
    void present(const MeetingPrompt &prompt, double width, bool checking) override;

    QString title() const;
    WrappedText *meetingTitle() const { return m_meeting; }
    QString startText() const;
    WorkspaceButton *recordButton() const { return m_record; }
    QPushButton *skipButton() const { return m_skip; }
    BubbleButton *closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QLabel *m_title;
    BubbleButton *m_close;
    QWidget *m_scheduled;
    WrappedText *m_meeting;
    QLabel *m_start;
    WrappedText *m_explanation;
    QPushButton *m_skip;
    WorkspaceButton *m_record;
};

} // namespace quenmar
