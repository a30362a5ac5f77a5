#pragma once

#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace quenmar {

class BubbleButton;
class PillGripView;

// The idle pill: a tiny capsule that expands into Dictate, Meeting notes and More options.
class IdlePillView : public QWidget
{
public:
    struct Actions
    {
        std::function<void()> expand, dictate, meetingNotes, more;
    };

    explicit IdlePillView(QWidget *parent = nullptr);
    Actions actions;
    void present(bool expanded, bool draggable);
    bool expanded() const { return m_expanded; }
    // Under 290 wide the buttons drop their symbols and the long label.
    bool narrow() const;

    BubbleButton *expandButton() const { return m_expand; }
    BubbleButton *dictateButton() const { return m_dictate; }
    BubbleButton *notesButton() const { return m_notes; }
    BubbleButton *moreButton() const { return m_more; }
    PillGripView *grip() const { return m_grip; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void layOutButtons();

    bool m_expanded = false;
    BubbleButton *m_expand;
    PillGripView *m_grip;
    QWidget *m_bar;
    BubbleButton *m_dictate;
    BubbleButton *m_notes;
    BubbleButton *m_more;
};

// Hosts the idle pill in the panel and tells its owner when the pointer comes and goes.
class IdlePillHostingView : public QWidget
{
public:
    explicit IdlePillHostingView(QWidget *parent = nullptr);
    IdlePillView *pill() const { return m_pill; }
    std::function<void(bool)> hoverChanged;
    // Where the pointer is, in Qt's global coordinates (tests move it).
    std::function<QPoint()> cursorPosition;

protected:
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    IdlePillView *m_pill;
};

} // namespace quenmar
