/*
 * Runs the quit sequence, its signals and the guard on update restarts against a model built on
 * fakes. A quit enters through applicationShouldTerminate, the model's shutdown steps run, and
 * terminationReply carries the final yes or no. Tests steer single steps by replacing functions in
 * shutdownWork, then read the trace, the error sentence and the flags in quitState. The update
 * guard shares those flags: a reservation sets both shutdownRequested and
 * updateInstallationPending, and a refused first reservation must leave both clear. Waits on the
 * rig's clock end when a test advances it.
 */
#include "NativeFakes.h"

#include "QuenmarNative/Account/AccountAlertsController.h"
#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/App/ApplicationDelegate.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Quit/QuitSignals.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"
#include "QuenmarNative/Updates/AppUpdater.h"

#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "QuenmarAudio/Recording/DictationClipWriter.h"
#include "QuenmarDesktop/Portal/DesktopWays.h"
#include "QuenmarDesktop/Portal/PortalDictationKeys.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A model with the delegate's quit around it; records every answer and what the roll-back restarts.
struct QuitRig
{
    // Declared before the delegate, which is built from its model and defaults. Members are
    // destroyed in reverse order, so the delegate goes first.
    ModelRig rig;
    ApplicationDelegate delegate{rig.model, nullptr, rig.defaults.get()};
    QList<bool> replies;
    QList<bool> detection;
    int presentations = 0;
    int hiddenPresentations = 0;

    explicit QuitRig(std::function<void(Services &)> adjust = {}) : rig(std::move(adjust))
    {
        delegate.terminationReply = [this](bool quit) { replies.append(quit); };
        delegate.meetingDetection = [this](bool running) { detection.append(running); };
        // An empty presentation means the floating controls are hidden. Counting it apart from the
        // total lets one test look for the hiding and another for the showing again.
        rig.model->onRecordingPresentation = [this](const std::optional<RecordingBubblePresentation> &p) {
            ++presentations;
            if (!p)
                ++hiddenPresentations;
        };
        // Started here so that a quit has something to stop and a refused quit something to
        // restart.
        rig.model->alerts().start();
        rig.model->inbox().start();
    }
    AppModel &model() { return *rig.model; }
    // True as soon as one answer is in, not exactly one, so a test that needs a single answer
    // compares the whole list. Before a second quit the list must be cleared, or this returns at
    // once on the old answer.
    bool answered() { return waitFor([this] { return !replies.isEmpty(); }); }
};

// Each call makes a new id, so two records with the same text are still distinct.
SavedTranscript transcript(const QString &text)
{
    SavedTranscript t;
    t.id = QUuid::createUuid();
    t.text = text;
    return t;
}

// As a parameter of a coroutine, the value is copied into the coroutine's frame and stays valid
// after the call that started it returns.
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

// Ignores the draft and the style and returns one fixed text. It differs from the draft used
// below, so the notepad has a suggestion to hold.
QCoro::Task<QString> betterDraft(QString, WritingStyle)
{
    co_return u"A better draft."_s;
}

// A saved Notepad draft with a rewrite suggestion the user has neither applied nor discarded.
void holdRewriteSuggestion(ModelRig &r)
{
    ScratchpadController &pad = r.model->scratchpad();
    pad.update(FormattedText{u"draft words"_s, std::nullopt});
    // The save pauses on the rig's clock, so time has to be moved by hand before the wait below
    // can see it finish.
    r.clock.advance(250ms);
    ASSERT_TRUE(waitFor([&] { return !pad.saving(); }));
    // Draft and saved copy must be equal at this point. Otherwise the guard would block on an
    // unsaved draft, and the case built on this would prove nothing about the suggestion.
    ASSERT_EQ(pad.document(), pad.savedDocument());
    pad.rewrite(WritingStyle::natural, betterDraft);
    ASSERT_TRUE(waitFor([&] { return pad.suggestionDocument().has_value(); }));
}

} // namespace

