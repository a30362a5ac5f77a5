/*
 * Drives whole dictation and meeting sessions through the app model, from the key press or button
 * to the save, cancel or recovery that ends them. The tests act on a SessionRig, whose capture and
 * desktop are scripted and whose clock moves on request, and compare phase, status, bubble and
 * recorded calls. They cover the start guards, the modifier key's gestures, the assembling of live
 * speech, time limits, drafts kept by a cancel, failures and the bubble's buttons. A final test
 * plays random gestures with a fixed seed and checks that each session ends exactly once.
 */
#include "DictationSessionFixture.h"

#include <QRandomGenerator>

#include <limits>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

using Stage = RecordingBubblePresentation::Stage;

// Times and levels that no real recording has, used to show that such events are ignored.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
// One sentence appears in three places after a cancel with words: the history entry's delivery,
// the status and the bubble.
const QString draftLine = QStringLiteral("Cancelled. Temporary draft — copy or export before quitting.");

TEST(DictationStart, GuardsRunInOrderWithTheirOwnEffect)
{
    struct Case
    {
        const char *name;
        bool loaded;
        std::function<void(SessionRig &)> arrange;
        // Guards report in different ways: some set the error, the meeting guard sends a status
        // instead, and some stay silent. Both fields are checked for each case so that a message
        // cannot slip into the wrong place.
        std::optional<QString> error;
        std::optional<QString> status;
        bool bubble; // a failure keyed by a new id, with no session
    };
    const QString unsaved = QStringLiteral("Copy or export the unsaved transcript before starting another recording.");
    const QString meeting = QStringLiteral("Finish the meeting before starting another meeting.");
    const QString notReady = QStringLiteral("The speech model is not ready yet. Try again in a moment.");
    const QString secure = QStringLiteral("Dictation is disabled in secure fields. Move focus to a regular text field.");
    const QString account =
        QStringLiteral("Sign in to Quenmar to use online transcription, or choose On this computer.");
    // An empty transcript is enough here, because the guard looks at whether one is pending and
    // not at its text.
    const auto pending = [](SessionRig &r) { r.model().setPendingPersistence(SavedTranscript{}); };
    // The first case meets two guards at once, a locked session and an unsaved transcript. Its
    // silence shows that the lock is checked first, since the second case proves that the
    // transcript alone would set an error.
    const Case cases[] = {
        {"locked session shows nothing, not even the unsaved transcript",
         true, [&](SessionRig &r) { pending(r); r.model().interruptDictation(false); }, std::nullopt, std::nullopt, false},
        {"unsaved transcript", true, pending, unsaved, std::nullopt, false},
        {"meeting work running, meeting start", true,
         [](SessionRig &r) {
             r.model().setMode(CaptureMode::meeting);
             r.model().setActiveMeetingWork(true);
         },
         std::nullopt, meeting, false},
        {"model not ready", false, [](SessionRig &) {}, notReady, std::nullopt, true},
        {"model not ready while hidden", false, [](SessionRig &r) { r.model().setHidden(true); }, std::nullopt,
         std::nullopt, false},
        {"meeting refused silently", false, [](SessionRig &r) { r.model().setMode(CaptureMode::meeting); },
         std::nullopt, std::nullopt, false},
        {"secure field", true, [](SessionRig &r) { r.desktop->secure = true; }, secure, std::nullopt, true},
        {"online speech without an account", true,
         [](SessionRig &r) { r.setSettings([](NativeSettings &s) { s.speechProvider = SpeechProvider::openAI; }); },
         account, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig r(c.loaded);
        c.arrange(r);
        // Arranging may itself set an error or a status, so both are cleared to leave only what
        // the toggle causes.
        r.model().setError(std::nullopt);
        r.statuses.clear();
        r.model().toggle();
        r.pump();
        EXPECT_EQ(r.model().error(), c.error);
        if (c.status)
            EXPECT_EQ(r.statuses, QStringList{*c.status});
        else
            EXPECT_TRUE(r.statuses.isEmpty()) << r.statuses.join(u'|').toStdString();
        EXPECT_EQ(r.phase(), QStringLiteral("idle"));
        EXPECT_FALSE(r.session());
        // Whatever the message, a refused start must not reach the capture or leave a session
        // behind.
        EXPECT_EQ(r.capture->starts, 0);
        const auto &shown = r.model().recordingPresentation();
        EXPECT_EQ(shown.has_value(), c.bubble);
        if (c.bubble && shown) {
            EXPECT_EQ(shown->stage, Stage::failed);
            EXPECT_EQ(shown->message, c.error);
            // The bubble needs an identifier to be dismissed by, so the failure gets a live
            // dictation identifier although no session exists.
            EXPECT_EQ(shown->sessionID, r.model().dictationSession().liveDictationID);
        }
    }
}

TEST(DictationStart, HoldToTalkRunsThroughPreparingListeningAndProcessing)
{
    SessionRig r;
    // The two delays hold the session in preparing and in processing long enough for both phases
    // to be examined.
    r.capture->startDelay = 100ms;
    r.capture->stopDelay = 50ms;
    // Starts at 2, the same time as the partial said below, so this final takes that partial's
    // place when the capture stops.
    r.capture->lastResults = {SpeechTranscript{QStringLiteral("and goodbye"), true, 2, 1, AudioChannel::microphone, {}}};
    r.model().modifierPressed();
    // Checked without pumping: the press itself moves the phase, so a quick second press already
    // finds it changed.
    ASSERT_EQ(r.phase(), QStringLiteral("preparing"));
    const QUuid session = r.session().value();
    EXPECT_EQ(r.model().status(), QStringLiteral("Starting audio…"));
    ASSERT_TRUE(r.model().recordingPresentation());
    EXPECT_EQ(r.model().recordingPresentation()->stage, Stage::preparing);
    EXPECT_EQ(r.capture->mode, CaptureMode::dictation);
    EXPECT_TRUE(r.capture->allowPrompt());
    // The destination is taken at the press, before audio starts, while the user's field still has
    // the focus.
    EXPECT_EQ(r.desktop->captures, 1);

    r.advance(100ms);
    ASSERT_EQ(r.phase(), QStringLiteral("listening"));
    EXPECT_EQ(r.model().status(), QStringLiteral("Dictating for Notes"));
    const auto &listening = r.model().recordingPresentation();
    ASSERT_TRUE(listening);
    EXPECT_EQ(listening->stage, Stage::listening);
    EXPECT_EQ(listening->modeCopy, QStringLiteral("Hold to talk · release Right Ctrl to finish"));

    r.say(QStringLiteral("hello there"), true, 0);
    r.say(QStringLiteral("and good"), false, 2);
    // Final text comes first, and the partial still being recognised follows on a line of its own.
    EXPECT_EQ(r.model().display().partial, QStringLiteral("hello there\nand good"));

    // The argument tells whether the press was a short tap. False means a held key, so the release
    // finishes the dictation.
    r.model().modifierReleased(false);
    EXPECT_EQ(r.phase(), QStringLiteral("processing"));
    EXPECT_EQ(r.model().status(), QStringLiteral("Finishing transcript…"));
    EXPECT_EQ(r.model().recordingPresentation()->stage, Stage::processing);
    r.advance(50ms);
    ASSERT_EQ(r.saves.size(), 1);
    EXPECT_EQ(r.saves[0].session, session);
    EXPECT_TRUE(r.saves[0].allowPaste);
    EXPECT_FALSE(r.saves[0].fromRecovery);
    EXPECT_EQ(r.saves[0].text, QStringLiteral("hello there and goodbye")); // the stop's final replaced the partial
    EXPECT_EQ(r.capture->stops, 1);
    EXPECT_EQ(r.phase(), QStringLiteral("idle"));
    // The key's claim on the session has to be gone by now, or the next press would be taken as
    // belonging to it.
    EXPECT_FALSE(r.model().dictationSession().modifierSession);
}

TEST(DictationTriggers, ReleaseDependsOnModeTapAndPhase)
{
    struct Case
    {
        ShortcutMode mode;
        bool tap;
        bool whilePreparing;
        bool handsFree; // otherwise the release finishes (at once or once listening)
    };
    // In automatic mode the tap decides: a tap goes hands-free and a long press finishes. Hold
    // mode finishes even after a tap, and toggle mode goes hands-free even after a long press. The
    // last three rows repeat this for a release that comes before the audio has started.
    const Case cases[] = {
        {ShortcutMode::automatic, true, false, true},   {ShortcutMode::automatic, false, false, false},
        {ShortcutMode::hold, true, false, false},       {ShortcutMode::toggle, false, false, true},
        {ShortcutMode::automatic, true, true, true},    {ShortcutMode::automatic, false, true, false},
        {ShortcutMode::hold, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.mode) << " tap " << c.tap << " preparing " << c.whilePreparing);
        SessionRig r;
        r.setSettings([&](NativeSettings &s) { s.dictationShortcutMode = c.mode; });
        r.capture->startDelay = 100ms;
        r.model().modifierPressed();
        // Letting the start delay pass brings the session to listening, so the release below meets
        // the other phase.
        if (!c.whilePreparing)
            r.advance(100ms);
        r.model().modifierReleased(c.tap);
        if (c.whilePreparing) {
            EXPECT_EQ(r.phase(), QStringLiteral("preparing"));
            // A release during preparing cannot stop audio that has not started. A finishing
            // release is remembered in this flag and carried out once listening begins.
            EXPECT_EQ(r.model().liveSession().finishWhenReady, !c.handsFree);
            r.advance(100ms);
        }
        r.pump();
        // The cue sounds when the dictation turns hands-free, so a release that finishes plays
        // none.
        EXPECT_EQ(r.cues, c.handsFree ? 1 : 0);
        if (c.handsFree) {
            EXPECT_EQ(r.phase(), QStringLiteral("listening"));
            EXPECT_EQ(r.model().dictationSession().handsFreeSession, r.session());
            EXPECT_EQ(r.model().recordingPresentation()->modeCopy,
                      QStringLiteral("Hands-free · 00:00 · tap Right Ctrl to finish · Esc to cancel"));
            // The next press and release finishes it; it is never hands-free again.
            r.model().modifierPressed();
            r.model().modifierReleased(true);
            r.pump();
        }
        EXPECT_EQ(r.saves.size(), 1);
        EXPECT_EQ(r.phase(), QStringLiteral("idle"));
        // The second press and release added no cue, which shows that finishing did not turn the
        // dictation hands-free again.
        EXPECT_EQ(r.cues, c.handsFree ? 1 : 0);
    }
}

