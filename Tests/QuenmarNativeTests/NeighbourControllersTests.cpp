// The floating windows and presenters around the workspace, offscreen, over a model of fakes.
#include "NativeFakes.h"

#include "QuenmarNative/App/ApplicationDelegate.h"

#include "QuenmarNative/Controls/FloatingControlsController.h"
#include "QuenmarNative/Controls/LiveCaptions.h"
#include "QuenmarNative/Controls/RewriteController.h"
#include "QuenmarNative/Controls/RewritePanelController.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Notebook/MeetingNotebookController.h"
#include "QuenmarNative/Settings/FirstRunTryout.h"

#include "QuenmarDesktop/GlobalHotkeys.h"
#include "QuenmarDesktop/Linux/LinuxPlatform.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSettings>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

using Presentation = RecordingBubblePresentation;

Presentation presentation(std::optional<QString> message, std::optional<QString> modeCopy = {})
{
    Presentation p;
    p.sessionID = QUuid::createUuid();
    p.stage = Presentation::Stage::listening;
    p.message = std::move(message);
    p.modeCopy = std::move(modeCopy);
    return p;
}

// Puts a listening dictation on the model, so it publishes a presentation.
void startListening(AppModel &model)
{
    const QUuid id = QUuid::createUuid();
    SessionState session;
    session.sessionID = id;
    DictationSessionState dictation;
    dictation.liveDictationID = id;
    model.setSession(session);
    model.setDictationSession(dictation);
    model.setPhase(QStringLiteral("listening"));
}

struct Bubbles
{
    ModelRig rig;
    bool allowed = true;
    QList<QScreen *> screens{QGuiApplication::primaryScreen(), QGuiApplication::primaryScreen()};
    int notes = 0;
    int reveals = 0;
    std::unique_ptr<FloatingControlsController> controller;

    Bubbles()
    {
        FloatingControlsController::Handlers h;
        h.screens = [this] { return screens; };
        h.presentationAllowed = [this] { return allowed; };
        h.openMeetingNotes = [this] { ++notes; };
        h.revealWorkspace = [this] { ++reveals; };
        controller = std::make_unique<FloatingControlsController>(rig.model.get(), std::move(h));
    }
    QStringList shown() const
    {
        QStringList out;
        for (const auto &b : controller->bubbles())
            out.append(b->window().isVisible() ? b->statusLine() : QStringLiteral("<hidden>"));
        return out;
    }
};

TEST(FloatingControls, EveryDisplaysBubbleShowsTheAllowedPresentation)
{
    const struct
    {
        const char *name;
        std::optional<Presentation> value;
        bool allowed;
        QString expected;
    } cases[] = {
        {"message wins", presentation(QStringLiteral("No speech detected."), QStringLiteral("Hands-free")), true,
         QStringLiteral("No speech detected.")},
        {"mode line", presentation(std::nullopt, QStringLiteral("Hands-free")), true, QStringLiteral("Hands-free")},
        {"not allowed", presentation(QStringLiteral("Listening")), false, QStringLiteral("<hidden>")},
        {"none", std::nullopt, true, QStringLiteral("<hidden>")},
    };
    for (const auto &c : cases) {
        Bubbles b;
        b.allowed = c.allowed;
        b.controller->present(c.value);
        EXPECT_EQ(b.shown(), QStringList({c.expected, c.expected})) << c.name;
        EXPECT_EQ(b.controller->current(), c.value) << c.name << ": kept even when not shown";
    }
}

