/*
 * Keeps one recording bubble on a chosen display and rebuilds it when that display or its geometry
 * changes. Pointer moves and screen signals both end in pointerMoved(), which picks the display,
 * releases the old bubble and hands the new one the stored presentation. New presentations go
 * through present(), and model changes through followGate(), which presents again only when the
 * bubble's permission to show has changed. The stored presentation and the placements outlive each
 * bubble, so a rebuilt one starts from them.
 */
#include "QuenmarNative/Controls/Views/FloatingControlsController.h"

#include "QuenmarNative/Controls/PointerDisplayMonitor.h"
#include "QuenmarNative/Controls/Views/RecordingBubble.h"
#include "QuenmarNative/Controls/Views/RecordingBubblePanel.h"
#include "QuenmarNative/Controls/ScreenCoordinates.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

namespace quenmar {

namespace {

// Numbers start at 1 in order of first sight and are not given out again. A screen that goes and
// returns under the same name gets its old number, and so its remembered placement.
quint32 displayNumber(const QString &screenName)
{
    static QHash<QString, quint32> numbers;
    const auto found = numbers.constFind(screenName);
    if (found != numbers.cend())
        return *found;
    const quint32 next = quint32(numbers.size()) + 1;
    numbers.insert(screenName, next);
    return next;
}

} // namespace

QList<FloatingControlsController::Display> FloatingControlsController::systemDisplays()
{
    QList<Display> displays;
    for (const auto &[screen, area] : RecordingBubbleController::screenAreas())
        displays.append({displayNumber(screen->name()), area, ScreenCoordinates::fromQt(QRectF(screen->geometry()))});
    return displays;
}

FloatingControlsController::FloatingControlsController(AppModel *model, Handlers handlers, QObject *parent)
    : QObject(parent), m_model(model), m_handlers(std::move(handlers))
{
    // Read before the default below fills the handler. It tells pointerMoved() whether to use the
    // cached system list or ask the handler on every move.
    m_systemScreens = !m_handlers.screens;
    if (!m_handlers.screens)
        // The pointer moves at event rate: the screens' areas are worked out again only when a
        // screen comes, goes or changes.
        m_handlers.screens = [this] { return systemDisplaysNow(); };
    if (!m_handlers.presentationAllowed)
        m_handlers.presentationAllowed = [] { return true; };
    if (!m_handlers.pointerLocation)
        m_handlers.pointerLocation = [] { return ScreenCoordinates::pointFromQt(QCursor::pos()); };
    if (!m_handlers.reduceMotion) {
        WorkspaceAppearance *appearance = WorkspaceAppearance::shared();
        m_handlers.reduceMotion = [appearance] { return appearance->reduceMotion(); };
        // A change of the scheme or of reduced motion draws the bubble again.
        connect(appearance, &WorkspaceAppearance::changed, this, [this] { present(m_current); });
    }

    // Must be set before the first pointerMoved(), which builds the bubble and shows this
    // presentation.
    m_current = m_model->recordingPresentation();
    pointerMoved(m_handlers.pointerLocation());
    if (m_handlers.observesPointer) {
        if (std::optional<PointerDisplayMonitor::Operations> operations = PointerDisplayMonitor::systemOperations()) {
            m_pointerMonitor = std::make_unique<PointerDisplayMonitor>(std::move(*operations));
            // The monitor holds this callback, so it checks that the controller still exists
            // before using it.
            QPointer<FloatingControlsController> self(this);
            m_pointerMonitor->start([self](QPointF point) {
                if (self)
                    self->pointerMoved(point);
            });
        }
    }
    // pointerMoved() leaves the gate empty; presenting here records it, so followGate() has a
    // state to compare with.
    present(m_current);
    followScreens();
    // The gate also closes when a quit or an update begins, which publishes no presentation.
    connect(m_model, &AppModel::changed, this, &FloatingControlsController::followGate);
}

FloatingControlsController::~FloatingControlsController()
{
    // The monitor goes first, so that it reports no pointer move while the bubbles are taken down.
    // The list is emptied before the loop, so surface() finds nothing if a dismissal calls back.
    m_pointerMonitor.reset();
    for (const auto &[id, surface] : std::exchange(m_surfaces, {})) {
        surface->dismiss();
        delete surface;
    }
}

void FloatingControlsController::followScreens()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    // The cache has to be dropped first; otherwise pointerMoved() would compare the bubble's
    // display with the old geometry and return early.
    const auto again = [this] {
        m_systemDisplays.reset();
        pointerMoved(m_handlers.pointerLocation());
    };
    const auto follow = [this, again](QScreen *screen) {
        connect(screen, &QScreen::geometryChanged, this, again);
        connect(screen, &QScreen::availableGeometryChanged, this, again);
    };
    for (QScreen *screen : QGuiApplication::screens())
        follow(screen);
    // Screens that come later need their own geometry connections, as the loop above covers only
    // those present now.
    connect(app, &QGuiApplication::screenAdded, this, [follow, again](QScreen *screen) {
        follow(screen);
        again();
    });
    connect(app, &QGuiApplication::screenRemoved, this, again);
    connect(app, &QGuiApplication::primaryScreenChanged, this, again);
}

