// The rewrite panel offscreen over a rewrite controller of fakes: which rows each phase shows,
// where the panel stands, how its text boxes fit, and its screenshots.
#include "NativeFakes.h"
#include "ScriptedCapture.h"

#include "QuenmarNative/Controls/RewriteController.h"
#include "QuenmarNative/Controls/Views/RewritePanel.h"
#include "QuenmarNative/Controls/Views/RewritePanelController.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWindow>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using Phase = RewriteController::Phase;

namespace {

// Delivers pending layout requests before the other events in each round, because laying out one
// widget can resize another and post a further request. A single pass could leave the panel at an
// in-between size. The count is fixed at ten, so the function returns even if events keep coming.
void settleLayout()
{
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Member order matters here. The rewrite controller holds pointers to the capture, the desktop and
// the capture's clock, and the panel controller points at the rewrite. Members are destroyed in
// reverse order, so each user goes before what it points to. The lambda given to `panels` reads
// `allowed` through `this`, so a test can flip it at any time.
struct Panel
{
    ScriptedCapture capture;
    FakeDesktop desktop;
    RewriteController rewrite{&capture, &desktop, &capture.clock};
    bool allowed = true;
    RewritePanelController panels{&rewrite, [this] { return allowed; }};
    QString answer = QStringLiteral("Hello, Dana.");

    Panel() { desktop.selection = RewriteSelection{QStringLiteral("hello dana"), QStringLiteral("Text Editor")}; }
    // The listening limit's cancelled sleep ends from the event loop, before the clock goes.
    ~Panel()
    {
        rewrite.cancel();
        settleLayout();
    }

    // Plays one press of the rewrite shortcut and lets its effects settle. The first press starts
    // listening and the next one ends it, so the same call serves both. A refusal is handed to
    // `toggle` as text for the panel's notice.
    void press(std::optional<QString> refusal = std::nullopt)
    {
        rewrite.toggle(NativeSettings{}, std::nullopt, std::move(refusal),
                       [this]() -> RewriteController::Sender {
                           // The reply is built when the request runs, not when the press happens,
                           // so `answer` may be changed up to that moment.
                           return [this](QByteArray, std::stop_token) -> QCoro::Task<QByteArray> {
                               // The reply is JSON inside JSON. With the default answer, `inner`
                               // is {"text":"Hello, Dana."}, and that whole object travels as the
                               // string at output[0].content[0].text of the outer reply. Both
                               // layers must be kept, or the parsed result would not be the plain
                               // answer.
                               QByteArray inner = QJsonDocument(QJsonObject{{QStringLiteral("text"), answer}}).toJson(QJsonDocument::Compact);
                               co_return QJsonDocument(QJsonObject{
                                   {QStringLiteral("status"), QStringLiteral("complete")},
                                   {QStringLiteral("output"),
                                    QJsonArray{QJsonObject{{QStringLiteral("content"),
                                                            QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("output_text")},
                                                                                   {QStringLiteral("text"), QString::fromUtf8(inner)}}}}}}}})
                                   .toJson(QJsonDocument::Compact);
                           };
                       },
                       [this] { return allowed; });
        settleLayout();
    }
    // Takes a fresh panel to the review phase: start listening, speak one instruction, then end
    // the dictation so the request is sent and answered. The words go through `capture.onEvent`,
    // which is set only when the capture starts, so the first press has to come before them.
    void review()
    {
        press();
        capture.onEvent(words("make it formal", 0));
        press();
        settleLayout();
    }
    // Computed anew from the rewrite controller at each call and not read from the widgets, so the
    // tests can check the intended rows and the real widgets separately.
    RewritePanelState state() const { return RewritePanelState::of(rewrite); }
    template<typename W>
    W *find(const char *name) const
    {
        // The panel must already exist, so call this only after a press. A wrong name or widget
        // type gives null, which the tests dereference directly.
        return panels.panel()->findChild<W *>(QString::fromLatin1(name));
    }
    // The panel is made on demand, so a null panel counts as not shown.
    bool shown() const { return panels.panel() && panels.panel()->isVisible(); }
    void shoot(const QString &name)
    {
        const QString folder = QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR"));
        if (folder.isEmpty() || !panels.panel())
            return;
        // Lets the layout finish first, so the picture has the panel's final size.
        settleLayout();
        QDir().mkpath(folder);
        panels.panel()->grab().save(folder + u'/' + name + QStringLiteral(".png"));
    }
};

