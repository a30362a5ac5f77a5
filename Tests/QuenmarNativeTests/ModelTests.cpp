#include "NativeFakes.h"

#include "QuenmarDesktop/Portal/DesktopWays.h"
#include "QuenmarNative/Account/AccountAlertsController.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/Account/InviteController.h"
#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/TeamController.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"

#include "QuenmarCore/Store/DiagnosticsLog.h"

#include <QDir>
#include <QFileInfo>


#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The user id is random on each call, so two sessions made here belong to different users. No
// token is set.
SyncSession signedIn()
{
    SyncSession s;
    s.user.id = QUuid::createUuid();
    s.user.email = QStringLiteral("ada@example.com");
    return s;
}

// An empty commit for receiveCommit calls that must be refused before the commit runs.
QCoro::Task<> nothing()
{
    co_return;
}

// Gives queued reactions, and those they queue in turn, a chance to run. It does not wait for
// other threads; tests that depend on the store's thread use runUntilDone.
void drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(AppModelCreation, StartsWithTheDocumentedState)
{
    // There is no load() here, so the store is still null and the dictation key must be off: no
    // settings have been read that could choose one.
    ModelRig rig;
    const AppModel &m = *rig.model;
    EXPECT_EQ(m.status(), QStringLiteral("Checking local speech models…"));
    EXPECT_EQ(m.display().phase, QStringLiteral("idle"));
    EXPECT_EQ(m.session().targetName, QStringLiteral("History"));
    EXPECT_FALSE(m.display().liveCaptions);
    EXPECT_EQ(m.store(), nullptr);
    EXPECT_EQ(m.dictationModifier(), DictationModifier::disabled) << "the single key is live before settings load";
    EXPECT_EQ(m.account().session(), std::nullopt);
}

