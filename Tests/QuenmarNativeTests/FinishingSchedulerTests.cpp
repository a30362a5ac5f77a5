/*
 * Tests cleanup scheduling on a clock that moves only by hand, so debounce, grace and deadline
 * times can be checked without real waiting. Scripted makes rewrites that log each call and then
 * answer, throw or hang; start() runs the finish under test, and collect() stores its outcome and
 * end time in a Finished. Time stands still until advanceTo() steps the clock and delivers posted
 * events, so a test must advance before it looks for a timed result. The race tests set a primary
 * scheduler against a backup, and the others use one scheduler alone.
 */
#include "QuenmarNative/Finishing/DictationCleanup.h"

#include "QuenmarAudio/AudioDeadline.h"
#include "QuenmarCore/Refinement/CleanupRejections.h"
#include "QuenmarCore/Support/Errors.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace quenmar {
namespace {

// Seconds since the clock's origin. Each test makes its own clock, so its times count from zero.
double secondsOf(const ManualClock &clock)
{
    return std::chrono::duration<double>(clock.now().sinceOrigin).count();
}

// Runs posted events in several rounds, so that work queued by one event, such as resuming a
// waiting coroutine, gets its turn before the test looks. The manual clock does not move here.
void deliver()
{
    for (int i = 0; i < 8; ++i)
        QCoreApplication::sendPostedEvents();
}

// What a scripted rewrite does: answer `text` (or, when empty, the input upper-cased) or throw
// `error` after `after` seconds of the test clock; a negative `after` never answers until stopped.
struct Answer
{
    double after = 0;
    std::exception_ptr error;
    QString text;
};

struct Call
{
    QString input;
    double at = 0;
    // Set only when the stop arrives during the wait; a rewrite that has already answered or
    // thrown keeps false.
    bool stopped = false;
};

// The parameters are taken by value so that they live in the coroutine's frame across the wait.
// The clock is only a pointer and must outlive the call.
QCoro::Task<QString> answering(const ManualClock *clock, Answer answer, QString input, std::stop_token stop,
                               std::shared_ptr<QList<Call>> calls)
{
    // An index is kept and not a reference, because a later call may append to the same list and
    // move its elements.
    const qsizetype index = calls->size();
    calls->append(Call{input, secondsOf(*clock), false});
    try {
        // A million seconds lies far beyond the furthest time a test here advances to, so only a
        // stop ends such a wait.
        const double wait = answer.after < 0 ? 1e6 : answer.after;
        if (wait > 0) {
            auto sleeping = clock->sleep(durationFromSeconds(wait), stop);
            co_await sleeping;
        }
    } catch (const CancellationError &) {
        (*calls)[index].stopped = true;
        // Passed on after it is noted, so the scheduler sees the cancellation as it would from a
        // real rewrite.
        throw;
    }
    if (answer.error)
        std::rethrow_exception(answer.error);
    co_return answer.text.isEmpty() ? input.toUpper() : answer.text;
}

struct Scripted
{
    const ManualClock *clock;
    Answer answer;
    std::shared_ptr<QList<Call>> calls = std::make_shared<QList<Call>>();

    // The function holds copies, so it may outlive this object, while the shared list lets each
    // copy log to the same calls. The lambda is no coroutine itself: it hands its captures to
    // answering() as arguments, so a suspended rewrite does not depend on the lambda still
    // existing.
    DictationRewrite rewrite() const
    {
        return [clock = clock, answer = answer, calls = calls](QString input, std::stop_token stop) {
            return answering(clock, answer, std::move(input), std::move(stop), calls);
        };
    }
};

// The outcome of one task. An empty value alone does not tell a running task from one that threw,
// so done is kept as well, and at stays -1 until the task ends.
template<class T>
struct Finished
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    double at = -1;

    QString errorText() const
    {
        if (!error)
            return done ? u"no error"_s : u"still running"_s;
        // Rethrowing is the way to learn the type behind an exception_ptr. Cancellation is caught
        // ahead of Error, so it reads as "cancelled" whatever its base class is.
        try {
            std::rethrow_exception(error);
        } catch (const CancellationError &) {
            return u"cancelled"_s;
        } catch (const Error &e) {
            return e.localizedDescription();
        } catch (...) {
            return u"?"_s;
        }
    }
};

