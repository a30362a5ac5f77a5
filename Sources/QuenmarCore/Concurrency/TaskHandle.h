#pragma once

#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoroTask>

#include <concepts>
#include <functional>
#include <memory>
#include <stop_token>

namespace quenmar {

// A started task kept in a property: owns the running coroutine and the stop source it observes.
// Destroying or replacing the handle cancels the task, and the coroutine then ends on its own at
// its next cancellable wait, resumed later from the event loop. Its owner may be gone by then, so
// a body that captures its owner lets CancellationError pass without touching the owner.
//
//     m_refresh = TaskHandle([this](std::stop_token stop) -> QCoro::Task<> {
//         co_await Clock::continuous().sleep(std::chrono::seconds(30), stop);
//         ...
//     });
//
// A body that ends with CancellationError counts as finished. Use the handle on one thread.
// `release()` drops the handle without cancelling: `m_operation.release(); m_operation = ...;`.
class TaskHandle
{
public:
    TaskHandle() = default;

    template<class Body>
        requires std::invocable<Body &, std::stop_token>
    explicit TaskHandle(Body body)
        : m_stop()
        , m_released(std::make_shared<bool>(false))
        , m_task(start(std::move(body), m_stop.get_token(), m_released))
    {}

    TaskHandle(TaskHandle &&other) noexcept;
    TaskHandle &operator=(TaskHandle &&other) noexcept;
    ~TaskHandle();

    void cancel();
    // Lets go of the task without cancelling it: the body runs on to its own end, unobserved, and
    // the handle is empty again. A failure of the body after that is logged under quenmar.core. This is how a kept task is dropped or replaced when it must
    // finish its work (a save, a recovery); assignment and destruction cancel.
    void release();
    bool isCancelled() const;
    bool isFinished() const;

    // Completes when the body has ended, rethrowing any error but cancellation. It may be awaited
    // after the handle itself has gone.
    QCoro::Task<> finished() const;

private:
    template<class Body>
    static QCoro::Task<> start(Body body, std::stop_token stop, std::shared_ptr<const bool> released)
    {
        static_assert(std::same_as<std::invoke_result_t<Body &, std::stop_token>, QCoro::Task<>>,
                      "a kept task's body is a coroutine returning QCoro::Task<>");
        try {
            co_await std::invoke(body, stop);
        } catch (const CancellationError &) {
        } catch (...) {
            // Nobody holds a released task any more: its failure goes to the log instead of
            // vanishing with the coroutine.
            if (!*released)
                throw;
            logEscapedFailure("a released task");
        }
    }

    std::stop_source m_stop{std::nostopstate};
    std::shared_ptr<bool> m_released;
    QCoro::Task<> m_task;
};

} // namespace quenmar
