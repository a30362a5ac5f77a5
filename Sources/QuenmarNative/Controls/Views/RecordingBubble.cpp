/*
 * Turns the model's optional presentation into one floating panel: present() picks the idle pill,
 * the meeting card or the recording view, fills it, then sizes, places and shows the panel.
 * Handlers carry the id they were rendered for and do nothing once that id is no longer current or
 * the gate has closed. A session keeps the screen area read at its start until a drag reads it
 * again. Content must be filled before it is measured, because some heights come from it. A
 * finished drag is stored as fractions of the area, which later frames of pill and bubble follow.
 */
#include "QuenmarNative/Controls/Views/RecordingBubble.h"

#include "QuenmarNative/Controls/BubbleSymbols.h"
#include "QuenmarNative/Controls/Views/IdlePill.h"
#include "QuenmarNative/Controls/Views/RecordingBubblePanel.h"
#include "QuenmarNative/Controls/Views/RecordingBubbleView.h"
#include "QuenmarNative/Controls/ScreenCoordinates.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/Settings/SettingsChoices.h"
#include "QuenmarDesktop/Wayland/WaylandPlatform.h"

#include <QAction>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QScreen>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

using Stage = RecordingBubblePresentation::Stage;

// The inset is the total taken off a side, not a margin for each edge: a box as wide as allowed is
// centred with 12 free on its left and 12 on its right.
constexpr double inset = 24;
constexpr double bottomGap = 6;
constexpr double noticeWidth = 340;

// Notices have a fixed width and a height measured from their content, while the recording view's
// other states use fixed sizes. An ended call counts at whatever stage it is in.
bool isNotice(const RecordingBubblePresentation &p)
{
    return p.stage == Stage::failed || p.stage == Stage::ready || p.callEnded;
}

// Centred near the bottom of the area, each side at most the area's less the inset.
QRectF bottomCentred(QSizeF size, const QRectF &area)
{
    // The inner maximum keeps an area smaller than the inset from giving a negative size. With y
    // pointing up, y is the bottom edge: 80 by 24 in an area of 1920 by 1040 at (0, 40) lands at x
    // 920, y 46.
    const double width = std::min(size.width(), std::max(area.width() - inset, 0.0));
    const double height = std::min(size.height(), std::max(area.height() - inset, 0.0));
    return {area.x() + area.width() / 2 - width / 2, area.y() + std::min(std::max(area.height() - height, 0.0), bottomGap),
            width, height};
}

} // namespace

// The handlers tested here get a default when empty, so later code calls them unchecked;
// openMeetingNotes, revealWorkspace and placementChanged stay optional and are tested where they
// are called. m_handlers is declared before m_placement, so it is already filled when the saved
// placement is read from it.
RecordingBubbleController::RecordingBubbleController(AppModel *model, std::unique_ptr<RecordingBubblePanel> panel,
                                                     Handlers handlers, QObject *parent)
    : QObject(parent), m_model(model), m_panel(std::move(panel)), m_handlers(std::move(handlers)),
      m_placement(m_handlers.placement)
{
    // An empty area shrinks frames to nothing, and rememberDraggedPosition refuses to divide by
    // it.
    if (!m_handlers.screenFrame)
        m_handlers.screenFrame = [] { return QRectF(); };
    if (!m_handlers.orderFront)
        m_handlers.orderFront = [](QWidget *w) { w->show(); };
    if (!m_handlers.orderOut)
        m_handlers.orderOut = [](QWidget *w) { w->hide(); };
    if (!m_handlers.presentationAllowed)
        m_handlers.presentationAllowed = [] { return true; };
    if (!m_handlers.popUpMenu)
        m_handlers.popUpMenu = [](QMenu *menu, QPointF point, QWidget *view) {
            // The pill sits near the bottom of the display: the menu opens upwards from its top.
            const QPoint at = view->mapToGlobal(point.toPoint());
            menu->exec(at - QPoint(0, menu->sizeHint().height()));
        };
    if (!m_handlers.pointerLocation)
        m_handlers.pointerLocation = [] { return ScreenCoordinates::pointFromQt(QCursor::pos()); };
    if (!m_handlers.reduceMotion)
        m_handlers.reduceMotion = [] { return false; };
    if (!m_handlers.takesKeyboard)
        m_handlers.takesKeyboard = bubbleTakesKeyboard;
    if (!m_handlers.promptCard)
        m_handlers.promptCard = [] { return std::make_unique<PlainMeetingPromptCard>(); };

    // The grip calls didDrag after it has lowered the panel's dragging flag, so the handler is
    // free to set the frame.
    QPointer<RecordingBubbleController> self(this);
    m_panel->didDrag = [self] {
        if (self)
            self->rememberDraggedPosition();
    };
    // The shortcut's label and readiness change the hint, never the frame.
    connect(m_model, &AppModel::changed, this, &RecordingBubbleController::shortcutInputsChanged);
    connect(m_model, &AppModel::settingsChanged, this, &RecordingBubbleController::shortcutInputsChanged);
}