TEST(FloatingControls, FollowsTheModelAndRearrangesForNewDisplays)
{
    Bubbles b;
    b.rig.model->onRecordingPresentation = [&b](const std::optional<Presentation> &p) { b.controller->present(p); };
    startListening(*b.rig.model);
    ASSERT_TRUE(b.rig.model->recordingPresentation());
    EXPECT_EQ(b.controller->current(), b.rig.model->recordingPresentation());
    EXPECT_TRUE(b.controller->bubbles().front()->window().isVisible());

    // A display went away: one bubble, still showing the current presentation.
    b.screens.removeLast();
    b.controller->arrange();
    ASSERT_EQ(b.controller->bubbles().size(), 1u);
    EXPECT_TRUE(b.controller->bubbles().front()->window().isVisible());

    // Allowed again after a hide: re-presenting brings it back; clearing hides it.
    b.allowed = false;
    b.controller->present(b.controller->current());
    EXPECT_EQ(b.shown(), QStringList{QStringLiteral("<hidden>")});
    b.allowed = true;
    b.controller->present(b.controller->current());
    EXPECT_TRUE(b.controller->bubbles().front()->window().isVisible());
    b.rig.model->clearRecordingPresentation();
    EXPECT_EQ(b.shown(), QStringList{QStringLiteral("<hidden>")});

    b.controller->openMeetingNotes();
    b.controller->revealWorkspace();
    EXPECT_EQ(b.notes, 1);
    EXPECT_EQ(b.reveals, 1);
}

// A finished or failed dictation's notice: its title, its message and only the buttons that fit.
TEST(FloatingControls, NoticesShowTheirTitleMessageAndFittingButtons)
{
    using Stage = Presentation::Stage;
    const auto notice = [](Stage stage, std::optional<QString> message, bool transcript, bool insert, bool meeting = false) {
        Presentation p = presentation(std::move(message));
        p.stage = stage;
        p.hasTranscript = transcript;
        p.canInsert = insert;
        p.isMeeting = meeting;
        return p;
    };
    const struct
    {
        const char *name;
        Presentation value;
        QString title;
        QString message;
        QStringList buttons;
    } cases[] = {
        {"ready to insert", notice(Stage::ready, QStringLiteral("Select a text field to insert your transcript, or copy it."), true, true),
         QStringLiteral("Dictation ready"), QStringLiteral("Select a text field to insert your transcript, or copy it."),
         {QStringLiteral("Close"), QStringLiteral("Copy"), QStringLiteral("Open transcript"), QStringLiteral("Insert here")}},
        {"ready, no field", notice(Stage::ready, std::nullopt, true, false), QStringLiteral("Dictation ready"),
         QStringLiteral("Copy your transcript or open it in Quenmar."),
         {QStringLiteral("Close"), QStringLiteral("Copy"), QStringLiteral("Open transcript")}},
        {"nothing to offer", notice(Stage::ready, QStringLiteral("No speech detected."), false, true),
         QStringLiteral("Dictation finished"), QStringLiteral("No speech detected."), {QStringLiteral("Close")}},
        {"failed dictation", notice(Stage::failed, std::nullopt, false, false), QStringLiteral("Dictation stopped"),
         QStringLiteral("Open Quenmar to review the recording."), {QStringLiteral("Close")}},
        {"failed meeting", notice(Stage::failed, QStringLiteral("The microphone stopped."), true, true, true),
         QStringLiteral("Meeting stopped"), QStringLiteral("The microphone stopped."), {QStringLiteral("Close")}},
        {"listening", notice(Stage::listening, std::nullopt, true, true), QString(), QString(), {}},
    };
    for (const auto &c : cases) {
        Bubbles b;
        b.controller->present(c.value);
        const RecordingBubbleController &bubble = *b.controller->bubbles().front();
        QStringList buttons;
        for (const QPushButton *button : bubble.window().findChildren<QPushButton *>())
            if (!button->isHidden())
                buttons.append(button->text());
        EXPECT_EQ(bubble.title(), c.title) << c.name;
        EXPECT_EQ(bubble.statusLine(), c.message) << c.name;
        EXPECT_EQ(buttons, c.buttons) << c.name;
    }
}

