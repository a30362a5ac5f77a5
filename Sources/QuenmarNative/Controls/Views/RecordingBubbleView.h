#pragma once

#include "QuenmarNative/Controls/RecordingBubbleContent.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace quenmar {

class BubbleButton;
class PillGripView;
class WrappedText;

// What the bubble's buttons do; the controller fills them in.
struct RecordingBubbleActions
{
    std::function<void()> finish, cancel, dismiss, copy, open, insert, toggleCaptions;
    void run(RecordingBubbleContent::Action action) const;
};

// The dark recording control: the live words above a row of the level or status and a stop button.
class RecordingControlView : public QWidget
{
public:
    RecordingControlView(const RecordingBubbleActions *actions, QWidget *parent = nullptr);
    void present(const RecordingBubbleContent &content, bool reduceMotion);
    WrappedText *liveText() const { return m_live; }
    BubbleButton *firstElement() const { return m_first; }
    BubbleButton *stopButton() const { return m_stop; }
    const std::optional<RecordingBubbleContent> &content() const { return m_content; }
    bool animating() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void paintIndicator(QPainter &painter, const QRectF &box) const;
    void followTimer();

    const RecordingBubbleActions *m_actions;
    std::optional<RecordingBubbleContent> m_content;
    bool m_reduceMotion = false;
    QWidget *m_liveBox;
    WrappedText *m_live;
    BubbleButton *m_first;
    BubbleButton *m_stop;
    QTimer m_timer;
};

// The light card of the notices and the call prompt, filling the widget.
void paintNoticeCard(QWidget &card);

// The light notice box after a failure, a finished dictation or a call's end.
class NoticeView : public QWidget
{
public:
    NoticeView(const RecordingBubbleActions *actions, QWidget *parent = nullptr);
    void present(const RecordingBubbleContent &content);
    QString title() const;
    WrappedText *message() const { return m_message; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    const RecordingBubbleActions *m_actions;
    QLabel *m_title;
    BubbleButton *m_close;
    WrappedText *m_message;
    QHBoxLayout *m_buttons;
    QList<QWidget *> m_buttonWidgets;
    QList<RecordingBubbleContent::IconAction> m_shownButtons;
    std::optional<RecordingBubbleContent::Body> m_shownBody;
};

// The recording bubble: the grip and the recording control, or a notice.
class RecordingBubbleView : public QWidget
{
public:
    explicit RecordingBubbleView(QWidget *parent = nullptr);

    RecordingBubbleActions actions;
    void present(const RecordingBubblePresentation &presentation, const BubbleShortcutHint &hint,
              std::optional<double> layoutWidth, bool draggable, bool reduceMotion);
    // The height the view needs at its fixed width (the notices).
    int fittingHeight() const;

    RecordingControlView *control() const { return m_control; }
    NoticeView *notice() const { return m_notice; }
    PillGripView *grip() const { return m_grip; }

private:
    PillGripView *m_grip;
    RecordingControlView *m_control;
    NoticeView *m_notice;
    std::optional<double> m_layoutWidth;
};

} // namespace quenmar
