#pragma once

#include "QuenmarCore/Meetings/MeetingDetectionPolicy.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace quenmar {

// The call prompt's card inside the bubble: it offers to record a detected call.
class MeetingPromptCard : public QWidget
{
public:
    using QWidget::QWidget;
    std::function<void()> record;
    std::function<void()> dismiss;
    virtual void present(const MeetingPrompt &prompt, double width, bool checking) = 0;
};

using MeetingPromptCardFactory = std::function<std::unique_ptr<MeetingPromptCard>()>;

// The card until the meeting lifecycle brings its own: the application's name, Record and Not now.
class PlainMeetingPromptCard : public MeetingPromptCard
{
public:
    PlainMeetingPromptCard();
    void present(const MeetingPrompt &prompt, double width, bool checking) override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QLabel *m_title;
    QPushButton *m_record;
    QPushButton *m_dismiss;
};

} // namespace quenmar
