/*
 * Drives a dictation against a scripted capture whose start and stop take time on a manual clock,
 * and checks the states, preview, error sentence and handed-on text that come out. A typical test
 * starts through the fixture, lets pending work run with settle(), feeds speech events in through
 * capture.onEvent and then ends the dictation by finishing, cancelling, failing or destroying it.
 * Delays pass only when a test advances the capture's clock, and settle() has to follow before the
 * new state can be checked. The order of calls the capture records shows how each dictation was
 * wound down.
 */
#include "QuenmarNative/Dictation/EditorDictation.h"

#include "ScriptedCapture.h"

#include "TestSupport/ManualClock.h"

#include "QuenmarCore/Support/Errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace quenmar {
namespace {

struct Fixture
{
    // The capture is declared before the dictation that points at it, so it is built first and
    // destroyed last.
    ScriptedCapture capture;
    EditorDictation dictation{&capture};
    QStringList delivered;
    QList<EditorDictation::State> states;
    bool allowed = true;

    Fixture()
    {
        // Only a state that differs from the last one is recorded, so repeated notifications of
        // the same state do not lengthen the list that the first test compares exactly.
        dictation.onStateChange = [this] {
            if (states.isEmpty() || states.last() != dictation.state())
                states.append(dictation.state());
        };
    }