TEST(DictationTriggers, EscapeCancelledPressAndSecondPress)
{
    {
        SCOPED_TRACE("Escape cancels only a hands-free dictation");
        SessionRig r;
        r.model().modifierPressed();
        r.pump();
        // The key is still held here, so the dictation is not hands-free and Escape must leave it
        // running.
        r.model().handsFreeEscape();
        EXPECT_EQ(r.phase(), QStringLiteral("listening"));
        // The tap makes it hands-free, and the same Escape now cancels.
        r.model().modifierReleased(true);
        r.model().handsFreeEscape();
        r.pump();
        EXPECT_EQ(r.phase(), QStringLiteral("idle"));
        EXPECT_EQ(r.capture->cancels, 1);
        // Nothing had been said, so the cancel produces neither a save nor a draft.
        EXPECT_TRUE(r.saves.isEmpty());
        EXPECT_EQ(r.model().status(), QStringLiteral("Cancelled. No text was inserted."));
    }
    {
        SCOPED_TRACE("a cancelled press discards what it started, not what it was to finish");
        SessionRig r;
        r.model().modifierPressed();
        r.pump();
        r.model().modifierCancelled();
        r.pump();
        EXPECT_EQ(r.phase(), QStringLiteral("idle"));
        EXPECT_EQ(r.capture->cancels, 1);
        r.model().modifierPressed();
        r.pump();
        r.model().modifierReleased(true); // hands-free
        r.model().modifierPressed();       // meant to finish it
        r.model().modifierCancelled();
        r.pump();
        EXPECT_EQ(r.phase(), QStringLiteral("listening"));
        // Still the one cancel from before: giving up a press that was meant to finish leaves the
        // hands-free dictation untouched.
        EXPECT_EQ(r.capture->cancels, 1);
    }
    {
        SCOPED_TRACE("a second press while preparing cancels; Ctrl+Shift+Space as well");
        SessionRig r;
        // The long delay keeps the session in preparing, so the second press arrives before any
        // audio does.
        r.capture->startDelay = 1s;
        r.model().modifierPressed();
        r.model().modifierPressed();
        r.pump();
        EXPECT_EQ(r.phase(), QStringLiteral("idle"));
        r.model().toggleDictation();
        r.model().toggleDictation();
        // Moves past the start delay to show that a cancelled start does not come back to life
        // when its wait would have ended.
        r.advance(1s);
        EXPECT_EQ(r.phase(), QStringLiteral("idle"));
        // One cancel for the pair of key presses and one for the pair of toggles.
        EXPECT_EQ(r.capture->cancels, 2);
        EXPECT_TRUE(r.saves.isEmpty());
    }
}