// Holds its own share of the Finished, so the outcome has a place to go however long the task
// runs. Cancellation is caught like any other exception and stored.
template<class T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<Finished<T>> run, const ManualClock *clock)
{
    try {
        run->value.emplace(co_await task);
    } catch (...) {
        run->error = std::current_exception();
    }
    run->done = true;
    run->at = secondsOf(*clock);
}

// QCoro runs a task at once up to its first suspension, so a task that never has to wait is
// already done when this returns. The handle is dropped here; the coroutine carries on without it
// and keeps the Finished alive.
template<class T>
std::shared_ptr<Finished<T>> start(QCoro::Task<T> task, const ManualClock &clock)
{
    auto run = std::make_shared<Finished<T>>();
    auto collecting = collect(std::move(task), run, &clock);
    return run;
}

// Moves time in 10 ms steps until `done` holds or `until` seconds are reached.
void advanceTo(ManualClock &clock, double until, const std::function<bool()> &done = [] { return false; })
{
    // Events already queued are handled first, so that waits they begin are counted from the
    // present time and not from one step later.
    deliver();
    // The limit is a point on the clock, not a duration: going to 0.1 and then to 0.2 moves 0.1 s
    // each time. The small slack absorbs rounding in the conversion to double, which could
    // otherwise add one more step.
    while (!done() && secondsOf(clock) < until - 1e-9) {
        // Short steps matter when one wait leads to another. After a single jump of one second, a
        // following 350 ms delay would be counted from the end of the jump.
        clock.advance(10ms);
        deliver();
    }
}

// A refusal judges the rewritten text, while issue() below makes a plain failure. The race treats
// them differently: a refusal by the primary is what the caller sees if the backup then fails,
// whereas after a plain failure the backup's error is shown.
std::exception_ptr refusal(DictationCleanupRejection rejection)
{
    return std::make_exception_ptr(DictationCleanupRejectionError(rejection));
}

std::exception_ptr issue(const char *message)
{
    return std::make_exception_ptr(NativeIssue(QString::fromUtf8(message)));
}

struct RaceCase
{
    const char *name;
    Answer primary;
    Answer backup;
    // Seconds on the test clock at which the race must end, whether it answers or throws.
    double endsAt;
    QString text;  // empty when the race throws
    QString error; // the thrown sentence
    bool usedBackup = false;
    // The primary's refusal, which stays with the result when the backup's text is used in its
    // place.
    std::optional<DictationCleanupRejection> rejection;
};

const QString deadlineSentence = u"The speech service did not respond in time. Try recording again."_s;