TEST(AppModelCreation, ControllerChangesAreTheModelsChanges)
{
    ModelRig rig;
    AppModel &m = *rig.model;
    int announced = 0;
    QObject::connect(&m, &AppModel::changed, [&] { ++announced; });
    // Each entry changes one controller, by its own method or by emitting its signal, and never
    // touches the model's signal directly. An announcement can then only come from the model
    // passing the change on.
    const std::vector<std::function<void()>> changes{
        [&] { m.team().reset(); },
        [&] { Q_EMIT m.alerts().changed(); },
        [&] { Q_EMIT m.inbox().changed(); },
        [&] { Q_EMIT m.invites().changed(); },
        [&] { m.voiceControls().dictation().setError(QStringLiteral("Heard nothing.")); },
        [&] { m.scratchpad().cancelRewrite(); },
        [&] { m.backup().setUploading(true); },
        [&] { m.thoughtsDictation().setPreview(QStringLiteral("a thought")); },
        [&] { m.account().setBusy(false); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // The count is read again before each entry, and it only has to grow, because one change
        // may announce itself more than once.
        const int before = announced;
        changes[i]();
        EXPECT_GT(announced, before) << "controller " << i;
    }
}

TEST(PublishedState, PageAndModeStayInStep)
{
    ModelRig rig;
    AppModel &m = *rig.model;
    m.setPhase(QStringLiteral("listening"));
    // The page switch below is refused, yet it must still renew the voice controls' generation, so
    // the old value is kept for comparison.
    const QUuid voice = m.voiceControls().generation();
    m.selectWorkspacePage(WorkspacePage::meeting);
    EXPECT_EQ(m.display().workspacePage, WorkspacePage::dictation) << "switched capture page during a dictation";
    EXPECT_EQ(m.display().mode, CaptureMode::dictation);
    EXPECT_NE(m.voiceControls().generation(), voice);
    m.selectWorkspacePage(WorkspacePage::dictation);
    EXPECT_EQ(m.display().workspacePage, WorkspacePage::dictation);
    m.setPhase(QStringLiteral("idle"));

    // setMode moves the page only from a capture page: on settings the page stays where it is,
    // while from dictation the same call leads to the meeting page.
    m.selectWorkspacePage(WorkspacePage::settings);
    m.setMode(CaptureMode::meeting);
    EXPECT_EQ(m.display().workspacePage, WorkspacePage::settings);
    m.selectWorkspacePage(WorkspacePage::dictation);
    m.setMode(CaptureMode::meeting);
    EXPECT_EQ(m.display().workspacePage, WorkspacePage::meeting);
}

TEST(PublishedState, ObserversRunOnEveryAssignment)
{
    ModelRig rig;
    AppModel &m = *rig.model;
    // The phase is idle from the start, so both assignments repeat the present value. They must
    // cost the same number of refreshes: if the first takes the count from 4 to 6, the second must
    // take it to 8.
    const int before = m.presentationRefreshes();
    m.setPhase(QStringLiteral("idle"));
    const int once = m.presentationRefreshes();
    m.setPhase(QStringLiteral("idle"));
    EXPECT_GT(once, before);
    EXPECT_EQ(m.presentationRefreshes() - once, once - before) << "the same value skipped its observer";

    // The setter also writes the choice to the defaults at once, with no separate save.
    m.setLiveCaptions(true);
    EXPECT_TRUE(rig.defaults->value(QStringLiteral("quenmar.liveCaptions")).toBool());

    // Starting a settings replacement closes an open dictionary import.
    m.dictionaryImport().open();
    m.setSettingsMutationActive(true);
    EXPECT_FALSE(m.dictionaryImport().isOpen());

    // A dismissal names the session it is meant for. One with another id leaves the notice
    // standing, so a late dismissal cannot remove the notice of a newer call.
    const QUuid call = QUuid::createUuid();
    m.setCallEndedSession(call);
    m.dismissCallEnded(QUuid::createUuid());
    EXPECT_EQ(m.display().callEndedSession, call);
    m.dismissCallEnded(call);
    EXPECT_EQ(m.display().callEndedSession, std::nullopt);
}

TEST(AccountHooks, EveryBusyStateRefusesIncomingChanges)
{
    // Each entry pairs a trace name with the action that enters one busy state. "panel open" has
    // an empty action because that state lives in the rig's dialogs, which a model reference does
    // not reach; the loop below sets it by name.
    const std::vector<std::pair<const char *, std::function<void(AppModel &)>>> states{
        {"recording", [](AppModel &m) { m.setPhase(QStringLiteral("preparing")); }},
        {"hidden", [](AppModel &m) { m.setHidden(true); }},
        {"shut-down requested", [](AppModel &m) { m.setShutdownRequested(true); }},
        {"update pending", [](AppModel &m) { m.setUpdateInstallationPending(true); }},
        {"account busy", [](AppModel &m) { m.account().setBusy(true); }},
        {"meeting work", [](AppModel &m) { m.setActiveMeetingWork(true); }},
        {"meeting maintenance", [](AppModel &m) { m.setMeetingMaintenanceActive(true); }},
        {"panel open", [](AppModel &) {}},
        {"unsaved transcript", [](AppModel &m) { m.setPendingPersistence(SavedTranscript{}); }},
        {"synchronised editor", [](AppModel &m) { m.addSyncEditor(QUuid::createUuid()); }},
        {"settings saving", [](AppModel &m) { m.setSettings([&] { auto s = m.settings(); s.autoPaste = false; return s; }()); m.saveSettings(false); }},
        {"settings replaced", [](AppModel &m) { m.setSettingsMutationActive(true); }},
        {"voice controls busy", [](AppModel &m) { m.voiceControls().dictation().setState(EditorDictation::State::listening); }},
        {"notepad dictating", [](AppModel &m) { m.scratchpad().dictation().setState(EditorDictation::State::listening); }},
        {"notepad unsaved", [](AppModel &m) { m.scratchpad().update(FormattedText{QStringLiteral("draft"), std::nullopt}); }},
        {"notebook dictating", [](AppModel &m) { m.thoughtsDictation().setState(EditorDictation::State::listening); }},
        {"settings page", [](AppModel &m) { m.selectWorkspacePage(WorkspacePage::settings); }},
        {"dictionary page", [](AppModel &m) { m.selectWorkspacePage(WorkspacePage::dictionary); }},
        {"snippets page", [](AppModel &m) { m.selectWorkspacePage(WorkspacePage::snippets); }},
        {"style page", [](AppModel &m) { m.selectWorkspacePage(WorkspacePage::style); }},
        {"settings differ", [](AppModel &m) { auto s = m.settings(); s.silenceSeconds += 1; m.setSettings(s); }},
    };
    {
        // The control case: the same question on a model in none of these states is answered with
        // yes, so the refusals below come from the state entered and not from the rig.
        ModelRig idle;
        idle.load();
        const AccountBackupSnapshot local = runUntilDone(idle.model->store()->backupSnapshot());
        EXPECT_TRUE(idle.model->backup().receiveReady(local)) << "an idle model refused";
    }
    for (const auto &[name, enter] : states) {
        SCOPED_TRACE(name);
        ModelRig rig;
        rig.load();
        if (std::string_view(name) == "panel open")
            rig.dialogs->open = true;
        // Taken before the state is entered, so it describes the store as loaded and holds none of
        // the changes the entry then makes to the model.
        const AccountBackupSnapshot local = runUntilDone(rig.model->store()->backupSnapshot());
        // The event loop does not run between entering the state and asking receiveReady, so
        // states that pass by themselves, such as a save under way, are still asked about in time.
        enter(*rig.model);
        EXPECT_FALSE(rig.model->backup().receiveReady(local));
        // Asking first is not enough: the commit has to refuse by itself too, with a NativeIssue
        // carrying this sentence. Any other exception passes the catch and fails the test.
        try {
            runUntilDone(rig.model->backup().receiveCommit(local, nothing));
            ADD_FAILURE() << "the commit ran";
        } catch (const NativeIssue &refused) {
            EXPECT_EQ(refused.message(), QStringLiteral("Finish the current edit before applying incoming account changes."));
        }
    }
}

TEST(AccountHooks, HistoryMustHoldEveryWrittenTranscriptUnchanged)
{
    ModelRig rig;
    rig.load();
    // Starting from the store's own snapshot leaves the appended transcript as the one difference
    // that can cause the refusal.
    AccountBackupSnapshot incoming = runUntilDone(rig.model->store()->backupSnapshot());
    SavedTranscript written;
    written.id = QUuid::createUuid();
    written.text = QStringLiteral("as the store wrote it");
    incoming.transcripts.append(written);
    EXPECT_FALSE(rig.model->canReceiveAccountChanges(incoming)) << "a transcript missing from history passed";

    // A hand-made snapshot under the real store's id. Its revision goes from 1 to 2 with the
    // second history, as a later state of the same store would.
    StoreSnapshot local;
    local.storeID = rig.model->store()->id();
    local.revision = 1;
    // Same id as the written transcript but other text: finding the id in history is not enough,
    // the content has to match as well.
    SavedTranscript edited = written;
    edited.text = QStringLiteral("edited here");
    // This id does not occur in the incoming snapshot. The rule runs one way: what the snapshot
    // holds must be in history, but history may hold more.
    SavedTranscript extra;
    extra.id = QUuid::createUuid();
    local.history = {edited, extra};
    rig.model->applyStoreSnapshot(local, false);
    EXPECT_FALSE(rig.model->canReceiveAccountChanges(incoming)) << "a locally edited transcript passed";
    local.history = {written, extra};
    local.revision = 2;
    rig.model->applyStoreSnapshot(local, false);
    EXPECT_TRUE(rig.model->canReceiveAccountChanges(incoming)) << "an extra local transcript blocked";
}

TEST(AccountHooks, ReceivedChangesDropATranscriptTheAccountDeleted)
{
    ModelRig rig;
    rig.load();
    SavedTranscript gone;
    gone.id = QUuid::createUuid();
    // The transcript is set on the model alone and never stored, so the snapshot below lacks it,
    // just as if the account had deleted it.
    rig.model->setLastTranscript(gone);
    const AccountBackupSnapshot local = runUntilDone(rig.model->store()->backupSnapshot());
    // The flag shows that the commit really ran; a cleared last transcript alone would not prove
    // that.
    bool committed = false;
    runUntilDone(rig.model->receiveAccountChanges(local, [&]() -> QCoro::Task<> {
        committed = true;
        co_return;
    }));
    EXPECT_TRUE(committed);
    EXPECT_EQ(rig.model->notebook().lastTranscript, std::nullopt);
}

TEST(AccountHooks, PollsEverySixtySecondsOnlyWhenSignedIn)
{
    ModelRig rig;
    rig.load();
    AppModel &m = *rig.model;
    // Counted from here, 59 s and then 1 s make up one full interval while signed out, and the
    // count must not move at either step.
    const int runs = m.backup().scheduledRuns();
    rig.clock.advance(59s);
    drain();
    EXPECT_EQ(m.backup().scheduledRuns(), runs) << "polled within the first minute";
    rig.clock.advance(1s);
    drain();
    EXPECT_EQ(m.backup().scheduledRuns(), runs) << "polled while signed out";
    m.account().setSession(signedIn());
    drain();
    // Signing in may schedule passes of its own, so the count is read again after the drain. From
    // there, 60 s must add exactly one.
    const int afterSignIn = m.backup().scheduledRuns();
    rig.clock.advance(60s);
    drain();
    EXPECT_EQ(m.backup().scheduledRuns(), afterSignIn + 1);
    // The pass that poll started waits on the store's thread: let it see the stop and end.
    m.backup().stop();
    runUntilDone(m.store()->backupSnapshot());
    drain();
}

TEST(AccountHooks, SessionReactionWaitsOneTurnAndRechecksOnlineSpeech)
{
    ModelRig rig;
    rig.load();
    AppModel &m = *rig.model;
    // Online speech is chosen before the revision is read, so the rise checked at the end comes
    // from signing in and not from the settings change.
    NativeSettings s = m.settings();
    s.speechProvider = SpeechProvider::openAI;
    m.setSettings(s);
    const int revision = m.availability().availabilityRevision;
    const QUuid team = m.team().generation();
    m.account().setSession(signedIn());
    // The reaction has two stages. The dictionary import has its new owner as soon as setSession
    // returns; the team reset, the backup status and the new speech check follow only after the
    // event loop has turned.
    EXPECT_EQ(m.team().generation(), team) << "the reaction ran before yielding";
    EXPECT_EQ(m.dictionaryImport().owner(), m.account().session()->user.id);
    drain();
    EXPECT_NE(m.team().generation(), team) << "the team controller was reset";
    EXPECT_EQ(m.backup().status(), QStringLiteral("Backup is waiting. Your local copies are safe."));
    EXPECT_GT(m.availability().availabilityRevision, revision) << "online speech was not checked again";
}

TEST(Availability, OnDeviceReadyOnlineNeedsTheAccount)
{
    ModelRig rig;
    rig.load();
    EXPECT_EQ(rig.model->status(), QStringLiteral("Ready · on-device recognition"));
    EXPECT_TRUE(rig.model->availability().modelReady);
    EXPECT_EQ(rig.model->availability().locales, rig.capture->locales);
    // An ordinary check must not allow a download. Only prepareModel, tested further down, passes
    // true.
    EXPECT_EQ(rig.capture->lastAllowDownload, false);
    EXPECT_EQ(rig.refiner->prewarms, 1);

    NativeSettings s = rig.model->settings();
    s.speechProvider = SpeechProvider::openAI;
    rig.model->setSettings(s);
    // With online speech and no session, the second load has to stop before it asks the capture
    // for its locales, so this count must stand still.
    const int reads = rig.capture->localeReads;
    rig.load();
    EXPECT_EQ(rig.model->status(), QStringLiteral("Speech setup needed"));
    EXPECT_EQ(rig.model->error(),
              QStringLiteral("Sign in to Quenmar to use online transcription, or choose On this computer."));
    EXPECT_EQ(rig.capture->localeReads, reads);
    EXPECT_FALSE(rig.model->availability().modelReady);
}

// A check becomes stale in three ways, taken in turn: a newer check replaces it, the settings
// change under it, or a dictation starts before it ends.
TEST(Availability, StaleChecksPublishNothing)
{
    ModelRig rig;
    rig.load();
    AppModel &m = *rig.model;
    // The delay runs on the rig's clock, so a check stays open in the middle of its preparation
    // until the test advances time. That gap is where the test makes it stale.
    rig.capture->prepareDelay = 1s;
    // A marker that any publishing check would overwrite. It is set again before the next part,
    // because the first one ends with a real result.
    m.setStatus(QStringLiteral("before"));
    const int prepares = rig.capture->prepares;
    m.refreshAvailability();
    m.refreshAvailability();
    // Two requests in a row are expected to reach the capture once: the first is overtaken before
    // its preparation starts.
    ASSERT_TRUE(waitFor([&] { return rig.capture->prepares == prepares + 1; }));
    rig.clock.advance(1s);
    runUntilDone(m.availabilitySettled());
    EXPECT_EQ(m.status(), QStringLiteral("Ready · on-device recognition"));

    m.setStatus(QStringLiteral("before"));
    m.refreshAvailability();
    ASSERT_TRUE(waitFor([&] { return rig.capture->prepares == prepares + 2; }));
    // The locale changes after the preparation has begun, so the result that arrives belongs to
    // settings no longer in use and the marker must survive.
    m.setSettings([&] { auto s = m.settings(); s.localeIdentifier = QStringLiteral("de-DE"); return s; }());
    rig.clock.advance(1s);
    runUntilDone(m.availabilitySettled());
    EXPECT_EQ(m.status(), QStringLiteral("before")) << "a check for old settings published";

    // This time the check fails, so publishing it would show twice: in the status and in the
    // error, which must stay empty.
    rig.capture->prepareFailure = QStringLiteral("The microphone is busy.");
    m.refreshAvailability();
    ASSERT_TRUE(waitFor([&] { return rig.capture->prepares == prepares + 3; }));
    m.setPhase(QStringLiteral("listening"));
    rig.clock.advance(1s);
    runUntilDone(m.availabilitySettled());
    EXPECT_EQ(m.status(), QStringLiteral("before")) << "a check overtaken by a dictation published";
    EXPECT_EQ(m.error(), std::nullopt);
}

// A press that cannot start says why in the bubble: the check's own sentence (the store's, the
// microphone's), the package's when the model is missing; a store that cannot be read still
// hears the default key.
TEST(Availability, APressThatCannotStartSaysWhy)
{
    const QString modelSentence = QStringLiteral("On-device speech recognition needs the pocketsphinx-en-us package. "
                                                 "Install it, then try again.");
    const QString noMicrophone = QStringLiteral("No working microphone is available.");
    struct Case
    {
        const char *name;
        std::function<void(ModelRig &)> arrange;
        std::optional<QString> said; // none: the check's error
    };
    const Case cases[] = {
        {"no sound server", [&](ModelRig &r) { r.capture->prepareFailure = noMicrophone; }, noMicrophone},
        {"model missing",
         [](ModelRig &r) {
             // Both are needed to play a missing model: no locales, and a failure from the
             // capture. The bubble must then show the package's sentence instead of the capture's.
             r.capture->locales.clear();
             r.capture->prepareFailure = QStringLiteral("On-device speech recognition is not available on this computer.");
         },
         modelSentence},
        {"store unreadable",
         [](ModelRig &r) {
             // Opening for writing creates a plain file at the path where the profile folder
             // belongs, so the store has no folder to read from.
             QFile file(r.profile());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        // The arrangement has to come before load(), which opens the store and runs the check that
        // is meant to fail.
        c.arrange(rig);
        rig.load();
        AppModel &m = *rig.model;
        ASSERT_EQ(m.status(), QStringLiteral("Speech setup needed"));
        EXPECT_EQ(m.dictationModifier(), DictationModifier::fn) << "the key does not reach the model";
        // Without a sentence of its own, a case expects the error the check left, read before the
        // press. It must not be empty, or a bubble with no text would pass.
        const QString expected = c.said.value_or(m.error().value_or(QString()));
        EXPECT_FALSE(expected.isEmpty());
        m.modifierPressed();
        const std::optional<RecordingBubblePresentation> &shown = m.recordingPresentation();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->stage, RecordingBubblePresentation::Stage::failed);
        EXPECT_EQ(shown->message, expected);
        // The press shows its reason without starting a dictation, so the phase never leaves idle.
        EXPECT_EQ(m.display().phase, QStringLiteral("idle"));
    }
}

// Availability follows the sound server: gone while idle, the next check says the microphone's
// sentence; gone during a dictation, once idle again; back, the model is ready again.
TEST(Availability, FollowsTheSoundServer)
{
    // The hook keeps the model's callback here, and the test plays the sound server by calling it
    // with true or false. Both variables come before the rig because the hook refers to them and
    // the rig is destroyed first.
    std::function<void(bool)> soundServer;
    int followers = 0;
    ModelRig rig([&](Services &s) {
        s.followSoundServer = [&](std::function<void(bool)> changed) -> std::shared_ptr<void> {
            soundServer = std::move(changed);
            ++followers;
            return std::make_shared<int>(0);
        };
    });
    // The model subscribes while it is being built, before load(), and only once.
    ASSERT_TRUE(soundServer);
    EXPECT_EQ(followers, 1);
    AppModel &m = *rig.model;
    const QString noMicrophone = QStringLiteral("No working microphone is available.");
    rig.capture->prepareFailure = noMicrophone;
    soundServer(false); // away at start: the start's own check says so
    rig.load();
    EXPECT_EQ(m.error(), noMicrophone);
    // From this base the count goes to +1 when the server returns, stays there when it leaves
    // during a dictation, goes to +2 once idle again, and stays at +2 when the same answer is
    // repeated.
    const int prepares = rig.capture->prepares;

    // The failure is removed before the server is announced, because the announcement itself
    // starts the check.
    rig.capture->prepareFailure.reset();
    soundServer(true);
    runUntilDone(m.availabilitySettled());
    EXPECT_EQ(rig.capture->prepares, prepares + 1);
    EXPECT_EQ(m.status(), QStringLiteral("Ready · on-device recognition"));
    EXPECT_EQ(m.error(), std::nullopt);
    EXPECT_TRUE(m.availability().modelReady);

    m.setPhase(QStringLiteral("listening"));
    rig.capture->prepareFailure = noMicrophone;
    soundServer(false);
    EXPECT_EQ(rig.capture->prepares, prepares + 1) << "checked during a dictation";
    // The check put off during the dictation starts on the return to idle, without another word
    // from the server.
    m.setPhase(QStringLiteral("idle"));
    ASSERT_TRUE(waitFor([&] { return rig.capture->prepares == prepares + 2; }));
    runUntilDone(m.availabilitySettled());
    EXPECT_EQ(m.status(), QStringLiteral("Speech setup needed"));
    EXPECT_EQ(m.error(), noMicrophone);
    soundServer(false);
    drain();
    EXPECT_EQ(rig.capture->prepares, prepares + 2) << "an unchanged answer checked again";
}

// A failed check names what this computer is missing (the sound server, the microphone, the speech
// package) and offers the sound settings only where they help and exist; a failure that is not
// the set-up's keeps its own sentence; nothing anywhere offers a download.
TEST(Availability, TheSetUpNoticeNamesWhatIsMissing)
{
    const QString noMicrophone = QStringLiteral("No working microphone is available.");
    const QString notAvailable = QStringLiteral("On-device speech recognition is not available on this computer. "
                                                "Choose Quenmar · online in Settings to use your account.");
    // One set-up and the notice it must give. gap and failure are what the capture reports;
    // soundServer without a value means the watch never spoke; soundSettings says whether the
    // desktop can open them at all.
    struct Case
    {
        const char *name;
        std::optional<SpeechSetupGap> gap;
        QString failure;
        std::optional<bool> soundServer; // what the server watch last said
        bool soundSettings;
        SpeechSetupNotice notice;
    };
    const QString unavailable = QStringLiteral("Microphone not available");
    const Case cases[] = {
        {"no sound server", SpeechSetupGap::soundServer, noMicrophone, std::nullopt, true,
         {unavailable, u"mic"_s,
          u"No working microphone is available: the sound server is not running. Start PulseAudio or PipeWire, then "
          u"try again."_s,
          false, true}},
        {"no input device, sound settings installed", SpeechSetupGap::microphone, noMicrophone, true, true,
         {unavailable, u"mic"_s,
          u"No working microphone is available. Connect a microphone or choose one in the sound settings, then try "
          u"again."_s,
          true, true}},
        {"no input device, no sound settings", SpeechSetupGap::microphone, noMicrophone, true, false,
         {unavailable, u"mic"_s, u"No working microphone is available. Connect a microphone, then try again."_s, false, true}},
        {"the server went away while the microphone was asked for", SpeechSetupGap::microphone, noMicrophone, false,
         true,
         {unavailable, u"mic"_s,
          u"No working microphone is available: the sound server is not running. Start PulseAudio or PipeWire, then "
          u"try again."_s,
          false, true}},
        {"no speech package", SpeechSetupGap::speechPackage, notAvailable, true, true,
         {u"Install on-device speech"_s, u"exclamationmark.triangle"_s,
          u"On-device speech recognition needs the pocketsphinx-en-us package. Install it, then try again."_s, false}},
        {"another failure keeps its sentence", std::nullopt, u"The microphone is busy."_s, true, true,
         {u"Set up on-device speech"_s, u"exclamationmark.triangle"_s, u"The microphone is busy."_s, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::function<void(bool)> soundServer;
        ModelRig rig([&](Services &s) {
            s.followSoundServer = [&](std::function<void(bool)> changed) -> std::shared_ptr<void> {
                soundServer = std::move(changed);
                return std::make_shared<int>(0);
            };
            // Leaving the service empty is how a computer without sound settings looks to the
            // model. The same microphone gap then drops both the button and the words about
            // choosing a device there.
            if (c.soundSettings)
                s.openSoundSettings = [] { return true; };
        });
        // The watch speaks before the check, and its answer can outweigh the capture's: with a
        // microphone gap but the server reported as gone, the notice names the server and offers
        // no sound settings.
        if (c.soundServer)
            soundServer(*c.soundServer);
        rig.capture->prepareFailure = c.failure;
        rig.capture->prepareGap = c.gap;
        rig.load();
        AppModel &m = *rig.model;
        ASSERT_FALSE(m.availability().modelReady);
        EXPECT_EQ(m.error(), c.failure) << "the status line keeps the check's own sentence";
        EXPECT_EQ(m.speechSetupNotice(), c.notice);
        // The first letter is left out so that both "Download" and "download" are caught.
        EXPECT_FALSE(m.speechSetupNotice().sentence.contains(u"ownload"_s));

        // Only the failure is removed; the capture's prepareGap stays as set. The successful check
        // itself has to clear the gap the model published.
        rig.capture->prepareFailure.reset();
        m.refreshAvailability();
        runUntilDone(m.availabilitySettled());
        EXPECT_TRUE(m.availability().modelReady) << "trying again after the fix";
        EXPECT_EQ(m.availability().setupGap, std::nullopt);
    }
}

// The desktop's accessibility switch off: availability says so with its button, which turns it
// on and says that apps already open may need a restart. On Wayland it is offered wherever the words
// go into other apps (the delivery refuses without it), and nowhere they are only copied.
TEST(Availability, AccessibilitySwitchOffIsShownAndItsButtonTurnsItOn)
{
    const QString off =
        QStringLiteral("Insertion into other apps needs the desktop's accessibility switch. Turn it on?");
    const QString on = QStringLiteral("The desktop's accessibility switch is on. Apps that were already open may need a "
                                      "restart before Quenmar can insert into them.");
    const QString refused = QStringLiteral("The desktop's accessibility switch could not be turned on. Turn on "
                                           "accessibility in the system settings.");
    // before is the notice after the first check, after the one once the button was pressed, and
    // no value means no notice. Without words the case has no DesktopWays service.
    struct Case
    {
        const char *name;
        bool x11;
        bool takes;
        std::optional<QString> before;
        std::optional<QString> after;
        std::optional<DesktopWaysState::Words> words = std::nullopt; // Wayland's way with the words
    };
    const Case cases[] = {
        {"turned on", true, true, off, on},
        {"refused by the desktop", true, false, off, refused},
        {"no X11", false, true, std::nullopt, std::nullopt},
        {"Wayland, typed through the portal", false, true, off, on, DesktopWaysState::Words::portalTyping},
        {"Wayland, pasted on wlroots", false, true, off, on, DesktopWaysState::Words::clipboardPaste},
        {"Wayland, only copied", false, true, std::nullopt, std::nullopt, DesktopWaysState::Words::copyOnly},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig([&](Services &s) {
            // The model learns that there is no X11 from this sentence being present; on X11 the
            // service stays as the rig left it.
            if (!c.x11)
                s.hotkeysUnavailableSentence = [] {
                    return std::optional<QString>(QStringLiteral("Global shortcuts and insertion into other apps need an X11 session."));
                };
            if (c.words) {
                s.desktopWays = std::make_shared<DesktopWays>();
                DesktopWaysState ways;
                ways.key = DesktopWaysState::Key::desktopCommand;
                ways.words = *c.words;
                s.desktopWays->set(ways);
            }
        });
        // trusted = false is the switch being off, and turningOnTakes decides whether pressing the
        // button really changes it.
        rig.desktop->trusted = false;
        rig.desktop->turningOnTakes = c.takes;
        rig.load();
        AppModel &m = *rig.model;
        EXPECT_EQ(m.availability().accessibilitySwitch.notice, c.before);
        EXPECT_EQ(m.availability().accessibilitySwitch.canTurnOn, c.before.has_value());
        EXPECT_EQ(rig.desktop->accessibilityOpened, 0) << "the switch moved without the button";
        // Pressed in every case, also where no button is offered. There it must do nothing: the
        // notice stays absent and the desktop is not asked, so the count stays 0.
        m.turnOnAccessibility();
        EXPECT_EQ(m.availability().accessibilitySwitch.notice, c.after);
        EXPECT_EQ(rig.desktop->accessibilityOpened, c.before ? 1 : 0);
        // After a refusal the button stays, so the user can try again; once the switch is on there
        // is nothing left to turn on.
        EXPECT_EQ(m.availability().accessibilitySwitch.canTurnOn, c.after == refused);
        // A later check keeps the restart sentence while the switch stays on.
        rig.load();
        // Three outcomes of a second check: "turned on" keeps the restart sentence, "refused by
        // the desktop" goes from the refusal back to the first question, and "no X11" still shows
        // nothing.
        EXPECT_EQ(m.availability().accessibilitySwitch.notice, c.after == refused ? off : c.after);
    }
}

TEST(Availability, AccessibilityPromptOncePerBuild)
{
    ModelRig rig([](Services &s) { s.buildVersion = QStringLiteral("41"); });
    rig.model->setAccessibilityPromptDefaults(rig.defaults.get());
    // Set before the first load, so that the check finds the shortcut held up by accessibility and
    // has a reason to ask.
    rig.model->setShortcutReadiness(ShortcutReadiness::accessibilityMissing);
    rig.load();
    // The second load finds build 41 already recorded in the defaults, so the desktop is asked
    // once for two checks. A build with another number would not match that record.
    rig.load();
    EXPECT_EQ(rig.desktop->accessibilityOpened, 1);
    EXPECT_EQ(rig.defaults->value(QStringLiteral("quenmar.accessibilityPromptedBuild")).toString(), QStringLiteral("41"));
}

TEST(Availability, OnWaylandTheKeyIsTheDesktopsToGiveAndTheSwitchIsNeverAskedForIt)
{
    const QString wayland = QStringLiteral("On Wayland your desktop hears the dictation key: bind a key to it.");
    // The test keeps hold of the same object it gives to the model, so it can change the desktop's
    // answer while the model runs.
    const auto ways = std::make_shared<DesktopWays>();
    ModelRig rig([&](Services &s) {
        s.buildVersion = QStringLiteral("41");
        s.hotkeysUnavailableSentence = [wayland] { return std::optional<QString>(wayland); };
        s.desktopWays = ways;
    });
    AppModel &m = *rig.model;
    int changes = 0;
    QObject::connect(&m, &AppModel::changed, [&] { ++changes; });
    // The desktop took the shortcuts but gave none a key (KDE Plasma 5.27).
    DesktopWaysState given;
    given.key = DesktopWaysState::Key::portalShortcut;
    // The empty last field is the trigger: the shortcut is registered, but no key leads to it.
    given.given = {{QStringLiteral("dictate"), QStringLiteral("Hold to dictate, tap for hands-free"), QString()}};
    ways->set(given);
    m.setAccessibilityPromptDefaults(rig.defaults.get());
    // The same readiness makes the model open the switch in the test above. Here the desktop owns
    // the key, so turning the switch on would not help and the count must stay 0.
    m.setShortcutReadiness(ShortcutReadiness::accessibilityMissing);
    rig.load();
    EXPECT_EQ(rig.desktop->accessibilityOpened, 0);
    // No key from the desktop yet: every place says how to bind one, none names the switch.
    EXPECT_EQ(m.dictationShortcutHint(), wayland.chopped(1));
    EXPECT_EQ(m.shortcutReasonSentence(ShortcutReadiness::accessibilityMissing), wayland.chopped(1));
    EXPECT_TRUE(m.dictationShortcutDescription().startsWith(wayland));
    // The desktop's global shortcuts gave the dictation a key: it is ready as an X11 key is.
    changes = 0;
    // Only the trigger changes, and the whole state is set again. The counter was zeroed just
    // before, so a rise can only come from this update reaching the model.
    given.given.first().trigger = QStringLiteral("Right Ctrl");
    ways->set(given);
    EXPECT_GT(changes, 0) << "the window is not told";
    EXPECT_EQ(m.dictationShortcutReason(), std::nullopt);
    EXPECT_EQ(m.dictationShortcutHint(), QStringLiteral("Hold to speak"));
    EXPECT_TRUE(m.dictationShortcutDescription().startsWith(QStringLiteral("Hold Right Ctrl")))
        << m.dictationShortcutDescription().toStdString();
}

// load() has prepared speech for the settings as they are. Changing autoPaste leaves that
// preparation valid, changing suppressNoise does not; the second change keeps the first, so noise
// suppression alone makes the difference.
TEST(Availability, OnlyRecognitionSettingsNeedPreparation)
{
    ModelRig rig;
    rig.load();
    NativeSettings s = rig.model->settings();
    s.autoPaste = !s.autoPaste;
    rig.model->setSettings(s);
    EXPECT_FALSE(rig.model->needsSpeechPreparation());
    s.suppressNoise = !s.suppressNoise;
    rig.model->setSettings(s);
    EXPECT_TRUE(rig.model->needsSpeechPreparation());
}

TEST(Availability, PrepareModelRefusesAndReportsFailures)
{
    ModelRig rig;
    rig.load();
    AppModel &m = *rig.model;
    // With the account busy, prepareModel returns without leaving idle and without an error to
    // wait for.
    m.account().setBusy(true);
    m.prepareModel();
    EXPECT_EQ(m.display().phase, QStringLiteral("idle"));
    m.account().setBusy(false);

    rig.capture->prepareFailure = QStringLiteral("The on-device speech model is not installed.");
    // The delay holds the preparation open, so that the "preparing" phase and its status can be
    // seen before the clock lets it fail.
    rig.capture->prepareDelay = 1s;
    m.prepareModel();
    EXPECT_EQ(m.display().phase, QStringLiteral("preparing"));
    EXPECT_EQ(m.status(), QStringLiteral("Preparing the on-device speech model…"));
    rig.clock.advance(1s);
    ASSERT_TRUE(waitFor([&] { return m.display().phase == QLatin1String("idle"); }));
    EXPECT_EQ(m.display().phase, QStringLiteral("idle"));
    EXPECT_EQ(m.status(), QStringLiteral("Speech setup needed"));
    // Unlike an ordinary check, a preparation the user asked for may download.
    EXPECT_EQ(rig.capture->lastAllowDownload, true);
    // The model was made ready by load(). The failure is reported in the status but does not take
    // that readiness away.
    EXPECT_TRUE(m.availability().modelReady) << "a failed preparation cleared an earlier success";
}

// The rig starts without ready shortcuts, and a hidden window could not be called back without
// them. The request must therefore change nothing, call no visibility handler and explain itself
// in the error.
TEST(Hiding, RefusedWithoutShortcuts)
{
    ModelRig rig;
    int visibility = 0;
    rig.model->onVisibility = [&](bool) { ++visibility; };
    rig.model->requestHide();
    EXPECT_FALSE(rig.model->display().hidden);
    EXPECT_EQ(visibility, 0);
    EXPECT_EQ(rig.model->error(),
              QStringLiteral("Free Ctrl+Shift+Space and Ctrl+Shift+H in other apps, then restart Quenmar before hiding."));
}

TEST(Hiding, ReminderOnceConfirmedThenHidesAtOnce)
{
    ModelRig rig;
    AppModel &m = *rig.model;
    m.setShortcutReady(true);
    // The answers are kept instead of given at once, so the test decides when each reminder is
    // answered and can make requests while one is still open.
    QList<std::function<void(int)>> replies;
    m.presentHideReminder = [&](const HideReminder &reminder, std::function<void(int)> reply) {
        EXPECT_EQ(reminder.message, QStringLiteral("Bring Quenmar back anytime"));
        EXPECT_EQ(reminder.buttons, (QStringList{QStringLiteral("Hide Quenmar"), QStringLiteral("Cancel")}));
        replies.append(std::move(reply));
    };
    QList<bool> visibility;
    m.onVisibility = [&](bool hidden) { visibility.append(hidden); };

    m.requestHide();
    ASSERT_EQ(replies.size(), 1);
    m.requestHide();
    EXPECT_EQ(replies.size(), 1) << "a second reminder while one is on screen";
    // firstButtonResponse stands for the first button, "Hide Quenmar", so one more is "Cancel".
    replies.takeFirst()(AppModel::firstButtonResponse + 1);
    EXPECT_FALSE(m.display().hidden);
    // Cancelling does not count as having read the reminder, so the next request has to show it
    // again.
    m.requestHide();
    ASSERT_EQ(replies.size(), 1) << "cancelling did not show the reminder again";
    // A dialog is open at the moment of hiding and has to be cancelled, once, and not left behind
    // without its window.
    rig.dialogs->open = true;
    replies.takeFirst()(AppModel::firstButtonResponse);
    EXPECT_TRUE(m.display().hidden);
    EXPECT_EQ(rig.dialogs->cancelled, 1) << "hiding left the panel open";
    // Called while hidden, hide() brings the window back.
    m.hide();
    EXPECT_FALSE(m.display().hidden);
    // The reminder was confirmed earlier, so this request hides at once; no answer is waiting in
    // the list that could do it.
    m.requestHide();
    EXPECT_TRUE(m.display().hidden) << "an acknowledged reminder was shown again";
    // Confirming, showing again and the last request give one entry each; the cancelled request
    // gives none.
    EXPECT_EQ(visibility, (QList<bool>{true, false, true}));
}

TEST(Hiding, DismissedReminderIgnoresItsLateAnswer)
{
    ModelRig rig;
    AppModel &m = *rig.model;
    m.setShortcutReady(true);
    std::function<void(int)> reply;
    int dismissed = 0;
    // The presenter puts its own closing action into the reminder's dismiss slot, and the model
    // calls it when the reminder is withdrawn.
    m.presentHideReminder = [&](const HideReminder &reminder, std::function<void(int)> r) {
        *reminder.dismiss = [&] { ++dismissed; };
        reply = std::move(r);
    };
    m.requestHide();
    m.dismissHideReminder();
    EXPECT_EQ(dismissed, 1);
    // The presenter may still hold the reply after the reminder is gone. Even the confirming
    // answer must then have no effect.
    reply(AppModel::firstButtonResponse);
    EXPECT_FALSE(m.display().hidden);
    EXPECT_EQ(m.hideReminder(), std::nullopt);
}

TEST(Hiding, DictionaryImportRefusedWhileASharedEditorIsOpen)
{
    ModelRig rig;
    // An open synchronised editor blocks the import: the call returns false and the page does not
    // change.
    rig.model->addSyncEditor(QUuid::createUuid());
    EXPECT_FALSE(rig.model->beginDictionaryImport(false));
    EXPECT_EQ(rig.model->display().workspacePage, WorkspacePage::dictation);
}

TEST(AppModelCreation, EmptyOptionalServicesGetTheirDefaults)
{
    // A service that was supplied must be kept, so the comparison is by address: an equal but
    // separate controller would fail.
    auto account = std::make_shared<AccountController>(QStringLiteral("http://127.0.0.1:9"));
    ModelRig given([&](Services &s) { s.account = account; });
    EXPECT_EQ(&given.model->account(), account.get());
    // The rig fills in a refiner of its own, so it is emptied here to make the model choose its
    // default.
    ModelRig defaults([](Services &s) { s.refiner.reset(); });
    const Services &s = defaults.model->services();
    // The cast checks the concrete class, since any refiner would pass a plain null check.
    EXPECT_NE(dynamic_cast<LocalTextRefiner *>(s.refiner.get()), nullptr);
    EXPECT_NE(s.credentials, nullptr);
    EXPECT_NE(s.legacyMeetingCredentials, nullptr);
    EXPECT_NE(s.account, nullptr);
    EXPECT_NE(s.notificationDriver, nullptr);
    EXPECT_EQ(s.cloudRefiner, nullptr) << "sessions build the cloud refiner from the account";
    EXPECT_EQ(defaults.model->cloudRefiner(), nullptr);
}

TEST(Hiding, RevealDiagnosticsSelectsTheFileElseOpensItsFolder)
{
    QList<QString> shown;
    QList<QUrl> opened;
    bool fileManager = true;
    // Both services record their calls. showInFileManager reports whether a file manager answered,
    // and that result decides whether the folder is opened instead.
    ModelRig rig([&](Services &s) {
        s.showInFileManager = [&](const QString &file) {
            shown.append(file);
            return fileManager;
        };
        s.openUrl = [&](const QUrl &url) {
            opened.append(url);
            return true;
        };
    });
    rig.model->revealDiagnostics();
    EXPECT_TRUE(shown.isEmpty() && opened.isEmpty()) << "revealed without a log";
    // The folder is made first, because the next step must open it before any log file exists.
    QDir().mkpath(rig.profile());
    auto log = std::make_shared<DiagnosticsLog>(rig.profile(), 1'000'000);
    rig.model->setDiagnostics(log);
    // The log is set but its file is not written yet, so there is nothing to select and the folder
    // opens. The later check that shown holds one path proves that the file manager was not asked
    // here.
    rig.model->revealDiagnostics();
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(rig.profile())}) << "a missing file did not open its folder";
    // This entry creates the file on disk, and from then on it can be selected.
    log->release(QUuid::createUuid(), true);
    ASSERT_TRUE(QFileInfo::exists(log->path()));
    rig.model->revealDiagnostics();
    EXPECT_EQ(shown, QList<QString>{log->path()});
    // The file exists but nobody answers, so the folder opens as a fallback: the second entry in
    // opened, after the one for the missing file.
    fileManager = false;
    rig.model->revealDiagnostics();
    EXPECT_EQ(opened.size(), 2) << "no file manager answered and the folder did not open";
}