// A press while the last dictation is still being finished starts nothing, and says why.
TEST(DictationTriggers, APressWhileTheLastDictationFinishesSaysSo)
{
    SessionRig r;
    // Keeps the dictation in processing while the presses below are tried.
    r.capture->stopDelay = 50ms;
    r.listen();
    r.say(QStringLiteral("hello there"), true, 0);
    r.model().toggleDictation();
    ASSERT_EQ(r.phase(), QStringLiteral("processing"));
    for (const auto &press : {std::function<void()>([&] { r.model().modifierPressed(); }),
                              std::function<void()>([&] { r.model().toggleDictation(); })}) {
        // Cleared before each press, so the comparison proves exactly one message per press and
        // not one left over from the press before.
        r.statuses.clear();
        press();
        EXPECT_EQ(r.statuses, QStringList{QStringLiteral("Still finishing your last dictation. Press again once it is done.")});
        EXPECT_EQ(r.phase(), QStringLiteral("processing"));
    }
    r.advance(50ms);
    ASSERT_TRUE(r.idleAgain());
    // The refused presses must not have queued a second finish.
    EXPECT_EQ(r.saves.size(), 1);
}

TEST(DictationTriggers, AMeetingRefusesTheDictationKeysAndTheButtonFinishesIt)
{
    SessionRig r;
    r.model().setMode(CaptureMode::meeting);
    r.model().toggle();
    r.pump();
    ASSERT_EQ(r.phase(), QStringLiteral("listening"));
    EXPECT_EQ(r.capture->mode, CaptureMode::meeting);
    EXPECT_EQ(r.model().status(), QStringLiteral("Recording microphone and meeting audio"));
    // A meeting is no dictation, so the dictation state keeps no live identifier for it.
    EXPECT_FALSE(r.model().dictationSession().liveDictationID);
    for (const auto &press : {std::function<void()>([&] { r.model().modifierPressed(); }),
                              std::function<void()>([&] { r.model().toggleDictation(); })}) {
        r.statuses.clear();
        press();
        EXPECT_EQ(r.statuses, QStringList{QStringLiteral("Finish the meeting before starting dictation.")});
        EXPECT_EQ(r.phase(), QStringLiteral("listening"));
    }
    // Escape belongs to hands-free dictation and has no effect on a meeting.
    r.model().handsFreeEscape();
    r.model().interruptDictation(false); // side effects only
    EXPECT_EQ(r.phase(), QStringLiteral("listening"));
    // The lock does not stop the recording, but it is remembered on the live session.
    EXPECT_TRUE(r.model().liveSession().deliveryInterrupted);
    r.model().interruptDictation(true);
    // The same button that started the meeting finishes it, and this leads to the one save.
    r.model().toggle();
    r.pump();
    EXPECT_EQ(r.saves.size(), 1);
}

// The press is heard while the screen is locked; it records nothing and says why, and the sentence
// goes once the screen unlocks.
TEST(DictationTriggers, APressWhileTheScreenIsLockedSaysSoAndRecordsNothing)
{
    const QString locked = QStringLiteral("The screen is locked. Unlock it to dictate.");
    SessionRig r;
    // Kept so that the end of the test can show the earlier status coming back. The check after it
    // makes sure the two sentences can be told apart.
    const QString before = r.model().status();
    ASSERT_NE(before, locked);
    r.model().interruptDictation(false);
    // The second round shows that the sentence is announced again, although the first press
    // already gave it.
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        r.statuses.clear();
        r.model().modifierPressed();
        r.pump();
        EXPECT_EQ(r.statuses, QStringList{locked});
        // The release of a refused press has no session to finish and must change nothing.
        r.model().modifierReleased(false);
        r.pump();
        EXPECT_EQ(r.phase(), QStringLiteral("idle"));
        EXPECT_FALSE(r.session());
        EXPECT_EQ(r.capture->starts, 0);
        // Not even the destination is looked up while the screen is locked.
        EXPECT_EQ(r.desktop->captures, 0);
        EXPECT_FALSE(r.model().recordingPresentation());
    }
    r.model().interruptDictation(true);
    EXPECT_EQ(r.model().status(), before);
    r.model().modifierPressed();
    r.pump();
    EXPECT_EQ(r.capture->starts, 1) << "the key works again once the screen unlocks";
}