// With nothing in progress no step refuses, so the trace shows the whole sequence from the
// reminder to the end.
TEST(QuitSequence, AnIdleModelQuitsAfterEveryStepInOrder)
{
    QuitRig q;
    EXPECT_EQ(q.delegate.applicationShouldTerminate(), ApplicationDelegate::TerminateReply::later);
    ASSERT_TRUE(q.answered());
    EXPECT_EQ(q.replies, QList<bool>{true});
    // The whole list is compared, so order, repeats and gaps all count. pasteRestore is expected
    // twice, after the pollers and again just before done. saveDictation is absent because nothing
    // is listening; the listening test further down expects it.
    const QStringList expected{u"reminder"_s,  u"browserSignIn"_s,   u"settings"_s,     u"pollers"_s,
                               u"pasteRestore"_s, u"voiceDictation"_s, u"retranscription"_s, u"team"_s,
                               u"scratchpad"_s, u"thoughts"_s,       u"stopNewWork"_s,  u"meeting"_s,
                               u"cancelDictation"_s, u"clipWriters"_s, u"meetingMaintenance"_s, u"pasteRestore"_s,
                               u"done"_s};
    EXPECT_EQ(q.model().shutdownTrace(), expected);
    EXPECT_TRUE(q.model().quitState().shutdownRequested) << "a finished shutdown let new work start";
    EXPECT_FALSE(q.model().alerts().running());
    EXPECT_TRUE(q.model().inbox().stopped());
    // One false and no true: detection was stopped and, as the quit goes ahead, not started again.
    // A refused quit leaves false, then true.
    EXPECT_EQ(q.detection, QList<bool>{false});
    EXPECT_GE(q.hiddenPresentations, 1) << "the floating controls stayed up";
    EXPECT_TRUE(q.delegate.quitting());
    // Closing the last window does not by itself end the program; a quit has to be asked for.
    EXPECT_FALSE(ApplicationDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

// A refusal that asks a hidden Quenmar to be brought back names the way this desktop has.
TEST(QuitSequence, ARefusalNamesTheWayBackThisDesktopGives)
{
    struct Case
    {
        const char *name;
        // True leaves the rig's services as they are, which gives the Ctrl+Shift+H wording. False
        // puts in the Wayland sentence and ways.
        bool x11;
        QString givenHideKey; // the desktop's shortcut for hide, on Wayland
        // The words expected between "Restore Quenmar with" and "if hidden."
        QString way;
    };
    const QList<Case> cases{
        {"X11", true, {}, u"Ctrl+Shift+H"_s},
        {"Wayland, keys bound to commands", false, {}, u"quenmar --hide"_s},
        {"Wayland, the desktop gave the hide key", false, u"Meta+H"_s, u"Meta+H"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QuitRig q([&](Services &s) {
            if (c.x11)
                return;
            s.hotkeysUnavailableSentence = [] { return std::optional<QString>(u"On Wayland your desktop hears the keys."_s); };
            s.desktopWays = std::make_shared<DesktopWays>();
            DesktopWaysState ways;
            // An empty hide key selects desktopCommand and leaves given unset, so the sentence
            // falls back to "quenmar --hide". With Meta+H the state is portalShortcut, given holds
            // the key under hideID, and the sentence names Meta+H.
            ways.key = c.givenHideKey.isEmpty() ? DesktopWaysState::Key::desktopCommand : DesktopWaysState::Key::portalShortcut;
            if (!c.givenHideKey.isEmpty())
                ways.given = {{PortalDictationKeys::hideID, u"Hide Quenmar or bring it back"_s, c.givenHideKey}};
            s.desktopWays->set(ways);
        });
        // The account refusal serves here because its sentence includes the way back; some others,
        // such as the shared-note ones, do not mention it.
        q.model().account().setBusy(true);
        q.delegate.applicationShouldTerminate();
        ASSERT_TRUE(q.answered());
        EXPECT_EQ(q.model().error(), u"An account request is still finishing. Wait for its result, then quit again. "
                                     u"Restore Quenmar with "_s + c.way + u" if hidden."_s);
    }
}

// Each case arranges one reason to refuse, and the same checks then run for all of them: the
// answer, the sentence, the flags and the restarted services. A new refusal needs only a new entry
// in the list.
TEST(QuitSequence, EveryRefusalGivesItsSentenceAndRestartsWhatTheQuitStopped)
{
    const QString account = QStringLiteral("An account request is still finishing. Wait for its result, then quit "
                                           "again. Restore Quenmar with Ctrl+Shift+H if hidden.");
    struct Case
    {
        const char *name;
        std::function<void(QuitRig &)> arrange;
        QString sentence;
        // Whether shutdownRequested is set at some moment before the roll-back. It is false for a
        // busy account, an applying backup and a settings change, which refuse before the flag
        // goes up, and true for the refusals that come later.
        bool reachesShutdownRequested;
    };
    const QList<Case> cases{
        {"account busy", [](QuitRig &q) { q.model().account().setBusy(true); }, account, false},
        {"backup applying", [](QuitRig &q) { q.model().backup().setApplyingRemote(true); }, account, false},
        {"settings changing", [](QuitRig &q) { q.model().setSettingsMutationActive(true); }, account, false},
        {"settings save failed",
         [](QuitRig &q) {
             q.rig.load();
             q.model().persistSettingsEdit = [](std::shared_ptr<NativeStore>, NativeSettings,
                                                NativeSettings) -> QCoro::Task<NativeSettings> {
                 // The co_return after the throw is never reached, but it makes the lambda a
                 // coroutine. The exception is therefore kept in the task and comes out where the
                 // task is awaited, not at the call.
                 throw SystemError(QStringLiteral("Quenmar could not save your settings."), EROFS);
                 co_return NativeSettings();
             };
             // The changed locale gives the model an edit to save, and the replacement above makes
             // that save fail.
             NativeSettings s = q.model().settings();
             s.localeIdentifier = QStringLiteral("de-DE");
             q.model().setSettings(s);
         },
         QStringLiteral("Settings could not be saved. Retry or choose Use saved settings before quitting. Restore "
                        "Quenmar with Ctrl+Shift+H if hidden."),
         true},
        {"team busy", [](QuitRig &q) { q.model().shutdownWork.teamBusy = [] { return true; }; },
         QStringLiteral("Wait for the shared-note operation to finish before quitting."), true},
        {"shared-note flush", [](QuitRig &q) { q.model().shutdownWork.flushTeam = [] { return answer(false); }; },
         QStringLiteral("The shared-note edit could not be saved. Copy it or retry before quitting."), true},
        // Another writer changed the stored draft: the unsaved notepad text must not vanish.
        {"scratchpad flush",
         [](QuitRig &q) {
             q.rig.load();
             // The store receives "theirs" without the notepad taking part. The notepad then edits
             // to "draft", and its save during the quit meets a stored text it did not write.
             runUntilDone(q.model().store()->saveScratchpad(FormattedText{QStringLiteral("theirs"), {}}, {}));
             q.model().scratchpad().update(FormattedText{QStringLiteral("draft"), {}});
             // The notepad's save pauses on the test clock; the timer moves it along.
             auto *tick = new QTimer(&q.model());
             // Nothing else moves the clock while answered() waits. Each tick, 5 ms of real time
             // apart, adds 250 ms of test time. The timer is a child of the model, so it cannot
             // outlive it.
             QObject::connect(tick, &QTimer::timeout, tick, [&q] { q.rig.clock.advance(std::chrono::milliseconds(250)); });
             tick->start(5);
         },
         QStringLiteral("The scratchpad could not be saved. Copy your draft or retry saving before quitting."), true},
        {"thoughts save",
         [](QuitRig &q) {
             // The sentence returned here becomes the model's error word for word. The shared-note
             // flush differs: it reports only false, and the quit supplies the sentence.
             q.model().shutdownWork.awaitThoughtsSave = []() -> QCoro::Task<std::optional<QString>> {
                 co_return QStringLiteral("Your meeting thoughts could not be saved.");
             };
         },
         QStringLiteral("Your meeting thoughts could not be saved."), true},
        {"meeting shutdown",
         [](QuitRig &q) {
             // This step answers with a bool alone, so it puts its own sentence on the model
             // before it refuses. The quit must leave that sentence in place.
             q.model().setActiveMeetingWork(true);
             AppModel *m = &q.model();
             q.model().shutdownWork.shutdownMeeting = [m]() -> QCoro::Task<bool> {
                 m->setError(QStringLiteral("The meeting could not be saved."));
                 co_return false;
             };
         },
         QStringLiteral("The meeting could not be saved."), true},
        {"pending persistence", [](QuitRig &q) { q.model().setPendingPersistence(transcript(QStringLiteral("words"))); },
         QStringLiteral("This transcript could not be saved. Copy or export it before quitting; restore Quenmar with "
                        "Ctrl+Shift+H if hidden."),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QuitRig q;
        c.arrange(q);
        bool everRequested = false;
        // The flag is down again by the time the answer arrives, so its passing value can be
        // caught only while the model reports changes. The |= keeps a true once it has been seen.
        QObject::connect(&q.model(), &AppModel::changed, [&] { everRequested |= q.model().quitState().shutdownRequested; });
        const int before = q.presentations;
        q.delegate.applicationShouldTerminate();
        ASSERT_TRUE(q.answered());
        EXPECT_EQ(q.replies, QList<bool>{false});
        EXPECT_EQ(q.model().error(), c.sentence);
        EXPECT_FALSE(q.model().quitState().shutdownRequested);
        EXPECT_EQ(everRequested, c.reachesShutdownRequested);
        EXPECT_FALSE(q.delegate.quitting());
        EXPECT_EQ(q.detection, (QList<bool>{false, true}));
        EXPECT_TRUE(q.model().alerts().running());
        EXPECT_FALSE(q.model().inbox().stopped());
        // Hiding the bubble already counts as one presentation, so one more proves nothing. With
        // before at 3, a count of 4 could be the hiding alone, and 5 is the first that passes.
        EXPECT_GT(q.presentations, before + 1) << "the bubble was not presented again";

        // The user can quit again, and every step runs from the start.
        q.replies.clear();
        // The cause arranged for the case still holds, so the second quit is expected to be
        // refused as well.
        q.delegate.applicationShouldTerminate();
        ASSERT_TRUE(q.answered());
        EXPECT_EQ(q.replies, QList<bool>{false});
        EXPECT_EQ(q.model().shutdownTrace().first(), QStringLiteral("reminder"));
    }
}

TEST(QuitSequence, RequestsDuringAQuitJoinItAndTheReminderIsDismissed)
{
    QuitRig q;
    AppModel &m = q.model();
    m.setShortcutReady(true);
    int dismissed = 0;
    // Shows no dialog, but fills in the dismiss function that the quit is to call. The reply is
    // captured by value because dismiss runs after this function has returned.
    m.presentHideReminder = [&](const HideReminder &reminder, std::function<void(int)> reply) {
        *reminder.dismiss = [&dismissed, reply] {
            ++dismissed;
            reply(AppModel::abortResponse);
        };
    };
    m.requestHide();
    ASSERT_TRUE(m.hideReminder());
    int flushes = 0;
    // Holds the quit inside the team step until 5 s pass on the test clock, so the requests made
    // below find a quit in progress to join.
    m.shutdownWork.flushTeam = [&]() -> QCoro::Task<bool> {
        ++flushes;
        auto held = q.rig.clock.sleep(5s, {});
        co_await held;
        co_return true;
    };
    q.delegate.applicationShouldTerminate();
    ASSERT_TRUE(waitFor([&] { return flushes == 1; }));
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(m.hideReminder());
    for (int i = 0; i < 3; ++i) // SIGTERM twice, then the Quit item
        EXPECT_EQ(q.delegate.applicationShouldTerminate(), ApplicationDelegate::TerminateReply::later);
    q.rig.clock.advance(5s);
    ASSERT_TRUE(q.answered());
    // An extra answer to a joined request could arrive after the first one. A few turns of the
    // event loop give it the chance to show up before the list is compared.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(q.replies, QList<bool>{true}) << "a joined request got its own answer";
    EXPECT_EQ(flushes, 1);
    // A reminder closed by the quit was not accepted by the user, so it must not count as
    // acknowledged.
    EXPECT_FALSE(m.hideReminderAcknowledged());
}

// A listening dictation does not hold up the quit in either pass. If the save throws, the session
// goes to beginRecovery with the reason, and the answer is still yes.
TEST(QuitSequence, AListeningDictationIsSavedWithoutPastingOrRecovered)
{
    for (const bool saves : {true, false}) {
        SCOPED_TRACE(saves ? "saved" : "save failed");
        QuitRig q;
        AppModel &m = q.model();
        const QUuid session = QUuid::createUuid();
        // A session id together with the phase "listening" is what sends the quit down the saving
        // path. The next test sets an id with another phase and gets a cancel instead.
        SessionState state = m.session();
        state.sessionID = session;
        m.setSession(state);
        m.setPhase(QStringLiteral("listening"));
        QList<QUuid> saved;
        QStringList recoveries;
        // Noted during the save itself, since the phase can have moved on by the time the quit
        // answers.
        QString phaseWhileSaving;
        // The quit asks this function for the time, and the 12.5 has to reach the display before
        // the checks below.
        m.shutdownWork.elapsed = [] { return 12.5; };
        m.shutdownWork.saveTranscript = [&, saves](QUuid id) -> QCoro::Task<> {
            saved.append(id);
            phaseWhileSaving = m.display().phase;
            // The text of this exception is what beginRecovery must receive as its reason.
            if (!saves)
                throw NativeIssue(QStringLiteral("The dictation could not be written."));
            co_return;
        };
        m.shutdownWork.beginRecovery = [&](QUuid, QString reason) -> QCoro::Task<> {
            recoveries.append(reason);
            co_return;
        };
        q.delegate.applicationShouldTerminate();
        ASSERT_TRUE(q.answered());
        EXPECT_EQ(q.replies, QList<bool>{true});
        EXPECT_EQ(saved, QList<QUuid>{session});
        EXPECT_EQ(phaseWhileSaving, QStringLiteral("processing"));
        EXPECT_EQ(m.display().elapsed, 12.5);
        EXPECT_EQ(recoveries, saves ? QStringList() : QStringList{QStringLiteral("The dictation could not be written.")});
        EXPECT_TRUE(m.shutdownTrace().contains(QStringLiteral("saveDictation")));
    }
}

// A session that is only preparing has nothing to save. The quit clears its id, drops the live
// clip once and discards the archive, and still answers yes.
TEST(QuitSequence, AnyOtherPhaseCancelsTheDictationAndDiscardsItsLiveArchive)
{
    QuitRig q;
    AppModel &m = q.model();
    SessionState state = m.session();
    state.sessionID = QUuid::createUuid(); // listening never began
    m.setSession(state);
    m.setPhase(QStringLiteral("preparing"));
    const QUuid archive = QUuid::createUuid();
    QList<QUuid> discarded;
    int clips = 0;
    // The id handed out here must come back in discardLiveArchive, which shows that the quit
    // discards the live archive and no other.
    m.shutdownWork.liveArchiveID = [&] { return std::optional<QUuid>(archive); };
    m.shutdownWork.discardLiveClip = [&] { ++clips; };
    m.shutdownWork.discardLiveArchive = [&](QUuid id) -> QCoro::Task<> {
        discarded.append(id);
        co_return;
    };
    q.delegate.applicationShouldTerminate();
    ASSERT_TRUE(q.answered());
    EXPECT_EQ(q.replies, QList<bool>{true});
    EXPECT_EQ(m.session().sessionID, std::nullopt);
    EXPECT_EQ(discarded, QList<QUuid>{archive});
    EXPECT_EQ(clips, 1);
}

// The update is withdrawn while its quit is running. The release cannot drop the reservation at
// that moment, so it only marks the installation as aborted. The shutdown then runs to its end,
// the answer is turned into a no, and the roll-back clears the reservation and the mark.
TEST(QuitSequence, AWithdrawnUpdateRefusesAQuitThatShutDown)
{
    QuitRig q;
    AppModel &m = q.model();
    m.setUpdateInstallationPending(true);
    // The team step is just a convenient point inside the running quit from which to call the
    // release.
    m.shutdownWork.flushTeam = [&]() -> QCoro::Task<bool> {
        EXPECT_TRUE(m.updateTerminationInProgress());
        m.releaseUpdateInstallation();
        EXPECT_TRUE(m.quitState().updateInstallationPending) << "a release during an update quit unreserved";
        EXPECT_TRUE(m.updateInstallationAborted());
        co_return true;
    };
    q.delegate.applicationShouldTerminate();
    ASSERT_TRUE(q.answered());
    EXPECT_EQ(q.replies, QList<bool>{false});
    // With "done" last in the trace, no step refused, so the no was decided after the shutdown had
    // finished.
    EXPECT_EQ(m.shutdownTrace().last(), QStringLiteral("done")) << "the shutdown itself refused";
    EXPECT_FALSE(m.quitState().updateInstallationPending) << "the roll-back kept the reservation";
    EXPECT_FALSE(m.updateInstallationAborted());
    EXPECT_FALSE(m.updateTerminationInProgress());
    EXPECT_TRUE(m.alerts().running());
}

TEST(QuitSequence, ClipWritersAreAwaitedOffTheMainThread)
{
    QTemporaryDir folder;
    const DictationAudioStore store(folder.path());
    const std::shared_ptr<DictationClipWriter> writer = store.begin(QUuid::createUuid());
    ASSERT_TRUE(writer);
    bool committed = false;
    // The flag is set whatever result the callback is given, because the test is about waiting for
    // the queued commit and not about its success.
    writer->commit(QUuid::createUuid(), 1'000'000, [&](bool) { committed = true; });
    // The list may hold a null writer, which must be skipped. The empty list further down must
    // complete as well.
    runUntilDone(AppModel::awaitClipWritersIdle({writer, nullptr}));
    EXPECT_TRUE(committed) << "the writer's queued work had not run";
    runUntilDone(AppModel::awaitClipWritersIdle({}));
}

TEST(QuitSignals, TheThreeQuitSignalsArriveOnTheMainLoop)
{
    // Blocking has to come before the first signal is sent. Otherwise the default action of
    // SIGTERM, SIGINT or SIGHUP would end the test process.
    ASSERT_TRUE(QuitSignals::block());
    QuitSignals signals;
    ASSERT_TRUE(signals.listening());
    QList<int> received;
    QObject::connect(&signals, &QuitSignals::requested, [&](int number) { received.append(number); });
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        // Sent to this thread: the test's other threads never blocked them.
        ASSERT_EQ(pthread_kill(pthread_self(), number), 0);
        // Each signal is received before the next is sent, since signals pending together need not
        // come out in the order they were sent. takeFirst empties the list, so the next wait is a
        // real one.
        ASSERT_TRUE(waitFor([&] { return !received.isEmpty(); }));
        EXPECT_EQ(received.takeFirst(), number);
    }
}

TEST(UpdateGuard, TheFirstMatchingRuleBlocksAndInteractionFollowsTheModel)
{
    const QString away = QStringLiteral("Restore Quenmar and unlock your computer before restarting.");
    const QString recording = QStringLiteral("Finish the recording or processing before restarting Quenmar.");
    const QString editor = QStringLiteral("Save or close the open editor or file dialog before restarting.");
    const QString pending = QStringLiteral("Save or review your pending changes before restarting.");
    struct Case
    {
        const char *name;
        std::function<void(ModelRig &)> arrange;
        // No value means that a restart may go ahead; otherwise this is the sentence of the first
        // rule that matches.
        std::optional<QString> blocker;
        // Checked apart from the blocker, because the two can differ. Meeting maintenance blocks
        // with the recording sentence but leaves interaction allowed, while listening rules out
        // both.
        bool interaction;
    };
    const QList<Case> cases{
        {"idle", [](ModelRig &) {}, std::nullopt, true},
        {"hidden", [](ModelRig &r) { r.model->setHidden(true); }, away, false},
        {"locked", [](ModelRig &r) { r.model->setSessionAvailable(false); }, away, false},
        {"hidden while quitting",
         [](ModelRig &r) {
             // Two rules match here, hidden and already quitting. The expected sentence is the one
             // for hidden, which fixes the order of those two checks.
             r.model->setShutdownRequested(true);
             r.model->setHidden(true);
         },
         away, false},
        {"quitting", [](ModelRig &r) { r.model->setShutdownRequested(true); },
         QStringLiteral("Quenmar is already preparing to quit."), false},
        {"still opening", [](ModelRig &r) { r.model->setLocalSettingsLoaded(false); },
         QStringLiteral("Wait for Quenmar to finish opening."), true},
        {"listening", [](ModelRig &r) { r.model->setPhase(QStringLiteral("listening")); }, recording, false},
        {"voice command",
         [](ModelRig &r) { r.model->voiceControls().dictation().setState(EditorDictation::State::listening); }, recording,
         false},
        {"meeting maintenance", [](ModelRig &r) { r.model->setMeetingMaintenanceActive(true); }, recording, true},
        {"meeting stopping", [](ModelRig &r) { r.model->setMeetingStopping(true); }, recording, true},
        {"file dialog", [](ModelRig &r) { r.dialogs->open = true; }, editor, false},
        {"shared note", [](ModelRig &r) { r.model->addSyncEditor(QUuid::createUuid()); }, editor, false},
        {"unsaved transcript", [](ModelRig &r) { r.model->setPendingPersistence(transcript(QStringLiteral("t"))); },
         QStringLiteral("Resolve your unsaved transcript before restarting."), true},
        {"unsaved notepad",
         [](ModelRig &r) { r.model->scratchpad().update(FormattedText{QStringLiteral("not saved"), {}}); },
         pending, true},
        {"settings changing", [](ModelRig &r) { r.model->setSettingsMutationActive(true); }, pending, true},
        // Nothing differs from the saved draft in either: the sentence or the suggestion alone blocks.
        {"notepad save error", [](ModelRig &r) { r.model->scratchpad().appendDictation(QString(100'001, u'y')); },
         pending, true},
        {"notepad rewrite suggestion", holdRewriteSuggestion, pending, true},
        {"account busy", [](ModelRig &r) { r.model->account().setBusy(true); },
         QStringLiteral("Wait for the current account or note operation to finish before restarting."), true},
        {"backup uploading", [](ModelRig &r) { r.model->backup().setUploading(true); },
         QStringLiteral("Wait for the current account or note operation to finish before restarting."), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        // Loaded before the case is arranged, so that the case's own state is the one reason to
        // block.
        rig.load();
        c.arrange(rig);
        EXPECT_EQ(rig.model->updateInstallBlocker(), c.blocker);
        EXPECT_EQ(rig.model->updateInteractionAllowed(), c.interaction);
    }
}

TEST(UpdateGuard, TranscriptsKeptOnlyInMemoryNeedTheReview)
{
    ModelRig rig;
    rig.load();
    AppModel &m = *rig.model;
    EXPECT_TRUE(runUntilDone(m.reserveUpdateInstallation(false))) << "an empty history did not reserve";
    // The reservation that succeeded has to be given back first. While it stands, another attempt
    // is refused as already preparing to quit, as the end of this test shows.
    m.releaseUpdateInstallation();
    EXPECT_FALSE(m.quitState().updateInstallationPending);
    EXPECT_FALSE(m.quitState().shutdownRequested);

    // The last argument of append says whether the record is written. One record is written and
    // one stays in memory, and that single one is enough to refuse the reservation below.
    runUntilDone(m.store()->append(transcript(QStringLiteral("written")), true));
    runUntilDone(m.store()->append(transcript(QStringLiteral("history off")), false));
    EXPECT_FALSE(runUntilDone(m.reserveUpdateInstallation(false)));
    EXPECT_EQ(m.error(), QStringLiteral("Private transcripts will disappear when Quenmar quits. Copy or export them, "
                                        "then review the restart in App updates."));
    EXPECT_TRUE(m.quitState().updatePrivateReviewNeeded);
    EXPECT_FALSE(m.quitState().updateInstallationPending);
    EXPECT_FALSE(m.quitState().shutdownRequested);

    m.dictionaryImport().open();
    // Passing true says that the private transcripts have been reviewed. The same history that was
    // refused with false now reserves, and the review flag goes down.
    EXPECT_TRUE(runUntilDone(m.reserveUpdateInstallation(true)));
    EXPECT_FALSE(m.quitState().updatePrivateReviewNeeded);
    EXPECT_TRUE(m.quitState().updateInstallationPending);
    EXPECT_TRUE(m.quitState().shutdownRequested);
    // The import was open when the reservation was made, and reserving closes it.
    EXPECT_FALSE(m.dictionaryImport().isOpen());
    EXPECT_FALSE(m.updateInteractionAllowed());

    EXPECT_FALSE(runUntilDone(m.reserveUpdateInstallation(true)));
    EXPECT_EQ(m.error(), QStringLiteral("Quenmar is already preparing to quit."));
    EXPECT_TRUE(m.quitState().updateInstallationPending) << "a refused second reservation released the first";
}

// Wherever a record kept only in memory sits among the written ones, the restart waits for the review.
TEST(UpdateGuard, ARecordNeverWrittenAnywhereInHistoryNeedsTheReview)
{
    const struct {
        const char *name;
        QList<bool> written; // oldest first, as the records were made
        // Also the expected value of the pending flag, while the review flag must be its opposite.
        bool reserves;
    } cases[] = {
        {"nothing written yet", {false}, false},
        {"only newer records written", {false, true, true}, false},
        {"one between written records", {true, false, true}, false},
        {"every record written", {true, true, true}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        rig.load();
        AppModel &m = *rig.model;
        // Appended oldest first. For {false, true, true}, record 0 stays in memory while records 1
        // and 2 are written, so a check of the newest record alone would miss it.
        for (qsizetype i = 0; i < c.written.size(); ++i)
            runUntilDone(m.store()->append(transcript(QStringLiteral("record %1").arg(i)), c.written.at(i)));
        EXPECT_EQ(runUntilDone(m.reserveUpdateInstallation(false)), c.reserves);
        EXPECT_EQ(m.quitState().updateInstallationPending, c.reserves);
        EXPECT_EQ(m.quitState().updatePrivateReviewNeeded, !c.reserves);
        if (!c.reserves) {
            EXPECT_EQ(m.error(), QStringLiteral("Private transcripts will disappear when Quenmar quits. Copy or export "
                                                "them, then review the restart in App updates."));
            EXPECT_FALSE(m.quitState().shutdownRequested);
        }
    }
}

TEST(UpdateGuard, HidingOrLockingWhileTheStoreIsReadReleasesTheReservation)
{
    for (const bool hide : {true, false}) {
        SCOPED_TRACE(hide ? "hidden" : "locked");
        ModelRig rig;
        rig.load();
        AppModel &m = *rig.model;
        // The task starts running at the call and comes back at its first wait with both flags to
        // be undone later. That leaves room to change the model's state before the reservation is
        // finished.
        QCoro::Task<bool> reserving = m.reserveUpdateInstallation(false);
        ASSERT_TRUE(m.quitState().updateInstallationPending) << "the flags must be set before the first wait";
        if (hide)
            m.setHidden(true);
        else
            m.setSessionAvailable(false);
        // Once the wait is over the state has to be looked at again. It no longer allows a
        // restart, so the reservation is refused and clears its own flags without a release from
        // the caller.
        EXPECT_FALSE(runUntilDone(std::move(reserving)));
        EXPECT_EQ(m.error(), QStringLiteral("Quenmar’s state changed. Restore the app and try again."));
        EXPECT_FALSE(m.quitState().updateInstallationPending);
        EXPECT_FALSE(m.quitState().shutdownRequested);
    }
}

TEST(UpdateGuard, TheModelsUpdaterIsDisabledInThisBuild)
{
    ModelRig rig;
    AppUpdater &updates = rig.model->updates();
    // Both calls must give the same object, so a stage or message read through one reference holds
    // for the other.
    EXPECT_EQ(&updates, &rig.model->updates());
    EXPECT_EQ(updates.stage(), AppUpdater::Stage::disabled);
    EXPECT_EQ(updates.message(), QStringLiteral("Updates come from your package manager (the quenmar package)."));
    EXPECT_EQ(updates.engine(), nullptr);
}
