#pragma once

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/CoroutineResumer.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoroTask>

#include <algorithm>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>

namespace quenmar {

// A wait on an audio or speech service that did not end in time.
class AudioDeadlineError : public Error
{
public:
    QString localizedDescription() const override;
};

namespace AudioDeadline {
// The refusal of a deadline that is not finite and positive.
[[noreturn]] void refuseDeadline();
bool isValidDeadline(double seconds);
} // namespace AudioDeadline

// The first-wins bookkeeping of a race between an operation, a timer and the caller's
// cancellation: the caller is resumed exactly once, whatever the order in which the three arrive,
// and the losers are stopped. Every method may be called from any thread; nothing runs under the
// lock but a few assignments.
template<class R>
class CompletionRace
{
public:
    using Outcome = std::variant<R, std::exception_ptr>;

    // The suspended caller. It stays where it is until it has been resumed.
    struct Continuation
    {
        std::optional<Outcome> outcome;
        CoroutineResumer resumer;
    };

    // Returns false when the race is already resolved: the outcome is copied into `continuation`
    // and the caller goes on without suspending.
    bool attach(Continuation &continuation)
    {
        std::lock_guard lock(m_lock);
        if (m_outcome) {
            continuation.outcome = m_outcome;
            return false;
        }
        m_continuation = &continuation;
        return true;
    }

    void registerTasks(std::vector<std::stop_source> tasks)
    {
        bool cancelNow = false;
        {
            std::lock_guard lock(m_lock);
            if (m_outcome)
                cancelNow = true;
            else
                m_tasks = tasks;
        }
        if (cancelNow)
            for (auto &task : tasks)
                task.request_stop();
    }

    void resolve(Outcome outcome)
    {
        Continuation *taken = nullptr;
        std::vector<std::stop_source> tasks;
        {
            std::lock_guard lock(m_lock);
            if (m_outcome)
                return;
            m_outcome = outcome;
            taken = std::exchange(m_continuation, nullptr);
            tasks = std::exchange(m_tasks, {});
        }
        for (auto &task : tasks)
            task.request_stop();
        if (taken) {
            taken->outcome = std::move(outcome);
            taken->resumer.post();
        }
    }

private:
    std::mutex m_lock;
    std::optional<Outcome> m_outcome;
    Continuation *m_continuation = nullptr;
    std::vector<std::stop_source> m_tasks;
};

namespace AudioDeadline {

// Ends once `stallSeconds` have passed on `clock` without a change in `progress`, read every
// second; throws CancellationError as soon as `stop` is requested.
QCoro::Task<> untilStalled(std::function<Clock::Duration()> progress, double stallSeconds, const Clock &clock,
                           std::stop_token stop);

// The caller gets `operation`'s value or error if it ends first, the error `watch` throws once
// the wait has gone on too long, or CancellationError as soon as `stop` is requested. The loser is
// stopped and whatever it produces later is dropped; the caller never waits for it. `watch` takes
// a stop token and gives a QCoro::Task<>; one that ends without an error leaves the race open.
template<class Operation, class Watch>
auto race(Operation operation, Watch watch, std::stop_token stop) -> std::invoke_result_t<Operation &, std::stop_token>
{
    using TaskType = std::invoke_result_t<Operation &, std::stop_token>;
    using Value = typename TaskType::value_type;
    using R = std::conditional_t<std::is_void_v<Value>, std::monostate, Value>;
    using Race = CompletionRace<R>;

    if (stop.stop_requested())
        throw CancellationError();

    auto race = std::make_shared<Race>();
    std::stop_callback onStop(stop, [race] { race->resolve(std::make_exception_ptr(CancellationError())); });

    struct Suspend
    {
        std::shared_ptr<Race> race;
        typename Race::Continuation *continuation;
        std::shared_ptr<Operation> operation;
        std::shared_ptr<Watch> watch;

        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> caller)
        {
            continuation->resumer.prepare(caller);
            if (!race->attach(*continuation))
                return false;
            std::stop_source operationStop;
            std::stop_source watchStop;
            // Neither racer is awaited: each keeps running on its own until it ends, and resolves
            // the race if it is still open.
            runOperation(race, operation, operationStop.get_token());
            runWatch(race, watch, watchStop.get_token());
            race->registerTasks({operationStop, watchStop});
            return true;
        }
        void await_resume() const noexcept {}

        // Hold the operation and the watch for as long as their coroutines run: a lambda coroutine
        // refers to the lambda's captures, not copies of them.
        static QCoro::Task<> runOperation(std::shared_ptr<Race> race, std::shared_ptr<Operation> operation,
                                          std::stop_token token)
        {
            try {
                if constexpr (std::is_void_v<Value>) {
                    co_await std::invoke(*operation, token);
                    race->resolve(std::monostate{});
                } else {
                    race->resolve(co_await std::invoke(*operation, token));
                }
            } catch (...) {
                race->resolve(std::current_exception());
            }
        }

        static QCoro::Task<> runWatch(std::shared_ptr<Race> race, std::shared_ptr<Watch> watch, std::stop_token token)
        {
            try {
                co_await std::invoke(*watch, token);
            } catch (const CancellationError &) {
                // the race was settled elsewhere
            } catch (...) {
                race->resolve(std::current_exception());
            }
        }
    };