// A meeting that no longer records says when the dictation key works again rather than asking
// for the finish the user already gave; nothing is recorded meanwhile.
TEST(DictationTriggers, APressWhileAMeetingFinishesSaysWhenDictationWorksAgain)
{
    struct Case
    {
        const char *name;
        std::function<void(SessionRig &)> end;
        QString sentence;
        int saves;
    };
    const Case cases[] = {
        {"saved",
         [](SessionRig &r) {
             // The save waits on the clock, which holds the finished meeting in processing for the
             // presses below.
             r.holdSave = 10s;
             r.model().toggle();
         },
         QStringLiteral("A meeting is finishing. Dictation works again once it is saved."), 1},
        {"cancelled",
         [](SessionRig &r) {
             // Here it is the capture's cancel that waits. The phase is processing in both cases,
             // yet the sentence differs, so the phase alone does not choose it.
             r.capture->cancelDelay = 10s;
             r.model().cancel();
         },
         QStringLiteral("A meeting is stopping. Dictation works again once it has stopped."), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig r;
        r.model().setMode(CaptureMode::meeting);
        r.model().toggle();
        r.pump();
        ASSERT_EQ(r.phase(), QStringLiteral("listening"));
        c.end(r);
        r.pump();
        ASSERT_EQ(r.phase(), QStringLiteral("processing"));
        for (const auto &press : {std::function<void()>([&] { r.model().modifierPressed(); }),
                                  std::function<void()>([&] { r.model().toggleDictation(); })}) {
            r.statuses.clear();
            press();
            r.pump();
            EXPECT_EQ(r.statuses, QStringList{c.sentence});
        }
        // The key was pressed during processing and is released there; the refusal must leave
        // nothing that would finish or start a session later.
        r.model().modifierReleased(false);
        // The single start is the meeting's own, so the refused presses reached the capture
        // neither as a dictation nor as another meeting.
        EXPECT_EQ(r.capture->starts, 1);
        EXPECT_EQ(r.capture->mode, CaptureMode::meeting);
        EXPECT_FALSE(r.model().dictationSession().liveDictationID);
        // Ends the wait of either case, the save or the cancel, since both last 10 seconds.
        r.advance(10s);
        ASSERT_TRUE(r.idleAgain());
        EXPECT_EQ(r.saves.size(), c.saves);
        r.model().modifierPressed();
        r.pump();
        EXPECT_EQ(r.capture->starts, 2) << "the key works again once the meeting has ended";
        EXPECT_EQ(r.capture->mode, CaptureMode::dictation);
    }
}

TEST(DictationTriggers, ShortcutStreamsStayOffUntilSettingsLoadAndSkipRepeats)
{
    SessionRig r(false);
    QList<DictationModifier> modifiers;
    QList<RewriteShortcut> rewrites;
    QObject::connect(&r.model(), &AppModel::dictationModifierChanged, [&](DictationModifier m) { modifiers.append(m); });
    QObject::connect(&r.model(), &AppModel::rewriteShortcutChanged, [&](RewriteShortcut s) { rewrites.append(s); });
    r.setSettings([](NativeSettings &s) {
        s.dictationModifier = DictationModifier::rightOption;
        s.rewriteShortcut = RewriteShortcut::controlOptionR;
    });
    // The settings hold the new keys already, but until loading is reported the model answers with
    // the switched-off values, so no key is grabbed on the strength of settings that may still
    // change.
    EXPECT_EQ(r.model().dictationModifier(), DictationModifier::disabled);
    EXPECT_EQ(r.model().rewriteShortcut(), RewriteShortcut::off);
    EXPECT_TRUE(modifiers.isEmpty());
    EXPECT_TRUE(rewrites.isEmpty());
    // Reporting the load releases the current values, and each signal fires for the first time.
    r.model().setLocalSettingsLoaded(true);
    r.setSettings([](NativeSettings &s) { s.silenceSeconds = 3; }); // unchanged keys
    // One entry each: the later change of the silence setting went through the same path without
    // repeating the unchanged keys.
    EXPECT_EQ(modifiers, QList<DictationModifier>{DictationModifier::rightOption});
    EXPECT_EQ(rewrites, QList<RewriteShortcut>{RewriteShortcut::controlOptionR});
}

TEST(LiveSpeech, EventsOfOtherSessionsAfterTheAudioOrWithBadTimesChangeNothing)
{
    SessionRig r;
    const QUuid session = r.listen();
    // A valid final gives the baseline; text and counts must stay as they are after it.
    r.say(QStringLiteral("kept"), true, 1);
    const QString before = r.model().display().partial;
    const RecognitionCounts counts = r.model().liveSession().recognitionCounts;
    // Each entry has one defect: a foreign session, a start or length that is not finite or is
    // negative, a level that is not finite, or a level of the system channel, which does not drive
    // a dictation's meter.
    const QList<std::pair<QUuid, SpeechEvent>> hostile = {
        {QUuid::createUuid(), SpeechTranscript{QStringLiteral("other"), true, 3, 1, AudioChannel::microphone, {}}},
        {QUuid::createUuid(), SpeechLevel{0.5, AudioChannel::microphone}},
        {session, SpeechTranscript{QStringLiteral("nan"), true, nan, 1, AudioChannel::microphone, {}}},
        {session, SpeechTranscript{QStringLiteral("inf"), false, 1, inf, AudioChannel::microphone, {}}},
        {session, SpeechTranscript{QStringLiteral("neg"), true, -1, 1, AudioChannel::microphone, {}}},
        {session, SpeechTranscript{QStringLiteral("neg"), true, 1, -0.5, AudioChannel::microphone, {}}},
        {session, SpeechLevel{nan, AudioChannel::microphone}},
        {session, SpeechLevel{inf, AudioChannel::microphone}},
        {session, SpeechLevel{0.9, AudioChannel::system}},
    };
    for (const auto &[id, event] : hostile)
        r.model().receive(event, id);
    EXPECT_EQ(r.model().display().partial, before);
    EXPECT_EQ(r.model().display().level, 0);
    // Rejected events are not counted either, so the counts describe accepted speech.
    EXPECT_EQ(r.model().liveSession().recognitionCounts, counts);

    // Finite levels outside the range are clamped and not dropped: 1.7 shows as 1 and -0.2 as 0.
    // The display and the bubble have to agree.
    for (const auto &[value, shown] : {std::pair{1.7, 1.0}, std::pair{-0.2, 0.0}, std::pair{0.4, 0.4}}) {
        r.model().receive(SpeechLevel{value, AudioChannel::microphone}, session);
        EXPECT_EQ(r.model().display().level, shown);
        EXPECT_EQ(r.model().recordingPresentation()->level, shown);
    }
    r.model().sessionServices.saveTranscript = nullptr; // the shell's own save takes the audio
    r.model().finish();
    r.pump();
    // From this mark on the session takes no more events, even with the right identifier.
    EXPECT_TRUE(r.model().liveSession().audioFinished);
    r.model().receive(SpeechLevel{0.8, AudioChannel::microphone}, session); // after the audio was taken
    // The last accepted level was 0.4, so the zero shows both that the meter was reset and that
    // the late 0.8 was ignored.
    EXPECT_EQ(r.model().display().level, 0);
}

TEST(LiveSpeech, FinalsReplaceWithinAMillisecondAndPartialsMoveWithTheirSegment)
{
    SessionRig r;
    const QUuid session = r.listen();
    AppModel &m = r.model();
    r.say(QStringLiteral("first"), true, 1.0);
    // Starts 0.5 ms after the final before it, which is within a millisecond, so it replaces that
    // text and does not follow it.
    r.say(QStringLiteral("first again"), true, 1.0005);
    EXPECT_EQ(m.display().partial, QStringLiteral("first again"));
    // This one starts 1.5 ms after the final at 1.0005, so it counts as a new segment and is
    // appended.
    r.say(QStringLiteral("second"), true, 1.002);
    EXPECT_EQ(m.display().partial, QStringLiteral("first again second"));
    r.say(QStringLiteral("pending words"), false, 5);
    // A blank final ends the partial at the same start without adding any text, so the words that
    // were pending disappear.
    r.say(QStringLiteral("   "), true, 5);
    EXPECT_EQ(m.display().partial, QStringLiteral("first again second"));
    // One partial and four finals were received. The last number is the length of the finals, 5 +
    // 11 + 6 + 3 = 25, with the replaced one and the three blanks included.
    EXPECT_EQ(m.liveSession().recognitionCounts, (RecognitionCounts{1, 4, 25}));

    // The coordinator rotated to a segment at 20 s: the old partial is finishing, a partial of the
    // old segment updates it, and the old final removes it.
    r.say(QStringLiteral("old segment"), false, 10);
    r.capture->segmentStart = 20;
    // The segment now begins at 20, so the partial from 10 is older and moves up to the settled
    // text, while the new one takes the line of its own.
    r.say(QStringLiteral("new segment"), false, 20);
    EXPECT_EQ(m.display().partial, QStringLiteral("first again second old segment\nnew segment"));
    // Its start of 10.5 lies before the segment's 20, so it updates the finishing partial and
    // leaves the current one alone.
    r.say(QStringLiteral("old segment grows"), false, 10.5);
    EXPECT_EQ(m.display().partial, QStringLiteral("first again second old segment grows\nnew segment"));
    // The start matches neither 10 nor 10.5 exactly. Lying before the current segment is enough
    // for it to settle the finishing partial.
    r.say(QStringLiteral("old segment grew."), true, 10.2);
    EXPECT_EQ(m.display().partial, QStringLiteral("first again second old segment grew.\nnew segment"));
    EXPECT_TRUE(m.liveSession().finishingPartials.isEmpty());

    // Ten thousand partials in a second: each one applied, the last one shown.
    for (int i = 0; i < 10000; ++i)
        m.receive(SpeechTranscript{QString::number(i), false, 21 + i * 1e-4, 0, AudioChannel::microphone, {}}, session);
    // The starts run from 21 to just under 22, all in the current segment, so each partial
    // replaces the one before and the last number remains.
    EXPECT_TRUE(m.display().partial.endsWith(QStringLiteral("\n9999")));
    EXPECT_EQ(m.liveSession().recognitionCounts.partials, 10003);
}

TEST(LiveSpeech, AMeetingJoinsLabelledParagraphs)
{
    SessionRig r;
    r.model().setMode(CaptureMode::meeting);
    r.model().toggle();
    r.pump();
    // Said before the microphone's final but with a later start, 2 against 1, so the expected text
    // shows finals sorted by start and not by arrival.
    r.say(QStringLiteral("Hello all."), true, 2, AudioChannel::system);
    r.say(QStringLiteral("Hi."), true, 1, AudioChannel::microphone);
    r.say(QStringLiteral("Next"), false, 4, AudioChannel::system);
    r.say(QStringLiteral("Me"), false, 5, AudioChannel::microphone);
    // Settled paragraphs are parted by a blank line, while the partials follow on single lines
    // with the microphone first.
    EXPECT_EQ(r.model().display().partial,
              QStringLiteral("Microphone: Hi.\n\nMeeting audio: Hello all.\nMicrophone: Me\nMeeting audio: Next"));
    // The interim text has the same partials in the same channel order, without labels or settled
    // words.
    EXPECT_EQ(r.model().meetingInterimText(), QStringLiteral("Me Next"));
}

TEST(SessionClock, HandsFreeEndsAfterFiveMinutesOfSilenceAndAMeetingAtItsLimit)
{
    {
        SCOPED_TRACE("nothing said: cancelled");
        SessionRig r;
        r.model().modifierPressed();
        r.pump();
        r.model().modifierReleased(true);
        // One second short of the limit of 300, to pin the exact moment. The bubble shows 299
        // seconds as 04:59.
        r.advance(299s);
        EXPECT_EQ(r.phase(), QStringLiteral("listening"));
        EXPECT_EQ(r.model().recordingPresentation()->modeCopy,
                  QStringLiteral("Hands-free · 04:59 · tap Right Ctrl to finish · Esc to cancel"));
        r.advance(1s);
        EXPECT_TRUE(r.statuses.contains(QStringLiteral("Hands-free dictation cancelled: nothing was said")));
        EXPECT_EQ(r.phase(), QStringLiteral("idle"));
        // There was no text to keep, so the silence limit cancels here and does not finish.
        EXPECT_TRUE(r.saves.isEmpty());
    }
    {
        SCOPED_TRACE("speech after a loud reading: finished 300 s after it, held dictations too");
        SessionRig r;
        r.listen();
        r.advance(10s);
        // The reading at 10 s restarts the silence count, so the limit falls at 310 s and not at
        // 300 s.
        r.model().receive(SpeechLevel{0.2, AudioChannel::microphone}, *r.session());
        // Words exist now, and this makes the limit finish and save the dictation where the block
        // above cancelled it.
        r.say(QStringLiteral("words"), false, 9);
        r.advance(299s);
        EXPECT_EQ(r.phase(), QStringLiteral("listening"));
        r.advance(1s);
        EXPECT_TRUE(r.statuses.contains(QStringLiteral("Hands-free dictation ended")));
        EXPECT_EQ(r.statuses.last(), QStringLiteral("Finishing transcript…"));
        EXPECT_EQ(r.saves.size(), 1);
    }
    {
        SCOPED_TRACE("a live meeting stops at two hours");
        SessionRig r;
        r.model().setMode(CaptureMode::meeting);
        r.model().toggle();
        r.pump();
        // The limit is 7200 seconds, two hours; one second before it the meeting still records.
        r.advance(7199s);
        EXPECT_EQ(r.phase(), QStringLiteral("listening"));
        EXPECT_EQ(r.model().display().elapsed, 7199);
        r.advance(1s);
        EXPECT_TRUE(r.statuses.contains(QStringLiteral("Recording limit reached")));
        // Reaching the limit finishes the meeting and saves it, so the recording is not lost.
        EXPECT_EQ(r.saves.size(), 1);
    }
}

TEST(DictationCancel, KeepsADraftInHistoryAndTheBubbleWithoutWritingTheStore)
{
    SessionRig r;
    r.listen();
    // The blanks around the words are there to show that the draft is trimmed for both its text
    // and its title.
    r.say(QStringLiteral("  a draft worth keeping  "), true, 0);
    // Digests of the whole profile, taken before the cancel and compared afterwards. Equal maps
    // prove that the draft lives in memory and that nothing in the profile was added, removed or
    // changed.
    const auto files = r.profileFiles();
    r.model().interruptDictation(false); // the screen locks
    EXPECT_EQ(r.phase(), QStringLiteral("processing"));
    ASSERT_TRUE(r.idleAgain());
    const QList<SavedTranscript> &history = r.model().historyState().history;
    ASSERT_FALSE(history.isEmpty());
    EXPECT_EQ(history.first().text, QStringLiteral("a draft worth keeping"));
    EXPECT_EQ(history.first().title, QStringLiteral("a draft worth keeping"));
    EXPECT_EQ(history.first().delivery, draftLine);
    EXPECT_EQ(r.model().status(), draftLine);
    // The cancel gives the destination back, once.
    EXPECT_EQ(r.desktop->releases, 1);
    EXPECT_EQ(r.profileFiles(), files);
    // The bubble is examined after the unlock, when the draft has to be on offer.
    r.model().interruptDictation(true);
    const auto &shown = r.model().recordingPresentation();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->stage, Stage::ready);
    EXPECT_EQ(shown->message, draftLine);
    EXPECT_TRUE(shown->hasTranscript);
    // A cancelled draft can be copied but not inserted, since the cancel gave up the delivery.
    EXPECT_FALSE(shown->canInsert);
}

