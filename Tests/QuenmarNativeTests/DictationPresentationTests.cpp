/*
 * Checks how the app model turns its session, dictation state, phase and open editors into the one
 * optional presentation the recording bubble shows. A Scene holds its own copy of the session and
 * dictation state, hands both to the model and then refreshes, so a test edits the copy first and
 * applies it afterwards. The tests cover which rule wins when several match, what is forgotten or
 * kept while the bubble is empty, when an unchanged presentation is published again, and how
 * account alerts fall quiet during recording. The last test covers the text lines for status,
 * interim words and hands-free time.
 */
#include "NativeFakes.h"

#include "QuenmarNative/Account/AccountAlertsController.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/Controls/RewriteController.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

using Presentation = RecordingBubblePresentation;
using Stage = RecordingBubblePresentation::Stage;

// The identifiers are random on each run, so expectations compare against these constants and not
// against literal values. This one belongs to the session and dictation that a Scene starts with.
const QUuid live = QUuid::createUuid();

// One pass may queue further work, such as a coroutine's next step, so several passes are made.
// The fixed count keeps a test from hanging if something keeps posting events.
void drain()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}
// An identifier that differs from the Scene's own, used for prompts, failures and sessions that do
// not belong to the live dictation.
const QUuid other = QUuid::createUuid();

SavedTranscript transcript()
{
    SavedTranscript t;
    t.id = live;
    t.text = QStringLiteral("Ready words.");
    return t;
}

// A model with a dictation session in the given phase; `arrange` adjusts the rest.
struct Scene
{
    // The model's callback below captures this Scene's address, so a Scene has to stay where it
    // was built and must not be copied or moved.
    ModelRig rig;
    DictationSessionState dictation;
    SessionState session;
    QList<std::optional<Presentation>> published;

    Scene()
    {
        session.sessionID = live;
        dictation.liveDictationID = live;
        rig.model->onRecordingPresentation = [this](const std::optional<Presentation> &p) { published.append(p); };
    }
    AppModel &model() { return *rig.model; }
    // The phase goes last because setting it refreshes, and that refresh has to see the new
    // session and dictation state. The list is then emptied, so `published` holds just what one
    // further refresh emits: nothing for an unchanged listening state, one entry for a ready one.
    void apply(const QString &phase)
    {
        model().setSession(session);
        model().setDictationSession(dictation);
        model().setPhase(phase); // refreshes
        published.clear();
        model().refreshRecordingPresentation();
    }
    // Returns the model's current value by reference, so a reference kept by a test shows later
    // refreshes as well.
    const std::optional<Presentation> &shown() { return model().recordingPresentation(); }
};

// Fills in what the outcomes have in common. Cancelling is allowed by default because delivery is
// the one case in the table that turns it off.
Presentation expected(Stage stage, QUuid id = live)
{
    Presentation p;
    p.sessionID = id;
    p.stage = stage;
    p.canCancel = true;
    return p;
}

// The first callback agrees to everything and the second drops its text, because these tests
// depend on the editor running and on its identifier, not on words it delivers.
void startEditor(EditorDictation &dictation)
{
    dictation.start(NativeSettings{}, std::nullopt, [] { return true; }, [](const QString &) {});
}