RecordingBubbleController::~RecordingBubbleController()
{
    // Closing ends the menu's own event loop if one is running; showIdleMenu then finds its
    // guarded pointer empty and stops.
    closeIdleMenu();
}

// Asked before showing and again at each click, because the model can begin to hide or shut down
// while a button is still on screen.
bool RecordingBubbleController::allowed() const
{
    const AppModel &m = *m_model;
    return m_handlers.presentationAllowed() && !m.display().hidden && !m.quitState().shutdownRequested
           && !m.quitState().updateInstallationPending;
}

// The pill also needs the idle phase, so an empty presentation during another phase dismisses the
// panel instead of offering the pill.
bool RecordingBubbleController::idleAllowed() const
{
    return allowed() && m_model->display().phase == QLatin1String("idle");
}

BubbleShortcutHint RecordingBubbleController::shortcutHint() const
{
    BubbleShortcutHint hint;
    hint.shortcut = m_model->dictationKeyLabel(); // on Wayland, the key the desktop gave
    if (const auto reason = m_model->dictationShortcutReason()) {
        hint.shortcutAvailable = false;
        hint.shortcutReason = m_model->shortcutReasonSentence(*reason);
    }
    return hint;
}

void RecordingBubbleController::shortcutInputsChanged()
{
    if (!m_current)
        return;
    // The idle pill shows no hint, so only a current presentation is drawn again, and only when
    // the hint differs from the one last shown. Other model changes stop here.
    const BubbleShortcutHint hint = shortcutHint();
    if (hint != m_shownHint)
        render(*m_current, hint);
}

void RecordingBubbleController::closeIdleMenu()
{
    // close() lets showIdleMenu resume but does not delete the menu; showIdleMenu does that
    // itself. Clearing the pointer allows the pill to collapse or open another menu.
    if (m_idleMenu)
        m_idleMenu->close();
    m_idleMenu = nullptr;
}

void RecordingBubbleController::dismiss()
{
    // With the ids gone, handlers left on the old buttons do nothing, and the next presentation or
    // pill reads the screen afresh. The content widgets stay for reuse, and orderOut is called
    // only for a panel that was showing.
    m_current.reset();
    m_positionedSession.reset();
    m_positionedStage.reset();
    m_idleRequestID.reset();
    m_idleExpanded = false;
    closeIdleMenu();
    if (m_isShowing) {
        m_isShowing = false;
        m_handlers.orderOut(m_panel.get());
    }
}

void RecordingBubbleController::present(const std::optional<RecordingBubblePresentation> &presentation)
{
    // Hidden, it gives the user's window the keyboard back before the words are typed into it,
    // and it is not in the way of the next dictation's field.
    if (m_handlers.takesKeyboard()
        && !(presentation
             && (presentation->meetingPrompt || presentation->stage == Stage::preparing
                 || presentation->stage == Stage::listening)))
        return dismiss();
    if (!presentation) {
        if (!idleAllowed())
            return dismiss();
        m_current.reset();
        m_positionedSession.reset();
        m_positionedStage.reset();
        // One id covers an unbroken idle spell: repeated empty presentations keep the id, the
        // screen area and the expansion, so an open pill does not fold under the pointer. A
        // presentation or a dismissal ends the spell.
        if (!m_idleRequestID) {
            m_idleRequestID = QUuid::createUuid();
            m_idleScreen = m_handlers.screenFrame();
            m_idleExpanded = false;
        }
        renderIdle();
    } else {
        const RecordingBubblePresentation &p = *presentation;
        if (!allowed())
            return dismiss();
        m_idleRequestID.reset();
        m_idleExpanded = false;
        closeIdleMenu();
        m_current = p;
        // The area is read before rendering because the width of notices and cards depends on it,
        // and rendering precedes fittedFrame because that measures the filled content. Once
        // positioned, the session stays on this area even if the handler would now return another.
        if (m_positionedSession != p.sessionID)
            m_sessionScreen = m_handlers.screenFrame();
        render(p, shortcutHint());
        const QRectF target = placed(fittedFrame(p), m_sessionScreen);
        // During a drag the panel stays where the pointer holds it. A session that first arrives
        // then is not marked as positioned, so a later present() reads the screen again and places
        // it.
        if (!m_panel->dragging
            && !(m_positionedSession == p.sessionID && m_positionedStage == p.stage && m_panel->frame() == target)) {
            m_panel->setFrame(target);
            m_positionedSession = p.sessionID;
            m_positionedStage = p.stage;
        }
    }
    // Shown last, so the panel appears with its content and frame already in place.
    if (!m_isShowing) {
        m_isShowing = true;
        m_handlers.orderFront(m_panel.get());
    }
}

