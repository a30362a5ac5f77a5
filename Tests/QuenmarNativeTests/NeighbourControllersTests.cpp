// The floating windows and presenters around the workspace, offscreen, over a model of fakes.
#include "NativeFakes.h"

#include "QuenmarNative/App/ApplicationDelegate.h"

#include "QuenmarNative/Controls/Views/FloatingControlsController.h"
#include "QuenmarNative/Controls/Views/RecordingBubble.h"
#include "QuenmarNative/Controls/Views/RecordingBubblePanel.h"
#include "QuenmarNative/Controls/RewriteController.h"
#include "QuenmarNative/Controls/Views/RewritePanelController.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Model/FirstRunTryout.h"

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

// Puts a listening dictation on the model, so it publishes a presentation.
void startListening(AppModel &model)
{
    // One id goes into both states, so the session and its live dictation match. The phase is set
    // last, when both are in place.
    const QUuid id = QUuid::createUuid();
    SessionState session;
    session.sessionID = id;
    DictationSessionState dictation;
    dictation.liveDictationID = id;
    model.setSession(session);
    model.setDictationSession(dictation);
    model.setPhase(QStringLiteral("listening"));
}

TEST(RewritePanel, MadeWhenFirstNeededAndShownOnlyWhileAllowedAndBusy)
{
    ModelRig rig;
    RewriteController &rewrite = rig.model->rewrite();
    // The panel's check reads this local by reference, so it is declared before the panel and
    // outlives it. Changing it notifies nobody: the panel sees the new value at the next phase
    // change or update().
    bool allowed = true;
    RewritePanelController panel(&rewrite, [&allowed] { return allowed; });
    // The panel follows each change from a posted turn.
    const auto setPhase = [&rewrite](RewriteController::Phase phase) {
        rewrite.setPhase(phase);
        QCoreApplication::processEvents();
    };
    EXPECT_EQ(panel.panel(), nullptr) << "idle: nothing made";

    allowed = false;
    setPhase(RewriteController::Phase::listening);
    EXPECT_EQ(panel.panel(), nullptr) << "not allowed: nothing made";

    allowed = true;
    using Phase = RewriteController::Phase;
    // The first round sets listening again, the phase the refused attempt left behind, so the
    // panel has to appear even though the value is the same.
    for (Phase phase : {Phase::listening, Phase::working, Phase::review, Phase::replacing, Phase::replaced}) {
        setPhase(phase);
        ASSERT_NE(panel.panel(), nullptr);
        EXPECT_TRUE(panel.panel()->isVisible()) << int(phase);
    }
    // Kept to tell a hidden panel from a rebuilt one: cancelling must hide the widget and not
    // delete it, since this pointer is read again below.
    QWidget *made = panel.panel();
    rewrite.cancel();
    QCoreApplication::processEvents();
    EXPECT_FALSE(made->isVisible());
    setPhase(Phase::working);
    EXPECT_EQ(panel.panel(), made) << "one panel for the whole run";
    allowed = false;
    // No phase changes here, so the panel is asked directly to read the flag again, and it must
    // hide within the call because no events are processed before the check.
    panel.update();
    EXPECT_FALSE(made->isVisible());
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
        // Seeded before firstRun() is first called, so the try-out finds the key already stored.
        if (c.offeredBefore)
            rig.defaults->setValue(FirstRunTryout::shownKey, true);
        FirstRunTryout &tryout = rig.model->firstRun();
        EXPECT_EQ(&tryout, &rig.model->firstRun()) << "made once";
        tryout.start(c.firstInstall);
        EXPECT_EQ(tryout.visible(), c.presented) << c.name;
        // The stored value also records the outcome: a first install leaves "shown", an upgrade
        // "skipped", and an earlier true stays and reads back as "true".
        EXPECT_EQ(rig.defaults->value(FirstRunTryout::shownKey).toString(),
                  c.offeredBefore ? QStringLiteral("true") : c.presented ? QStringLiteral("shown") : QStringLiteral("skipped"))
            << c.name;
    }

    // The next start of the same profile offers nothing.
    ModelRig rig;
    rig.model->firstRun().start(true);
    rig.model->firstRun().finish();
    // Built directly because the model keeps returning its one instance. With start(true) again,
    // only the key stored in the shared settings can hold the offer back.
    FirstRunTryout again(rig.model.get(), rig.defaults.get(), nullptr);
    again.start(true);
    EXPECT_FALSE(again.visible());
    EXPECT_EQ(again.dictation().state(), EditorDictation::State::idle);
}

TEST(StartUp, TheDelegatesBubbleFollowsTheModelAndStepsAsideWhileHidden)
{
    ModelRig rig;
    {
        // The inner block destroys the delegate before the rig, whose settings it holds by plain
        // pointer.
        ApplicationDelegate delegate(rig.model, std::make_unique<GlobalHotkeys>(linuxHotkeyOperations()),
                                     rig.defaults.get());
        delegate.applicationDidFinishLaunching();
        EXPECT_TRUE(rig.model->firstRun().visible()) << "a first install offers the try-out";
        ASSERT_NE(delegate.recordingBubble(), nullptr);
        const auto visible = [&delegate] {
            // The surface is fetched anew for each check and may be null, which counts as not
            // visible. A visible panel without a current presentation does not count either.
            const RecordingBubbleController *bubble = delegate.recordingBubble()->surface();
            return bubble && bubble->panel().isVisible() && bubble->current().has_value();
        };

        startListening(*rig.model);
        ASSERT_TRUE(rig.model->recordingPresentation());
        EXPECT_TRUE(visible());
        // What hiding does: the model's state, then the delegate's windows.
        rig.model->setHidden(true);
        delegate.setHidden(true);
        EXPECT_FALSE(visible());
        // Presents by hand what the model still holds, to show that a presentation arriving while
        // hidden does not bring the bubble back.
        delegate.recordingBubble()->present(rig.model->recordingPresentation());
        EXPECT_FALSE(visible()) << "nothing floats while Quenmar is hidden";
        rig.model->setHidden(false);
        delegate.setHidden(false);
        EXPECT_TRUE(visible()) << "coming back shows the bubble again";
        rig.model->clearRecordingPresentation();
        EXPECT_FALSE(visible());
        // Lets any availability check end while the delegate still exists; the rig's own wait
        // comes only after the delegate is gone.
        runUntilDone(rig.model->availabilitySettled());
    }
    // The next start of the profile offers nothing.
    ModelRig next;
    // This rig has its own folder and settings file, so the key is copied over to stand for a
    // restart of the same profile.
    next.defaults->setValue(FirstRunTryout::shownKey, rig.defaults->value(FirstRunTryout::shownKey));
    next.model->firstRun().start(true);
    EXPECT_FALSE(next.model->firstRun().visible());
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin when the application object is constructed, so this must be set
    // before then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
