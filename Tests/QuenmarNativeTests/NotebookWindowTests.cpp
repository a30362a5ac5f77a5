/*
 * Checks where the notebook window stands on the screen, when it is shown or kept away, and how
 * the text of a conversation is put together and dimmed. The window tests build a WindowRig,
 * change its model or screen, and read the counters raised by its callbacks together with the real
 * widget's geometry and visibility. Some call show() themselves, others only change the model and
 * expect the controller to react. The conversation tests need no rig: they run tables of input and
 * expected output. main selects Qt's offscreen platform and creates the application before the
 * tests make their widgets.
 */
#include "NativeFakes.h"

#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Notebook/Views/MeetingNotebookController.h"
#include "QuenmarNative/Notebook/NotebookConversation.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

struct WindowRig
{
    ModelRig rig;
    // The top of 25 is not zero, so a frame that ignored the visible area's origin would fail.
    QRect screen{0, 25, 1440, 875};
    int shows = 0;
    int minimized = 0;
    std::unique_ptr<MeetingNotebookController> controller;

    WindowRig()
    {
        // The screen is read through a callback, so a test can assign another rectangle between
        // two calls of show().
        controller = std::make_unique<MeetingNotebookController>(
            rig.model.get(), [this] { return screen; },
            [this](QWidget *w) {
                // Counting alone would not do: the widget must really be shown, as tests also
                // check isVisible().
                ++shows;
                w->show();
            },
            [this] { ++minimized; });
    }
    // The controller goes first, while the model it points to and the members its callbacks reach
    // through this still exist.
    ~WindowRig() { controller.reset(); }
    AppModel &model() { return *rig.model; }
    QWidget &window() { return *controller->window(); }
    // A meeting of the notebook's own reaches "preparing".
    QUuid prepareMeeting(bool fromPill)
    {
        // The session and the notebook share this one ID, which makes the capture the notebook's
        // own meeting. The phase is set last, so that session, flag and notebook are in place when
        // the change to "preparing" is observed.
        const QUuid capture = QUuid::createUuid();
        SessionState s = model().session();
        s.sessionID = capture;
        s.activeMode = CaptureMode::meeting;
        model().setSession(s);
        // The session's own flag, as the pill's start sets it.
        const_cast<LiveSessionState &>(model().liveSession()).meetingStartedFromPill = fromPill;
        model().beginMeetingNotebook(capture, std::nullopt);
        model().setPhase(u"preparing"_s);
        return capture;
    }
};

} // namespace

TEST(NotebookWindow, TheFrameStandsAtTheRightEdgeAtThreeTenthsOrHalfTheWidth)
{
    struct Case
    {
        const char *name;
        QRect visible;
        bool sideBySide;
        QRect frame;
    };
    // The width is three tenths or half of the visible width, at least 360, but at most the
    // visible width less 32. For 1440 that is 432, with x at 1440 - 432 = 1008. For 1000, 300 is
    // raised to 360. For 380, 360 is cut to 348, which leaves x at 32. A width or height of 32, or
    // no screen, gives an empty rectangle.
    const QList<Case> cases{
        {"narrow", {0, 25, 1440, 875}, false, {1008, 25, 432, 875}},
        {"side by side", {0, 25, 1440, 875}, true, {720, 25, 720, 875}},
        {"raised to 360", {0, 0, 1000, 700}, false, {640, 0, 360, 700}},
        {"32 points stay free", {0, 0, 380, 700}, false, {32, 0, 348, 700}},
        {"a second screen to the right", {1920, 0, 1280, 1024}, false, {2816, 0, 384, 1024}},
        {"too narrow", {0, 0, 32, 700}, false, {}},
        {"too low", {0, 0, 1440, 32}, false, {}},
        {"no screen", {}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeetingNotebookController::frame(c.visible, c.sideBySide), c.frame);
    }
}

