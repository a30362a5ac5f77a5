/*
 * Builds one top-level window on demand, centres it on the available screen area and hands it to a
 * presenting callback. The window is created by the first show() and reused after that. Screen and
 * presenting callbacks given to the constructor replace the defaults it would otherwise install.
 */
#include "QuenmarNative/Notebook/MeetingNotebookController.h"

#include <QGuiApplication>
#include <QScreen>

namespace quenmar {

namespace {

const QSize notebookSize(960, 720);

} // namespace

MeetingNotebookController::MeetingNotebookController(AppModel *model, std::function<QRect()> screen,
                                                     std::function<void(QWidget *)> show,
                                                     std::function<void()> minimizeWorkspace, QObject *parent)
    : QObject(parent), m_model(model), m_screen(std::move(screen)), m_show(std::move(show)),
      m_minimizeWorkspace(std::move(minimizeWorkspace))
{
    if (!m_screen)
        m_screen = [] {
            QScreen *s = QGuiApplication::primaryScreen();
            return s ? s->availableGeometry() : QRect();
        };
    if (!m_show)
        m_show = [](QWidget *w) {
            // For a window already open behind others show() changes nothing, so it is raised and
            // activated too.
            w->show();
            w->raise();
            w->activateWindow();
        };
}

MeetingNotebookController::~MeetingNotebookController() = default;

void MeetingNotebookController::show()
{
    if (!m_window) {
        m_window = std::make_unique<QWidget>(nullptr, Qt::Window);
        m_window->setObjectName(QStringLiteral("meetingNotebook"));
        m_window->setWindowTitle(QStringLiteral("Meeting notes"));
    }
    // Centred on the free area, never larger than it.
    const QRect area = m_screen();
    // Without a valid area the geometry is left alone, but the window is still shown.
    if (area.isValid()) {
        // An 800 by 600 area shrinks the frame to 800 by 600; 1920 by 1080 leaves it at 960 by
        // 720.
        QRect frame(QPoint(), notebookSize.boundedTo(area.size()));
        frame.moveCenter(area.center());
        m_window->setGeometry(frame);
    }
    m_show(m_window.get());
}

} // namespace quenmar