// The window system hears that the panel takes no input focus (on X11 its WM_HINTS say so), so a
// click leaves the focus and the selection in the other application. The offscreen platform
// activates every window it shows, so the flag itself is what is checked here.
TEST(RewritePanel, NeverTakesTheFocusFromTheUsersField)
{
    Panel p;
    p.press();
    ASSERT_TRUE(p.shown());
    QWidget *panel = p.panels.panel();
    // A widget has a window handle only once its native window exists, so this check has to follow
    // the showing and guard the flag check below.
    ASSERT_NE(panel->windowHandle(), nullptr);
    EXPECT_TRUE(panel->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST(RewritePanel, EachPhaseShowsItsRowsAndButtons)
{
    Panel p;
    EXPECT_EQ(p.panels.panel(), nullptr) << "made before a rewrite needed it";
    p.press();
    EXPECT_EQ(p.state().buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Finish")}));
    EXPECT_EQ(p.state().prominent, QStringLiteral("Finish"));
    EXPECT_EQ(p.find<WorkspaceLabel>("rewritePanel.application")->text(), QStringLiteral("Text Editor"));
    // No words were reported before this click, so the dictation ends in a notice and an idle
    // phase instead of a request.
    p.find<WorkspaceButton>("rewritePanel.finish")->click(); // ends the dictation as a second press would
    settleLayout();
    EXPECT_EQ(p.rewrite.phase(), Phase::idle) << "nothing was said";
    EXPECT_EQ(p.rewrite.notice(), EditorDictation::noSpeechSentence);
    EXPECT_TRUE(p.state().closable);
    p.find<WorkspaceButton>("rewritePanel.close")->click();
    settleLayout();
    EXPECT_FALSE(p.shown());

    p.review();
    ASSERT_EQ(p.rewrite.phase(), Phase::review);
    EXPECT_EQ(p.state().buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Copy"), QStringLiteral("Replace")}));
    EXPECT_EQ(p.find<RewriteTextBox>("rewritePanel.result")->text(), QStringLiteral("Hello, Dana."));
    // The fake desktop's answer to a replacement has to be set before the click that asks for it.
    // This one means the text was not replaced, so the review stays open with Replace disabled.
    p.desktop.outcome = RewriteOutcome::targetChanged;
    p.find<WorkspaceButton>("rewritePanel.replace")->click();
    settleLayout();
    EXPECT_FALSE(p.find<WorkspaceButton>("rewritePanel.replace")->isEnabled());
    EXPECT_TRUE(p.find<WorkspaceLabel>("rewritePanel.notice")->isVisible());
    EXPECT_FALSE(p.state().closable) << "a notice during review keeps the review's buttons";

    Panel q;
    // An empty application name takes the other branch: the sentence falls back to "your app" and
    // the application label is hidden.
    q.desktop.selection = RewriteSelection{QStringLiteral("hello"), QString()};
    q.review();
    q.desktop.outcome = RewriteOutcome::replaced;
    q.find<WorkspaceButton>("rewritePanel.replace")->click();
    settleLayout();
    EXPECT_EQ(q.state().replacedLine, QStringLiteral("Replaced in your app."));
    EXPECT_EQ(q.state().buttons, (QStringList{QStringLiteral("Undo"), QStringLiteral("Done")}));
    EXPECT_FALSE(q.find<WorkspaceLabel>("rewritePanel.application")->isVisible());
}

TEST(RewritePanel, ARefusalShowsOnlyItsNoticeAndAHiddenModelHidesThePanel)
{
    Panel p;
    p.press(QStringLiteral("Finish the current recording first, then try rewrite again."));
    ASSERT_TRUE(p.shown());
    const RewritePanelState s = p.state();
    EXPECT_TRUE(s.buttons.isEmpty());
    EXPECT_FALSE(s.status);
    EXPECT_FALSE(s.comparison);
    EXPECT_TRUE(s.closable);
    EXPECT_EQ(s.notice, QStringLiteral("Finish the current recording first, then try rewrite again."));

    // A plain flag that signals nobody when it changes; it is read when the lambdas are called.
    // The later press is the stricter check, because it asks for a panel while the flag is already
    // false.
    p.allowed = false;
    p.rewrite.cancel();
    settleLayout();
    EXPECT_FALSE(p.shown());
    p.press();
    EXPECT_FALSE(p.shown()) << "shown while not allowed";
}

TEST(RewritePanel, StandsCentredUnderTheTopOfTheFreeAreaAndItsBoxesFit)
{
    // Placement centres the panel across the area and puts it 80 below the area's top. For the
    // second case, x is (1920 - 440) / 2 = 740 and y is 32 + 80 = 112. With no area given, x is
    // 180, which is what centring 440 in a width of 800 gives.
    EXPECT_EQ(RewritePanelController::placement({440, 200}, std::nullopt), QRect(180, 80, 440, 200));
    EXPECT_EQ(RewritePanelController::placement({440, 200}, QRect(0, 32, 1920, 1048)), QRect(740, 112, 440, 200));

    Panel p;
    p.review();
    QWidget *panel = p.panels.panel();
    EXPECT_EQ(panel->width(), RewritePanelView::panelWidth);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel->geometry().top(), area.top() + 80);
    EXPECT_EQ(panel->geometry().center().x(), area.center().x());
    EXPECT_EQ(p.find<RewriteTextBox>("rewritePanel.result")->textHeight(), RewriteTextBox::minimumTextHeight);

    // Kept as the baseline for the second panel, whose long answer must make it taller.
    const int shortHeight = panel->height();
    Panel q;
    // Forty letters and a space, sixty times, is 2,460 characters. The spaces let it wrap, and it
    // is long enough for the box to stop at its maximum height.
    q.answer = QString(40, QChar(u'x')).append(u' ').repeated(60);
    q.review();
    EXPECT_EQ(q.find<RewriteTextBox>("rewritePanel.result")->textHeight(), RewriteTextBox::maximumTextHeight);
    EXPECT_GT(q.panels.panel()->height(), shortHeight) << "the panel was not refitted to its content";
}

TEST(RewritePanel, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("QUENMAR_SCREENSHOT_DIR"))
        GTEST_SKIP() << "QUENMAR_SCREENSHOT_DIR is not set";
    // One panel walks through listening, review, replaced and notice in that order, and each
    // picture depends on the step before it.
    Panel p;
    p.press();
    p.shoot(QStringLiteral("rewrite-panel-listening"));
    p.capture.onEvent(words("make it formal", 0));
    p.press();
    settleLayout();
    p.shoot(QStringLiteral("rewrite-panel-review"));
    p.desktop.outcome = RewriteOutcome::replaced;
    p.find<WorkspaceButton>("rewritePanel.replace")->click();
    settleLayout();
    p.shoot(QStringLiteral("rewrite-panel-replaced"));
    // Ends the replaced phase, so the next press starts afresh and shows its refusal.
    p.rewrite.cancel();
    p.press(QStringLiteral("Voice rewrite works with online speech and a Quenmar account, because the selected text is "
                           "sent to be rewritten. Turn on online speech in Settings, then try again. Nothing was read "
                           "from your app."));
    p.shoot(QStringLiteral("rewrite-panel-notice"));
}

} // namespace
