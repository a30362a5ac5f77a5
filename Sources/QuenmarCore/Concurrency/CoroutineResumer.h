#pragma once

#include <QObject>

#include <coroutine>
#include <memory>

namespace quenmar {

// Resumes a suspended coroutine on the thread that suspended it, from that thread's event loop.
// Work finished on another thread, or a stop requested from anywhere, must never run the rest of a
// coroutine in its own call stack: the coroutine belongs to its thread and to the top of its loop.
class CoroutineResumer
{
public:
    CoroutineResumer() = default;

    // On the suspending thread, from await_suspend.
    void prepare(std::coroutine_handle<> waiting);

    // From any thread, once.
    void post() const;

private:
    std::coroutine_handle<> m_waiting;
    // Lives on the suspending thread so that the queued resumption is delivered there. It goes away
    // with the awaiter, inside that very delivery, which Qt allows for the receiver of a queued call.
    std::unique_ptr<QObject> m_context;
};

} // namespace quenmar
