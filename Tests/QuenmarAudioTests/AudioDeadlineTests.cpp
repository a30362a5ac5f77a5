/*
 * Checks how a call under a time limit ends: by its operation, its timer or its caller's stop,
 * whichever comes first. Apart from the processor-time test, time is a ManualClock that the tests
 * advance by hand, so seconds pass without waiting. A test makes the call, moves the clock or asks
 * for a stop where it needs to, and then fetches the result through runUntilDone(). Gate plays the
 * operation and records what happened to it.
 */
#include <QuenmarAudio/AudioDeadline.h>
#include <QuenmarAudio/WorkProgress.h>

#include <QuenmarCore/Support/Errors.h>
#include <TestSupport/ManualClock.h>
#include <TestSupport/RunUntilDone.h>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

using namespace quenmar;
using namespace std::chrono_literals;

namespace {

// An operation that ends when the test says so, and notes whether it saw its stop.
struct Gate
{
    ManualClock *clock;
    Clock::Duration takes;
    bool started = false;
    bool sawStop = false;
    bool ignoresStop = false;

    // The coroutine works through `this`, so the gate and its clock must exist until it has ended,
    // even when its result is no longer wanted.
    auto operation()
    {
        return [this](std::stop_token stop) -> QCoro::Task<int> {
            started = true;
            // Runs as soon as the stop is requested, on the thread that requests it, so `sawStop`
            // is set even if the sleep below does not heed the stop.
            std::stop_callback onStop(stop, [this] { sawStop = true; });
            // A default token has no stop source behind it and can never ask for a stop.
            std::stop_token heeded;
            if (!ignoresStop)
                heeded = stop;
            co_await clock->sleep(takes, heeded);
            co_return 7;
        };
    }
};

} // namespace

TEST(AudioDeadline, RefusesDeadlinesThatAreNotFinitePositive)
{
    ManualClock clock;
    // Infinity and NaN stand beside zero and a negative because a test for `seconds <= 0` alone is
    // false for both.
    for (double seconds : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        Gate gate{&clock, 1s};
        try {
            runUntilDone(withAudioDeadline(seconds, gate.operation(), {}, clock));
            FAIL() << seconds;
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(issue.message(), QStringLiteral("The service deadline must be finite and greater than zero."));
        }
        EXPECT_FALSE(gate.started);
    }
}

TEST(AudioDeadline, AlreadyCancelledCallerNeverStartsTheOperation)
{
    ManualClock clock;
    Gate gate{&clock, 1s};
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(runUntilDone(withAudioDeadline(5, gate.operation(), stop.get_token(), clock)), CancellationError);
    EXPECT_FALSE(gate.started);
}

TEST(AudioDeadline, FastOperationWinsAndStopsTheTimer)
{
    ManualClock clock;
    Gate gate{&clock, 10ms};
    auto call = withAudioDeadline(5, gate.operation(), {}, clock);
    clock.advance(10ms);
    EXPECT_EQ(runUntilDone(call), 7);
    runPendingEvents();
    EXPECT_TRUE(clock.pendingDeadlines().isEmpty()); // the timer's sleep ended with the race
}

TEST(AudioDeadline, OperationErrorPassesThroughUnchanged)
{
    ManualClock clock;
    auto failing = [](std::stop_token) -> QCoro::Task<int> {
        throw NativeIssue(QStringLiteral("The analyser stopped."));
        // Never reached, but the keyword makes the lambda a coroutine: the exception then travels
        // in the task instead of leaving the call directly.
        co_return 0;
    };
    try {
        runUntilDone(withAudioDeadline(5, failing, {}, clock));
        FAIL();
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), QStringLiteral("The analyser stopped."));
    }
}

TEST(AudioDeadline, TimerWinsOverAnOperationThatIgnoresItsStop)
{
    ManualClock clock;
    Gate gate{&clock, 10s};
    gate.ignoresStop = true;
    auto call = withAudioDeadline(5, gate.operation(), {}, clock);
    // Reaching the limit exactly is enough; the operation still has 5 s to run.
    clock.advance(5s);
    try {
        runUntilDone(call);
        FAIL();
    } catch (const AudioDeadlineError &error) {
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("The speech service did not respond in time. Try recording again."));
    }
    EXPECT_TRUE(gate.sawStop);
    // At 10 s in all the operation ends as well, while the `gate` it works through still exists.
    clock.advance(5s); // the late value is dropped
    runPendingEvents();
}

