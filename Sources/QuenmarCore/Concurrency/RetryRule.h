#pragma once

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Concurrency/RetrySafeFailure.h"

#include <QCoroTask>

#include <optional>
#include <stop_token>
#include <type_traits>

namespace quenmar {

// Runs `operation` (a callable returning QCoro::Task<T>) and, when it fails with a
// RetrySafeFailure, runs it once more after the failure's delay, unless that wait would reach
// `until`. A RetrySafeFailure never comes out: what fails for good fails with its underlying error,
// so callers see the ordinary error and its sentence. Any other error comes out unchanged.
//
// - `until`: the caller's deadline on `clock`; nullopt for none. A wait ending at or after it is
//   not made.
// - `sleep`: the wait; empty means `clock.sleep`. Whatever it throws ends the rule.
// - `stop`: cancels the rule before and after the wait (CancellationError); the sleep is handed
//   the same token.
// - `clock`: the continuous clock unless a test stands in its own; it must outlive the rule.
template<class Operation, class T = typename std::invoke_result_t<Operation &>::value_type>
QCoro::Task<T> retryingOnce(std::optional<Clock::Instant> until, SleepFunction sleep, Operation operation,
                            std::stop_token stop = {}, const Clock &clock = Clock::continuous())
{
    static_assert(std::is_same_v<std::invoke_result_t<Operation &>, QCoro::Task<T>>,
                  "the operation is a coroutine returning QCoro::Task<T>");

    std::optional<RetrySafeFailure> failure;
    try {
        co_return co_await operation();
    } catch (const RetrySafeFailure &first) {
        failure = first;
    }

    if (stop.stop_requested())
        throw CancellationError();
    const Clock::Duration wait = durationFromSeconds(failure->delay());
    if (until && clock.now() + wait >= *until)
        std::rethrow_exception(failure->underlying());
    if (sleep)
        co_await sleep(wait, stop);
    else
        co_await clock.sleep(wait, stop);
    if (stop.stop_requested())
        throw CancellationError();

    std::exception_ptr secondUnderlying;
    try {
        co_return co_await operation();
    } catch (const RetrySafeFailure &second) {
        secondUnderlying = second.underlying();
    }
    std::rethrow_exception(secondUnderlying);
}

} // namespace quenmar