TEST(NotebookWindow, ShowIsGatedAndPlacesTheWindowAfreshEachTime)
{
    WindowRig w;
    EXPECT_EQ(w.window().windowTitle(), u"Meeting notes · Quenmar"_s);
    EXPECT_FALSE(w.window().isVisible());

    // Without a notebook meeting there is nothing to show: no empty window.
    w.controller->show();
    EXPECT_EQ(w.shows, 0);

    const QUuid meeting = QUuid::createUuid();
    // From here on a meeting exists, so each refusal below comes from the one flag set at that
    // moment; each flag is cleared before the next is tried.
    w.model().beginMeetingNotebook(meeting, std::nullopt);
    w.model().setHidden(true);
    w.controller->show();
    EXPECT_EQ(w.shows, 0) << "hidden";
    w.model().setHidden(false);
    w.model().setShutdownRequested(true);
    w.controller->show();
    EXPECT_EQ(w.shows, 0) << "quitting";
    w.model().setShutdownRequested(false);
    w.model().setUpdateInstallationPending(true);
    w.controller->show();
    EXPECT_EQ(w.shows, 0) << "installing an update";
    w.model().setUpdateInstallationPending(false);

    w.controller->show();
    EXPECT_EQ(w.shows, 1);
    // The rule places the outer frame, decorations included.
    EXPECT_EQ(w.window().frameGeometry(), QRect(1008, 25, 432, 875));
    w.window().move(10, 10);
    w.controller->show();
    EXPECT_EQ(w.window().frameGeometry().topLeft(), QPoint(1008, 25)) << "a moved window returns to the right edge";

    // A small screen lowers the minimum size; one of 32 points or less keeps the window where it was.
    w.window().hide();
    // Here 380 - 32 = 348 is the width and 300 the full height, so the minimum size must shrink to
    // the same figures for the frame to fit.
    w.screen = QRect(0, 0, 380, 300);
    w.controller->show();
    EXPECT_EQ(w.window().minimumSize(), QSize(348, 300));
    w.window().hide();
    w.screen = QRect(0, 0, 30, 300);
    // Compared with the count so far, as the earlier calls have already raised it.
    const int before = w.shows;
    w.controller->show();
    EXPECT_EQ(w.shows, before);
    EXPECT_FALSE(w.window().isVisible());
}

TEST(NotebookWindow, AMeetingStartShowsTheNotebookUnlessItCameFromThePill)
{
    for (bool fromPill : {false, true}) {
        SCOPED_TRACE(fromPill ? "from the pill" : "from the workspace");
        // A new rig for each round starts both counters at zero. The minimize callback runs once
        // in both rounds; only the showing depends on the pill.
        WindowRig w;
        w.prepareMeeting(fromPill);
        EXPECT_EQ(w.minimized, 1);
        EXPECT_EQ(w.shows, fromPill ? 0 : 1);
        w.model().setPhase(u"idle"_s);
    }
    // A dictation reaching "preparing" does neither.
    WindowRig w;
    w.model().beginMeetingNotebook(QUuid::createUuid(), std::nullopt);
    SessionState s = w.model().session();
    // The notebook has a meeting, but the session has another ID and is a dictation, so the phase
    // change alone must not set off the controller.
    s.sessionID = QUuid::createUuid();
    s.activeMode = CaptureMode::dictation;
    w.model().setSession(s);
    w.model().setPhase(u"preparing"_s);
    EXPECT_EQ(w.minimized, 0);
    EXPECT_EQ(w.shows, 0);
    w.model().setPhase(u"idle"_s);
}

TEST(NotebookWindow, ObservationsRevealHideAndReframe)
{
    WindowRig w;
    w.model().beginMeetingNotebook(QUuid::createUuid(), std::nullopt);
    // show() is not called in this test: the window follows the model's changes.
    w.model().revealMeetingNotebook();
    EXPECT_EQ(w.shows, 1) << "a fresh reveal token shows the window";
    EXPECT_TRUE(w.window().isVisible());

    w.model().setNotebookSideBySide(true);
    EXPECT_EQ(w.window().frameGeometry(), QRect(720, 25, 720, 875));
    // Moving the window away first makes a needless reframe visible, since it would put the window
    // back at x 720.
    w.window().move(0, 0);
    w.model().setNotebookSideBySide(true);
    EXPECT_EQ(w.window().frameGeometry().topLeft(), QPoint(0, 0)) << "the same value does not reframe";
    w.model().setNotebookSideBySide(false);
    EXPECT_EQ(w.window().frameGeometry(), QRect(1008, 25, 432, 875));

    w.model().setHidden(true);
    EXPECT_FALSE(w.window().isVisible()) << "the application hid";
    w.model().setHidden(false);
    w.model().revealMeetingNotebook();
    EXPECT_TRUE(w.window().isVisible());
    w.model().setMeetingNotebookID(std::nullopt);
    EXPECT_FALSE(w.window().isVisible()) << "the notebook lost its meeting";
}

