// The floating recording controls offscreen, over a model of fakes and injected displays: one
// bubble under the pointer, its gate and modes, its geometry, its views' rules and the captions.
#include "NativeFakes.h"

#include "QuenmarNative/Controls/Views/BubbleButton.h"
#include "QuenmarNative/Controls/Views/BubbleColors.h"
#include "QuenmarNative/Controls/Views/BubbleText.h"
#include "QuenmarNative/Controls/Views/FloatingControlsController.h"
#include "QuenmarNative/Controls/Views/IdlePill.h"
#include "QuenmarNative/Controls/Views/LiveCaptions.h"
#include "QuenmarNative/Controls/PointerDisplayMonitor.h"
#include "QuenmarNative/Controls/Views/RecordingBubble.h"
#include "QuenmarNative/Controls/RecordingBubbleContent.h"
#include "QuenmarNative/Controls/Views/RecordingBubblePanel.h"
#include "QuenmarNative/Controls/Views/RecordingBubbleView.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

using Presentation = RecordingBubblePresentation;
using Stage = Presentation::Stage;
using Display = FloatingControlsController::Display;
using Action = RecordingBubbleContent::Action;

// Each call makes a new session id, so two results never count as the same presentation. A test
// that wants to show one again must keep the value.
Presentation presentation(Stage stage = Stage::listening, std::optional<QString> message = {},
                          std::optional<QString> modeCopy = {})
{
    Presentation p;
    p.sessionID = QUuid::createUuid();
    p.stage = stage;
    p.message = std::move(message);
    p.modeCopy = std::move(modeCopy);
    p.canCancel = true;
    return p;
}

// Two displays side by side (y up), the left one with a panel 40 high at its bottom.
const Display left{1, QRectF(0, 40, 1000, 760), QRectF(0, 0, 1000, 800)};
// Its free area starts at 40 as well, although the panel is on the other display, because the
// displays share one bottom margin. It is 200 shorter than the left one, which leaves a gap above
// it that belongs to no display.
const Display right{2, QRectF(1000, 40, 800, 560), QRectF(1000, 0, 800, 600)};

// Replaces the controller's window and display operations with fields and counters a test can set
// and read. The handlers capture this object's address, so it must stay where it was built.
struct Floating
{
    // Declared before the controller, which keeps a plain pointer to the model: members are
    // destroyed in reverse order, so the controller goes first.
    ModelRig rig;
    QList<Display> displays{left, right};
    QPointF pointer{100, 100};
    bool allowed = true;
    bool takesKeyboard = false;
    int fronts = 0;
    int outs = 0;
    int reveals = 0;
    int notes = 0;
    // Plays the user in front of an open menu. When it is empty, the menu closes with nothing
    // chosen.
    std::function<void(QMenu *)> menuChoice;
    std::unique_ptr<FloatingControlsController> controls;

    Floating()
    {
        FloatingControlsController::Handlers h;
        h.screens = [this] { return displays; };
        h.pointerLocation = [this] { return pointer; };
        h.presentationAllowed = [this] { return allowed; };
        h.takesKeyboard = [this] { return takesKeyboard; };
        // Really shows the widget as well as counting, since the tests ask the panel itself
        // whether it is visible.
        h.orderFront = [this](QWidget *w) {
            ++fronts;
            w->show();
        };
        h.orderOut = [this](QWidget *w) {
            ++outs;
            w->hide();
        };
        h.revealWorkspace = [this] { ++reveals; };
        h.openMeetingNotes = [this] { ++notes; };
        // Runs the choice at once in place of a waiting menu, so the code after a click already
        // sees its effect.
        h.popUpMenu = [this](QMenu *menu, QPointF, QWidget *) {
            if (menuChoice)
                menuChoice(menu);
        };
        controls = std::make_unique<FloatingControlsController>(rig.model.get(), std::move(h));
    }
    // Needs a surface to exist. Without any display there is none, so tests for that case ask the
    // surface count instead.
    RecordingBubbleController &bubble() const { return *controls->surface(); }
    bool showing() const { return controls->surface() && bubble().panel().isVisible(); }
    // The field is set before the controller is told, so the reported position and the one it may
    // ask for agree.
    void move(QPointF to)
    {
        pointer = to;
        controls->pointerMoved(to);
    }
};

