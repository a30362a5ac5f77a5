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
class QWidget;

namespace quenmar {

class AppModel;

// The recording bubble of one display: a small frameless window with the presentation's status
// line, hidden while there is nothing to present.
class RecordingBubbleController
{
public:
    RecordingBubbleController(QScreen *screen, std::function<void(QWidget *)> orderFront,
                              std::function<void(QWidget *)> orderOut);
    ~RecordingBubbleController();

    void present(const std::optional<RecordingBubblePresentation> &presentation);
    QScreen *screen() const { return m_screen; }
    QWidget &window() const { return *m_window; }
    // The message when there is one, else the mode's own line.
    QString statusLine() const;

private:
    void place();

    QPointer<QScreen> m_screen;
    std::function<void(QWidget *)> m_orderFront;
    std::function<void(QWidget *)> m_orderOut;
    std::unique_ptr<QWidget> m_window;
    QLabel *m_status = nullptr;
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

private:
    void follow(QScreen *screen);

    AppModel *m_model;
    Handlers m_handlers;
    std::optional<RecordingBubblePresentation> m_current;
    std::vector<std::unique_ptr<RecordingBubbleController>> m_bubbles;
};

} // namespace quenmar
