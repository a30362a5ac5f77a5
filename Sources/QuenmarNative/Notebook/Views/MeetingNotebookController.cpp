/*
 * Keeps one notebook window for the controller's whole life and places it against the right edge
 * of a screen area. The constructor builds the window and its view, then subscribes to the model.
 * On a change notification the observer compares the model with the values it last saw and shows,
 * hides or resizes the window where they differ. Both show() and the observer place the window
 * through reframe(), which takes its rectangle from frame().
 */
#include "QuenmarNative/Notebook/Views/MeetingNotebookController.h"

#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Notebook/NotebookPageHost.h"
#include "QuenmarNative/Notebook/Views/MeetingNotebookView.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quenmar {

namespace {

// The close button only hides: the notebook keeps its meeting and a recording goes on.
class NotebookWindow final : public QWidget
{
public:
    explicit NotebookWindow(std::function<void()> onClose) : QWidget(nullptr, Qt::Window), m_onClose(std::move(onClose))
    {
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // An ignored close event leaves the widget open; hiding it is then done by hand, after the
        // callback has run.
        event->ignore();
        if (m_onClose)
            m_onClose();
        hide();
    }

private:
    std::function<void()> m_onClose;
};

bool unavailable(const NotebookPageHost &model)
{
    return model.display().hidden || model.quitState().shutdownRequested || model.quitState().updateInstallationPending;
}

} // namespace

const QString MeetingNotebookController::title = QStringLiteral("Meeting notes · Quenmar");

MeetingNotebookController::MeetingNotebookController(NotebookPageHost *model, std::function<QRect()> screen,
                                                     std::function<void(QWidget *)> show,
                                                     std::function<void()> minimizeWorkspace, QObject *parent)
    : QObject(parent), m_model(model), m_screen(std::move(screen)), m_show(std::move(show)),
      m_minimizeWorkspace(std::move(minimizeWorkspace))
{
    if (!m_screen)
        m_screen = &MeetingNotebookController::pointerScreenArea;
    if (!m_show)
        m_show = [](QWidget *w) {
            w->show();
            w->raise();
            w->activateWindow();
        };
    // The window keeps this callback, so it captures a guarded pointer and tests it before use.
    // Closing the window also finishes a thoughts dictation.
    HostPointer<NotebookPageHost> guarded(model);
    m_window = std::make_unique<NotebookWindow>([guarded] {
        if (guarded)
            guarded->thoughtsDictation().finish();
    });
    m_window->setObjectName(QStringLiteral("meetingNotebook"));
    m_window->setWindowTitle(title);
    m_window->setAccessibleName(title);
    m_window->setMinimumSize(minimumWidth, minimumHeight);
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window is the view's parent and deletes it; m_view is a plain pointer that is valid as
    // long as m_window is.
    m_view = new MeetingNotebookView(model, m_window.get());
    layout->addWidget(m_view);
    // Comes last because observe() may hide the window at once and so needs it built.
    observe();
}

MeetingNotebookController::~MeetingNotebookController() = default;

