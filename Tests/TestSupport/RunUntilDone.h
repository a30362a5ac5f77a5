#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace quenmar {

namespace detail {

template<class T>
struct TaskOutcome
{
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

// Catches whatever the task throws: a coroutine that let it escape would never tell the loop.
template<class T>
QCoro::Task<> collect(QCoro::Task<T> &task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            outcome->value.emplace(co_await task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}

} // namespace detail

// Runs a local event loop until `task` has finished, then returns its value or rethrows its error.
// A task still running after `limit` fails the test with an exception instead of hanging it. The
// default is generous: store work flushes to disk, which a machine running the whole suite at once
// may hold for seconds, and a wait ends as soon as its task does.
inline constexpr std::chrono::milliseconds taskLimit = std::chrono::seconds(15);
template<class T>
T runUntilDone(QCoro::Task<T> &task, std::chrono::milliseconds limit = taskLimit)
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    QCoro::Task<> collecting = detail::collect(task, outcome);
    if (!outcome->done) {
        QEventLoop loop;
        outcome->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        outcome->loop = nullptr;
    }
    if (!outcome->done)
        throw std::runtime_error("the task did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

template<class T>
T runUntilDone(QCoro::Task<T> &&task, std::chrono::milliseconds limit = taskLimit)
{
    return runUntilDone(task, limit);
}

// Delivers what is already queued on this thread, such as the resumptions that a clock or a stop
// request has posted, without waiting for anything else.
void runPendingEvents();

} // namespace quenmar