TEST(DictationCancel, ADraftTheStoreRefusedIsNotOfferedAsSaved)
{
    // Finishing has made the record the last transcript, and the store refused to write it.
    for (const bool screenLock : {false, true}) {
        SCOPED_TRACE(screenLock ? "screen lock" : "cancel");
        SessionRig r;
        // Holds the save open so that the cancel or the lock arrives in the middle of it.
        r.holdSave = 10s;
        // Leaves the model as a refused write would: the record is the last transcript, its
        // delivery claims it was saved, and it is still pending.
        r.duringSave = [](AppModel &m, QUuid) {
            SavedTranscript saved;
            saved.id = QUuid::createUuid();
            saved.text = QStringLiteral("said and refused");
            saved.delivery = QStringLiteral("Saved");
            m.setLastTranscript(saved);
            m.setPendingPersistence(saved);
        };
        r.listen();
        r.say(QStringLiteral("said and refused"), true, 0);
        r.model().finish();
        r.pump();
        ASSERT_EQ(r.saves.size(), 1);
        if (screenLock)
            r.model().interruptDictation(false);
        else
            r.model().cancel();
        ASSERT_TRUE(r.idleAgain());
        // Neither the record's own "Saved" nor the usual draft sentence may appear, because the
        // text has not reached the store.
        EXPECT_EQ(r.model().dictationSession().readyMessage, AppModel::unsavedDraftSentence);
        EXPECT_EQ(r.model().status(), AppModel::unsavedDraftSentence);
        EXPECT_EQ(r.model().historyState().history.first().text, QStringLiteral("said and refused"));
        // The save's clock wait ends now. The session it belonged to is over, so it must neither
        // change the phase nor overwrite the message.
        r.advance(10s); // the stopped save wakes and changes nothing
        EXPECT_EQ(r.phase(), QStringLiteral("idle"));
        EXPECT_EQ(r.model().dictationSession().readyMessage, AppModel::unsavedDraftSentence);
    }
}