std::optional<double> RecordingBubbleController::layoutWidth(const RecordingBubblePresentation &p) const
{
    if (!isNotice(p))
        return std::nullopt;
    // This is the width bottomCentred gives the notice's frame, so the height is measured for the
    // right line breaks: an area 1440 wide gives 340, one 300 wide gives 276.
    return std::min(std::max(m_sessionScreen.width() - inset, 0.0), noticeWidth);
}

void RecordingBubbleController::render(const RecordingBubblePresentation &p, const BubbleShortcutHint &hint)
{
    m_shownHint = hint;
    if (p.meetingPrompt) {
        if (!m_promptContent) {
            // Made once, at the first prompt. The panel becomes the card's Qt parent and owns it
            // from then on; the member only refers to it.
            std::unique_ptr<MeetingPromptCard> card = m_handlers.promptCard();
            m_promptContent = card.release();
            m_promptContent->setParent(m_panel.get());
        }
        // Copied for the handlers, since p may be m_current itself, which the next presentation
        // overwrites. The answer is checked by comparing prompt.id with the current sessionID, so
        // a prompt's presentation must carry the same id in both or its buttons do nothing.
        const MeetingPrompt prompt = *p.meetingPrompt;
        QPointer<RecordingBubbleController> self(this);
        const auto answer = [self, prompt](bool record) {
            if (self)
                self->activateRecording(prompt.id, [prompt, record](AppModel &model) {
                    if (model.respondToMeetingPrompt)
                        model.respondToMeetingPrompt(prompt.id, record);
                });
        };
        m_promptContent->record = [answer] { answer(true); };
        m_promptContent->dismiss = [answer] { answer(false); };
        // fittedFrame computes the same width when it asks the card for its height. Change both
        // together, or the height is measured for other line breaks.
        m_promptContent->present(prompt, std::min(std::max(m_sessionScreen.width() - inset, 0.0), noticeWidth),
                                 p.checkingMeeting);
        m_panel->setContentView(m_promptContent);
        return;
    }
    if (!m_content)
        m_content = new RecordingBubbleView(m_panel.get());
    QPointer<RecordingBubbleController> self(this);
    const QUuid session = p.sessionID;
    const auto wrap = [self, session](std::function<void(AppModel &)> action) {
        return [self, session, action = std::move(action)] {
            if (self)
                self->activateRecording(session, action);
        };
    };
    const bool meeting = p.isMeeting;
    RecordingBubbleActions &a = m_content->actions;
    a.finish = wrap([session](AppModel &m) { m.finishRecordingBubble(session); });
    a.cancel = wrap([session](AppModel &m) { m.cancelRecordingBubble(session); });
    a.dismiss = wrap([session](AppModel &m) { m.dismissRecordingBubble(session); });
    a.copy = wrap([session](AppModel &m) { m.copyReady(session); });
    // A meeting that is still the model's session opens in the meeting notes. Anything else goes
    // through openReady, and the workspace is revealed only when that calls back.
    a.open = wrap([self, session, meeting](AppModel &m) {
        if (!self)
            return;
        if (meeting && m.session().sessionID == session) {
            if (self->m_handlers.openMeetingNotes)
                self->m_handlers.openMeetingNotes();
            return;
        }
        m.openReady(session, [self] {
            if (self && self->m_handlers.revealWorkspace)
                self->m_handlers.revealWorkspace();
        });
    });
    a.insert = wrap([session](AppModel &m) { m.insertReady(session); });
    // The action names no session, but wrap still ties the toggle to this presentation.
    a.toggleCaptions = wrap([](AppModel &m) { m.setLiveCaptions(!m.display().liveCaptions); });
    m_content->present(p, hint, layoutWidth(p), true, m_handlers.reduceMotion());
    m_panel->setContentView(m_content);
}