TEST(DictationCleanupRace, TimingsOnTheTestClock)
{
    // All rows run with a budget of 8.0 s and a grace point of 1.5 s. A backup ready at 0.5 is
    // held back: the primary still wins at 1.2, and if it stays silent the backup is taken at 1.5.
    // A backup that comes at 2.0 is past the grace point and is taken at once. A primary that
    // fails at 0.3 ends the holding back, so the backup's answer at 1.0 counts at 1.0. At a tie
    // the primary wins.
    const RaceCase cases[] = {
        {"primary within grace after backup", {1.2, {}, u"cloud"_s}, {0.5, {}, u"local"_s}, 1.2, u"cloud"_s, {}, false, {}},
        {"backup at the grace point", {-1, {}, u"cloud"_s}, {0.5, {}, u"local"_s}, 1.5, u"local"_s, {}, true, {}},
        {"backup after the grace point", {-1, {}, u"cloud"_s}, {2.0, {}, u"local"_s}, 2.0, u"local"_s, {}, true, {}},
        {"primary refuses, backup answers",
         {1.0, refusal(DictationCleanupRejection::numberChange), {}},
         {2.0, {}, u"local"_s},
         2.0,
         u"local"_s,
         {},
         true,
         DictationCleanupRejection::numberChange},
        {"primary refuses, backup fails",
         {1.0, refusal(DictationCleanupRejection::meaningChange), {}},
         {2.0, issue("backup down"), {}},
         2.0,
         {},
         u"Cleanup changed the order or tense of your words."_s,
         false,
         {}},
        {"primary fails, backup fails", {0.3, issue("cloud down"), {}}, {1.0, issue("backup down"), {}}, 1.0, {}, u"backup down"_s, false, {}},
        {"primary fails, backup answers", {0.3, issue("cloud down"), {}}, {1.0, {}, u"local"_s}, 1.0, u"local"_s, {}, true, {}},
        {"primary refuses, backup never answers",
         {1.0, refusal(DictationCleanupRejection::numberChange), {}},
         {-1, {}, {}},
         8.0,
         {},
         u"Cleanup changed a number or time."_s,
         false,
         {}},
        {"backup fails first", {3.0, {}, u"cloud"_s}, {0.2, issue("backup down"), {}}, 3.0, u"cloud"_s, {}, false, {}},
        {"neither answers", {-1, {}, {}}, {-1, {}, {}}, 8.0, {}, deadlineSentence, false, {}},
        {"both at once", {0.5, {}, u"cloud"_s}, {0.5, {}, u"local"_s}, 0.5, u"cloud"_s, {}, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        DictationCleanup primary(350ms, clock);
        DictationCleanup backup(350ms, clock);
        Scripted cloud{&clock, c.primary};
        Scripted local{&clock, c.backup};
        auto run = start(primary.finish(u"input"_s, cloud.rewrite(), backup, local.rewrite(), 8.0, 1.5), clock);
        // The limit lies beyond the 8.0 s budget, so a race that misses its deadline fails the
        // next assertion and does not loop for ever.
        advanceTo(clock, 12.0, [&] { return run->done; });
        ASSERT_TRUE(run->done);
        // Allows for the 10 ms step of the clock plus a little rounding.
        EXPECT_NEAR(run->at, c.endsAt, 0.015);
        // An empty text marks a row whose race must throw, so the table cannot express an expected
        // empty answer.
        if (c.text.isEmpty()) {
            ASSERT_FALSE(run->value);
            EXPECT_EQ(run->errorText(), c.error);
        } else {
            ASSERT_TRUE(run->value) << run->errorText().toStdString();
            EXPECT_EQ(run->value->text, c.text);
            EXPECT_EQ(run->value->usedBackup, c.usedBackup);
            EXPECT_EQ(run->value->rejection, c.rejection);
        }
        // The race can report its result before the loser has handled its stop, so events are
        // delivered once more before the clock is checked for waits.
        deliver();
        // The losing side was stopped: nothing keeps a wait on the clock.
        EXPECT_TRUE(clock.pendingDeadlines().isEmpty());
    }
}

TEST(DictationCleanupRace, CallerCancelledStopsBothSides)
{
    ManualClock clock;
    DictationCleanup primary(350ms, clock);
    DictationCleanup backup(350ms, clock);
    // Neither side ever answers, and 0.4 s is well short of the grace point and the budget, so
    // only the caller's stop can end this race.
    Scripted cloud{&clock, {-1, {}, {}}};
    Scripted local{&clock, {-1, {}, {}}};
    std::stop_source caller;
    auto run = start(primary.finish(u"input"_s, cloud.rewrite(), backup, local.rewrite(), 8.0, 1.5, caller.get_token()),
                     clock);
    advanceTo(clock, 0.4);
    caller.request_stop();
    deliver();
    ASSERT_TRUE(run->done);
    EXPECT_EQ(run->errorText(), u"cancelled"_s);
    deliver();
    ASSERT_EQ(cloud.calls->size(), 1);
    // The backup had been called by 0.4 s with the primary still silent, so the two run side by
    // side and not one after the other.
    ASSERT_EQ(local.calls->size(), 1);
    EXPECT_TRUE(cloud.calls->first().stopped);
    EXPECT_TRUE(local.calls->first().stopped);
    EXPECT_TRUE(clock.pendingDeadlines().isEmpty());
}

TEST(DictationCleanupRace, BudgetThatIsNotPositiveFailsThePrimaryAtOnce)
{
    ManualClock clock;
    DictationCleanup primary(350ms, clock);
    DictationCleanup backup(350ms, clock);
    Scripted cloud{&clock, {0.1, {}, {}}};
    Scripted local{&clock, {0.5, {}, u"local"_s}};
    // NaN is neither positive nor negative and compares false with everything, so a test such as
    // budget <= 0 would let it through.
    auto run = start(primary.finish(u"input"_s, cloud.rewrite(), backup, local.rewrite(), NAN, 1.5), clock);
    advanceTo(clock, 2.0, [&] { return run->done; });
    ASSERT_TRUE(run->done);
    EXPECT_FALSE(run->value);
    // The primary's rewrite is not even called, although it would have answered after 0.1 s.
    EXPECT_TRUE(cloud.calls->isEmpty());
}

TEST(DictationCleanupRace, Notices)
{
    using S = DictationCleanup::Selection;
    // With the primary's text in use there is no notice, even if a refusal is recorded. With the
    // backup's text, a refusal puts its own sentence before "Used on-device cleanup.", and without
    // one the general sentence is used.
    EXPECT_EQ(S({u"x"_s, false, DictationCleanupRejection::numberChange}).notice(), std::nullopt);
    EXPECT_EQ(S({u"x"_s, true, std::nullopt}).notice(),
              u"Used on-device cleanup because cloud cleanup was unavailable or slow."_s);
    EXPECT_EQ(S({u"x"_s, true, DictationCleanupRejection::numberChange}).notice(),
              u"Cleanup changed a number or time. Used on-device cleanup."_s);
    EXPECT_EQ(S({u"x"_s, true, DictationCleanupRejection::instructionConflict}).notice(),
              u"Your custom instruction would change your words, so nothing was changed. Shorten or remove it in "
              u"Personalization. Used on-device cleanup."_s);
}

TEST(DictationCleanupScheduler, DebounceRunsOneRewriteForTheLastText)
{
    ManualClock clock;
    DictationCleanup cleanup(350ms, clock);
    Scripted model{&clock, {0.2, {}, {}}};
    // Each prepare starts the 350 ms delay again. The last comes at 0.2, so the rewrite is due at
    // 0.55: none has run at 0.54, and one has at 0.56. It takes 0.2 s and so ends by 0.8.
    cleanup.prepare(u"a"_s, false, model.rewrite());
    advanceTo(clock, 0.1);
    cleanup.prepare(u"a b"_s, false, model.rewrite());
    advanceTo(clock, 0.2);
    cleanup.prepare(u"a b c"_s, false, model.rewrite());
    advanceTo(clock, 0.54);
    EXPECT_TRUE(model.calls->isEmpty());
    EXPECT_FALSE(cleanup.started());
    advanceTo(clock, 0.56);
    ASSERT_EQ(model.calls->size(), 1);
    EXPECT_EQ(model.calls->first().input, u"a b c"_s);
    EXPECT_NEAR(model.calls->first().at, 0.55, 0.011);
    EXPECT_TRUE(cleanup.started());
    advanceTo(clock, 0.8);
    EXPECT_TRUE(cleanup.completed());
    // The result holds either a text or something else, and std::get throws if it is not the text.
    EXPECT_EQ(std::get<QString>(*cleanup.job()->result), u"A B C"_s);
}

TEST(DictationCleanupScheduler, SameTextStartsNothingButIsPending)
{
    ManualClock clock;
    DictationCleanup cleanup(350ms, clock);
    Scripted model{&clock, {0.2, {}, {}}};
    cleanup.prepare(u"caf\u00e9"_s, false, model.rewrite());
    const QUuid first = cleanup.job()->id;
    advanceTo(clock, 0.3);
    cleanup.prepare(u"cafe\u0301"_s, false, model.rewrite()); // the same text, composed differently
    EXPECT_EQ(cleanup.job()->id, first);
    // The new spelling is noted as pending although no job is started for it.
    EXPECT_EQ(cleanup.pendingText(), u"cafe\u0301"_s);
    advanceTo(clock, 1.5);
    // The one rewrite was due at 0.35, so by 1.5 a second one would have shown itself.
    EXPECT_EQ(model.calls->size(), 1);
}

TEST(DictationCleanupScheduler, NewestTextWaitsForTheRunningRewrite)
{
    ManualClock clock;
    DictationCleanup cleanup(350ms, clock);
    Scripted model{&clock, {1.0, {}, {}}};
    cleanup.prepare(u"one"_s, false, model.rewrite());
    advanceTo(clock, 0.5); // running since 0.35
    cleanup.prepare(u"one two"_s, false, model.rewrite());
    // Replaces "one two", which is never rewritten: only the newest text waits behind the running
    // job.
    cleanup.prepare(u"one two three"_s, false, model.rewrite());
    advanceTo(clock, 1.34);
    EXPECT_EQ(model.calls->size(), 1);
    advanceTo(clock, 1.36); // the first ends at 1.35; the newest waits a fresh delay
    EXPECT_EQ(model.calls->size(), 1);
    EXPECT_FALSE(cleanup.started());
    advanceTo(clock, 1.71);
    ASSERT_EQ(model.calls->size(), 2);
    EXPECT_EQ(model.calls->at(1).input, u"one two three"_s);
    // The first rewrite ends at 1.35 and the fresh delay adds 0.35, which gives 1.70.
    EXPECT_NEAR(model.calls->at(1).at, 1.70, 0.011);

    // The newest text equal to the one just finished starts nothing.
    cleanup.prepare(u"four"_s, false, model.rewrite());
    cleanup.prepare(u"one two three"_s, false, model.rewrite());
    // The second rewrite runs from 1.70 to 2.70, so a third would have begun at about 3.05.
    advanceTo(clock, 4.0);
    EXPECT_EQ(model.calls->size(), 2);
}

TEST(DictationCleanupScheduler, FinishSwitchesSpeculationOff)
{
    ManualClock clock;
    DictationCleanup cleanup(350ms, clock);
    Scripted speculative{&clock, {1.0, {}, {}}};
    Scripted final{&clock, {0.1, {}, u"final"_s}};
    cleanup.prepare(u"text"_s, false, speculative.rewrite());
    advanceTo(clock, 0.5);
    // Same text, but the running job is not reusable: a new job runs and the old one is stopped.
    auto run = start(cleanup.finish(u"text"_s, final.rewrite()), clock);
    EXPECT_TRUE(cleanup.finishing());
    advanceTo(clock, 1.0, [&] { return run->done; });
    ASSERT_TRUE(run->value);
    EXPECT_EQ(*run->value, u"final"_s);
    EXPECT_TRUE(speculative.calls->first().stopped);
    // While the scheduler is finishing, prepare does nothing at all: no rewrite is run and no text
    // is left pending.
    cleanup.prepare(u"later"_s, false, speculative.rewrite());
    advanceTo(clock, 3.0);
    EXPECT_EQ(speculative.calls->size(), 1);
    EXPECT_FALSE(cleanup.pendingText());

    // Cancelling leaves the finishing state, so speculation works again from here.
    cleanup.cancel();
    EXPECT_FALSE(cleanup.finishing());
    cleanup.prepare(u"later"_s, false, speculative.rewrite());
    // Prepared at 3.0 with a delay of 0.35, the rewrite starts at about 3.35.
    advanceTo(clock, 3.4);
    EXPECT_EQ(speculative.calls->size(), 2);
    // Lets that rewrite end, at about 4.35, while the clock its coroutine points to still exists.
    advanceTo(clock, 5.0);
}

TEST(DictationCleanupScheduler, FinishAdoptsAReusableJobAndDropsThePendingText)
{
    ManualClock clock;
    DictationCleanup cleanup(350ms, clock);
    Scripted model{&clock, {1.0, {}, {}}};
    Scripted unused{&clock, {0.1, {}, u"unused"_s}};
    // Passing true makes the job reusable. It runs from 0.35, so the finish at 0.5 takes it over
    // and gets "A" at 1.35, without calling its own rewrite.
    cleanup.prepare(u"a"_s, true, model.rewrite());
    advanceTo(clock, 0.5);
    cleanup.prepare(u"a b"_s, true, model.rewrite());
    auto run = start(cleanup.finish(u"a"_s, unused.rewrite()), clock);
    EXPECT_FALSE(cleanup.pendingText());
    advanceTo(clock, 3.0);
    EXPECT_EQ(run->value, u"A"_s);
    EXPECT_EQ(model.calls->size(), 1); // the pending "a b" is not taken up after the finish
    EXPECT_TRUE(unused.calls->isEmpty());

    // A job still waiting out its delay is not adopted.
    cleanup.cancel();
    cleanup.prepare(u"c"_s, true, model.rewrite());
    // Called with no time between, so the job for "c" is still in its delay. The finish runs its
    // own rewrite without a delay, and the waiting one is never called.
    auto fresh = start(cleanup.finish(u"c"_s, unused.rewrite()), clock);
    advanceTo(clock, 4.0);
    EXPECT_EQ(fresh->value, u"unused"_s);
    EXPECT_EQ(model.calls->size(), 1);
}

TEST(DictationCleanupScheduler, SecondFinishJoinsOrReplaces)
{
    {
        ManualClock clock;
        DictationCleanup cleanup(350ms, clock);
        Scripted final{&clock, {1.0, {}, u"once"_s}};
        auto first = start(cleanup.finish(u"text"_s, final.rewrite()), clock);
        advanceTo(clock, 0.2);
        // The same text joins the job already running, so two callers share one rewrite and one
        // answer.
        auto second = start(cleanup.finish(u"text"_s, final.rewrite()), clock);
        advanceTo(clock, 2.0, [&] { return first->done && second->done; });
        EXPECT_EQ(first->value, u"once"_s);
        EXPECT_EQ(second->value, u"once"_s);
        EXPECT_EQ(final.calls->size(), 1);
    }
    {
        ManualClock clock;
        DictationCleanup cleanup(350ms, clock);
        Scripted final{&clock, {1.0, issue("refused by the model"), {}}};
        auto first = start(cleanup.finish(u"text"_s, final.rewrite()), clock);
        // A caller that joins shares a failure too: both get the same error.
        auto second = start(cleanup.finish(u"text"_s, final.rewrite()), clock);
        advanceTo(clock, 4.0, [&] { return first->done && second->done; });
        EXPECT_EQ(first->errorText(), u"refused by the model"_s);
        EXPECT_EQ(second->errorText(), u"refused by the model"_s);
    }
    {
        ManualClock clock;
        DictationCleanup cleanup(350ms, clock);
        Scripted final{&clock, {1.0, {}, {}}};
        auto first = start(cleanup.finish(u"one"_s, final.rewrite()), clock);
        advanceTo(clock, 0.2);
        // A different text replaces the running job. The first caller is cancelled at 0.2, and the
        // second gets its answer at about 1.2.
        auto second = start(cleanup.finish(u"two"_s, final.rewrite()), clock);
        advanceTo(clock, 2.0, [&] { return first->done && second->done; });
        EXPECT_EQ(first->errorText(), u"cancelled"_s);
        EXPECT_EQ(second->value, u"TWO"_s);

        // A job that already ended keeps its outcome for its caller.
        auto third = start(cleanup.finish(u"three"_s, final.rewrite()), clock);
        advanceTo(clock, 3.5, [&] { return third->done; });
        // Started before the third outcome is read, to show that a new job does not overwrite what
        // an ended one delivered.
        auto fourth = start(cleanup.finish(u"four"_s, final.rewrite()), clock);
        EXPECT_EQ(third->value, u"THREE"_s);
        advanceTo(clock, 5.0, [&] { return fourth->done; });
        EXPECT_EQ(fourth->value, u"FOUR"_s);
    }
}

TEST(DictationCleanupScheduler, CancelAndCallerCancellationEndTheWait)
{
    ManualClock clock;
    DictationCleanup cleanup(350ms, clock);
    Scripted final{&clock, {1.0, {}, {}}};
    auto waiting = start(cleanup.finish(u"text"_s, final.rewrite()), clock);
    advanceTo(clock, 0.3);
    // The rewrite would answer at 1.0, so an end by 0.4 can only come from the cancel.
    cleanup.cancel();
    advanceTo(clock, 0.4);
    EXPECT_EQ(waiting->errorText(), u"cancelled"_s);
    EXPECT_FALSE(cleanup.job());

    std::stop_source caller;
    auto stopped = start(cleanup.finish(u"text"_s, final.rewrite(), caller.get_token()), clock);
    advanceTo(clock, 0.6);
    caller.request_stop();
    deliver();
    EXPECT_EQ(stopped->errorText(), u"cancelled"_s);
    // Stopping through the caller's token reaches the rewrite itself and does not merely end the
    // caller's wait.
    EXPECT_TRUE(final.calls->last().stopped);

    std::stop_source already;
    already.request_stop();
    auto never = start(cleanup.finish(u"text"_s, final.rewrite(), already.get_token()), clock);
    // Read with no events delivered: a token that is already stopped ends the finish before it
    // waits for anything.
    EXPECT_EQ(never->errorText(), u"cancelled"_s);
    // The two earlier finishes account for both calls, so the refused one never reached its
    // rewrite.
    EXPECT_EQ(final.calls->size(), 2);
    advanceTo(clock, 2.0);
}

TEST(DictationCleanupScheduler, ReleasingTheSchedulerCancelsNothing)
{
    ManualClock clock;
    // The clock and the script stay outside the inner block, because the rewrite still points to
    // the clock after the scheduler is gone.
    Scripted final{&clock, {0.5, {}, {}}};
    std::shared_ptr<Finished<QString>> run;
    {
        DictationCleanup cleanup(350ms, clock);
        run = start(cleanup.finish(u"kept"_s, final.rewrite()), clock);
    }
    // The scheduler is destroyed before any time has passed, yet the finish already started still
    // answers at 0.5, so it must not rely on the scheduler object after its wait.
    advanceTo(clock, 1.0, [&] { return run->done; });
    EXPECT_EQ(run->value, u"KEPT"_s);
}

} // namespace
} // namespace quenmar