// A button acts on the model for the presentation it was shown for, and not once that one is gone.
TEST(FloatingControls, NoticeButtonsActOnlyForTheirOwnPresentation)
{
    Bubbles b;
    const QUuid id = QUuid::createUuid();
    DictationSessionState dictation;
    dictation.liveDictationID = id;
    SavedTranscript ready;
    ready.text = QStringLiteral("the words");
    dictation.readyTranscript = ready;
    b.rig.model->setDictationSession(dictation);
    Presentation p = presentation(std::nullopt);
    p.sessionID = id;
    p.stage = Presentation::Stage::ready;
    p.hasTranscript = true;
    b.controller->present(p);
    const auto copy = [&] {
        for (QPushButton *button : b.controller->bubbles().front()->window().findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("Copy"))
                button->click();
    };

    // Not shown any more: the next presentation came while bubbles were not allowed.
    b.allowed = false;
    b.controller->present(presentation(QStringLiteral("Listening")));
    copy();
    EXPECT_NE(b.rig.model->display().status, QStringLiteral("Transcript copied"));

    b.allowed = true;
    b.controller->present(p);
    copy();
    EXPECT_EQ(b.rig.model->display().status, QStringLiteral("Transcript copied"));
}

TEST(LiveCaptions, TheStripShowsOnlyWhileRecordingWithCaptionsOnAndText)
{
    TranscriptSegment first;
    first.text = QStringLiteral("Hello there.");
    const struct
    {
        const char *name;
        bool recording;
        bool captions;
        QList<TranscriptSegment> segments;
        QString partial;
        std::optional<QString> expected; // none: hidden
    } cases[] = {
        {"segments and partial", true, true, {first}, QStringLiteral("how are"),
         QStringLiteral("Hello there. how are")},
        {"partial only", true, true, {}, QStringLiteral("how are"), QStringLiteral("how are")},
        {"no text", true, true, {}, QStringLiteral("  "), std::nullopt},
        {"captions off", true, false, {first}, QString(), std::nullopt},
        {"nothing recording", false, true, {first}, QString(), std::nullopt},
    };
    for (const auto &c : cases) {
        ModelRig rig;
        LiveCaptionsPanel panel;
        LiveCaptionsController controller(rig.model.get(), &panel,
                                          {[] { return QRect(0, 0, 1000, 700); }, {}, {}});
        if (c.recording)
            startListening(*rig.model);
        rig.model->setSegments(c.segments);
        rig.model->setPartial(c.partial);
        rig.model->setLiveCaptions(c.captions);
        EXPECT_EQ(panel.isVisible(), c.expected.has_value()) << c.name;
        if (c.expected) {
            EXPECT_EQ(panel.text(), *c.expected) << c.name;
            EXPECT_TRUE(QRect(0, 0, 1000, 700).contains(panel.geometry())) << c.name;
        }
        // Every input follows: the end of the recording takes the strip down.
        rig.model->clearRecordingPresentation();
        EXPECT_FALSE(panel.isVisible()) << c.name;
    }
}

TEST(RewritePanel, MadeWhenFirstNeededAndShownOnlyWhileAllowedAndBusy)
{
    ModelRig rig;
    RewriteController &rewrite = rig.model->rewrite();
    bool allowed = true;
    RewritePanelController panel(&rewrite, [&allowed] { return allowed; });
    EXPECT_EQ(panel.panel(), nullptr) << "idle: nothing made";

    allowed = false;
    rewrite.setPhase(RewriteController::Phase::listening);
    EXPECT_EQ(panel.panel(), nullptr) << "not allowed: nothing made";

    allowed = true;
    using Phase = RewriteController::Phase;
    for (Phase phase : {Phase::listening, Phase::working, Phase::review, Phase::replacing, Phase::replaced}) {
        rewrite.setPhase(phase);
        ASSERT_NE(panel.panel(), nullptr);
        EXPECT_TRUE(panel.panel()->isVisible()) << int(phase);
    }
    QWidget *made = panel.panel();
    rewrite.cancel();
    EXPECT_FALSE(made->isVisible());
    rewrite.setPhase(Phase::working);
    EXPECT_EQ(panel.panel(), made) << "one panel for the whole run";
    allowed = false;
    panel.update();
    EXPECT_FALSE(made->isVisible());
}