    typename Race::Continuation continuation;
    // Named, not a temporary: GCC 12 destroys some temporaries of a co_await operand twice.
    Suspend suspend{race, &continuation, std::make_shared<Operation>(std::move(operation)),
                    std::make_shared<Watch>(std::move(watch))};
    co_await suspend;

    auto outcome = std::move(*continuation.outcome);
    if (auto *error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error);
    if constexpr (!std::is_void_v<Value>)
        co_return std::move(std::get<R>(outcome));
}

} // namespace AudioDeadline

// Bounds one wait on an audio or speech service: the caller gets the operation's value or error
// if it ends first, AudioDeadlineError once `seconds` have passed on `clock`, or
// CancellationError as soon as `stop` is requested. The loser is stopped and whatever it produces
// later is dropped; the caller never waits for it.
template<class Operation>
auto withAudioDeadline(double seconds, Operation operation, std::stop_token stop,
                       const Clock &clock = Clock::continuous())
    -> std::invoke_result_t<Operation &, std::stop_token>
{
    if (!AudioDeadline::isValidDeadline(seconds))
        AudioDeadline::refuseDeadline();
    const Clock::Duration deadline = durationFromSeconds(std::min(seconds, 1e9));
    const Clock *on = &clock;
    auto timer = [deadline, on](std::stop_token token) -> QCoro::Task<> {
        co_await on->sleep(deadline, token);
        throw AudioDeadlineError();
    };
    auto racing = AudioDeadline::race(std::move(operation), std::move(timer), stop);
    co_return co_await racing;
}

// Bounds a wait on work that may go slowly, as on a busy computer, but must not stall: the
// caller gets the operation's value or error if it ends first, NativeIssue(`stalled`) once
// `stallSeconds` have passed on `clock` without a change in `progress`, or CancellationError as
// soon as `stop` is requested.
template<class Operation>
auto withProgressDeadline(double stallSeconds, std::function<Clock::Duration()> progress, Operation operation,
                          std::stop_token stop, const Clock &clock, QString stalled)
    -> std::invoke_result_t<Operation &, std::stop_token>
{
    if (!AudioDeadline::isValidDeadline(stallSeconds))
        AudioDeadline::refuseDeadline();
    const Clock *on = &clock;
    auto watch = [stallSeconds, progress = std::move(progress), on,
                  stalled = std::move(stalled)](std::stop_token token) -> QCoro::Task<> {
        co_await AudioDeadline::untilStalled(progress, stallSeconds, *on, token);
        throw NativeIssue(stalled);
    };
    auto racing = AudioDeadline::race(std::move(operation), std::move(watch), stop);
    co_return co_await racing;
}

} // namespace quenmar