QRect MeetingNotebookController::pointerScreenArea()
{
    // No screen is found when the pointer lies outside all of them. With no primary screen either,
    // the empty rectangle makes reframe() refuse.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect MeetingNotebookController::frame(const QRect &visible, bool sideBySide)
{
    // The width is later capped at 32 less than the area's, so an area this small would leave
    // nothing to show.
    if (visible.width() <= 32 || visible.height() <= 32)
        return {};
    double width = visible.width() * (sideBySide ? 0.5 : 0.3);
    // The minimum is applied before the cap, so the screen has the last word. A width of 1920
    // gives 576 narrow or 960 side by side; 1000 gives 300, raised to 360; 380 gives 360, cut to
    // 348.
    width = std::max(width, double(minimumWidth));
    width = std::min(width, double(visible.width() - 32));
    const int w = int(std::lround(width));
    return QRect(visible.x() + visible.width() - w, visible.y(), w, visible.height());
}

bool MeetingNotebookController::reframe(bool sideBySide)
{
    const QRect outer = frame(m_screen(), sideBySide);
    if (outer.width() <= 0 || outer.height() <= 0)
        return false;
    // Qt would enlarge a smaller geometry to the minimum size, so on a small screen the minimum is
    // lowered first. An outer width of 348 sets the minimum to 348 instead of 360.
    m_window->setMinimumSize(std::min(outer.width(), minimumWidth), std::min(outer.height(), minimumHeight));
    // The rule places the outer frame; the window manager's decorations sit around the geometry.
    const QRect inner = m_window->geometry();
    const QRect decorated = m_window->frameGeometry();
    // With a 30 pixel title bar and no side borders the top margin is 30, and an outer height of
    // 1000 leaves 970 for the content.
    const QMargins decorations(inner.left() - decorated.left(), inner.top() - decorated.top(),
                               decorated.right() - inner.right(), decorated.bottom() - inner.bottom());
    m_window->setGeometry(outer.marginsRemoved(decorations));
    return true;
}

void MeetingNotebookController::show()
{
    if (!m_model || unavailable(*m_model) || !m_model->notebook().meetingNotebookID)
        return;
    const bool sideBySide = m_model->notebook().notebookSideBySide;
    if (!reframe(sideBySide))
        return;
    m_show(m_window.get());
    // A hidden window has no decorations yet: place it again now that the frame is known.
    reframe(sideBySide);
}

void MeetingNotebookController::observe()
{
    const NotebookPageHost &model = *m_model;
    // The current values are stored before subscribing, so a state that already held at
    // construction is not taken for a change.
    m_phase = model.display().phase;
    m_reveal = model.notebook().meetingNotebookReveal;
    m_notebookID = model.notebook().meetingNotebookID;
    m_sideBySide = model.notebook().notebookSideBySide;
    m_hidden = model.display().hidden;
    if (m_hidden)
        m_window->hide();
    QPointer<MeetingNotebookController> self(this);
    m_model->onChanged(this, [self] {
        if (!self || !self->m_model)
            return;
        MeetingNotebookController &c = *self;
        const NotebookPageHost &m = *c.m_model;
        // 1: a meeting of the notebook's own starts preparing.
        if (m.display().phase != c.m_phase) {
            // Stored before acting, so a notification raised by the calls below does not enter
            // this branch again.
            c.m_phase = m.display().phase;
            // Two empty optionals compare equal, so the session ID must be present before it is
            // matched with the notebook's capture ID.
            if (c.m_phase == QLatin1String("preparing") && m.session().activeMode == CaptureMode::meeting
                && !unavailable(m) && m.session().sessionID && m.notebook().meetingNotebookCaptureID == m.session().sessionID) {
                if (c.m_minimizeWorkspace)
                    c.m_minimizeWorkspace();
                // The callback is outside code and may have destroyed this controller, which would
                // leave c dangling.
                if (!self)
                    return;
                // A meeting started from the pill still minimizes the workspace, but this step
                // does not bring the notebook forward.
                if (!m.liveSession().meetingStartedFromPill)
                    c.show();
            }
        }
        if (!self)
            return;
        // 2: every fresh reveal token.
        if (m.notebook().meetingNotebookReveal != c.m_reveal) {
            c.m_reveal = m.notebook().meetingNotebookReveal;
            c.show();
        }
        // 3: hiding the application hides the notebook.
        if (m.display().hidden != c.m_hidden) {
            c.m_hidden = m.display().hidden;
            // Coming back from hidden does not show the notebook again from this step.
            if (c.m_hidden)
                c.m_window->hide();
        }
        // 4: a notebook without a meeting has nothing to show.
        if (m.notebook().meetingNotebookID != c.m_notebookID) {
            // Going from one meeting to another leaves the window's visibility alone; losing the
            // meeting hides it.
            c.m_notebookID = m.notebook().meetingNotebookID;
            if (!c.m_notebookID)
                c.m_window->hide();
        }
        // 5: the narrow or the wide notebook.
        if (m.notebook().notebookSideBySide != c.m_sideBySide) {
            c.m_sideBySide = m.notebook().notebookSideBySide;
            c.reframe(c.m_sideBySide);
        }
    });
}

} // namespace quenmar
