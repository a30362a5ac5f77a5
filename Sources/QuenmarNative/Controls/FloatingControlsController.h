#pragma once

#include "QuenmarNative/Dictation/RecordingBubblePresentation.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QScreen>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QWidget;

namespace quenmar {

class AppModel;

// The recording bubble of one display: a small frameless window with the presentation's status
// line, hidden while there is nothing to present. A failed or finished dictation shows a notice
// with a title and the buttons that still make sense.
class RecordingBubbleController
{
public:
    enum class Action { dismiss, copy, open, insert };
    // The action with the session of the presentation its button was shown for.
    using Activate = std::function<void(Action, const QUuid &)>;

    RecordingBubbleController(QScreen *screen, std::function<void(QWidget *)> orderFront,
                              std::function<void(QWidget *)> orderOut, Activate activate = {});
    ~RecordingBubbleController();

    void present(const std::optional<RecordingBubblePresentation> &presentation);
    QScreen *screen() const { return m_screen; }
    QWidget &window() const { return *m_window; }
    // The message when there is one, else the mode's own line.
    QString statusLine() const;
    // The notice's title, empty while recording.
    QString title() const;

private:
    void place(bool notice);

    QPointer<QScreen> m_screen;
    std::function<void(QWidget *)> m_orderFront;
    std::function<void(QWidget *)> m_orderOut;
    Activate m_activate;
    std::unique_ptr<QWidget> m_window;
    QLabel *m_title = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_insert = nullptr;
    QUuid m_session;
};

// The floating recording controls: one bubble per display, all showing the model's presentation.
class FloatingControlsController : public QObject
{
    Q_OBJECT
public:
    struct Handlers
    {
        std::function<QList<QScreen *>()> screens;     // default: every screen of the desktop
        std::function<void(QWidget *)> orderFront;     // default: show and raise
        std::function<void(QWidget *)> orderOut;       // default: hide
        std::function<bool()> presentationAllowed;     // default: always
        std::function<void()> openMeetingNotes;
        std::function<void()> revealWorkspace;
    };

    FloatingControlsController(AppModel *model, Handlers handlers, QObject *parent = nullptr);
    ~FloatingControlsController() override;

    // Remembers the presentation and hands it to every display's bubble; none hides them.
    void present(const std::optional<RecordingBubblePresentation> &presentation);
    const std::optional<RecordingBubblePresentation> &current() const { return m_current; }
    // Rebuilds the bubbles for the displays there are now and presents the current value again.
    void arrange();
    const std::vector<std::unique_ptr<RecordingBubbleController>> &bubbles() const { return m_bubbles; }

    // The bubble's two commands.
    void openMeetingNotes();
    void revealWorkspace();
    // A bubble button: acts only while the presentation it was shown for is current and allowed.
    void activate(RecordingBubbleController::Action action, const QUuid &session);

private:
    void follow(QScreen *screen);

    AppModel *m_model;
    Handlers m_handlers;
    std::optional<RecordingBubblePresentation> m_current;
    std::vector<std::unique_ptr<RecordingBubbleController>> m_bubbles;
};

} // namespace quenmar