    void start()
    {
        NativeSettings settings;
        settings.localeIdentifier = QStringLiteral("de-DE");
        // The permission lambda reads the member each time it is asked, so a test can flip allowed
        // in the middle of a dictation. The handler appends on each call, so a list of one entry
        // also proves that it ran once.
        dictation.start(settings, std::nullopt, [this] { return allowed; },
                        [this](const QString &text) { delivered.append(text); });
    }
    void emit(const SpeechEvent &event) { capture.onEvent(event); }
};

using State = EditorDictation::State;

TEST(EditorDictation, DictatesAndDeliversFinalTurnsInTimeOrderWithTheStopsLastResults)
{
    Fixture f;
    // One second for each side keeps the start and the stop pending long enough to observe
    // preparing and finishing.
    f.capture.startDelay = 1s;
    f.capture.stopDelay = 1s;
    f.start();
    settle();
    EXPECT_EQ(f.dictation.state(), State::preparing);
    f.capture.clock.advance(1s);
    settle();
    ASSERT_EQ(f.dictation.state(), State::listening);
    EXPECT_EQ(f.capture.locale, QStringLiteral("de-DE"));

    // The turns arrive out of order and with stray whitespace. Sorted by their starts 0.5, 2.0 and
    // 3.0 and trimmed, they read "hello world and more", the unfinished turn included.
    f.emit(words("  world \n", 2.0));
    f.emit(words("hello", 0.5));
    f.emit(words("and more", 3.0, false));
    EXPECT_EQ(f.dictation.preview(), QStringLiteral("hello world and more"));
    f.emit(words("again", 2.0)); // the same start replaces the turn
    // An empty unfinished result at 3.0 takes "and more" away again, so only the two final turns
    // remain.
    f.emit(words("", 3.0, false));
    EXPECT_EQ(f.dictation.preview(), QStringLiteral("hello again"));

    // These words come in with the stop, after finish() was called, and must still be part of the
    // single delivery.
    f.capture.lastResults = {words("at last", 4.0)};
    f.dictation.finish();
    settle();
    EXPECT_EQ(f.dictation.state(), State::finishing);
    f.capture.clock.advance(1s);
    settle();
    EXPECT_EQ(f.dictation.state(), State::idle);
    EXPECT_EQ(f.delivered, QStringList{QStringLiteral("hello again at last")});
    EXPECT_EQ(f.dictation.error(), std::nullopt);
    EXPECT_EQ(f.capture.calls, (QStringList{QStringLiteral("start"), QStringLiteral("stop")}));
    EXPECT_EQ(f.states, (QList<State>{State::preparing, State::listening, State::finishing, State::idle}));
    // The preview stays until the next start clears it.
    EXPECT_EQ(f.dictation.preview(), QStringLiteral("hello again at last"));
}

TEST(EditorDictation, FinishWhilePreparingStopsAsSoonAsTheStartReturns)
{
    Fixture f;
    f.capture.startDelay = 1s;
    f.start();
    settle();
    // Words that arrive before the start has returned already count and are delivered below.
    f.emit(words("early words", 0));
    f.dictation.finish();
    f.dictation.finish(); // already finishing
    // The start is still pending, so the stop has to wait for it; neither call to finish() may
    // reach the capture yet.
    EXPECT_EQ(f.capture.calls, QStringList{QStringLiteral("start")});
    EXPECT_FALSE(f.capture.allowPrompt()) << "no permission dialog for a dictation being finished";
    f.capture.clock.advance(1s);
    settle();
    EXPECT_EQ(f.capture.calls, (QStringList{QStringLiteral("start"), QStringLiteral("stop")}));
    EXPECT_EQ(f.delivered, QStringList{QStringLiteral("early words")});
    EXPECT_FALSE(f.states.contains(State::listening));
    EXPECT_EQ(f.dictation.state(), State::idle);
}

TEST(EditorDictation, AllowedIsAskedBeforeStartingAndAgainWhenTheCaptureIsUp)
{
    Fixture f;
    f.allowed = false;
    // A refusal takes effect inside start() itself, so no settle() is needed and the capture is
    // never called.
    f.start();
    EXPECT_EQ(f.dictation.state(), State::idle);
    EXPECT_TRUE(f.capture.calls.isEmpty());

    f.allowed = true;
    f.capture.startDelay = 1s;
    f.start();
    settle();
    EXPECT_TRUE(f.capture.allowPrompt());
    f.allowed = false; // e.g. the notepad page was left
    EXPECT_FALSE(f.capture.allowPrompt());
    // The start now returns to a dictation that is no longer allowed. It is stopped instead of
    // going on to listen, and since nothing was said the error is the sentence for silence.
    f.capture.clock.advance(1s);
    settle();
    EXPECT_EQ(f.capture.calls, (QStringList{QStringLiteral("start"), QStringLiteral("stop")}));
    EXPECT_EQ(f.dictation.state(), State::idle);
    EXPECT_EQ(f.dictation.error(), EditorDictation::noSpeechSentence);
}

TEST(EditorDictation, EndsAfterFailuresWithTheirSentence)
{
    // One way for a dictation to end: act runs it from start to end, and the other fields are the
    // capture calls, error and deliveries expected afterwards.
    struct Case
    {
        const char *name;
        std::function<void(Fixture &)> act;
        QStringList calls;
        QString error;
        QStringList delivered;
    };
    const QString broken = QStringLiteral("The microphone is unavailable.");
    // A start or stop that throws is followed by a cancel of the capture, whereas an orderly end
    // shows start and stop alone.
    const QStringList startCancel{QStringLiteral("start"), QStringLiteral("cancel")};
    const QStringList stopCancel{QStringLiteral("start"), QStringLiteral("stop"), QStringLiteral("cancel")};
    const QList<Case> cases{
        {"start throws",
         [&](Fixture &f) {
             f.capture.startFailure = broken;
             f.start();
             settle();
         },
         startCancel, broken, {}},
        {"start cancelled elsewhere",
         [&](Fixture &f) {
             // Nobody called cancel() on the dictation here, so the error is CancellationError's
             // own description and not cancelledSentence.
             f.capture.startCancelled = true;
             f.start();
             settle();
         },
         startCancel, CancellationError().localizedDescription(), {}},
        // What the stop brought in is still handed on.
        {"stop throws while listening",
         [&](Fixture &f) {
             f.capture.stopFailure = broken;
             f.capture.lastResults = {words("kept words", 0)};
             f.start();
             settle();
             f.dictation.finish();
             settle();
         },
         stopCancel, broken, {QStringLiteral("kept words")}},
        {"failure event while listening",
         [&](Fixture &f) {
             f.start();
             settle();
             f.emit(words("said before", 0));
             // A failure event ends the dictation without finish() being called. The capture is
             // stopped normally, and words said earlier are handed on together with the error.
             f.emit(SpeechFailure{broken});
             settle();
         },
         {QStringLiteral("start"), QStringLiteral("stop")}, broken, {QStringLiteral("said before")}},
        {"cancel while listening",
         [&](Fixture &f) {
             f.start();
             settle();
             // Even a final turn is dropped by cancel(), unlike the failure above, which keeps it.
             f.emit(words("not handed on", 0));
             f.dictation.cancel();
             settle();
         },
         {QStringLiteral("start"), QStringLiteral("stop")}, EditorDictation::cancelledSentence, {}},
        {"cancel while preparing",
         [&](Fixture &f) {
             f.capture.startDelay = 1s;
             f.start();
             settle();
             // The start cannot be interrupted: once it returns a second later the capture is
             // stopped, so the calls are start and stop, with no cancel.
             f.dictation.cancel();
             f.capture.clock.advance(1s);
             settle();
         },
         {QStringLiteral("start"), QStringLiteral("stop")}, EditorDictation::cancelledSentence, {}},
        {"silence",
         [&](Fixture &f) {
             f.start();
             settle();
             // Finishing without a word delivers nothing at all, not an empty string, and reports
             // the silence as an error.
             f.dictation.finish();
             settle();
         },
         {QStringLiteral("start"), QStringLiteral("stop")}, EditorDictation::noSpeechSentence, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.act(f);
        EXPECT_EQ(f.dictation.state(), State::idle);
        EXPECT_EQ(f.capture.calls, c.calls);
        EXPECT_EQ(f.dictation.error(), c.error);
        EXPECT_EQ(f.delivered, c.delivered);
    }
}

TEST(EditorDictation, DropsHostileAndForeignEvents)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Fixture f;
    f.start();
    settle();
    struct LevelCase
    {
        // The cases share one dictation and build on each other, so shown is the level after the
        // event. 1.7 is clamped to 1.0, the system channel, NaN and infinity leave that 1.0
        // standing, and -0.2 is clamped to 0.0.
        double value;
        AudioChannel channel;
        double shown;
    };
    for (const LevelCase &c : QList<LevelCase>{{0.4, AudioChannel::microphone, 0.4},
                                               {1.7, AudioChannel::microphone, 1.0},
                                               {0.3, AudioChannel::system, 1.0},
                                               {nan, AudioChannel::microphone, 1.0},
                                               {inf, AudioChannel::microphone, 1.0},
                                               {-0.2, AudioChannel::microphone, 0.0}}) {
        f.emit(SpeechLevel{c.value, c.channel});
        EXPECT_EQ(f.dictation.level(), c.shown) << c.value;
    }
    f.emit(words("kept", 1));
    // None of these starts equals that of "kept", so an event wrongly let through would add a turn
    // to the preview instead of replacing one.
    for (const SpeechEvent &event : QList<SpeechEvent>{words("nan start", nan), words("negative start", -1),
                                                       words("infinite length", 2, true, AudioChannel::microphone, inf),
                                                       words("negative length", 2, true, AudioChannel::microphone, -1),
                                                       words("other side", 2, true, AudioChannel::system)})
        f.emit(event);
    EXPECT_EQ(f.dictation.preview(), QStringLiteral("kept"));

    // A finished dictation's callback reaches nothing, even once another one runs.
    const EventRelay::Callback old = f.capture.onEvent;
    f.dictation.finish();
    settle();
    f.start();
    settle();
    // Each stale event would show in a different place if it got through: the preview, the state
    // and error, or the level.
    old(words("stale", 5));
    old(SpeechFailure{QStringLiteral("stale failure")});
    old(SpeechLevel{0.9, AudioChannel::microphone});
    EXPECT_EQ(f.dictation.state(), State::listening);
    EXPECT_EQ(f.dictation.preview(), QString());
    EXPECT_EQ(f.dictation.level(), 0.0);
    EXPECT_EQ(f.dictation.error(), std::nullopt);
}

TEST(EditorDictation, TheHandlerRunsOnceIdleAndMayStartAgain)
{
    Fixture f;
    std::optional<State> seen;
    int started = 0;
    // The handler passes itself to the next start, so it needs a named std::function that it can
    // capture by reference.
    std::function<void(const QString &)> again = [&](const QString &) {
        seen = f.dictation.state();
        // Only the first delivery starts another dictation; the second must end idle, or the test
        // would go on restarting.
        if (++started == 1)
            f.dictation.start(NativeSettings{}, std::nullopt, [] { return true; }, again);
    };
    f.dictation.start(NativeSettings{}, std::nullopt, [] { return true; }, again);
    settle();
    f.emit(words("first", 0));
    f.dictation.finish();
    settle();
    EXPECT_EQ(seen, State::idle);
    EXPECT_EQ(f.dictation.state(), State::listening) << "the second dictation runs";
    EXPECT_EQ(f.dictation.preview(), QString());
    f.emit(words("second", 0));
    f.dictation.finish();
    settle();
    EXPECT_EQ(started, 2);
    EXPECT_EQ(f.dictation.state(), State::idle);
}

TEST(EditorDictation, GoingAwayWhileTheCaptureStartsTouchesNothing)
{
    // The capture lives outside the inner scope, so it outlives the dictation and can still finish
    // its start and emit an event.
    ScriptedCapture capture;
    capture.startDelay = 1s;
    {
        EditorDictation dictation(&capture);
        dictation.start(NativeSettings{}, std::nullopt, [] { return true; }, [](const QString &) { FAIL(); });
        settle();
    }
    // The pending start returns after the dictation is gone. Neither that nor the late words may
    // run the handler, which would fail the test, and no stop or cancel follows the start.
    capture.clock.advance(1s);
    settle();
    capture.onEvent(words("late", 0));
    EXPECT_EQ(capture.calls, QStringList{QStringLiteral("start")});
}

} // namespace
} // namespace quenmar