void FloatingControlsController::followGate()
{
    const RecordingBubbleController *bubble = surface();
    if (!bubble)
        return;
    // The second value is true while there is a presentation, whatever idleAllowed() says. A
    // change of the idle permission therefore presents again only when nothing else is shown.
    const std::pair<bool, bool> gate{bubble->allowed(), m_current.has_value() || bubble->idleAllowed()};
    if (m_gate == gate)
        return;
    m_gate = gate;
    present(m_current);
}

const QList<FloatingControlsController::Display> &FloatingControlsController::systemDisplaysNow()
{
    // Filled on first use and kept until a screen signal resets it. The returned reference is good
    // only until then.
    if (!m_systemDisplays)
        m_systemDisplays = systemDisplays();
    return *m_systemDisplays;
}

RecordingBubbleController *FloatingControlsController::surface() const
{
    if (!m_display)
        return nullptr;
    for (const auto &[id, surface] : m_surfaces)
        if (id == m_display->id)
            return surface;
    return nullptr;
}

void FloatingControlsController::present(const std::optional<RecordingBubblePresentation> &presentation)
{
    m_current = presentation;
    if (RecordingBubbleController *bubble = surface())
        bubble->present(presentation);
    // Recording the gate after presenting keeps followGate() from showing the same state a second
    // time. The bubble is looked up afresh instead of keeping its pointer across the call.
    if (const RecordingBubbleController *bubble = surface())
        m_gate = std::pair(bubble->allowed(), m_current.has_value() || bubble->idleAllowed());
}

