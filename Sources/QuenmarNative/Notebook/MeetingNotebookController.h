#pragma once

#include <QObject>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

namespace quenmar {

class AppModel;

// The meeting notebook's window. Its pages come with the notebook; this frames and shows it.
class MeetingNotebookController : public QObject
{
    Q_OBJECT
public:
    MeetingNotebookController(AppModel *model, std::function<QRect()> screen = {},
                              std::function<void(QWidget *)> show = {}, std::function<void()> minimizeWorkspace = {},
                              QObject *parent = nullptr);
    ~MeetingNotebookController() override;

    // Frames the window on the screen's free area and shows it.
    void show();
    // Null until first shown.
    QWidget *window() const { return m_window.get(); }
    AppModel *model() const { return m_model; }
    const std::function<void()> &minimizeWorkspace() const { return m_minimizeWorkspace; }

private:
    AppModel *m_model;
    std::function<QRect()> m_screen;
    std::function<void(QWidget *)> m_show;
    std::function<void()> m_minimizeWorkspace;
    std::unique_ptr<QWidget> m_window;
};

} // namespace quenmar