// The span is a start and an end just past the last character: "Hello world." is 12 long after 2
// spaces, so it runs from 2 to 14. In the last case the space, the flag, the space and the
// accented letter are positions 0 to 3, which gives 1 to 4.
TEST(LiveText, UnderlineSpanCoversTheCharactersBetweenTheSpaces)
{
    const struct
    {
        QString text;
        std::optional<std::pair<qsizetype, qsizetype>> span;
    } cases[] = {
        {u"  Hello world. "_s, std::pair<qsizetype, qsizetype>(2, 14)},
        {u"   "_s, std::nullopt},
        {QString(), std::nullopt},
        // Characters, not code units: the flag and the accented letter count one each.
        {u"\u00A0\U0001F1EB\U0001F1F7 e\u0301\u2029"_s, std::pair<qsizetype, qsizetype>(1, 4)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LiveSentence{c.text}.underlineSpan(), c.span) << c.text.toStdString();
}

TEST(LiveCaptions, TailKeepsTheLastPassagesAndTheInterimWithinTheLimit)
{
    // The limit is 160 characters, with the ellipsis on top. "alpha beta " and 156 letters make
    // 167, so 7 go; that cuts into "beta", and its rest goes too. With 155 letters 6 go, the cut
    // falls right after "alpha ", and "beta" stays whole. In the first case "one" is lost because
    // just the last four segments count.
    const struct
    {
        const char *name;
        QStringList segments;
        QString interim;
        QString expected;
    } cases[] = {
        {"last four and the interim", {u"one"_s, u"two"_s, u"three"_s, u"four"_s, u"five"_s}, u" six "_s,
         u"two three four five six"_s},
        {"blank pieces add no spaces", {u" "_s, u"\n"_s, u"a"_s}, QString(), u"a"_s},
        {"exactly the limit", {QString(160, u'x')}, QString(), QString(160, u'x')},
        {"a partial first word goes", {u"alpha beta "_s + QString(156, u'g')}, QString(), u"…"_s + QString(156, u'g')},
        {"a cut right after a space keeps the word", {u"alpha beta "_s + QString(155, u'g')}, QString(),
         u"…beta "_s + QString(155, u'g')},
        {"no space at all: cut after the ellipsis", {QString(170, u'g')}, QString(), u"…"_s + QString(160, u'g')},
        {"characters, not code units", {QString(u"\U0001F600"_s).repeated(161)}, QString(),
         u"…"_s + QString(u"\U0001F600"_s).repeated(160)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LiveCaptionText::tail(c.segments, c.interim, LiveCaptionText::limit), c.expected) << c.name;
}

// The first row meets every condition, and each later row breaks a single one, so a failing row
// names the condition that is no longer respected.
TEST(LiveCaptions, TheStripShowsOnlyForAListeningMeetingWithCaptionsOn)
{
    TranscriptSegment said;
    said.text = u"Hello <b>there</b> & welcome."_s;
    const struct
    {
        const char *name;
        bool meeting;
        Stage stage;
        bool captions;
        bool hidden;
        bool shown;
    } cases[] = {
        {"meeting listening", true, Stage::listening, true, false, true},
        {"dictation", false, Stage::listening, true, false, false},
        {"captions off", true, Stage::listening, false, false, false},
        {"meeting processing", true, Stage::processing, true, false, false},
        {"hidden", true, Stage::listening, true, true, false},
    };
    for (const auto &c : cases) {
        ModelRig rig;
        LiveCaptionsPanel panel;
        // The first handler stands in for the screen's free area, 1000 by 700. The positions
        // checked below follow from it.
        LiveCaptionsController controller(rig.model.get(), &panel, {[] { return QRect(0, 0, 1000, 700); }, {}, {}});
        const QUuid id = QUuid::createUuid();
        SessionState session;
        session.sessionID = id;
        session.activeMode = c.meeting ? CaptureMode::meeting : CaptureMode::dictation;
        rig.model->setSession(session);
        DictationSessionState dictation;
        // The same id as in the session state, so the two describe one running session.
        dictation.liveDictationID = id;
        rig.model->setDictationSession(dictation);
        rig.model->setMode(session.activeMode);
        rig.model->setPhase(c.stage == Stage::listening ? u"listening"_s : u"processing"_s);
        rig.model->setSegments({said});
        rig.model->setLiveCaptions(c.captions);
        rig.model->setHidden(c.hidden);
        if (!c.hidden) {
            ASSERT_TRUE(rig.model->recordingPresentation()) << c.name;
            EXPECT_EQ(rig.model->recordingPresentation()->isMeeting, c.meeting) << c.name;
        }
        EXPECT_EQ(controller.isVisible(), c.shown) << c.name;
        EXPECT_EQ(panel.isVisible(), c.shown) << c.name;
        if (!c.shown)
            continue;
        // Markup shows as it is, 48 above the bottom of the free area, at most 760 wide, 76 high.
        EXPECT_EQ(panel.text(), said.text);
        // Centred: 1000 less 760 leaves 120 on each side. Downwards the top is at 700 - 48 - 76 =
        // 576.
        EXPECT_EQ(panel.geometry(), QRect(120, 700 - 48 - 76, 760, 76));
        EXPECT_TRUE(panel.testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_TRUE(panel.windowFlags() & Qt::WindowTransparentForInput);
        rig.model->setLiveCaptions(false);
        EXPECT_FALSE(panel.isVisible()) << "turning the switch off hides the strip at once";
        // The words are not sent again, so the strip must take them from the model when it comes
        // back.
        rig.model->setLiveCaptions(true);
        EXPECT_TRUE(panel.isVisible());
    }
}

TEST(FloatingControls, OneBubbleFollowsThePointerAcrossDisplays)
{
    Floating f;
    f.controls->present(std::nullopt);
    ASSERT_EQ(f.controls->display(), left);
    EXPECT_EQ(f.controls->surfaceCount(), 1);
    // Kept for comparison and not used afterwards, since the switch puts another bubble in its
    // place.
    RecordingBubbleController *first = f.controls->surface();

    f.move({1500, 300});
    EXPECT_EQ(f.controls->display(), right);
    EXPECT_EQ(f.controls->surfaceCount(), 1) << "at most one bubble";
    EXPECT_NE(f.controls->surface(), first);
    EXPECT_TRUE(f.showing()) << "the new bubble shows the same presentation (idle)";

    RecordingBubbleController *onRight = f.controls->surface();
    f.move({1500, 900}); // into the gap above the shorter display
    EXPECT_EQ(f.controls->surface(), onRight) << "no display under the pointer: it stays";
    f.move({1500, 310});
    EXPECT_EQ(f.controls->surface(), onRight) << "an unchanged choice rebuilds nothing";

    // The current display is unplugged: to the one under the pointer, else the first.
    f.displays = {left};
    // The pointer is over no display that is left, so the first in the list takes the bubble.
    f.move({1500, 900});
    EXPECT_EQ(f.controls->display(), left);
    // Display 3 lies under the pointer, but its free area has no width. The bubble therefore goes
    // to the right display, where the pointer is not.
    f.displays = {right, Display{3, QRectF(0, 0, 0, 700), QRectF(0, 0, 1000, 700)}};
    f.move({10, 10});
    EXPECT_EQ(f.controls->display(), right) << "a display without a bubble area never carries it";

    // No display at all: the presentation is held and shown by the first bubble built later.
    f.displays = {};
    const Presentation p = presentation();
    f.controls->present(p);
    f.move({10, 10});
    EXPECT_EQ(f.controls->surfaceCount(), 0) << "no display, no bubble";
    f.displays = {Display{4, QRectF(0, 0, 500, 500), QRectF(0, 0, 500, 500)}};
    // No presentation is sent this time. The bubble built on this move has to pick up the one
    // presented while there was no display.
    f.move({10, 10});
    ASSERT_NE(f.controls->surface(), nullptr);
    EXPECT_EQ(f.bubble().current(), p);
}

// A place is stored as fractions of the free area, so it belongs to one display and can be worked
// out again when the bubble returns to it.
TEST(FloatingControls, ADraggedPositionIsRememberedPerDisplayAndNoSwitchHappensMidDrag)
{
    Floating f;
    f.controls->present(std::nullopt);
    RecordingBubblePanel &panel = f.bubble().panel();
    // The user drags the pill on the left display to its upper right.
    panel.dragging = true;
    panel.setFrame(QRectF(700, 600, 80, 24));
    // The pointer is over the other display now, yet a switch here would pull the pill out of the
    // user's hand.
    f.move({1500, 300});
    EXPECT_EQ(f.controls->display(), left) << "no display change while dragging";
    panel.dragging = false;
    // Stores the new place, and does so while the left display is still the current one.
    panel.didDrag();
    ASSERT_TRUE(f.controls->placements().contains(left.id));
    // The stored x is the centre: (700 + 40) / 1000. The stored y is the bottom edge above the
    // free area's own bottom: (600 - 40) / 760.
    EXPECT_DOUBLE_EQ(f.controls->placements()[left.id].x(), 0.74);
    EXPECT_DOUBLE_EQ(f.controls->placements()[left.id].y(), 560.0 / 760);

    // The same position as before. The move made during the drag was not kept for later, so the
    // display changes with this new report.
    f.move({1500, 300});
    ASSERT_EQ(f.controls->display(), right);
    // 1400 is the middle of the right display, and 46 is the shared bottom margin of 40 and a gap
    // of 6.
    EXPECT_EQ(f.bubble().panel().frame(), QRectF(1400 - 40, 46, 80, 24)) << "the default place on the other display";
    f.move({100, 100});
    // The way back from the fractions: 0.74 of 1000 less half of 80 is 700, and 40 + 560 is 600.
    EXPECT_EQ(f.bubble().panel().frame(), QRectF(700, 600, 80, 24)) << "back where it was dragged";
}

TEST(PointerMonitor, OneGlobalAndOneLocalMonitorAndNothingAfterStop)
{
    int installed = 0;
    std::vector<std::function<void()>> handlers;
    PointerDisplayMonitor::Operations o;
    o.location = [] { return QPointF(5, 6); };
    // Serves as both the global and the local installer, so both are held to the same event mask
    // and counted together.
    const auto add = [&](quint64 mask, std::function<void()> action) -> PointerDisplayMonitor::Token {
        EXPECT_EQ(mask, 0x80000E0u);
        handlers.push_back(action);
        ++installed;
        return std::make_shared<int>(installed);
    };
    o.addGlobal = add;
    o.addLocal = add;
    // Counts down, so the total returns to 0 just when as many monitors were removed as were
    // added.
    o.remove = [&](const PointerDisplayMonitor::Token &) { --installed; };
    PointerDisplayMonitor monitor(o);
    QList<QPointF> seen;
    monitor.start([&](QPointF p) { seen.append(p); });
    // The second start must leave no second pair behind: the count of installed monitors stays at
    // 2, and one event below adds one position, not two.
    monitor.start([&](QPointF p) { seen.append(p); });
    EXPECT_EQ(installed, 2);
    EXPECT_EQ(monitor.monitorCount(), 2);
    EXPECT_EQ(seen, QList<QPointF>({QPointF(5, 6), QPointF(5, 6)})) << "each start tells the position at once";
    handlers.back()();
    EXPECT_EQ(seen.size(), 3);
    // A copy that outlives the stop, as an event does that was already on its way when the
    // monitoring ended.
    const auto queued = handlers.back();
    monitor.stop();
    queued();
    handlers.front()();
    EXPECT_EQ(seen.size(), 3) << "a handler queued before stop does nothing";
    EXPECT_EQ(installed, 0);
}

// Hidden, quitting, shutting down or installing an update: nothing floats, and buttons do nothing.
TEST(RecordingBubble, TheGateTakesEverythingDown)
{
    // Each case closes the gate in one way, and each is tried with the idle pill and with a
    // recording, because both must go.
    const struct
    {
        const char *name;
        std::function<void(Floating &)> close;
    } cases[] = {
        {"not allowed", [](Floating &f) { f.allowed = false; }},
        {"hidden", [](Floating &f) { f.rig.model->setHidden(true); }},
        {"shutting down", [](Floating &f) { f.rig.model->setShutdownRequested(true); }},
        {"installing an update", [](Floating &f) { f.rig.model->setUpdateInstallationPending(true); }},
    };
    for (const auto &c : cases) {
        for (const bool idle : {true, false}) {
            Floating f;
            const std::optional<Presentation> p = idle ? std::nullopt : std::optional(presentation());
            f.controls->present(p);
            ASSERT_TRUE(f.showing()) << c.name;
            c.close(f);
            // The permission is a plain field that tells nobody when it changes, so presenting
            // again is what makes the controller read it.
            f.controls->present(p);
            EXPECT_FALSE(f.showing()) << c.name << (idle ? " (idle)" : " (recording)");
            // The controller's own record must agree with the window, or a button could still act
            // for a bubble that is not on screen.
            EXPECT_FALSE(f.bubble().isShowing()) << c.name;
        }
    }
    // The model publishes nothing when a shut-down begins: the bubble follows the model anyway.
    Floating f;
    f.controls->present(std::nullopt);
    f.rig.model->setShutdownRequested(true);
    EXPECT_FALSE(f.showing());
    // Nothing is presented between closing and opening, so the return of the pill also comes from
    // watching the model.
    f.rig.model->setShutdownRequested(false);
    EXPECT_TRUE(f.showing());
}

// Checks that the panel is reused from the pill to the bubble, and that the pill's identity lasts
// exactly as long as one idle period. Menu actions carry that identity.
TEST(RecordingBubble, IdlePillAndPresentationsShareOnePanel)
{
    Floating f;
    f.controls->present(std::nullopt);
    ASSERT_TRUE(f.bubble().idleRequestID());
    const QUuid idle = *f.bubble().idleRequestID();
    EXPECT_EQ(f.bubble().panel().frame(), QRectF(460, 46, 80, 24)) << "collapsed, centred, 6 above the bottom";
    f.controls->present(std::nullopt);
    EXPECT_EQ(f.bubble().idleRequestID(), idle) << "an idle pill already showing keeps its identity";

    // Remembered so that the next check can tell whether the window was taken down on the way from
    // pill to bubble, which would be seen as a flicker.
    const int outs = f.outs;
    const Presentation p = presentation(Stage::preparing);
    f.controls->present(p);
    EXPECT_EQ(f.outs, outs) << "from the idle pill to the bubble without an order-out";
    EXPECT_FALSE(f.bubble().idleRequestID());
    EXPECT_EQ(f.bubble().panel().contentView(), f.bubble().content());
    // Centred on 500 like the pill, whose 80 became 128: 500 - 64 is 436. The bottom edge stays at
    // 46.
    EXPECT_EQ(f.bubble().panel().frame(), QRectF(436, 46, 128, 30));

    // Nothing recorded any more, but the phase is not idle yet: hidden, not the pill.
    f.rig.model->setPhase(u"processing"_s);
    f.controls->present(std::nullopt);
    EXPECT_FALSE(f.showing());
    f.rig.model->setPhase(u"idle"_s);
    f.controls->present(std::nullopt);
    EXPECT_TRUE(f.showing());
    EXPECT_NE(f.bubble().idleRequestID(), idle) << "a new idle period, a new identity";
}

// Where the compositor gives the bubble the keyboard whenever it shows, it shows only while it
// listens: the user's window has the keyboard back before the words are typed, and the next
// dictation's field is not ours.
TEST(RecordingBubble, ABubbleThatTakesTheKeyboardShowsOnlyWhileItListens)
{
    Floating f;
    // Set before the first presentation, so that the pill never gets to show.
    f.takesKeyboard = true;
    f.controls->present(std::nullopt);
    EXPECT_FALSE(f.showing()) << "the idle pill";
    // Preparing counts as listening here, since the words have not begun to be typed. The three
    // later stages must leave the keyboard to the user's own window.
    for (const Stage stage : {Stage::preparing, Stage::listening, Stage::processing, Stage::ready, Stage::failed}) {
        f.controls->present(presentation(stage));
        EXPECT_EQ(f.showing(), stage == Stage::preparing || stage == Stage::listening) << int(stage);
    }
    Presentation prompt = presentation(Stage::ready);
    // The same ready stage was hidden in the loop above. The prompt alone makes the difference.
    prompt.meetingPrompt = MeetingPrompt{};
    f.controls->present(prompt);
    EXPECT_TRUE(f.showing()) << "a call's question waits for the user's click";
}

TEST(RecordingBubble, IdlePillExpandsOnHoverAndItsMenuActs)
{
    Floating f;
    // Hide is offered just while the shortcut that brings the app back works; the test takes it
    // away again further down.
    f.rig.model->setShortcutReady(true);
    f.controls->present(std::nullopt);
    RecordingBubbleController &b = f.bubble();
    IdlePillHostingView *pill = b.idleContent();
    ASSERT_NE(pill, nullptr);
    // Puts the cursor outside the pill, whatever the platform reports, so that leaving it counts
    // as leaving.
    pill->cursorPosition = [] { return QPoint(-100, -100); };

    pill->hoverChanged(true);
    EXPECT_TRUE(b.idleExpanded());
    // Grows around the same centre and from the same bottom edge: 500 less half of 320 is 340.
    EXPECT_EQ(b.panel().frame(), QRectF(340, 46, 320, 56));
    pill->hoverChanged(false);
    EXPECT_FALSE(b.idleExpanded());

    // With the menu open, leaving does not collapse; closing it with the pointer away does.
    pill->hoverChanged(true);
    QStringList titles;
    bool hideEnabled = false;
    QString hideTip;
    // Runs inside the click below, while the menu counts as open. That makes it the place to try
    // leaving the pill without a collapse.
    f.menuChoice = [&](QMenu *menu) {
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                titles.append(a->text());
        // Hide is the last entry. The tests rely on this order, and on Settings… being the first.
        hideEnabled = menu->actions().last()->isEnabled();
        hideTip = menu->actions().last()->toolTip();
        pill->hoverChanged(false);
        EXPECT_TRUE(b.idleExpanded());
    };
    // Once the menu has closed, the pointer decides whether the pill stays open. Here it is far
    // away, so the pill must collapse.
    f.pointer = {-500, -500};
    pill->pill()->moreButton()->click();
    EXPECT_EQ(titles, QStringList({u"Settings…"_s, u"Hide Quenmar"_s}));
    EXPECT_TRUE(hideEnabled);
    EXPECT_EQ(hideTip, u"Open Quenmar again or press Ctrl+Shift+H to restore it"_s);
    EXPECT_FALSE(b.idleExpanded());

    // Settings… collapses the pill, selects the settings page and brings the workspace forward.
    pill->hoverChanged(true);
    f.menuChoice = [](QMenu *menu) { menu->actions().first()->trigger(); };
    pill->pill()->moreButton()->click();
    EXPECT_EQ(f.rig.model->display().workspacePage, WorkspacePage::settings);
    EXPECT_EQ(f.reveals, 1);
    EXPECT_FALSE(b.idleExpanded());

    // Without a working restore shortcut, Hide is disabled and refuses even when triggered.
    f.rig.model->setShortcutReady(false);
    pill->hoverChanged(true);
    f.menuChoice = [&](QMenu *menu) {
        hideEnabled = menu->actions().last()->isEnabled();
        hideTip = menu->actions().last()->toolTip();
        // Called directly, because a disabled action sends no trigger. The handler must refuse by
        // itself.
        b.hideFromIdleMenu(menu->actions().last());
    };
    pill->pill()->moreButton()->click();
    EXPECT_FALSE(hideEnabled);
    EXPECT_EQ(hideTip, u"A working restore shortcut is required to hide Quenmar"_s);
    EXPECT_FALSE(f.rig.model->display().hidden);

    // An action of an idle pill that has since gone does nothing.
    QAction stale;
    // A menu action carries the id of the pill it was opened from. A new id matches no pill on
    // show, so the action counts as out of date.
    stale.setData(QVariant::fromValue(QUuid::createUuid()));
    // Moves away from the settings page, where an earlier step left the model. Otherwise an action
    // that wrongly worked could not be noticed.
    f.rig.model->selectWorkspacePage(WorkspacePage::dictation);
    b.openIdleSettings(&stale);
    EXPECT_EQ(f.rig.model->display().workspacePage, WorkspacePage::dictation);
}

// Actions belong to the presentation they were made for. The test keeps old ones, shows something
// else and calls them late, as a click does that arrives after the bubble has changed.
TEST(RecordingBubble, ButtonsActOnlyForThePresentationTheyWereShownFor)
{
    Floating f;
    const QUuid id = QUuid::createUuid();
    DictationSessionState dictation;
    // The presentation further down gets the same id, which ties its Copy button to the transcript
    // set here.
    dictation.liveDictationID = id;
    SavedTranscript ready;
    ready.text = u"the words"_s;
    dictation.readyTranscript = ready;
    f.rig.model->setDictationSession(dictation);
    Presentation p = presentation(Stage::ready);
    p.sessionID = id;
    p.hasTranscript = true;
    f.controls->present(p);
    // A copy, because the next presentation replaces the actions in the view.
    const RecordingBubbleActions actions = f.bubble().content()->actions;
    f.controls->present(presentation());
    // Tried before the copy that works. The status would keep its text after a success, and this
    // check would then prove nothing.
    actions.copy();
    EXPECT_NE(f.rig.model->display().status, u"Transcript copied"_s) << "a replaced bubble's Copy does nothing";
    f.controls->present(p);
    f.bubble().content()->actions.copy();
    EXPECT_EQ(f.rig.model->display().status, u"Transcript copied"_s);

    // A call prompt answers only while it is the presentation shown.
    QList<std::pair<QUuid, bool>> answers;
    f.rig.model->respondToMeetingPrompt = [&](const QUuid &prompt, bool record) { answers.append({prompt, record}); };
    Presentation prompt = presentation(Stage::ready);
    prompt.meetingPrompt = MeetingPrompt{prompt.sessionID, MeetingCandidate{u"call.app"_s, u"Calls & <i>Co</i>"_s, {}}};
    f.controls->present(prompt);
    MeetingPromptCard *card = f.bubble().promptContent();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(f.bubble().panel().contentView(), card);
    // The name of the calling app comes from outside and has markup characters in it, so the label
    // must show them as plain text.
    EXPECT_EQ(card->findChild<QLabel *>()->textFormat(), Qt::PlainText);
    // Taken before the card is replaced, since the card may no longer exist when the late answer
    // is tried.
    const auto record = card->record;
    card->dismiss();
    f.controls->present(presentation());
    // The prompt is no longer shown, so this late yes is dropped, and the one answer on record is
    // the earlier no.
    record();
    EXPECT_EQ(answers, (QList<std::pair<QUuid, bool>>{{prompt.sessionID, false}}));
}

TEST(BubbleGeometry, AreasSizesAndPlacement)
{
    // The left display's bottom panel sets the margin of both.
    const QList<QRectF> areas = RecordingBubbleController::safeAreas({
        {QRectF(0, 0, 1000, 800), QRectF(0, 40, 1000, 736)},
        {QRectF(1000, 0, 800, 600), QRectF(1000, 0, 800, 576)},
        {QRectF(2000, 0, 100, 100), QRectF(-500, 0, 10, 10)},
    });
    // The first display's margin of 40 is used for the second too: its top stays at 576, so 536
    // are left above 40. The third one's free area lies outside its screen, so nothing is left and
    // the result is empty.
    EXPECT_EQ(areas, QList<QRectF>({QRectF(0, 40, 1000, 736), QRectF(1000, 40, 800, 536), QRectF()}));

    // The full 320 by 56 would not fit into 100 by 40. Taking 24 off each side leaves 76 by 16,
    // centred at 12.
    EXPECT_EQ(RecordingBubbleController::idleFrame(QRectF(0, 0, 100, 40), true), QRectF(12, 6, 76, 16))
        << "a display smaller than the pill plus 24 shrinks it";

    Floating f;
    // Live words add 52 to the height of 30, and either live words or a mode line widen the bar
    // from 128 to 420. In a meeting the words count for neither, so its 420 by 30 comes from the
    // mode line alone.
    const struct
    {
        const char *name;
        std::function<void(Presentation &)> shape;
        QSizeF size;
    } cases[] = {
        {"preparing", [](Presentation &) {}, QSizeF(128, 30)},
        {"listening with live words", [](Presentation &p) { p.stage = Stage::listening; p.live = {LiveSentence{u"Hi."_s}}; },
         QSizeF(420, 82)},
        {"listening with a mode line", [](Presentation &p) { p.stage = Stage::listening; p.modeCopy = u"Hands-free"_s; },
         QSizeF(420, 30)},
        {"a meeting's words stay out", [](Presentation &p) {
             p.stage = Stage::listening; p.isMeeting = true; p.modeCopy = u"m"_s; p.live = {LiveSentence{u"Hi."_s}}; },
         QSizeF(420, 30)},
        {"processing with live words", [](Presentation &p) { p.stage = Stage::processing; p.live = {LiveSentence{u"Hi"_s}}; },
         QSizeF(420, 82)},
        {"meeting processing", [](Presentation &p) { p.stage = Stage::processing; p.isMeeting = true; p.live = {LiveSentence{u"Hi"_s}}; },
         QSizeF(128, 30)},
    };
    for (const auto &c : cases) {
        Presentation p = presentation(Stage::preparing);
        c.shape(p);
        f.controls->present(p);
        EXPECT_EQ(f.bubble().panel().frame().size(), c.size) << c.name;
        // Sizes change around the middle of the display, because nothing was dragged in this test.
        EXPECT_EQ(f.bubble().panel().frame().center().x(), 500) << c.name;
    }
    // A notice is 340 wide and as tall as its text needs.
    Presentation notice = presentation(Stage::ready, QString(600, u'w'));
    f.controls->present(notice);
    const QRectF card = f.bubble().panel().frame();
    EXPECT_EQ(card.width(), 340);
    EXPECT_GT(card.height(), 80);
    EXPECT_LE(card.height(), 736 - 24);
}

TEST(BubbleGeometry, ARememberedPlacementKeepsAWiderBubbleInside)
{
    Floating f;
    Presentation p = presentation(Stage::preparing);
    f.controls->present(p);
    RecordingBubbleController &b = f.bubble();
    // Its right edge would be at 920 + 128 = 1048, outside the display's 1000.
    b.panel().setFrame(QRectF(920, 300, 128, 30)); // dragged past the right edge
    // Stores the position after moving it inside, so the centre that is remembered is 872 + 64 =
    // 936.
    b.rememberDraggedPosition();
    EXPECT_EQ(b.panel().frame(), QRectF(872, 300, 128, 30)) << "snapped back inside";
    p.stage = Stage::listening;
    p.live = {LiveSentence{u"Words."_s}};
    f.controls->present(p);
    // Centred on 936 the bar would reach 1146. Its right edge is put at 1000, which makes the left
    // one 1000 - 420 = 580.
    EXPECT_EQ(b.panel().frame(), QRectF(580, 300, 420, 82)) << "the wide bar shifts left to stay inside";
    p.live.clear();
    p.modeCopy.reset();
    p.stage = Stage::processing;
    f.controls->present(p);
    // 936 - 64 is 872 again. The shift of the wide bar was for display and did not replace the
    // remembered centre.
    EXPECT_EQ(b.panel().frame(), QRectF(872, 300, 128, 30)) << "and returns to the remembered centre";
}

// A shortcut with a name and a flag that it works. With the flag off, the help text says the key
// is unavailable and offers the click.
BubbleShortcutHint rightCtrl()
{
    return {u"Right Ctrl"_s, true, std::nullopt};
}

TEST(BubbleContent, EachStatesControlsTextsAndEnabling)
{
    using C = RecordingBubbleContent;
    // The controls are compared as whole values filled by position: action, label, identifier,
    // enabled and texts for the first one, and icon, action, label, identifier and enabled for the
    // stop button. Small lambdas called on the spot change one field where a ready-made
    // presentation does not fit.
    const struct
    {
        const char *name;
        Presentation p;
        C::Control first;
        C::StopButton stop;
    } cases[] = {
        {"preparing, not cancellable", [] { auto p = presentation(Stage::preparing); p.canCancel = false; return p; }(),
         {Action::cancel, u"Cancel dictation"_s, u"recordingBubble.control"_s, false,
          u"Click to cancel dictation. Right-click to cancel."_s, u"Preparing"_s},
         {u"xmark"_s, Action::cancel, u"Cancel dictation"_s, u"dictation.cancelFinishing"_s, false}},
        {"listening", presentation(Stage::listening),
         {Action::finish, u"Stop dictation"_s, u"recordingBubble.control"_s, true,
          u"Recording. Right Ctrl or click to finish. Right-click to cancel."_s, u"Recording"_s},
         {u"stop.fill"_s, Action::finish, u"Stop dictation"_s, u"dictationPill.stop"_s, true}},
        {"processing", presentation(Stage::processing),
         {Action::none, u"Finishing dictation"_s, QString(), false, u"Finishing dictation"_s, u"Finishing"_s},
         {u"xmark"_s, Action::cancel, u"Cancel finishing dictation"_s, u"dictation.cancelFinishing"_s, true}},
        {"meeting processing", [] { auto p = presentation(Stage::processing); p.isMeeting = true; return p; }(),
         {Action::open, u"Open meeting notes"_s, u"meetingPill.open"_s, true, u"Open meeting notes"_s, u"Finishing"_s},
         {u"stop.fill"_s, Action::cancel, u"Stop meeting"_s, u"meetingPill.stop"_s, false}},
    };
    for (const auto &c : cases) {
        // The content is worked out from the presentation and the shortcut alone, so the texts and
        // the enabling can be checked without a window.
        const C content(c.p, rightCtrl());
        EXPECT_EQ(content.firstElement(), c.first) << c.name;
        EXPECT_EQ(content.stopButton(), c.stop) << c.name;
    }
    const C noKey(presentation(Stage::listening), {u"Right Ctrl"_s, false, std::nullopt});
    EXPECT_EQ(noKey.controlHelp(), u"Right Ctrl is unavailable. Click to finish dictation. Right-click to cancel."_s);

    Presentation paused = presentation(Stage::listening);
    paused.paused = true;
    EXPECT_EQ(C(paused, rightCtrl()).indicatorText(), u"Paused"_s);
    Presentation meeting = presentation(Stage::listening);
    meeting.isMeeting = true;
    meeting.captionsOn = true;
    // With captions on, the entry offers to hide them. The whole list is compared, so a listening
    // meeting has no other entry in its menu.
    EXPECT_EQ(C(meeting, rightCtrl()).contextMenu(),
              QList<C::MenuItem>({{u"Hide live captions"_s, Action::toggleCaptions, true}}));
}

// The destination's warning and the hands-free line are both on show.
TEST(BubbleContent, AWarningStandsBesideTheModeLine)
{
    const QString warning = u"Select a text field & try again."_s;
    const QString hands = RecordingBubblePresentation::handsFreeCopy(65.9, u"Right Ctrl"_s);
    // The mode line takes the visible text, so the warning has to go elsewhere: into a mark, the
    // help text, the spoken value and the last menu entry.
    const RecordingBubbleContent c(presentation(Stage::listening, warning, hands), rightCtrl());
    EXPECT_EQ(c.indicator(), RecordingBubbleContent::Indicator::compactWaveform);
    EXPECT_EQ(c.indicatorText(), hands);
    EXPECT_TRUE(c.warningMark());
    EXPECT_EQ(c.firstElement().help, warning);
    EXPECT_EQ(c.firstElement().value, warning);
    // The warning is there to be read, not chosen: it has no action and is disabled.
    EXPECT_EQ(c.contextMenu().last(), (RecordingBubbleContent::MenuItem{warning, Action::none, false}));

    // Drawn: the menu doubles the "&" so that it shows.
    RecordingControlView view(nullptr);
    view.present(c, true);
    // The tooltip keeps the single "&". The doubling is for the menu alone, where one would be
    // taken as a mnemonic.
    EXPECT_EQ(view.firstElement()->toolTip(), warning);
}

TEST(BubbleContent, WaveformBarsAndLiveTextFormats)
{
    // The resting shape: 14 in the middle and 1.8 less with each bar outwards, down to 6.8. With
    // the last argument true, neither the level nor the time may change it.
    const std::array<double, 9> still{6.8, 8.6, 10.4, 12.2, 14, 12.2, 10.4, 8.6, 6.8};
    const auto near = [](const std::array<double, 9> &a, const std::array<double, 9> &b) {
        for (int i = 0; i < 9; ++i)
            if (std::abs(a[i] - b[i]) > 1e-9)
                return false;
        return true;
    };
    EXPECT_TRUE(near(RecordingBubbleContent::waveformHeights(0.7, 123.4, true), still));
    // A level below 0 or one that is not finite is drawn as silence. Infinity therefore counts as
    // 0, while the finite 1.5 below is cut to 1.
    for (const double level : {-1.0, std::nan(""), double(INFINITY)})
        EXPECT_TRUE(near(RecordingBubbleContent::waveformHeights(level, 3.3, false),
                         RecordingBubbleContent::waveformHeights(0, 3.3, false)));
    EXPECT_TRUE(near(RecordingBubbleContent::waveformHeights(1.5, 3.3, false),
                     RecordingBubbleContent::waveformHeights(1, 3.3, false)));
    // Even at full level no bar may grow beyond 20.
    for (const double h : RecordingBubbleContent::waveformHeights(1, 0.2, false))
        EXPECT_LE(h, 20);

    Presentation p = presentation(Stage::listening);
    p.live = {LiveSentence{u"Fixed it. "_s, true, true}, LiveSentence{u"And then"_s}};
    const auto formats = RecordingBubbleContent(p, rightCtrl()).liveFormats(Qt::white, Qt::red);
    ASSERT_EQ(formats.size(), 3);
    EXPECT_TRUE(formats[0].format.fontUnderline());
    // The underline covers the 9 characters of "Fixed it." and stops before the space that
    // follows.
    EXPECT_EQ(std::pair(formats[0].start, formats[0].length), std::pair(0, 9));
    EXPECT_NEAR(formats[0].format.underlineColor().alphaF(), 0.85, 0.01);
    EXPECT_NEAR(formats[2].format.foreground().color().alphaF(), 0.6, 0.01);
    EXPECT_FALSE(formats[2].format.fontUnderline()) << "an unfinished last sentence has no underline";
    // The added full stop is what ends the sentence. From then on it has an underline, fainter
    // than that of a corrected one: 0.45 against 0.85.
    p.live.last().text = u"And then."_s;
    const auto waiting = RecordingBubbleContent(p, rightCtrl()).liveFormats(Qt::white, Qt::red);
    EXPECT_TRUE(waiting.last().format.fontUnderline());
    EXPECT_NEAR(waiting.last().format.underlineColor().alphaF(), 0.45, 0.01);
}

TEST(BubbleNotices, TitlesMessagesAndButtons)
{
    const auto notice = [](Stage stage, std::optional<QString> message, bool transcript, bool insert, bool meeting = false) {
        Presentation p = presentation(stage, std::move(message));
        p.hasTranscript = transcript;
        p.canInsert = insert;
        p.isMeeting = meeting;
        return p;
    };
    Presentation ended = notice(Stage::failed, std::nullopt, false, false, true);
    // The stage says failed and the flag says the call has ended. The flag must win, so the user
    // is asked about the recording and not told that it stopped.
    ended.callEnded = true;
    // The buttons follow from what can really be done. Insert needs a transcript as well as a
    // field, so "nothing to offer" has just Close although canInsert is true, and so does a failed
    // meeting that has both.
    const struct
    {
        const char *name;
        Presentation value;
        QString title;
        QString message;
        QStringList buttons;
    } cases[] = {
        {"ready to insert", notice(Stage::ready, u"<b>Select</b> a field."_s, true, true), u"Dictation ready"_s,
         u"<b>Select</b> a field."_s, {u"Close"_s, u"Copy"_s, u"Open transcript"_s, u"Insert here"_s}},
        {"ready, no field", notice(Stage::ready, std::nullopt, true, false), u"Dictation ready"_s,
         u"Copy your transcript or open it in Quenmar."_s, {u"Close"_s, u"Copy"_s, u"Open transcript"_s}},
        {"nothing to offer", notice(Stage::ready, u"No speech detected."_s, false, true), u"Dictation finished"_s,
         u"No speech detected."_s, {u"Close"_s}},
        {"failed dictation", notice(Stage::failed, std::nullopt, false, false), u"Dictation stopped"_s,
         u"Open Quenmar to review the recording."_s, {u"Close"_s}},
        {"failed meeting", notice(Stage::failed, u"The microphone stopped."_s, true, true, true), u"Meeting stopped"_s,
         u"The microphone stopped."_s, {u"Close"_s}},
        {"call ended wins", ended, u"Meeting recording"_s, u"Call ended. Stop recording?"_s,
         {u"Close"_s, u"Keep recording"_s, u"Stop recording"_s}},
    };
    for (const auto &c : cases) {
        RecordingBubbleView view;
        view.present(c.value, rightCtrl(), 340, true, false);
        QStringList buttons;
        // Uses the accessible name where one is set and the caption otherwise, so a button without
        // a caption still has a name here. The children come in the order they were added, which
        // means the comparison covers the order too.
        for (const QAbstractButton *button : view.notice()->findChildren<QAbstractButton *>())
            buttons.append(button->accessibleName().isEmpty() ? button->text() : button->accessibleName());
        EXPECT_EQ(view.notice()->title(), c.title) << c.name;
        EXPECT_EQ(view.notice()->message()->text(), c.message) << c.name;
        EXPECT_EQ(buttons, c.buttons) << c.name;
        EXPECT_TRUE(view.grip()->isHidden()) << c.name << ": a notice has no grip";
        // Plain text, so the "<b>" in the first message is seen as typed and does not turn into
        // bold.
        EXPECT_EQ(view.notice()->findChild<QLabel *>()->textFormat(), Qt::PlainText);
    }
}

TEST(BubbleText, LongTextsAreCutToTheirLinesAndShowLiterally)
{
    WrappedText text;
    text.setMaxLines(2);
    // Far too long for two lines, with markup and an invisible mark that turns the writing
    // direction. All of this must pass through as ordinary characters.
    const QString huge = u"\u202Ewords <i>& more</i> "_s.repeated(600);
    text.setText(huge);
    const WrappedText::Shown start = text.shown(300);
    EXPECT_EQ(start.lines, 2);
    // Qt keeps the invisible direction marks after the ellipsis.
    EXPECT_TRUE(QString(start.text).remove(u'\u202E').endsWith(u"…"_s));
    EXPECT_TRUE(start.text.startsWith(u"\u202Ewords <i>& more</i>"_s));
    text.setKeep(WrappedText::Keep::end);
    // Now the start is dropped and the ellipsis comes first, which suits a text whose newest words
    // are at the end.
    const WrappedText::Shown end = text.shown(300);
    EXPECT_LE(end.lines, 2);
    EXPECT_TRUE(end.text.startsWith(u"…"_s));
    // Without its ellipsis the shown part must be a true ending of the full text, so nothing was
    // lost or changed in its middle.
    EXPECT_TRUE(huge.endsWith(end.text.mid(1)));
}

// Every view drawn at 1× and 2× over a light and a dark window: each paints its dark pill or light
// card inside its frame. With QUENMAR_SCREENSHOT_DIR set the pictures are kept there.
TEST(BubbleViews, EachViewDrawsInsideItsFrameInBothAppearances)
{
    // Empty when the variable is not set. The pictures are then drawn and checked but not saved.
    const QString shots = qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR");
    const BubbleShortcutHint hint = rightCtrl();
    Presentation live = presentation(Stage::listening, std::nullopt, RecordingBubblePresentation::handsFreeCopy(65, u"Right Ctrl"_s));
    live.level = 0.6;
    live.live = {LiveSentence{u"Order 12 crates for the 4th — of March. "_s, true, true},
                 LiveSentence{u"Then call Dana at 4:30"_s}};
    Presentation meeting = presentation(Stage::listening);
    meeting.isMeeting = true;
    Presentation paused = meeting;
    paused.paused = true;
    Presentation ready = presentation(Stage::ready, u"Select a text field to insert your transcript, or copy it."_s);
    ready.hasTranscript = ready.canInsert = true;
    Presentation failed = presentation(Stage::failed, u"The microphone configuration changed. Start a new recording with the current device."_s);
    Presentation ended = presentation(Stage::listening);
    ended.isMeeting = ended.callEnded = true;
    const struct
    {
        const char *name;
        std::optional<Presentation> p; // none: the idle pill
        bool expanded;
        // A height of 0 means that it depends on the text and is asked from the view once it has
        // its content.
        QSize size;
    } views[] = {
        {"idle-collapsed", std::nullopt, false, {80, 24}},
        {"idle-expanded", std::nullopt, true, {320, 56}},
        {"preparing", presentation(Stage::preparing), false, {128, 30}},
        {"listening-live", live, false, {420, 82}},
        {"meeting", meeting, false, {128, 30}},
        {"meeting-paused", paused, false, {128, 30}},
        {"notice-ready", ready, false, {340, 0}},
        {"notice-failed", failed, false, {340, 0}},
        {"notice-call-ended", ended, false, {340, 0}},
    };
    for (const bool dark : {false, true}) {
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xF0, 0xF0, 0xF0));
        QApplication::setPalette(palette);
        // Lets the change of palette be delivered before any view is built and drawn.
        QCoreApplication::processEvents();
        const QColor backdrop = palette.color(QPalette::Window);
        for (const auto &v : views) {
            std::unique_ptr<QWidget> widget;
            QSize size = v.size;
            if (v.p) {
                auto view = std::make_unique<RecordingBubbleView>();
                // Ready, failed and ended calls are drawn as cards and get the fixed width of 340.
                // The others get no width and are drawn as a bar.
                const bool notice = v.p->stage == Stage::ready || v.p->stage == Stage::failed || v.p->callEnded;
                view->present(*v.p, hint, notice ? std::optional(340.0) : std::nullopt, true, true);
                // Asked after present, because the height follows from the text the view was just
                // given.
                if (size.height() == 0)
                    size.setHeight(view->fittingHeight());
                widget = std::move(view);
            } else {
                auto pill = std::make_unique<IdlePillView>();
                pill->present(v.expanded, true);
                widget = std::move(pill);
            }
            widget->resize(size);
            for (const int scale : {1, 2}) {
                // The image has real pixels and the ratio tells the painter to keep logical units.
                // The collapsed pill of 80 by 24 fills an image of 160 by 48 at scale 2.
                QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(scale);
                // Filled with the window's colour first, so any other pixel must have come from
                // the view.
                image.fill(backdrop);
                widget->render(&image);
                // Something of the view's own is drawn, and nothing outside the frame was asked for.
                int own = 0;
                // Looks at every second pixel both ways, so a quarter of them. More than 1/40 of
                // the whole image must differ, which is a tenth of those sampled: 48 of 480 for
                // the collapsed pill.
                for (int y = 0; y < image.height(); y += 2)
                    for (int x = 0; x < image.width(); x += 2)
                        own += image.pixelColor(x, y) != backdrop;
                EXPECT_GT(own, image.width() * image.height() / 40) << v.name << (dark ? " dark" : " light");
                if (!shots.isEmpty())
                    image.save(QStringLiteral("%1/view-%2-%3-%4x.png")
                                   .arg(shots, QString::fromLatin1(v.name), dark ? u"dark"_s : u"light"_s)
                                   .arg(scale));
            }
        }
        LiveCaptionsPanel captions;
        captions.setText(u"…we ship on Friday the 16th, and Dana takes the 2,500-unit run — pages 7-9 of the plan"_s);
        captions.resize(760, 76);
        QImage strip(captions.size(), QImage::Format_ARGB32_Premultiplied);
        strip.fill(backdrop);
        captions.render(&strip);
        // A point halfway across and near the top edge. It must be the same dark colour over both
        // the light and the dark window.
        EXPECT_EQ(strip.pixelColor(380, 10), BubbleColors::charcoal());
        if (!shots.isEmpty())
            strip.save(QStringLiteral("%1/view-captions-%2.png").arg(shots, dark ? u"dark"_s : u"light"_s));
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before the application object, which picks its platform when it is built. Without
    // this the tests would need a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // Widgets cannot be made without it, and it has to live until the last test has ended.
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