void RecordingBubbleController::activateRecording(QUuid session, std::function<void(AppModel &)> action)
{
    // A button of a presentation that has since been replaced does nothing.
    if (!m_current || m_current->sessionID != session || !allowed())
        return;
    action(*m_model);
}

// Refills the pill and its frame for the current expansion. It does not show the panel; present()
// does that afterwards.
void RecordingBubbleController::renderIdle()
{
    if (!m_idleRequestID)
        return;
    const QUuid request = *m_idleRequestID;
    if (!m_idleContent)
        m_idleContent = new IdlePillHostingView(m_panel.get());
    QPointer<RecordingBubbleController> self(this);
    IdlePillView::Actions &a = m_idleContent->pill()->actions;
    a.expand = [self, request] {
        if (self)
            self->setIdleExpanded(true, request);
    };
    a.dictate = [self, request] {
        if (self)
            self->activateIdle(request, [self] { self->m_model->toggleDictation(); });
    };
    a.meetingNotes = [self, request] {
        if (self)
            self->activateIdle(request, [self] {
                if (self->m_handlers.openMeetingNotes)
                    self->m_handlers.openMeetingNotes();
            });
    };
    a.more = [self, request] {
        if (self)
            self->showIdleMenu(request);
    };
    m_idleContent->hoverChanged = [self, request](bool hovering) {
        if (self)
            self->setIdleExpanded(hovering, request);
    };
    m_idleContent->pill()->present(m_idleExpanded, true);
    m_panel->setContentView(m_idleContent);
    if (!m_panel->dragging)
        m_panel->setFrame(placed(idleFrame(m_idleScreen, m_idleExpanded), m_idleScreen));
}

void RecordingBubbleController::setIdleExpanded(bool expanded, QUuid request)
{
    // A collapse is refused while the menu is open, since reaching for the menu takes the pointer
    // off the pill; showIdleMenu catches up later. A drag also blocks changes, so the pill keeps
    // its size while it is being moved.
    if (m_panel->dragging || m_idleRequestID != request || !idleAllowed() || m_current || expanded == m_idleExpanded
        || (!expanded && m_idleMenu))
        return;
    m_idleExpanded = expanded;
    renderIdle();
}

void RecordingBubbleController::activateIdle(QUuid request, std::function<void()> action)
{
    if (m_idleRequestID != request || !idleAllowed() || m_current)
        return;
    // Collapsing comes first because the action may end this idle spell, after which the request
    // would be ignored. With the menu still open the collapse is refused here and left to
    // showIdleMenu.
    setIdleExpanded(false, request);
    action();
}

