#pragma once

#include "QuenmarNative/Controls/Views/MeetingPromptCard.h"
#include "QuenmarNative/Controls/RecordingBubbleContent.h"
#include "QuenmarNative/Dictation/RecordingBubblePresentation.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>


#include <QMenu>
class QScreen;
class QWidget;

namespace quenmar {

class AppModel;
class IdlePillHostingView;
class RecordingBubblePanel;
class RecordingBubbleView;

// Drives the bubble of one display: the recording bubble or the call prompt while a presentation
// is current, the idle pill otherwise, and nothing while Quenmar is hidden, quitting or installing
// an update. It sizes and places the panel and sends every button to the model, but only while the
// presentation or idle pill the button belongs to is still the one shown. Main thread only.
// Rectangles are in the floating controls' coordinates: y up from the bottom of the primary display.
class RecordingBubbleController : public QObject
{
    Q_OBJECT
public:
    struct Handlers
    {
        std::function<QRectF()> screenFrame;
        std::function<QList<QRectF>()> screenFrames;
        std::function<void(QWidget *)> orderFront; // default: show
        std::function<void(QWidget *)> orderOut;   // default: hide
        std::function<bool()> presentationAllowed; // default: always
        std::function<void()> openMeetingNotes;
        std::function<void()> revealWorkspace;
        // Pops a menu up at a point of a view (the view's own coordinates) and returns once it closed.
        std::function<void(QMenu *, QPointF, QWidget *)> popUpMenu;
        std::function<QPointF()> pointerLocation;
        std::function<bool()> reduceMotion; // default: never
        // The compositor gives the bubble the keyboard whenever it shows (default: the desktop's
        // answer): it shows only while it listens or asks about a call, out of the way otherwise.
        std::function<bool()> takesKeyboard;
        MeetingPromptCardFactory promptCard; // default: the plain card
        std::optional<QPointF> placement;
        std::function<void(QPointF)> placementChanged;
    };

    RecordingBubbleController(AppModel *model, std::unique_ptr<RecordingBubblePanel> panel, Handlers handlers,
                              QObject *parent = nullptr);
    ~RecordingBubbleController() override;

    void present(const std::optional<RecordingBubblePresentation> &presentation);
    void dismiss();

    // The geometry of the bubble.
    static QList<std::pair<QScreen *, QRectF>> screenAreas();
    static QList<QRectF> safeAreas(const QList<std::pair<QRectF, QRectF>> &frames);
    static QRectF idleFrame(const QRectF &area, bool expanded);
    QRectF fittedFrame(const RecordingBubblePresentation &presentation) const;
    QRectF placed(QRectF frame, const QRectF &area) const;
    void rememberDraggedPosition();

    // The gate: allowed by the owner, and not hidden, shutting down or installing an update.
    bool allowed() const;
    bool idleAllowed() const;

    RecordingBubblePanel &panel() const { return *m_panel; }
    const std::optional<RecordingBubblePresentation> &current() const { return m_current; }
    const std::optional<QUuid> &idleRequestID() const { return m_idleRequestID; }
    bool isShowing() const { return m_isShowing; }
    bool idleExpanded() const { return m_idleExpanded; }
    QMenu *idleMenu() const { return m_idleMenu; }
    const std::optional<QPointF> &placement() const { return m_placement; }
    IdlePillHostingView *idleContent() const { return m_idleContent; }
    RecordingBubbleView *content() const { return m_content; }
    MeetingPromptCard *promptContent() const { return m_promptContent; }
    BubbleShortcutHint shortcutHint() const;

    // Both take copies: what they run may render the pill anew, replacing the caller's handler.
    void setIdleExpanded(bool expanded, QUuid request);
    void showIdleMenu(const QUuid &request);
    void openIdleSettings(QAction *item);
    void hideFromIdleMenu(QAction *item);

private:
    void render(const RecordingBubblePresentation &presentation, const BubbleShortcutHint &hint);
    void renderIdle();
    void activateIdle(QUuid request, std::function<void()> action);
    // Takes copies: the action may present anew, which replaces the button's own handler.
    void activateRecording(QUuid session, std::function<void(AppModel &)> action);
    void shortcutInputsChanged();
    void closeIdleMenu();
    std::optional<double> layoutWidth(const RecordingBubblePresentation &presentation) const;

    AppModel *m_model;
    std::unique_ptr<RecordingBubblePanel> m_panel;
    Handlers m_handlers;
    QPointer<QMenu> m_idleMenu;
    std::optional<RecordingBubblePresentation> m_current;
    std::optional<QUuid> m_positionedSession;
    std::optional<RecordingBubblePresentation::Stage> m_positionedStage;
    QRectF m_sessionScreen;
    QRectF m_idleScreen;
    std::optional<QPointF> m_placement;
    std::optional<QUuid> m_idleRequestID;
    bool m_isShowing = false;
    bool m_idleExpanded = false;
    IdlePillHostingView *m_idleContent = nullptr;
    MeetingPromptCard *m_promptContent = nullptr;
    RecordingBubbleView *m_content = nullptr;
    BubbleShortcutHint m_shownHint;
};

} // namespace quenmar