TEST(AudioDeadline, CallerCancellationWinsAtOnceAndStopsBothRacers)
{
    ManualClock clock;
    Gate gate{&clock, 10s};
    std::stop_source stop;
    auto call = withAudioDeadline(5, gate.operation(), stop.get_token(), clock);
    // The clock never moves in this test, so neither racer can end by itself.
    stop.request_stop();
    EXPECT_THROW(runUntilDone(call), CancellationError);
    EXPECT_TRUE(gate.sawStop);
    runPendingEvents();
    EXPECT_TRUE(clock.pendingDeadlines().isEmpty());
}

TEST(AudioDeadline, VoidOperations)
{
    ManualClock clock;
    bool ran = false;
    auto call = withAudioDeadline(1, [&](std::stop_token) -> QCoro::Task<> { ran = true; co_return; }, {}, clock);
    runUntilDone(call);
    EXPECT_TRUE(ran);
}

// A stop from another thread, at any moment of the call, ends it exactly once with a cancellation.
TEST(AudioDeadline, StopFromAnotherThreadAtAnyMoment)
{
    ManualClock clock;
    // The delay grows from 0 to 1990 spins, which moves the stop across different moments of the
    // call; the fence keeps the compiler from removing the loop.
    for (int round = 0; round < 200; ++round) {
        Gate gate{&clock, 10s};
        std::stop_source stop;
        std::thread stopper([&stop, round] {
            for (int spin = 0; spin < round * 10; ++spin)
                std::atomic_signal_fence(std::memory_order_seq_cst);
            stop.request_stop();
        });
        auto call = withAudioDeadline(5, gate.operation(), stop.get_token(), clock);
        // After the join the stop has surely been requested, and with a still clock nothing else
        // could end the call.
        stopper.join();
        EXPECT_THROW(runUntilDone(call), CancellationError) << round;
        runPendingEvents();
        // The clock is shared by the rounds, so a sleep left behind would carry over into the
        // next.
        ASSERT_TRUE(clock.pendingDeadlines().isEmpty()) << round;
    }
}

// Work that goes slowly, as on a busy computer, is waited for as long as it keeps making
// progress; work that stands still for the limit fails with the sentence it was given, however
// long it ran before.
TEST(AudioDeadline, AProgressDeadlineWaitsForSlowWorkAndEndsStalledWork)
{
    struct Case
    {
        const char *name;
        int progressingSeconds;
        bool stalls;
    };
    for (const Case c : {Case{"slow, never still", 120, false}, Case{"stands still after 10 s", 10, true}}) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        Gate gate{&clock, 120s};
        Clock::Duration used{};
        auto call = withProgressDeadline(30, [&] { return used; }, gate.operation(), {}, clock,
                                         QStringLiteral("The work stopped."));
        auto pass = [&](int seconds, bool progressing) {
            for (int second = 0; second < seconds; ++second) {
                if (progressing)
                    used += 1ms;
                // Small steps let the deadline see `used` grow between them; one jump of 120 s
                // would show it a single change.
                clock.advance(1s);
                runPendingEvents();
            }
        };
        pass(c.progressingSeconds, true);
        if (!c.stalls) {
            EXPECT_EQ(runUntilDone(call), 7) << "120 s is four times the limit";
            continue;
        }
        // After 10 s of progress and 29 s of stillness the clock stands at 39 s, past the limit of
        // 30 only in total. One more second makes 30 s without progress.
        pass(29, false);
        EXPECT_FALSE(call.isReady()) << "still for less than the limit";
        pass(1, false);
        try {
            runUntilDone(call);
            FAIL();
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(issue.message(), QStringLiteral("The work stopped."));
        }
        EXPECT_TRUE(gate.sawStop);
    }
}

// The processor time of the working thread grows while it computes and is kept once the work ended.
TEST(WorkProgress, CountsTheWorkingThreadsProcessorTime)
{
    WorkProgress progress;
    EXPECT_EQ(progress.used(), Clock::Duration{}) << "before the work";
    std::atomic<bool> finish = false;
    std::thread worker([&] {
        WorkProgress::Working working(progress);
        // Spins rather than sleeps, because only computing adds processor time.
        while (!finish.load())
            std::atomic_signal_fence(std::memory_order_seq_cst);
    });
    const auto grows = [&](Clock::Duration beyond) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        // Real time bounds the wait, so a reading that never grows fails the test after 30 s
        // instead of hanging it.
        while (progress.used() <= beyond && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return progress.used() > beyond;
    };
    // EXPECT, not ASSERT: leaving here would destroy a thread not yet joined, which ends the
    // program.
    EXPECT_TRUE(grows(Clock::Duration{}));
    EXPECT_TRUE(grows(progress.used() + 5ms));
    finish = true;
    worker.join();
    const Clock::Duration ended = progress.used();
    EXPECT_GT(ended, 5ms);
    EXPECT_EQ(progress.used(), ended) << "after the work";
}