void RecordingBubbleController::showIdleMenu(const QUuid &request)
{
    if (m_idleRequestID != request || !idleAllowed() || m_current || m_idleMenu || !m_idleExpanded || !m_idleContent)
        return;
    auto *menu = new QMenu(u"Quenmar"_s, m_idleContent);
    // The menu has to outlive its closing, because the code after popUpMenu still compares it and
    // deletes it.
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    // QMenu does not show its actions' tooltips by default, and the one on Hide tells why the item
    // is disabled.
    menu->setToolTipsVisible(true);
    const QColor ink = menu->palette().color(QPalette::WindowText);
    QAction *settings = menu->addAction(BubbleSymbols::icon(u"slider.horizontal.3"_s, ink), u"Settings…"_s);
    menu->addSeparator();
    QAction *hide = menu->addAction(BubbleSymbols::icon(u"eye.slash"_s, ink), u"Hide Quenmar"_s);
    // Hiding is offered only while there is a shortcut to undo it. hideFromIdleMenu tests this
    // again, as readiness may change while the menu is open.
    const bool restorable = m_model->shortcuts().shortcutReady;
    hide->setEnabled(restorable);
    hide->setToolTip(restorable ? u"Open Quenmar again or press "_s + m_model->hideKeyLabel() + u" to restore it"_s
                                : u"A working restore shortcut is required to hide Quenmar"_s);
    // Each item keeps the id of the pill it was opened from, so activateIdle ignores a choice made
    // after that pill has gone.
    for (QAction *item : {settings, hide})
        item->setData(QVariant::fromValue(request));
    QPointer<RecordingBubbleController> self(this);
    connect(settings, &QAction::triggered, this, [self, settings] {
        if (self)
            self->openIdleSettings(settings);
    });
    connect(hide, &QAction::triggered, this, [self, hide] {
        if (self)
            self->hideFromIdleMenu(hide);
    });
    // Set before popping up, which returns only once the menu has closed: until then it refuses a
    // second menu and holds the pill open. The menu's point lies 44 in from the right edge, x 276
    // on a pill 320 wide.
    m_idleMenu = menu;
    const QRect bounds = m_idleContent->rect();
    m_handlers.popUpMenu(menu, QPointF(std::max(bounds.width() - 44, 0), 0), m_idleContent);
    // Events ran while the menu was open, so the controller may be gone, and with it the panel,
    // the pill and this menu. Nothing may be touched before this test.
    if (!self)
        return;
    // closeIdleMenu may have cleared the pointer already, and a newer menu may have taken its
    // place, so only this menu's own entry is cleared. It must happen before the collapse below,
    // which an open menu blocks.
    if (m_idleMenu == menu)
        m_idleMenu = nullptr;
    menu->deleteLater();
    // The pointer's leaving was ignored while the menu was open and may not be reported again, so
    // its position is checked here.
    if (!m_panel->frame().contains(m_handlers.pointerLocation()))
        setIdleExpanded(false, request);
}

void RecordingBubbleController::openIdleSettings(QAction *item)
{
    if (!item || !item->data().canConvert<QUuid>())
        return;
    QPointer<RecordingBubbleController> self(this);
    activateIdle(item->data().value<QUuid>(), [self] {
        self->m_model->selectWorkspacePage(WorkspacePage::settings);
        if (self->m_handlers.revealWorkspace)
            self->m_handlers.revealWorkspace();
    });
}

void RecordingBubbleController::hideFromIdleMenu(QAction *item)
{
    if (!item || !item->data().canConvert<QUuid>() || !m_model->shortcuts().shortcutReady)
        return;
    QPointer<RecordingBubbleController> self(this);
    activateIdle(item->data().value<QUuid>(), [self] { self->m_model->requestHide(); });
}

QList<std::pair<QScreen *, QRectF>> RecordingBubbleController::screenAreas()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QList<std::pair<QRectF, QRectF>> frames;
    for (const QScreen *screen : screens)
        frames.append({ScreenCoordinates::fromQt(QRectF(screen->geometry())),
                       ScreenCoordinates::fromQt(QRectF(screen->availableGeometry()))});
    const QList<QRectF> areas = safeAreas(frames);
    QList<std::pair<QScreen *, QRectF>> paired;
    // safeAreas returns one rectangle for each frame, empty ones included, so the index matches
    // screen to area.
    for (qsizetype i = 0; i < screens.size(); ++i)
        paired.append({screens[i], areas[i]});
    return paired;
}

QList<QRectF> RecordingBubbleController::safeAreas(const QList<std::pair<QRectF, QRectF>> &frames)
{
    // Every display keeps the bottom margin of the one with the tallest bottom panel, so the
    // bubble stands at one height on all of them.
    double tallest = 0;
    // With y pointing up, this is the height of whatever occupies the bottom of the display. If
    // one display has 48 there and another, starting at y 200, has none, the second one's area
    // starts at 248.
    for (const auto &[frame, visible] : frames)
        tallest = std::max(tallest, std::max(0.0, std::min(visible.y() - frame.y(), frame.height())));
    QList<QRectF> areas;
    for (const auto &[frame, visible] : frames) {
        const QRectF shared = frame.intersected(visible);
        if (shared.isEmpty()) {
            // A display with no usable part keeps an empty entry instead of being skipped, which
            // would shift the pairs in screenAreas.
            areas.append(QRectF());
            continue;
        }
        const double top = shared.y() + shared.height();
        // The shared margin may be taller than what this display has left; stopping at the top
        // gives a height of zero rather than a negative one.
        const double y = std::min(std::max(shared.y(), frame.y() + tallest), top);
        areas.append(QRectF(shared.x(), y, shared.width(), top - y));
    }
    return areas;
}