TEST(MeetingNotebook, ShowFramesTheWindowOnTheScreen)
{
    ModelRig rig;
    const struct
    {
        QRect screen;
        QSize size;
    } cases[] = {
        {QRect(100, 50, 1600, 1000), QSize(960, 720)},
        {QRect(0, 0, 800, 600), QSize(800, 600)}, // never larger than the screen
    };
    for (const auto &c : cases) {
        int shows = 0;
        int minimized = 0;
        MeetingNotebookController notebook(
            rig.model.get(), [&c] { return c.screen; },
            [&shows](QWidget *w) {
                ++shows;
                w->show();
            },
            [&minimized] { ++minimized; });
        EXPECT_EQ(notebook.window(), nullptr);
        notebook.show();
        notebook.show();
        ASSERT_NE(notebook.window(), nullptr);
        EXPECT_EQ(shows, 2);
        EXPECT_EQ(notebook.window()->geometry().size(), c.size);
        EXPECT_EQ(notebook.window()->geometry().center(), c.screen.center());
        EXPECT_EQ(minimized, 0) << "the workspace is only minimized when the notebook asks";
    }
}

TEST(FirstRunTryout, OffersTheTryOutOnceAfterAFirstInstall)
{
    const struct
    {
        const char *name;
        bool firstInstall;
        bool offeredBefore;
        bool presented;
    } cases[] = {
        {"first install", true, false, true},
        {"offered before", true, true, false},
        {"upgrade", false, false, false},
    };
    for (const auto &c : cases) {
        ModelRig rig;
        if (c.offeredBefore)
            rig.defaults->setValue(FirstRunTryout::shownKey, true);
        FirstRunTryout &tryout = rig.model->firstRun();
        EXPECT_EQ(&tryout, &rig.model->firstRun()) << "made once";
        tryout.start(c.firstInstall);
        EXPECT_EQ(tryout.presented(), c.presented) << c.name;
        EXPECT_EQ(rig.defaults->value(FirstRunTryout::shownKey, false).toBool(), c.presented || c.offeredBefore)
            << c.name;
    }

    // The next start of the same profile offers nothing.
    ModelRig rig;
    rig.model->firstRun().start(true);
    rig.model->firstRun().dismiss();
    FirstRunTryout again(rig.model.get(), rig.defaults.get(), nullptr);
    again.start(true);
    EXPECT_FALSE(again.presented());
    EXPECT_EQ(again.dictation().state(), EditorDictation::State::idle);
}

TEST(StartUp, TheDelegatesBubbleFollowsTheModelAndStepsAsideWhileHidden)
{
    ModelRig rig;
    {
        ApplicationDelegate delegate(rig.model, std::make_unique<GlobalHotkeys>(linuxHotkeyOperations()),
                                     rig.defaults.get());
        delegate.applicationDidFinishLaunching();
        EXPECT_TRUE(rig.model->firstRun().presented()) << "a first install offers the try-out";
        ASSERT_NE(delegate.recordingBubble(), nullptr);
        const auto visible = [&delegate] {
            return delegate.recordingBubble()->bubbles().front()->window().isVisible();
        };

        startListening(*rig.model);
        ASSERT_TRUE(rig.model->recordingPresentation());
        EXPECT_TRUE(visible());
        // What hiding does: the model's state, then the delegate's windows.
        rig.model->setHidden(true);
        delegate.setHidden(true);
        EXPECT_FALSE(visible());
        delegate.recordingBubble()->present(rig.model->recordingPresentation());
        EXPECT_FALSE(visible()) << "nothing floats while Quenmar is hidden";
        rig.model->setHidden(false);
        delegate.setHidden(false);
        EXPECT_TRUE(visible()) << "coming back shows the bubble again";
        rig.model->clearRecordingPresentation();
        EXPECT_FALSE(visible());
        runUntilDone(rig.model->availabilitySettled());
    }
    // The next start of the profile offers nothing.
    ModelRig next;
    next.defaults->setValue(FirstRunTryout::shownKey, rig.defaults->value(FirstRunTryout::shownKey));
    next.model->firstRun().start(true);
    EXPECT_FALSE(next.model->firstRun().presented());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
