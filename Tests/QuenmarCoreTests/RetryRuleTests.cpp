/*
 * These tests pin a rule that runs an operation and, if it fails with a RetrySafeFailure, waits
 * and runs it one more time. The failure supplies the delay, and a deadline, a stop token or a
 * failing sleep can prevent the second attempt. Scripted operations and a recording or manual
 * clock keep most cases free of real waiting, so they can check the exact waits and the number of
 * attempts. Callers see the underlying error and not the retry-safe wrapper.
 */
#include <QuenmarCore/Support/Errors.h>
#include <TestSupport/ManualClock.h>
#include <QuenmarCore/Concurrency/RetryRule.h>
#include <QuenmarCore/Concurrency/RetrySafeFailure.h>

#include <TestSupport/RunUntilDone.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <variant>

using namespace quenmar;
using namespace std::chrono_literals;

namespace {

// Packs a retry-safe failure as an exception_ptr, so a script can hold it without throwing.
// nullopt means the service named no time, and the message tells a test which failure came out.
std::exception_ptr retrySafe(std::optional<double> afterSeconds, const QString &message = QStringLiteral("The service is busy."))
{
    return std::make_exception_ptr(RetrySafeFailure(afterSeconds, NativeIssue(message)));
}

// One scripted outcome per attempt: a value, or an error to throw.
struct ScriptedOperation
{
    // Needs one entry for each expected attempt, since the run counter is the index into this
    // list.
    QList<std::variant<int, std::exception_ptr>> outcomes;
    int runs = 0;

    auto operator()() -> QCoro::Task<int>
    {
        // The counter moves before the outcome is thrown, so failed attempts are counted as well.
        const auto outcome = outcomes.at(runs++);
        if (const auto *error = std::get_if<std::exception_ptr>(&outcome))
            std::rethrow_exception(*error);
        co_return std::get<int>(outcome);
    }
};

// A sleep that only notes how long it was asked to wait.
struct RecordingSleep
{
    QList<Clock::Duration> waits;