TEST(RecordingPresentation, TheFirstMatchingRuleDecides)
{
    const QString notice = QStringLiteral("The meeting audio is quiet.");
    MeetingPrompt prompt;
    prompt.id = other;
    struct Case
    {
        const char *name;
        QString phase;
        // Runs before the Scene is applied. Session and dictation changes have to go into the
        // Scene's copies, since applying overwrites the model's; everything else is set on the
        // model directly.
        std::function<void(Scene &)> arrange;
        // Evaluated after the Scene is applied and given the Scene, because an editor dictation's
        // identifier exists only once it has been started.
        std::function<std::optional<Presentation>(Scene &)> outcome;
        bool cleared = false; // the live dictation, its failure and the meeting failure forgotten
    };
    const QList<Case> cases{
        {"voice controls while idle win over a meeting failure", QStringLiteral("idle"),
         [&](Scene &s) {
             // This failure alone would give a failed stage for `other`, so a listening stage with
             // the editor's identifier proves which rule comes first.
             s.dictation.meetingFailure = MeetingFailure{other, QStringLiteral("Lost.")};
             startEditor(s.model().voiceControls().dictation());
         },
         [](Scene &s) {
             Presentation p = expected(Stage::listening, *s.model().voiceControls().dictation().id());
             return std::optional(p);
         }},
        {"notepad while idle", QStringLiteral("idle"), [&](Scene &s) { startEditor(s.model().scratchpad().dictation()); },
         [](Scene &s) { return std::optional(expected(Stage::listening, *s.model().scratchpad().dictation().id())); }},
        {"a live meeting", QStringLiteral("listening"),
         [&](Scene &s) {
             // The Scene still carries a live dictation identifier here, so the case also shows
             // that a meeting is not presented as a dictation.
             s.session.activeMode = CaptureMode::meeting;
             s.model().setMeetingAudioWarning(notice);
             s.model().setLevel(0.5);
             s.model().setCallEndedSession(live);
         },
         [&](Scene &) {
             Presentation p = expected(Stage::listening);
             p.level = 0.5;
             p.message = notice;
             p.isMeeting = true;
             p.callEnded = true;
             return std::optional(p);
         }},
        {"a processing meeting stays a meeting", QStringLiteral("processing"),
         [&](Scene &s) { s.session.activeMode = CaptureMode::meeting; },
         [&](Scene &) {
             Presentation p = expected(Stage::processing);
             p.isMeeting = true;
             return std::optional(p);
         }},
        {"a failed meeting over a prompt", QStringLiteral("idle"),
         [&](Scene &s) {
             // The failure and the prompt share the identifier `other`; the stage tells them
             // apart, failed for one and ready for the other.
             s.dictation.meetingFailure = MeetingFailure{other, QStringLiteral("Lost.")};
             s.model().setMeetingPrompt(prompt);
         },
         [&](Scene &) {
             Presentation p = expected(Stage::failed, other);
             p.message = QStringLiteral("Lost.");
             p.isMeeting = true;
             return std::optional(p);
         }},
        {"a meeting prompt being checked", QStringLiteral("idle"),
         [&](Scene &s) {
             // The prompt and the check in progress name the same identifier, which is what turns
             // `checkingMeeting` on.
             s.model().setMeetingPrompt(prompt);
             s.model().setCheckingMeetingPrompt(other);
         },
         [&](Scene &) {
             Presentation p = expected(Stage::ready, other);
             p.meetingPrompt = prompt;
             p.checkingMeeting = true;
             return std::optional(p);
         }},
        {"no live dictation", QStringLiteral("listening"), [](Scene &s) { s.dictation.liveDictationID.reset(); },
         [](Scene &) { return std::optional<Presentation>(); }},
        {"hidden and idle without a ready message", QStringLiteral("idle"),
         [](Scene &s) {
             // Without a ready message, a failure does not survive being idle and hidden: nothing
             // is shown and the dictation is forgotten. The test after this table shows the
             // opposite for a ready message.
             s.dictation.dictationFailure = QStringLiteral("Failed.");
             s.model().setHidden(true);
         },
         [](Scene &) { return std::optional<Presentation>(); }, true},
        {"a session moved on", QStringLiteral("listening"), [](Scene &s) { s.session.sessionID = other; },
         [](Scene &) { return std::optional<Presentation>(); }, true},
        {"ready message wins over a failure", QStringLiteral("idle"),
         [](Scene &s) {
             // Both a ready message and a failure are present. The expected presentation carries
             // the ready text and the ready stage, and the live dictation identifier stays in
             // place.
             s.dictation.readyMessage = QStringLiteral("Copied.");
             s.dictation.readyTranscript = transcript();
             s.dictation.readyCanInsert = true;
             s.dictation.dictationFailure = QStringLiteral("Failed.");
         },
         [](Scene &) {
             Presentation p = expected(Stage::ready);
             p.message = QStringLiteral("Copied.");
             p.canInsert = true;
             p.hasTranscript = true;
             return std::optional(p);
         }},
        {"idle after pasting", QStringLiteral("idle"), [](Scene &) {},
         [](Scene &) { return std::optional<Presentation>(); }, true},
        {"preparing", QStringLiteral("preparing"), [](Scene &) {},
         [](Scene &) { return std::optional(expected(Stage::preparing)); }},
        {"listening with insertion off, hold to talk", QStringLiteral("listening"),
         [](Scene &s) {
             // Two independent lines come out of this state: switched-off insertion gives the
             // message, and a modifier session equal to the live one gives the hold-to-talk copy.
             s.session.activeSettings.autoPaste = false;
             s.dictation.modifierSession = live;
             s.dictation.liveSentences = {LiveSentence{QStringLiteral("Hello."), true, true}};
             s.model().setLevel(0.25);
         },
         [](Scene &) {
             Presentation p = expected(Stage::listening);
             p.level = 0.25;
             p.message = QStringLiteral("Automatic insertion is off. Your words will stay in Quenmar.");
             p.modeCopy = QStringLiteral("Hold to talk · release Right Ctrl to finish");
             p.live = {LiveSentence{QStringLiteral("Hello."), true, true}};
             return std::optional(p);
         }},
        {"listening while continuing a saved dictation, hands-free", QStringLiteral("listening"),
         [](Scene &s) {
             // Insertion is off as in the case before, yet no message is expected, because a
             // continuation base is set. Both session markers name the live session, and the
             // hands-free copy wins over hold to talk.
             s.session.activeSettings.autoPaste = false;
             s.dictation.dictationContinuationBase = transcript();
             s.dictation.handsFreeSession = live;
             s.dictation.modifierSession = live;
         },
         [](Scene &) {
             Presentation p = expected(Stage::listening);
             p.modeCopy = QStringLiteral("Hands-free · 00:00 · tap Right Ctrl to finish · Esc to cancel");
             return std::optional(p);
         }},
        {"processing while delivering", QStringLiteral("processing"),
         [](Scene &s) { s.dictation.delivering = true; },
         [](Scene &) {
             Presentation p = expected(Stage::processing);
             p.canCancel = false;
             return std::optional(p);
         }},
        {"a failed dictation", QStringLiteral("idle"),
         [](Scene &s) { s.dictation.dictationFailure = QStringLiteral("Failed."); },
         [](Scene &) {
             Presentation p = expected(Stage::failed);
             p.message = QStringLiteral("Failed.");
             return std::optional(p);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        // The order matters: arrange fills the Scene, apply hands it to the model, and only then
        // can the outcome look up identifiers.
        c.arrange(s);
        s.apply(c.phase);
        EXPECT_EQ(s.shown(), c.outcome(s));
        const DictationSessionState &after = s.model().dictationSession();
        // Some rules change the model's state as well as hiding the bubble. Cases without the flag
        // must leave the live dictation identifier exactly as the Scene had it.
        if (c.cleared)
            EXPECT_TRUE(!after.liveDictationID && !after.dictationFailure && !after.meetingFailure);
        else
            EXPECT_EQ(after.liveDictationID, s.dictation.liveDictationID);
    }
}

TEST(RecordingPresentation, HidingKeepsTheReadyTranscriptForLater)
{
    Scene s;
    s.dictation.readyMessage = QStringLiteral("Copied.");
    s.dictation.readyTranscript = transcript();
    s.apply(QStringLiteral("idle"));
    ASSERT_TRUE(s.shown());
    // No explicit refresh follows here or below, so changing the hidden flag has to rebuild the
    // presentation itself.
    s.model().setHidden(true);
    EXPECT_EQ(s.shown(), std::nullopt);
    // The ready state outlives the empty bubble; otherwise showing the bubble again would have
    // nothing to offer.
    EXPECT_TRUE(s.model().dictationSession().readyTranscript);
    EXPECT_EQ(s.model().dictationSession().readyMessage, QStringLiteral("Copied."));
    s.model().setHidden(false);
    ASSERT_TRUE(s.shown());
    EXPECT_EQ(s.shown()->stage, Stage::ready);
}

TEST(RecordingPresentation, LevelReadingsRepublishOnlyWhenSomethingChanged)
{
    Scene s;
    s.session.activeSettings.autoPaste = false;
    s.apply(QStringLiteral("listening")); // the phase published it, the refresh after it did not
    ASSERT_TRUE(s.shown());
    s.model().refreshRecordingPresentation();
    // The level is already 0, so this reading rebuilds an equal presentation and nothing may reach
    // the callback.
    s.model().setLevel(0.0);
    EXPECT_TRUE(s.published.isEmpty()) << "equal rebuilds are not redrawn";
    s.model().setLevel(0.75);
    ASSERT_EQ(s.published.size(), 1);
    EXPECT_EQ(s.published.last()->level, 0.75);

    // The ready presentation is published every time.
    Scene ready;
    ready.dictation.readyMessage = QStringLiteral("Copied.");
    ready.apply(QStringLiteral("idle"));
    ready.model().refreshRecordingPresentation();
    // Applying the Scene leaves one entry after its clear, and the explicit refresh adds the
    // second although nothing changed between them.
    EXPECT_EQ(ready.published.size(), 2);
}

TEST(RecordingPresentation, AlertsAreQuietWhileAnythingRecords)
{
    Scene s;
    s.apply(QStringLiteral("idle"));
    EXPECT_FALSE(s.model().accountAlertsSuppressed());
    EXPECT_FALSE(s.model().inbox().suppressed());
    EXPECT_FALSE(s.model().alerts().suppressed());
    startEditor(s.model().thoughtsDictation());
    // The editor was started behind the model's back, so the refresh is what passes the
    // suppression on to the inbox and the alerts.
    s.model().refreshRecordingPresentation();
    EXPECT_TRUE(s.model().accountAlertsSuppressed());
    EXPECT_TRUE(s.model().inbox().suppressed());
    EXPECT_TRUE(s.model().alerts().suppressed());
    s.model().thoughtsDictation().cancel();
    // Lets work queued by the cancel run before the refresh reads whether anything still records.
    drain();
    s.model().refreshRecordingPresentation();
    EXPECT_FALSE(s.model().inbox().suppressed());
    EXPECT_FALSE(s.model().alerts().suppressed());
    // The voice rewrite does not count.
    startEditor(s.model().rewrite().dictation());
    EXPECT_FALSE(s.model().accountAlertsSuppressed());
}

TEST(RecordingPresentation, LinesForTheBubbleAndTheStatus)
{
    Scene s;
    s.session.targetName = QStringLiteral("Text Editor");
    s.apply(QStringLiteral("idle"));
    EXPECT_EQ(s.model().dictatingStatus(), QStringLiteral("Dictating for Text Editor"));
    s.dictation.activeCloud = CloudSpeechOptions(QStringLiteral("key"), {}, {}, CloudSpeechOptions::Model::live);
    s.dictation.pending[AudioChannel::system] = QStringLiteral("them");
    // The Scene's copy was edited, so it has to be handed over again before the model can report
    // the change.
    s.model().setDictationSession(s.dictation);
    EXPECT_EQ(s.model().dictatingStatus(), QStringLiteral("Dictating for Text Editor · OpenAI online"));
    EXPECT_EQ(s.model().meetingInterimText(), QStringLiteral("them"));
    s.dictation.pending[AudioChannel::microphone] = QStringLiteral("me");
    s.model().setDictationSession(s.dictation);
    // The microphone's words come first although the system channel was filled earlier, so the
    // order follows the channel and not the time of arrival.
    EXPECT_EQ(s.model().meetingInterimText(), QStringLiteral("me them"));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Fractions are dropped: 65.9 becomes 65 whole seconds, which is 1 minute and 5 seconds.
    EXPECT_EQ(Presentation::handsFreeCopy(65.9, QStringLiteral("Fn")),
              QStringLiteral("Hands-free · 01:05 · tap Fn to finish · Esc to cancel"));
    // Negative and not-a-number times both count as zero, so a bad clock reading cannot produce a
    // nonsensical line.
    EXPECT_EQ(Presentation::handsFreeCopy(-3, QStringLiteral("Fn")), Presentation::handsFreeCopy(nan, QStringLiteral("Fn")));
    EXPECT_EQ(Presentation::handsFreeCopy(nan, QStringLiteral("Fn")),
              QStringLiteral("Hands-free · 00:00 · tap Fn to finish · Esc to cancel"));
    // Minutes do not roll over into hours: 6000 seconds are 100 minutes, and the field grows to
    // three digits.
    EXPECT_EQ(Presentation::handsFreeCopy(6000, QStringLiteral("Fn")),
              QStringLiteral("Hands-free · 100:00 · tap Fn to finish · Esc to cancel"));

    // The key is named as this computer's keyboard has it.
    struct Key
    {
        DictationModifier modifier;
        QString line;
    };
    s.dictation.handsFreeSession = live;
    s.model().setDictationSession(s.dictation);
    // The wording follows the setting and not the session, so the same hands-free session gives a
    // new line after each change of the modifier.
    for (const Key &k : QList<Key>{
             {DictationModifier::fn, QStringLiteral("Hands-free · 00:00 · tap Right Ctrl to finish · Esc to cancel")},
             {DictationModifier::rightOption, QStringLiteral("Hands-free · 00:00 · tap Right Alt to finish · Esc to cancel")},
             {DictationModifier::disabled,
              QStringLiteral("Hands-free · 00:00 · tap Off — use Ctrl+Shift+Space to finish · Esc to cancel")}}) {
        NativeSettings settings = s.model().settings();
        settings.dictationModifier = k.modifier;
        s.model().setSettings(settings);
        EXPECT_EQ(s.model().modeCopy(live), k.line);
    }
    // A session that is neither hands-free nor held has no mode line.
    EXPECT_EQ(s.model().modeCopy(other), std::nullopt);
    s.dictation.handsFreeSession.reset();
    s.dictation.modifierSession = live;
    s.dictation.modifierFinishesExisting = true;
    s.model().setDictationSession(s.dictation);
    EXPECT_EQ(s.model().modeCopy(live), std::nullopt) << "the press finishes a running session";
}

} // namespace