TEST(DictationFailures, EachFailingSessionGetsExactlyOneRecovery)
{
    struct Case
    {
        const char *name;
        std::function<void(SessionRig &)> run;
        QString message;
    };
    const QString finishing = QStringLiteral("The recording is already finishing.");
    const Case cases[] = {
        {"start throws",
         [](SessionRig &r) {
             // Set before the toggle, because the capture reads its failure as soon as the start
             // begins.
             r.capture->startFailure = QStringLiteral("No microphone.");
             r.model().toggleDictation();
         },
         QStringLiteral("No microphone.")},
        {"stop throws",
         [&](SessionRig &r) {
             r.listen();
             r.capture->stopFailure = finishing;
             r.model().finish();
         },
         finishing},
        {"a failure event, then the stop throws",
         [&](SessionRig &r) {
             r.listen();
             r.capture->stopFailure = finishing;
             // The event fails the session first, and its message is the one expected. The failing
             // stop that follows must not start a second recovery with its own message.
             r.capture->emit(SpeechFailure{QStringLiteral("The recogniser stopped.")});
             r.model().finish();
         },
         QStringLiteral("The recogniser stopped.")},
        {"the save throws",
         [](SessionRig &r) {
             r.listen();
             r.saveFailure = QStringLiteral("The disk is full.");
             r.model().finish();
         },
         QStringLiteral("The disk is full.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig r;
        c.run(r);
        r.pump();
        // Exactly one, since a second recovery would work on a session that the first one has
        // already ended.
        ASSERT_EQ(r.recoveries.size(), 1);
        EXPECT_EQ(r.recoveries[0].first, c.message);
        EXPECT_EQ(r.phase(), QStringLiteral("idle"));
        // The next start works.
        r.capture->startFailure.reset();
        // The failures have to be taken away, because the fakes would otherwise fail the next
        // session too.
        r.capture->stopFailure.reset();
        r.saveFailure.reset();
        r.listen();
        // Still one, so the working session that followed did not set off a late recovery.
        EXPECT_EQ(r.recoveries.size(), 1);
    }
}

TEST(DictationStart, AMeetingTakesNoDestinationAndFailsOnlineWithoutAnAccount)
{
    SessionRig r;
    AppModel &m = r.model();
    m.setMode(CaptureMode::meeting);
    m.toggle();
    r.pump();
    // A meeting's words go to its notes and not into a field, so no destination is looked up and
    // the target has a fixed name.
    EXPECT_EQ(r.desktop->captures, 0);
    EXPECT_EQ(m.session().targetName, QStringLiteral("Meeting notes"));
    EXPECT_FALSE(r.capture->cloud);
    m.cancel();
    r.pump();
    EXPECT_EQ(m.status(), QStringLiteral("Cancelled. No text was inserted.")); // a meeting keeps no draft
    EXPECT_TRUE(m.historyState().history.isEmpty());

    r.setSettings([](NativeSettings &s) { s.speechProvider = SpeechProvider::openAI; });
    m.toggle();
    r.pump();
    const QString sentence = QStringLiteral("Sign in to Quenmar to use online transcription, or choose On this computer.");
    // The refusal is kept as a meeting failure, apart from dictation failures, and this is what
    // marks the bubble as a meeting's.
    ASSERT_TRUE(m.dictationSession().meetingFailure);
    EXPECT_EQ(m.dictationSession().meetingFailure->message, sentence);
    EXPECT_EQ(m.recordingPresentation()->stage, Stage::failed);
    EXPECT_TRUE(m.recordingPresentation()->isMeeting);
    EXPECT_FALSE(m.availability().modelReady);
    // The one start is that of the cancelled meeting; the refused one never reached the capture.
    EXPECT_EQ(r.capture->starts, 1);
}

// Resuming the notebook's meeting records into that meeting, live or recoverable, and only when the
// notebook allows it and shows a meeting.
TEST(DictationStart, ResumingTheNotebookMeetingContinuesItOnlyWhenAllowed)
{
    SavedTranscript notebook;
    notebook.id = QUuid::createUuid();
    notebook.mode = CaptureMode::meeting;
    notebook.text = QStringLiteral("Earlier part of the meeting.");
    struct Case
    {
        const char *name;
        // When false, the two notebook callbacks stay unset, and resuming has to cope with their
        // absence.
        bool wired;
        bool allowed;
        bool hasMeeting;
        MeetingRecordingMode recording;
        bool continues;
    };
    const Case cases[] = {
        {"live meeting continued", true, true, true, MeetingRecordingMode::live, true},
        {"recoverable meeting continued", true, true, true, MeetingRecordingMode::recoverable, true},
        {"notebook refuses", true, false, true, MeetingRecordingMode::live, false},
        {"no meeting shown", true, true, false, MeetingRecordingMode::live, false},
        {"no notebook", false, true, true, MeetingRecordingMode::live, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig r;
        AppModel &m = r.model();
        r.setSettings([&](NativeSettings &s) { s.meetingRecordingMode = c.recording; });
        // Both ways to start write into this list, so one comparison proves that exactly one of
        // them ran and with which meeting. An empty entry would mean a meeting started afresh.
        QList<std::optional<QUuid>> continued;
        // The callbacks refer to variables of this loop round, which live as long as the rig does.
        m.sessionServices.beginMeetingNotebook = [&](QUuid, std::optional<SavedTranscript> meeting) {
            continued.append(meeting ? std::optional<QUuid>(meeting->id) : std::nullopt);
        };
        m.sessionServices.startRecoverableMeeting = [&](std::optional<SavedTranscript> meeting, NativeSettings) {
            continued.append(meeting ? std::optional<QUuid>(meeting->id) : std::nullopt);
        };
        if (c.wired) {
            m.sessionServices.canResumeMeetingNotebook = [&] { return c.allowed; };
            m.sessionServices.notebookTranscript = [&] {
                return c.hasMeeting ? std::optional<SavedTranscript>(notebook) : std::nullopt;
            };
        }
        m.resumeMeetingNotebook();
        r.pump();
        if (!c.continues) {
            EXPECT_TRUE(continued.isEmpty());
            EXPECT_EQ(r.capture->starts, 0);
            EXPECT_EQ(r.phase(), QStringLiteral("idle"));
            continue;
        }
        EXPECT_EQ(continued, QList<std::optional<QUuid>>{notebook.id});
        const bool live = c.recording == MeetingRecordingMode::live;
        // A recoverable meeting is handed over whole to its own callback, so the live capture
        // stays unused.
        EXPECT_EQ(r.capture->starts, live ? 1 : 0);
        if (live) {
            EXPECT_EQ(r.capture->mode, CaptureMode::meeting);
            EXPECT_EQ(r.phase(), QStringLiteral("listening"));
            EXPECT_FALSE(m.dictationSession().dictationContinuationBase); // a meeting, not a dictation
        }
    }
}

TEST(BubbleActions, FinishCancelAndDismissActOnlyOnTheShownSession)
{
    SessionRig r;
    r.capture->startDelay = 1s;
    AppModel &m = r.model();
    m.toggleDictation();
    const QUuid session = r.session().value();
    // A foreign identifier, as from a bubble that is out of date, must not touch the session.
    m.finishRecordingBubble(QUuid::createUuid());
    EXPECT_EQ(r.phase(), QStringLiteral("preparing"));
    m.finishRecordingBubble(session); // preparing: thrown away
    r.pump();
    EXPECT_EQ(r.phase(), QStringLiteral("idle"));
    EXPECT_TRUE(r.saves.isEmpty());
    // The bubble keeps the message after the session has ended, so it still takes the old
    // session's identifier to dismiss it.
    EXPECT_EQ(m.recordingPresentation()->message, QStringLiteral("Cancelled. No text was inserted."));
    m.dismissRecordingBubble(session);
    EXPECT_FALSE(m.recordingPresentation());

    r.capture->startDelay = {};
    const QUuid second = r.listen();
    // Holds the session in processing so that a second finish can be tried there.
    r.holdSave = 1s;
    m.finishRecordingBubble(second);
    r.pump();
    EXPECT_EQ(r.phase(), QStringLiteral("processing"));
    m.finishRecordingBubble(second); // processing: nothing
    r.advance(1s);
    // The second finish was ignored; otherwise there would be two saves.
    EXPECT_EQ(r.saves.size(), 1);
    EXPECT_EQ(r.phase(), QStringLiteral("idle"));
}

TEST(BubbleActions, CopyAndInsertTheReadyTranscript)
{
    SessionRig r;
    AppModel &m = r.model();
    r.listen();
    r.say(QStringLiteral("ready words"), true, 0);
    m.setSettings([&] {
        NativeSettings s = m.settings();
        s.saveHistory = false;
        return s;
    }());
    m.cancel();
    ASSERT_TRUE(r.idleAgain());
    // The session is over, but the dictation state keeps its identifier, and the bubble's buttons
    // go by that one.
    const QUuid session = m.dictationSession().liveDictationID.value();
    m.copyReady(session);
    EXPECT_EQ(r.desktop->copied, QStringList{QStringLiteral("ready words")});
    EXPECT_EQ(m.status(), QStringLiteral("Transcript copied"));
    EXPECT_EQ(m.recordingPresentation()->message, QStringLiteral("Copied to clipboard."));
    r.desktop->copyWorks = false;
    m.copyReady(session);
    EXPECT_EQ(m.error(), QStringLiteral("The clipboard could not accept your transcript. Export it before quitting."));
    // The copy failed, so the error reports it while the bubble keeps the message of the earlier
    // successful copy.
    EXPECT_EQ(m.recordingPresentation()->message, QStringLiteral("Copied to clipboard."));

    // A cancel's draft is not offered for insertion.
    m.insertReady(session);
    EXPECT_TRUE(r.desktop->inserted.isEmpty());
    // The refusal is told as a delivery message, so the button is not silently without effect.
    EXPECT_EQ(m.deliveryMessage(), QStringLiteral("Copy your transcript or open it in Quenmar."));

    m.pasteRestoreFailed();
    // The sentence is added to the message already shown, and likewise to the status, so that what
    // was copied stays readable.
    EXPECT_EQ(m.recordingPresentation()->message,
              QStringLiteral("Copied to clipboard. The previous clipboard could not be restored."));
    EXPECT_EQ(m.status(), QStringLiteral("Transcript copied The previous clipboard could not be restored."));
    m.dismissRecordingBubble(session);
    // After the dismissal there is no message to add to, so the sentence stands alone.
    m.pasteRestoreFailed();
    EXPECT_EQ(m.dictationSession().readyMessage, QStringLiteral("The previous clipboard could not be restored."));
}

TEST(BubbleActions, ShortcutReasonAndHints)
{
    struct Case
    {
        DictationModifier modifier;
        bool ready;
        bool modifierAvailable;
        ShortcutReadiness readiness;
        // The reason can differ from the readiness passed in. Without a modifier only the
        // registered shortcuts count; with one, missing availability turns "ready" into a missing
        // accessibility switch.
        std::optional<ShortcutReadiness> reason;
        QString hint;
    };
    // Compare the two rows with a locked screen: an available modifier gives no reason, an
    // unavailable one gives the lock. Secure input, by contrast, is reported even though the
    // modifier is available.
    const Case cases[] = {
        {DictationModifier::disabled, true, false, ShortcutReadiness::ready, std::nullopt,
         QStringLiteral("Press to start or finish")},
        {DictationModifier::disabled, false, false, ShortcutReadiness::ready, ShortcutReadiness::registrationFailed,
         QStringLiteral("Ctrl+Shift+Space or Ctrl+Shift+H is used by another app")},
        {DictationModifier::fn, true, true, ShortcutReadiness::screenLocked, std::nullopt, QStringLiteral("Hold to speak")},
        {DictationModifier::fn, true, true, ShortcutReadiness::secureInput, ShortcutReadiness::secureInput,
         QStringLiteral("Secure input is on in the current app")},
        {DictationModifier::rightOption, true, false, ShortcutReadiness::ready, ShortcutReadiness::accessibilityMissing,
         QStringLiteral("The desktop's accessibility switch is off")},
        {DictationModifier::fn, true, false, ShortcutReadiness::screenLocked, ShortcutReadiness::screenLocked,
         QStringLiteral("Waiting for the screen to unlock")},
    };
    for (const Case &c : cases) {
        // The model is not loaded, so the reason and the hint come from the values set here and
        // not from a running shortcut service.
        SessionRig r(false);
        r.setSettings([&](NativeSettings &s) { s.dictationModifier = c.modifier; });
        r.model().setShortcutReady(c.ready);
        r.model().setModifierShortcutAvailable(c.modifierAvailable);
        r.model().setShortcutReadiness(c.readiness);
        EXPECT_EQ(r.model().dictationShortcutReason(), c.reason);
        EXPECT_EQ(r.model().dictationShortcutHint(), c.hint);
    }
    SessionRig r(false);
    r.setSettings([](NativeSettings &s) { s.dictationModifier = DictationModifier::rightOption; });
    r.model().setModifierShortcutAvailable(false);
    EXPECT_EQ(r.model().dictationShortcutDescription(),
              QStringLiteral("Right Alt is selected, but the desktop's accessibility switch is off. Choose Turn on "
                             "accessibility to use it. You can still use the recording button."));
    // The same key with the switch on, so the two descriptions differ by availability alone.
    r.model().setModifierShortcutAvailable(true);
    EXPECT_EQ(r.model().dictationShortcutDescription(),
              QStringLiteral("Hold Right Alt while speaking and release to finish, or tap it once for hands-free "
                             "dictation and tap again to finish (Esc cancels; five minutes of silence ends it). Start "
                             "from a button or menu to keep recording until you press Stop."));
}

} // namespace

namespace {

// Random gestures against a capture that takes random time: whatever the order, every session
// ends once, through a save or a cancel, and nothing is left running.
TEST(DictationStorm, RandomGestureSequencesAlwaysSettle)
{
    // Without a store every wait is on the test clock (the store's own path has its tests).
    SessionRig r(false);
    AppModel &m = r.model();
    // The model is not loaded and would refuse each start, so this replaces the check. It keeps
    // the rule the test depends on: no start unless the model is idle and no cancel is still
    // running.
    m.sessionServices.canStartRecording = [&m](CaptureMode) {
        return m.display().phase == QLatin1String("idle") && !m.liveSession().cancellationInProgress;
    };
    // Tells the capture which session each start belongs to, so that cancels can be counted per
    // session at the end.
    r.capture->owner = [&m] { return m.session().sessionID; };
    // The seed is fixed, so a failing sequence can be repeated.
    QRandomGenerator random(20261229);
    const Clock::Duration startDelays[] = {0ms, 40ms, 300ms};
    const Clock::Duration stopDelays[] = {0ms, 60ms};
    // Zero is listed twice to make saves without a wait twice as likely as held ones.
    const Clock::Duration holds[] = {0ms, 0ms, 120ms};
    const Clock::Duration pauses[] = {0ms, 10ms, 100ms, 400ms};
    const ShortcutMode modes[] = {ShortcutMode::automatic, ShortcutMode::hold, ShortcutMode::toggle};
    // Collects the identifiers over all sequences. The rig is shared by them, so anything left
    // over from one would disturb the next.
    QSet<QUuid> sessions;
    for (int sequence = 0; sequence < 1000; ++sequence) {
        SCOPED_TRACE(sequence);
        r.setSettings([&](NativeSettings &s) { s.dictationShortcutMode = modes[random.bounded(3)]; });
        bool keyDown = false;
        QStringList ops; // what this sequence did, for a failure's message
        // Between 3 and 12 steps, as the upper bound of the random number is not included.
        const int steps = 3 + int(random.bounded(10));
        for (int step = 0; step < steps; ++step) {
            r.capture->startDelay = startDelays[random.bounded(3)];
            r.capture->stopDelay = stopDelays[random.bounded(2)];
            r.holdSave = holds[random.bounded(3)];
            const int op = int(random.bounded(7));
            // Reads as operation, start delay, stop delay, save hold and the phase before the
            // operation, so a failure message retells the sequence.
            ops.append(QStringLiteral("%1@%2/%3/%4:%5").arg(op).arg(r.capture->startDelay.count() / 1000000)
                           .arg(r.capture->stopDelay.count() / 1000000).arg(r.holdSave.count() / 1000000).arg(m.display().phase));
            // Two of the seven numbers stand for the key, which makes it the most frequent
            // gesture. `keyDown` pairs presses with releases, as a real key does.
            switch (op) {
            case 0:
            case 1:
                if (!keyDown)
                    m.modifierPressed();
                else
                    m.modifierReleased(random.bounded(2) == 0);
                keyDown = !keyDown;
                break;
            case 2:
                // A press can be cancelled only while the key is down, so otherwise this step does
                // nothing.
                if (keyDown) {
                    m.modifierCancelled();
                    keyDown = false;
                }
                break;
            case 3:
                m.handsFreeEscape();
                break;
            case 4:
                m.toggleDictation();
                break;
            case 5:
                m.cancel();
                break;
            case 6:
                // Speech needs a session to belong to. The step number serves as the start time
                // and so keeps growing within a sequence.
                if (m.session().sessionID)
                    r.say(QStringLiteral("word %1").arg(step), random.bounded(2) == 0, step);
                break;
            }
            // Noted before the clock moves, because a short session may have ended by the time the
            // pause is over.
            if (const std::optional<QUuid> id = m.session().sessionID)
                sessions.insert(*id);
            r.advance(pauses[random.bounded(4)]);
        }
        // A key still held would keep its dictation from ending, so it is let go first.
        if (keyDown)
            m.modifierReleased(false);
        // Whatever still runs is finished once it listens.
        for (int i = 0; i < 20 && m.display().phase != QLatin1String("idle"); ++i) {
            // A session in listening would go on by itself, so it is finished here; the other
            // phases just need time. Each round adds 400 ms, more than the longest single delay of
            // 300 ms, and 20 rounds bound the wait.
            if (m.display().phase == QLatin1String("listening"))
                m.toggleDictation();
            r.advance(400ms);
        }
        // An assertion that stops the test, because the following sequences rely on an idle start.
        ASSERT_EQ(m.display().phase, QStringLiteral("idle")) << ops.join(u' ').toStdString();
        ASSERT_FALSE(r.capture->running) << ops.join(u' ').toStdString();
        // Leftover key or hands-free markers would make the next sequence's first press act on a
        // session that is gone.
        ASSERT_FALSE(m.dictationSession().modifierSession) << ops.join(u' ').toStdString();
        ASSERT_FALSE(m.dictationSession().handsFreeSession) << ops.join(u' ').toStdString();
        ASSERT_FALSE(m.liveSession().cancellationInProgress);
    }
    // Equal numbers mean that each start had an identifier of its own and that no session appeared
    // without a start.
    ASSERT_EQ(sessions.size(), r.capture->starts);
    // A cancel may stop a save that had begun: then the cancel is the session's end.
    QMap<QUuid, int> saves;
    // Saves that were begun but stopped by a cancel are left out, or such a session would count
    // twice.
    for (const SessionRig::Save &save : r.saves)
        if (save.completed)
            ++saves[save.session];
    // A sum of 0 would be a session that was lost, and 2 one that was ended twice, for example
    // saved and cancelled.
    for (const QUuid &id : sessions)
        EXPECT_EQ(saves.value(id) + r.capture->cancelsFor.value(id), 1) << id.toString().toStdString();
}

} // namespace
