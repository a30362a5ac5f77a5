#pragma once

#include "QuenmarNative/Controls/Views/MeetingPromptCard.h"
#include "QuenmarNative/Dictation/RecordingBubblePresentation.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWidget;

namespace quenmar {

class AppModel;
class PointerDisplayMonitor;
class RecordingBubbleController;

// The floating recording controls: exactly one bubble, on the display under the pointer. Moving
// the pointer to another display tears the bubble down there and builds it anew here, showing the
// same presentation; a position the user dragged it to is remembered per display while Quenmar
// runs. Rectangles and points are in global coordinates with y up from the bottom of the primary
// display.
class FloatingControlsController : public QObject
{
    Q_OBJECT
public:
    struct Display
    {
        quint32 id = 0;  // one number per screen name for the life of the process
        QRectF frame;    // the bubble area
        QRectF bounds;   // the whole screen
        friend bool operator==(const Display &, const Display &) = default;
    };

    struct Handlers
    {
        std::function<QList<Display>()> screens;   // default: every screen with its bubble area
        std::function<void(QWidget *)> orderFront; // default: show
        std::function<void(QWidget *)> orderOut;   // default: hide
        std::function<bool()> presentationAllowed; // default: always
        std::function<void()> openMeetingNotes;
        std::function<void()> revealWorkspace;
        std::function<void(QMenu *, QPointF, QWidget *)> popUpMenu; // default: the menu's own pop-up
        std::function<QPointF()> pointerLocation;                    // default: the pointer now
        bool observesPointer = false;
        std::function<bool()> reduceMotion;  // default: never
        std::function<bool()> takesKeyboard; // default: the desktop's answer (the bubble's own)
        MeetingPromptCardFactory promptCard; // default: the plain card
    };

    FloatingControlsController(AppModel *model, Handlers handlers, QObject *parent = nullptr);
    ~FloatingControlsController() override;

    // Remembers the presentation and hands it to the bubble; none shows the idle pill when allowed.
    void present(const std::optional<RecordingBubblePresentation> &presentation);
    // Chooses the display for the bubble and rebuilds it when the choice or its geometry changed.
    void pointerMoved(QPointF point);

    const std::optional<RecordingBubblePresentation> &current() const { return m_current; }
    const std::optional<Display> &display() const { return m_display; }
    const QHash<quint32, QPointF> &placements() const { return m_placements; }
    // The bubble of the current display, when there is one.
    RecordingBubbleController *surface() const;
    qsizetype surfaceCount() const { return m_surfaces.size(); }
    PointerDisplayMonitor *pointerMonitor() const { return m_pointerMonitor.get(); }

    // Every screen with its bubble area, skipping none: the default display list.
    static QList<Display> systemDisplays();

private:
    void followScreens();
    void followGate();

    AppModel *m_model;
    Handlers m_handlers;
    std::optional<Display> m_display;
    QHash<quint32, QPointF> m_placements;
    std::unique_ptr<PointerDisplayMonitor> m_pointerMonitor;
    std::optional<RecordingBubblePresentation> m_current;
    // The bubble per display number, owned; at most one entry, the current display's.
    QList<std::pair<quint32, RecordingBubbleController *>> m_surfaces;
    std::optional<std::pair<bool, bool>> m_gate;
    const QList<Display> &systemDisplaysNow();
    bool m_systemScreens = false;
    std::optional<QList<Display>> m_systemDisplays;
};

} // namespace quenmar