void FloatingControlsController::pointerMoved(QPointF point)
{
    // A switch now would dismiss the bubble in the middle of the user's drag, so the display stays
    // until a later move.
    for (const auto &[id, surface] : std::as_const(m_surfaces))
        if (surface->panel().dragging)
            return;

    // A handler's list is returned by value and needs an owner here; the system list is used by
    // reference without a copy.
    const QList<Display> injected = m_systemScreens ? QList<Display>() : m_handlers.screens();
    const QList<Display> &displays = m_systemScreens ? systemDisplaysNow() : injected;
    const auto usable = [](const Display &d) { return d.frame.width() > 0 && d.frame.height() > 0; };
    // As the platform tests a point: the left and bottom edges belong to a rectangle, the right
    // and top ones do not.
    const auto holds = [](const QRectF &r, QPointF p) {
        // A display at x 0 with width 1920 holds 1919.5 but not 1920, so a neighbour starting at
        // 1920 gets that point alone.
        return p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() >= r.y() && p.y() < r.y() + r.height();
    };
    // Exactly the same rectangles: a display that moved by a fraction of a point is rebuilt too.
    const auto exactly = [](const Display &a, const Display &b) {
        // Compared by number, since the == of QRectF allows a small tolerance.
        const auto same = [](const QRectF &x, const QRectF &y) {
            return x.x() == y.x() && x.y() == y.y() && x.width() == y.width() && x.height() == y.height();
        };
        return a.id == b.id && same(a.frame, b.frame) && same(a.bounds, b.bounds);
    };
    // The order of choice is the current display if the point is on it, another usable display
    // under the point, the current display while it still exists, then the first usable one. A
    // point in a gap between screens thus leaves the bubble where it is.
    std::optional<Display> target;
    std::optional<Display> stillThere;
    if (m_display) {
        // The common case at event rate: still over the same, unchanged display.
        for (const Display &d : displays) {
            if (d.id != m_display->id || !usable(d))
                continue;
            if (holds(d.bounds, point) && exactly(d, *m_display))
                return;
            break;
        }
        const auto same = std::find_if(displays.cbegin(), displays.cend(),
                                       [&](const Display &d) { return usable(d) && d.id == m_display->id; });
        if (same != displays.cend()) {
            if (holds(same->bounds, point))
                target = *same;
            else
                stillThere = *same;
        }
    }
    if (!target) {
        const auto under = std::find_if(displays.cbegin(), displays.cend(),
                                        [&](const Display &d) { return usable(d) && holds(d.bounds, point); });
        if (under != displays.cend())
            target = *under;
    }
    if (!target) {
        const auto first = std::find_if(displays.cbegin(), displays.cend(), usable);
        target = stillThere ? stillThere : (first == displays.cend() ? std::nullopt : std::optional(*first));
    }
    if (!target && !m_display)
        return;
    // Reached, for instance, when the point lies on no display and the unchanged current one was
    // kept.
    if (target && m_display && exactly(*target, *m_display))
        return;

    // Released, not closed, and only once the event loop is back: a menu of the old bubble may
    // still be open on the stack.
    for (const auto &[id, surface] : std::exchange(m_surfaces, {})) {
        surface->dismiss();
        surface->deleteLater();
    }
    // Empty when no usable display is left; the bubble is then gone until a later call finds one.
    // The gate described the old bubble and must not be compared with the new one's.
    m_display = target;
    m_gate.reset();
    if (!target)
        return;

    // The handlers capture this copy, so a bubble keeps one area for life; a changed area means a
    // new bubble.
    const Display chosen = *target;
    QPointer<FloatingControlsController> self(this);
    RecordingBubbleController::Handlers h;
    h.screenFrame = [chosen] { return chosen.frame; };
    h.screenFrames = [chosen] { return QList<QRectF>{chosen.frame}; };
    h.orderFront = m_handlers.orderFront;
    h.orderOut = m_handlers.orderOut;
    h.presentationAllowed = m_handlers.presentationAllowed;
    h.openMeetingNotes = m_handlers.openMeetingNotes;
    h.revealWorkspace = m_handlers.revealWorkspace;
    h.popUpMenu = m_handlers.popUpMenu;
    h.reduceMotion = m_handlers.reduceMotion;
    h.takesKeyboard = m_handlers.takesKeyboard;
    h.promptCard = m_handlers.promptCard;
    if (const auto found = m_placements.constFind(chosen.id); found != m_placements.cend())
        h.placement = *found;
    // The bubble may outlive the controller's interest in it, as it is released later, so the
    // callback checks self. A new position replaces the earlier one for that display.
    h.placementChanged = [self, id = chosen.id](QPointF fraction) {
        if (self)
            self->m_placements.insert(id, fraction);
    };
    auto *surface = new RecordingBubbleController(m_model, std::make_unique<RecordingBubblePanel>(), std::move(h));
    // Listed before it presents, so that surface() already finds it during that call.
    m_surfaces.append({chosen.id, surface});
    surface->present(m_current);
}

} // namespace quenmar
