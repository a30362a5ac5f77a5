/*
 * Exercises the life of a TaskHandle: its body starts at construction, receives a stop token, and
 * is cancelled when the handle is cancelled, replaced or destroyed, but not when it is moved or
 * released. Each test takes the awaitable from finished() and runs it to its end, then reads flags
 * the body set. Sleeps on the real clock show that a stop wakes the body early; a manual clock
 * holds the released body still until the test lets it go on.
 */
#include <QuenmarCore/Concurrency/Clock.h>
#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Concurrency/TaskHandle.h>

#include <TestSupport/ManualClock.h>
#include <TestSupport/RunUntilDone.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace quenmar;
using namespace std::chrono_literals;

namespace {

// The body writes these flags through the captured this, so a Sleeper must outlive its task; the
// tests declare it before the handle for that reason.
struct Sleeper
{
    bool started = false;
    bool cancelled = false;
    bool wokeAtDeadline = false;

    // An hour on the real clock: only a prompt wake on stop lets the test finish.
    TaskHandle start()
    {
        return TaskHandle([this](std::stop_token stop) -> QCoro::Task<> {
            started = true;
            try {
                co_await Clock::continuous().sleep(1h, stop);
                wokeAtDeadline = true;
            } catch (const CancellationError &) {
                cancelled = true;
                // Rethrown so that the task itself ends as cancelled and not as a normal return.
                throw;
            }
        });
    }
};

} // namespace

TEST(TaskHandle, CancelWakesASleepingBodyWithCancellation)
{
    Sleeper sleeper;
    TaskHandle handle = sleeper.start();
    // True before any event loop has run: the constructor runs the body up to its first
    // suspension.
    EXPECT_TRUE(sleeper.started);
    EXPECT_FALSE(handle.isFinished());

    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    runUntilDone(handle.finished(), 500ms); // cancellation counts as an ordinary end
    EXPECT_TRUE(sleeper.cancelled);
    EXPECT_FALSE(sleeper.wokeAtDeadline);
    EXPECT_TRUE(handle.isFinished());
}

TEST(TaskHandle, DestroyingOrReplacingTheHandleCancels)
{
    Sleeper replaced, destroyed, kept;
    TaskHandle handle = replaced.start();
    // Taken before the assignment below, which drops the handle's hold on this task; the awaitable
    // still reports the old body's end.
    QCoro::Task<> replacedEnd = handle.finished();
    handle = kept.start();
    QCoro::Task<> destroyedEnd;
    {
        TaskHandle scoped = destroyed.start();
        destroyedEnd = scoped.finished();
    }
    runUntilDone(replacedEnd, 500ms);
    runUntilDone(destroyedEnd, 500ms);
    EXPECT_TRUE(replaced.cancelled);
    EXPECT_TRUE(destroyed.cancelled);
    EXPECT_FALSE(kept.cancelled);
    EXPECT_FALSE(handle.isFinished());

    // A move hands the running task over without a stop, and cancelling through the new handle
    // reaches the same body.
    TaskHandle moved = std::move(handle);
    EXPECT_FALSE(moved.isCancelled());
    moved.cancel();
    runUntilDone(moved.finished(), 500ms);
    EXPECT_TRUE(kept.cancelled);
}

TEST(TaskHandle, ReportsTheBodysEndAndItsError)
{
    EXPECT_TRUE(TaskHandle().isFinished());
    runUntilDone(TaskHandle().finished());

    int runs = 0;
    TaskHandle quick([&runs](std::stop_token) -> QCoro::Task<> {
        ++runs;
        co_return;
    });
    // The body never suspends, so it has already ended when the constructor returns.
    EXPECT_TRUE(quick.isFinished());
    EXPECT_EQ(runs, 1);

    TaskHandle failing([](std::stop_token) -> QCoro::Task<> {
        // The sleep makes the error arise after construction, so it can reach the test only
        // through finished(), which passes it on, unlike a cancellation.
        co_await Clock::continuous().sleep(1ms, {});
        throw NativeIssue(QStringLiteral("The note couldn’t be saved."));
    });
    EXPECT_THROW(runUntilDone(failing.finished(), 500ms), NativeIssue);
    EXPECT_TRUE(failing.isFinished());
}

// A released task is no longer the handle's: emptying, cancelling or replacing the handle leaves it
// running, and it ends on its own (the sanitizer build also sees its frame freed then).
TEST(TaskHandle, ReleasingLetsTheBodyRunToItsEnd)
{
    ManualClock clock;
    bool saved = false;
    bool cancelled = false;
    std::stop_token observed;
    TaskHandle handle([&](std::stop_token stop) -> QCoro::Task<> {
        // This copy of the token lets the test see a stop request even after the handle has let
        // the task go.
        observed = stop;
        try {
            co_await clock.sleep(1s, stop);
            saved = true;
        } catch (const CancellationError &) {
            cancelled = true;
            throw;
        }
    });
    // Must come before release(): afterwards the handle is empty and no longer leads to this body.
    QCoro::Task<> end = handle.finished();
    handle.release();
    EXPECT_TRUE(handle.isFinished()); // empty, like a handle that never started
    EXPECT_FALSE(handle.isCancelled());
    handle.cancel();
    handle = TaskHandle([](std::stop_token) -> QCoro::Task<> { co_return; });
    handle = TaskHandle();
    // Gives a stop sent by mistake the chance to take effect before the checks; time stands still,
    // so the body cannot have ended by itself.
    runPendingEvents();
    EXPECT_FALSE(observed.stop_requested());
    EXPECT_FALSE(end.isReady());

    clock.advance(1s);
    runUntilDone(end);
    EXPECT_TRUE(saved);
    EXPECT_FALSE(cancelled);
}