TEST(NotebookWindow, CloseOnlyHides)
{
    WindowRig w;
    w.model().beginMeetingNotebook(QUuid::createUuid(), std::nullopt);
    w.controller->show();
    ASSERT_TRUE(w.window().isVisible());
    // A new event starts out accepted, so finding it not accepted afterwards shows that the window
    // refused to close. sendEvent delivers it before returning, which lets the results be read at
    // once.
    QCloseEvent close;
    QApplication::sendEvent(&w.window(), &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_FALSE(w.window().isVisible());
    EXPECT_TRUE(w.model().notebook().meetingNotebookID) << "the notebook keeps its meeting";
    EXPECT_EQ(w.model().thoughtsDictation().state(), EditorDictation::State::idle);
}

TEST(NotebookConversation, BlocksAndInterimWordsMakeTheConversationText)
{
    struct Case
    {
        const char *name;
        QStringList blocks;
        QString interim;
        ConversationText expected;
    };
    // Blocks and interim are joined by a blank line, and the interim is trimmed first, so a blank
    // one adds neither text nor separator. The length counts only the trimmed interim in UTF-16
    // units: "ok " is 3 and the emoji a surrogate pair of 2, which makes 5. A leading "- " becomes
    // a bullet, while "2. " stays.
    const QList<Case> cases{
        {"blank interim adds nothing", {u"Hello there."_s}, u" \n\u2028 "_s, {u"Hello there."_s, 0}},
        {"interim alone", {}, u" hello "_s, {u"hello"_s, 5}},
        {"rows of one block", {u"Intro.\n- first\n2. second"_s}, {}, {u"Intro.\n• first\n2. second"_s, 0}},
        {"two blocks, then the interim", {u"One."_s, u"Two."_s}, u"three"_s, {u"One.\n\nTwo.\n\nthree"_s, 5}},
        {"emoji in UTF-16 units", {u"One."_s}, u"ok \U0001F44D"_s, {u"One.\n\nok \U0001F44D"_s, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ConversationText t = NotebookConversation::liveConversationText(c.blocks, c.interim);
        EXPECT_EQ(t.text, c.expected.text);
        EXPECT_EQ(t.interimLength, c.expected.interimLength);
    }
}

TEST(NotebookConversation, OnlyTheInterimTailIsDimmed)
{
    const QColor grey(Qt::gray);
    struct Case
    {
        qsizetype interim;
        std::optional<std::pair<int, int>> range;
    };
    // The range is start and length in a text of 10 characters. An interim of 5 starts at 10 - 5 =
    // 5; one of 50 is cut to the whole text; zero or less gives no format.
    for (const Case &c : QList<Case>{{5, std::pair{5, 5}}, {50, std::pair{0, 10}}, {0, std::nullopt}, {-3, std::nullopt}}) {
        SCOPED_TRACE(c.interim);
        const ConversationRendering r = NotebookConversation::conversationRendering(u"0123456789"_s, c.interim, grey);
        EXPECT_EQ(r.text, u"0123456789"_s);
        if (!c.range) {
            EXPECT_TRUE(r.formats.isEmpty());
            continue;
        }
        // Fatal, so that formats[0] is not read from an empty list.
        ASSERT_EQ(r.formats.size(), 1);
        EXPECT_EQ(r.formats[0].start, c.range->first);
        EXPECT_EQ(r.formats[0].length, c.range->second);
        EXPECT_EQ(r.formats[0].format.foreground().color(), grey);
    }
    EXPECT_EQ(NotebookConversation::cleanupKey(u"abc"_s, 3, true), u"abc-3-true"_s);
}

int main(int argc, char **argv)
{
    // Must come before the QApplication, which picks its platform plugin when it is constructed;
    // the tests then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