    SleepFunction function()
    {
        // The lambda holds a pointer to this recorder, so the recorder must outlive the returned
        // function. It finishes at once and ignores the stop token.
        return [this](Clock::Duration duration, std::stop_token) -> QCoro::Task<> {
            waits.append(duration);
            co_return;
        };
    }
};

int run(ScriptedOperation &operation, RecordingSleep &sleep, std::optional<Clock::Instant> until = std::nullopt,
        const Clock &clock = Clock::continuous())
{
    // std::ref hands over the caller's own object, so its run count can be read afterwards; a copy
    // would keep the count to itself. The empty braces are a stop token that can never be
    // triggered.
    return runUntilDone(retryingOnce(until, sleep.function(), std::ref(operation), {}, clock));
}

// Returns the message of a NativeIssue thrown by the body, or a null string when nothing is
// thrown, so a comparison with a real sentence then fails. Other exception types pass through.
QString messageOf(const std::function<void()> &body)
{
    try {
        body();
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
    return {};
}

} // namespace

TEST(RetrySafeFailure, DelaysByTheServicesTimeCappedAtFiveSeconds)
{
    struct Case { std::optional<double> after; double delay; };
    // 30 is cut to 5 and values up to 5 stay as they are. Zero is a given time and is kept, not
    // replaced by a random delay.
    for (const Case &c : {Case{30, 5}, Case{5, 5}, Case{2.5, 2.5}, Case{0.1, 0.1}, Case{0, 0}})
        EXPECT_EQ(RetrySafeFailure(c.after, NativeIssue(QStringLiteral("x"))).delay(), c.delay) << *c.after;
    EXPECT_EQ(RetrySafeFailure::maximumDelay, 5);
}

TEST(RetrySafeFailure, DrawsAFreshDelayFromPointEightToOneWithoutATime)
{
    // One failure object is asked 200 times, so the values can differ only if delay() draws anew
    // on each call.
    const RetrySafeFailure failure(std::nullopt, NativeIssue(QStringLiteral("x")));
    std::set<double> seen;
    for (int i = 0; i < 200; ++i) {
        const double delay = failure.delay();
        EXPECT_GE(delay, 0.8);
        EXPECT_LT(delay, 1.0);
        seen.insert(delay);
    }
    // Half the draws may repeat before this fails, which leaves ample room for chance but catches
    // a fixed delay.
    EXPECT_GT(seen.size(), 100u);
}

TEST(RetrySafeFailure, ShowsTheUnderlyingErrorsSentence)
{
    const RetrySafeFailure failure(2, NativeIssue(QStringLiteral("Quenmar couldn’t reach the account service.")));
    EXPECT_EQ(failure.localizedDescription(), QStringLiteral("Quenmar couldn’t reach the account service."));
    EXPECT_EQ(failure.afterSeconds(), 2);
    // The wrapped error keeps its type when rethrown, which lets the rule surface it to callers as
    // if it had never been wrapped.
    EXPECT_THROW(std::rethrow_exception(failure.underlying()), NativeIssue);
    // An ordinary standard exception can be wrapped too; its what() text then serves as the
    // description.
    EXPECT_EQ(RetrySafeFailure(std::nullopt, std::runtime_error("socket closed")).localizedDescription(),
              QStringLiteral("socket closed"));
}

TEST(RetryRule, ReturnsAFirstSuccessWithoutWaiting)
{
    ScriptedOperation operation{{7}};
    RecordingSleep sleep;
    EXPECT_EQ(run(operation, sleep), 7);
    EXPECT_EQ(operation.runs, 1);
    EXPECT_TRUE(sleep.waits.isEmpty());
}

TEST(RetryRule, TriesOnceMoreAfterTheFailuresDelay)
{
    struct Case { std::optional<double> after; Clock::Duration wait; };
    // The waits are compared exactly, so 0.3 seconds must arrive as 300 milliseconds. A delay of
    // zero still calls the sleep once, with zero.
    for (const Case &c : {Case{30, 5s}, Case{2, 2s}, Case{0.3, 300ms}, Case{0, 0s}}) {
        ScriptedOperation operation{{retrySafe(c.after), 8}};
        RecordingSleep sleep;
        EXPECT_EQ(run(operation, sleep), 8) << *c.after;
        EXPECT_EQ(operation.runs, 2);
        EXPECT_EQ(sleep.waits, QList<Clock::Duration>{c.wait}) << *c.after;
    }
    // The delay is random without a given time, so the range is checked over several runs.
    for (int i = 0; i < 20; ++i) {
        ScriptedOperation operation{{retrySafe(std::nullopt), 8}};
        RecordingSleep sleep;
        EXPECT_EQ(run(operation, sleep), 8);
        ASSERT_EQ(sleep.waits.size(), 1);
        EXPECT_GE(sleep.waits.first(), 800ms);
        EXPECT_LT(sleep.waits.first(), 1s);
    }
}

TEST(RetryRule, DoesNotWaitWhenTheWaitWouldReachTheDeadline)
{
    // The start lies well above zero, so the row with a deadline one second in the past still has
    // an ordinary instant, 999 seconds.
    const Clock::Instant start{1000s};
    struct Case { std::optional<double> after; Clock::Duration deadlineIn; bool retries; };
    const Case cases[] = {
        {std::nullopt, 500ms, false}, // the random wait is at least 0.8 seconds
        {std::nullopt, 1s, true},
        {2, 2s, false}, // ending exactly at the deadline is too late
        {2, 2s + 1ns, true},
        {0.3, 300ms, false},
        {30, 5s, false}, // the capped wait is what counts
        {30, 6s, true},
        {1, -1s, false},
    };
    // With a delay of 2 the wait would end at 1002 seconds. A deadline of exactly 1002 refuses the
    // retry, and one nanosecond more allows it. The manual clock is never advanced, so no elapsed
    // time blurs that edge.
    for (const Case &c : cases) {
        ManualClock clock(start);
        ScriptedOperation operation{{retrySafe(c.after, QStringLiteral("The service is busy.")), 9}};
        RecordingSleep sleep;
        if (c.retries) {
            EXPECT_EQ(run(operation, sleep, start + c.deadlineIn, clock), 9);
            EXPECT_EQ(sleep.waits.size(), 1);
        } else {
            // The underlying error, not the retry-safe wrapper.
            EXPECT_EQ(messageOf([&] { run(operation, sleep, start + c.deadlineIn, clock); }),
                      QStringLiteral("The service is busy."));
            // The rule decides before sleeping: a retry that cannot fit is given up at once
            // instead of waiting for the deadline.
            EXPECT_TRUE(sleep.waits.isEmpty());
        }
        EXPECT_EQ(operation.runs, c.retries ? 2 : 1) << c.deadlineIn.count();
    }
}

TEST(RetryRule, SurfacesOtherAndSecondFailuresAsOrdinaryErrors)
{
    RecordingSleep sleep;
    // An error that is not marked retry-safe ends the rule after one attempt and keeps its type.
    ScriptedOperation plainFirst{{std::make_exception_ptr(DecodingError(DecodingError::Kind::dataCorrupted, {}))}};
    EXPECT_THROW(run(plainFirst, sleep), DecodingError);
    EXPECT_EQ(plainFirst.runs, 1);

    // The second failure is final even when it is retry-safe itself. The message "second" shows
    // that the latest error is reported, without its wrapper.
    ScriptedOperation retrySafeTwice{{retrySafe(1, QStringLiteral("first")), retrySafe(1, QStringLiteral("second"))}};
    EXPECT_EQ(messageOf([&] { run(retrySafeTwice, sleep); }), QStringLiteral("second"));
    EXPECT_EQ(retrySafeTwice.runs, 2);

    ScriptedOperation plainSecond{{retrySafe(1), std::make_exception_ptr(std::out_of_range("gone"))}};
    EXPECT_THROW(run(plainSecond, sleep), std::out_of_range);

    // The deadline used below is the current time, so even the shortest random wait cannot fit.
    // The first error's runtime_error must come out, and the second outcome is never reached.
    ScriptedOperation foreignUnderlying{
        {std::make_exception_ptr(RetrySafeFailure(std::nullopt, std::runtime_error("reset"))), retrySafe(1)}};
    RecordingSleep noTime;
    EXPECT_THROW(run(foreignUnderlying, noTime, Clock::continuous().now()), std::runtime_error);
}

TEST(RetryRule, EndsWithTheSleepsError)
{
    ScriptedOperation operation{{retrySafe(1), 1}};
    // Suspends on the real clock for a millisecond before throwing, so the error arrives through a
    // resumed coroutine and not straight from the call.
    const SleepFunction broken = [](Clock::Duration, std::stop_token) -> QCoro::Task<> {
        co_await Clock::continuous().sleep(1ms, {});
        throw NativeIssue(QStringLiteral("The wait failed."));
    };
    EXPECT_EQ(messageOf([&] { runUntilDone(retryingOnce(std::nullopt, broken, std::ref(operation))); }),
              QStringLiteral("The wait failed."));
    // A failed wait is not taken for a finished one: the second outcome, a success, stays unused.
    EXPECT_EQ(operation.runs, 1);
}

TEST(RetryRule, SleepsOnTheGivenClockByDefault)
{
    ManualClock clock;
    ScriptedOperation operation{{retrySafe(2), 5}};
    // An empty sleep function makes the rule use the sleep of the clock it was given.
    QCoro::Task<int> rule = retryingOnce(std::nullopt, {}, std::ref(operation), {}, clock);
    // The task starts running when it is created, so the first attempt has already failed and the
    // wait is registered at 2 seconds on a clock that starts at zero. Advancing the clock must
    // come before runUntilDone, because nothing else would end this wait.
    EXPECT_EQ(clock.pendingDeadlines(), QList<Clock::Instant>{{2s}});
    clock.advance(2s);
    EXPECT_EQ(runUntilDone(rule), 5);
    EXPECT_EQ(operation.runs, 2);
}

TEST(RetryRule, StopsBeforeOrAfterTheWaitWithoutASecondAttempt)
{
    {   // already cancelled when the first attempt fails
        std::stop_source stop;
        // A stop requested beforehand does not prevent the first attempt. It takes effect once
        // that attempt has failed, and the rule then reports cancellation without sleeping.
        stop.request_stop();
        ScriptedOperation operation{{retrySafe(1), 1}};
        RecordingSleep sleep;
        EXPECT_THROW(runUntilDone(retryingOnce(std::nullopt, sleep.function(), std::ref(operation), stop.get_token())),
                     CancellationError);
        EXPECT_TRUE(sleep.waits.isEmpty());
        EXPECT_EQ(operation.runs, 1);
    }
    {   // cancelled during the wait, which ends with the cancellation
        ManualClock clock;
        std::stop_source stop;
        ScriptedOperation operation{{retrySafe(1), 1}};
        // The manual clock is never advanced here, so only the stop request can end the pending
        // wait.
        QCoro::Task<int> rule = retryingOnce(std::nullopt, {}, std::ref(operation), stop.get_token(), clock);
        stop.request_stop();
        EXPECT_THROW(runUntilDone(rule), CancellationError);
        EXPECT_EQ(operation.runs, 1);
    }
    {   // cancelled during a wait that does not notice
        std::stop_source stop;
        ScriptedOperation operation{{retrySafe(1), 1}};
        // This sleep requests the stop and still returns normally. The rule therefore has to look
        // at the token again after the wait, or the second attempt would run.
        const SleepFunction heedless = [&stop](Clock::Duration, std::stop_token) -> QCoro::Task<> {
            stop.request_stop();
            co_return;
        };
        EXPECT_THROW(runUntilDone(retryingOnce(std::nullopt, heedless, std::ref(operation), stop.get_token())),
                     CancellationError);
        EXPECT_EQ(operation.runs, 1);
    }
}

TEST(RetryRule, RetriesOperationsWithoutAValue)
{
    int runs = 0;
    RecordingSleep sleep;
    // The operation returns Task<> here, so the rule must also work when there is no result to
    // pass on. It throws the failure directly on its first run and finishes on its second.
    runUntilDone(retryingOnce(std::nullopt, sleep.function(), [&runs]() -> QCoro::Task<> {
        if (++runs == 1)
            throw RetrySafeFailure(std::nullopt, NativeIssue(QStringLiteral("busy")));
        co_return;
    }));
    EXPECT_EQ(runs, 2);
}