// Both sizes share the centre and the bottom gap, so expanding grows the pill upwards and equally
// to both sides.
QRectF RecordingBubbleController::idleFrame(const QRectF &area, bool expanded)
{
    return bottomCentred(expanded ? QSizeF(320, 56) : QSizeF(80, 24), area);
}

QRectF RecordingBubbleController::fittedFrame(const RecordingBubblePresentation &p) const
{
    const QRectF &a = m_sessionScreen;
    if (p.meetingPrompt && m_promptContent) {
        const double width = std::min(std::max(a.width() - inset, 0.0), noticeWidth);
        const double height = std::min(std::max(a.height() - inset, 0.0),
                                       std::ceil(double(m_promptContent->layout()
                                                            ? m_promptContent->layout()->totalHeightForWidth(int(width))
                                                            : m_promptContent->sizeHint().height())));
        return {a.x() + a.width() / 2 - width / 2, a.y() + bottomGap, width, height};
    }
    const bool live = !p.live.isEmpty();
    QSizeF size(128, 30);
    // The order matters: a notice wins at whatever stage. Listening with mode copy is 420 by 30,
    // or 82 high once a dictation has live words; live words do not make a meeting taller. What
    // matches no case keeps 128 by 30.
    if (isNotice(p))
        size = {340, 80};
    else if (p.stage == Stage::listening && p.modeCopy)
        size = !p.isMeeting && live ? QSizeF(420, 82) : QSizeF(420, 30);
    else if ((p.stage == Stage::listening || p.stage == Stage::processing) && !p.isMeeting && live)
        size = {420, 82};
    QRectF frame = bottomCentred(size, a);
    // setHeight keeps y, the bottom edge here, so a notice grows upwards: a fitting height of 112
    // puts its top 118 above the area's bottom instead of 86. Without a view the 80 stands.
    if (isNotice(p) && m_content)
        frame.setHeight(std::min(std::max(a.height() - inset, 0.0), std::ceil(double(m_content->fittingHeight()))));
    return frame;
}

QRectF RecordingBubbleController::placed(QRectF f, const QRectF &a) const
{
    // The placement fixes the middle of the bottom edge, not a corner, so the bubble keeps its
    // centre as its size changes. At 0.25 of an area 1000 wide starting at 0, a width of 420
    // starts at 40 and one of 128 at 186. At 0.1 the wider one would start at -110 and is moved to
    // 0 below.
    if (m_placement) {
        f.moveLeft(a.x() + a.width() * m_placement->x() - f.width() / 2);
        f.moveTop(a.y() + a.height() * m_placement->y());
    }
    // The size is cut to the area first, so the upper limit of each position cannot fall below the
    // lower one.
    const double width = std::min(f.width(), a.width());
    const double height = std::min(f.height(), a.height());
    const double x = std::max(a.x(), std::min(a.x() + a.width() - width, f.x()));
    const double y = std::max(a.y(), std::min(a.y() + a.height() - height, f.y()));
    return {x, y, width, height};
}

void RecordingBubbleController::rememberDraggedPosition()
{
    if (!allowed())
        return;
    // Read anew because the drag may have ended on another display; an area without size would
    // make the divisions below meaningless.
    const QRectF a = m_handlers.screenFrame();
    if (!(a.width() > 0 && a.height() > 0))
        return;
    const QRectF frame = m_panel->frame();
    // In an area of 1920 by 1000 at (0, 40), a centre at x 480 and a bottom at y 290 give (0.25,
    // 0.25). The fractions are stored unclamped; placed() limits the frame at each use.
    m_placement = QPointF((frame.center().x() - a.x()) / a.width(), (frame.y() - a.y()) / a.height());
    if (m_handlers.placementChanged)
        m_handlers.placementChanged(*m_placement);
    // Laying out again brings the bubble back inside the area and applies a size that present()
    // held back during the drag.
    if (!m_current) {
        m_idleScreen = a;
        renderIdle();
    } else {
        m_sessionScreen = a;
        m_panel->setFrame(placed(fittedFrame(*m_current), a));
    }
}

} // namespace quenmar
