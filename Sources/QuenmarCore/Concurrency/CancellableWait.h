#pragma once

#include "QuenmarCore/Concurrency/CoroutineResumer.h"

#include <atomic>
#include <coroutine>
#include <optional>
#include <stop_token>

namespace quenmar {

// The suspension under every cancellable wait: `co_await wait;` returns once wake() is called, or
// throws CancellationError once the stop token is requested, whichever comes first. Either way the
// coroutine resumes on its own thread from the event loop, so a stop requested on another thread,
// or inside a destructor, never runs the rest of the coroutine in the requester's call stack.
class CancellableWait
{
public:
    explicit CancellableWait(std::stop_token stop);
    CancellableWait(const CancellableWait &) = delete;
    CancellableWait &operator=(const CancellableWait &) = delete;

    // The awaited event happened; call it on the waiting thread (a timer, the test clock).
    void wake();

    // The awaiter refers to this wait, which stays where it is: the timer or clock that wakes it
    // holds its address.
    auto operator co_await()
    {
        struct Awaiter
        {
            CancellableWait *wait;
            bool await_ready() { return wait->ready(); }
            void await_suspend(std::coroutine_handle<> waiting) { wait->suspend(waiting); }
            void await_resume() const { wait->resume(); }
        };
        return Awaiter{this};
    }

private:
    enum State { pending, woken, cancelled };

    struct OnStop
    {
        CancellableWait *wait;
        void operator()() const noexcept { wait->settle(cancelled); }
    };

    bool ready();
    void suspend(std::coroutine_handle<> waiting);
    void resume() const;
    void settle(State outcome) noexcept;

    std::stop_token m_stop;
    CoroutineResumer m_resumer;
    std::atomic<State> m_state = pending;
    bool m_suspended = false;
    // Last, so that it is unregistered first: its destructor waits for a callback running on another
    // thread, and that callback still uses the resumer.
    std::optional<std::stop_callback<OnStop>> m_onStop;
};

} // namespace quenmar
