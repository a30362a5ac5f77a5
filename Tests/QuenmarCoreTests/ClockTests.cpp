/*
 * Checks the system clocks against the kernel's own readings and with short real sleeps, and the
 * ManualClock without real waiting, since its time moves only through advance(). A sleep is a
 * coroutine that returns at its deadline, throws CancellationError when its stop token fires, and
 * throws SystemError when its timer cannot be armed. In the manual tests the sleeps are started
 * before the clock is advanced, because a deadline is counted from the moment the sleep begins.
 */
#include <QuenmarCore/Concurrency/Clock.h>
#include <QuenmarCore/Support/Errors.h>
#include <TestSupport/ManualClock.h>

#include <TestSupport/RunUntilDone.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <time.h>

#include <cerrno>

#include <chrono>

using namespace quenmar;
using namespace std::chrono_literals;

namespace {

Clock::Duration kernelTime(clockid_t id)
{
    timespec time{};
    clock_gettime(id, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// Records when a sleep ended, in the order sleeps end.
QCoro::Task<> sleepAndNote(const Clock &clock, Clock::Duration duration, QList<int> &ended, int label)
{
    // An empty stop token can never request a stop, so this sleep ends only by its deadline.
    co_await clock.sleep(duration, {});
    ended.append(label);
}

} // namespace

TEST(SystemClock, ReadsTheKernelClockItIsNamedFor)
{
    struct Case { const Clock &clock; clockid_t id; };
    for (const Case &c : {Case{Clock::continuous(), CLOCK_BOOTTIME}, Case{Clock::uptime(), CLOCK_MONOTONIC}}) {
        // The reading is taken between two kernel readings and must lie between them. On Linux
        // CLOCK_BOOTTIME includes time spent suspended and CLOCK_MONOTONIC does not.
        const Clock::Duration before = kernelTime(c.id);
        const Clock::Duration reading = c.clock.now().sinceOrigin;
        EXPECT_LE(before, reading);
        EXPECT_LE(reading, kernelTime(c.id));
    }
}

TEST(SystemClock, SleepsForTheDurationAndWakesAtOnceOnStop)
{
    const Clock &clock = Clock::continuous();
    const Clock::Instant start = clock.now();
    runUntilDone(clock.sleep(3ms, {}), 500ms);
    // Only the lower bound is exact: a timer may fire late on a busy machine, but never early.
    EXPECT_GE(clock.now() - start, 3ms);

    // A zero or negative duration is already over, so the sleep ends normally and raises no error.
    runUntilDone(clock.sleep(0ms, {}));
    runUntilDone(Clock::uptime().sleep(-1s, {}));

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(runUntilDone(clock.sleep(1h, stopped.get_token())), CancellationError);

    std::stop_source later;
    QCoro::Task<> longSleep = clock.sleep(1h, later.get_token());
    // Gives the sleep a chance to end wrongly before it is stopped, so the stop below is known to
    // reach one still waiting.
    runPendingEvents();
    EXPECT_FALSE(longSleep.isReady());
    later.request_stop();
    EXPECT_THROW(runUntilDone(longSleep, 500ms), CancellationError);
}

// A process out of descriptors cannot arm the kernel timer: the sleep fails with the system's reason
// instead of a bare sentence.
TEST(SystemClock, ASleepThatCannotArmItsTimerFailsWithTheCause)
{
    const Clock &clock = Clock::uptime();
    // The clock built and the types on the failing path seen once before descriptors run out: the
    // sanitizer build needs a descriptor to check a type the first time.
    runUntilDone(clock.sleep(1ns, {}));
    EXPECT_THROW(throw SystemError(QString(), EMFILE), Error);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    // Only the soft limit drops to 0. The hard limit stays, so the process may raise the soft one
    // again; descriptors already open keep working.
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    // The QCoro task starts running when called, so it tries to arm its timer while the limit is
    // 0. The limit is restored before anything else needs a descriptor.
    QCoro::Task<> sleep = clock.sleep(1ms, {});
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    try {
        runUntilDone(sleep);
        ADD_FAILURE() << "the timer started without a free descriptor";
    } catch (const SystemError &error) {
        EXPECT_EQ(error.code(), EMFILE);
        // sentence() is the bare text, while localizedDescription() adds the system's wording for
        // the error code.
        EXPECT_EQ(error.sentence(), QStringLiteral("Quenmar couldn’t start a timer."));
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Quenmar couldn’t start a timer (Too many open files)."));
    }
}

TEST(ManualClock, MovesOnlyWhenAdvanced)
{
    ManualClock clock(Clock::Instant{100s});
    EXPECT_EQ(clock.now(), Clock::Instant{100s});
    clock.advance(250ms);
    EXPECT_EQ(clock.now(), Clock::Instant{100s + 250ms});
}

TEST(ManualClock, EndsSleepsOnceAdvancedToTheirDeadlineEarliestFirst)
{
    ManualClock clock;
    QList<int> ended;
    // Started out of deadline order, with labels 3 and 4 sharing a deadline, to show that ties end
    // in the order they were started.
    QCoro::Task<> late = sleepAndNote(clock, 3s, ended, 3);
    QCoro::Task<> early = sleepAndNote(clock, 1s, ended, 1);
    QCoro::Task<> alsoLate = sleepAndNote(clock, 3s, ended, 4);
    QCoro::Task<> middle = sleepAndNote(clock, 2s, ended, 2);
    // The list is sorted and keeps both entries for the shared deadline.
    EXPECT_EQ(clock.pendingDeadlines(), (QList<Clock::Instant>{{1s}, {2s}, {3s}, {3s}}));

    clock.advance(999ms);
    // Lets a sleep that was woken 1 ms too early run and show itself.
    runPendingEvents();
    EXPECT_TRUE(ended.isEmpty());

    clock.advance(1ms); // exactly at the first deadline
    runUntilDone(early);
    EXPECT_EQ(ended, QList<int>{1});

    clock.advance(10s); // past all the others at once
    // The clock now stands at 11 s. Waiting for label 4 is enough, because 2 and 3 must end before
    // it.
    runUntilDone(alsoLate);
    EXPECT_EQ(ended, (QList<int>{1, 2, 3, 4}));
    EXPECT_TRUE(clock.pendingDeadlines().isEmpty());
    EXPECT_TRUE(late.isReady() && middle.isReady());

    runUntilDone(clock.sleep(0s, {})); // nothing to wait for
}

TEST(ManualClock, ThrowsCancellationWhenStoppedBeforeOrDuringASleep)
{
    ManualClock clock;
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(runUntilDone(clock.sleep(1s, stopped.get_token())), CancellationError);

    std::stop_source source;
    QCoro::Task<> sleep = clock.sleep(1s, source.get_token());
    source.request_stop(); // without advancing the clock
    EXPECT_THROW(runUntilDone(sleep), CancellationError);
    // A stopped sleep also leaves the list of deadlines, so a later advance has nothing left to
    // wake.
    EXPECT_TRUE(clock.pendingDeadlines().isEmpty());
}
