#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

class NotebookPageHost;
class MeetingNotebookView;

// The notebook's window: one ordinary window at the right edge of the screen beside the workspace,
// shown, hidden and placed again as the notebook and the meeting session change. It never closes.
class MeetingNotebookController : public QObject
{
    Q_OBJECT
public:
    // `screen` answers the visible area to place the window in (empty: none); `show` brings the
    // window forward; `minimizeWorkspace` gets the workspace out of the way when a meeting starts.
    MeetingNotebookController(NotebookPageHost *model, std::function<QRect()> screen = {},
                              std::function<void(QWidget *)> show = {}, std::function<void()> minimizeWorkspace = {},
                              QObject *parent = nullptr);
    ~MeetingNotebookController() override;

    static constexpr int minimumWidth = 360;
    static constexpr int minimumHeight = 440;
    static const QString title;

    // Shows the window when the notebook has a meeting and the application is available.
    void show();
    // Places the window by the frame rule; false, changing nothing, when no usable frame exists.
    bool reframe(bool sideBySide);
    // The window's outer frame in a visible area: the full height at the right edge.
    static QRect frame(const QRect &visible, bool sideBySide);
    // The default visible area: the screen under the pointer, else the primary one.
    static QRect pointerScreenArea();

    QWidget *window() const { return m_window.get(); }
    NotebookPageHost *model() const { return m_model; }
    MeetingNotebookView *view() const { return m_view; }

private:
    void observe();
    NotebookPageHost *m_model;
    std::function<QRect()> m_screen;
    std::function<void(QWidget *)> m_show;
    std::function<void()> m_minimizeWorkspace;
    std::unique_ptr<QWidget> m_window;
    MeetingNotebookView *m_view = nullptr;
    // The last values the observations saw.
    QString m_phase;
    std::optional<QUuid> m_reveal;
    bool m_hidden = false;
    std::optional<QUuid> m_notebookID;
    bool m_sideBySide = false;
};

} // namespace quenmar
