#pragma once

#include "QuenmarCore/Concurrency/CoroutineResumer.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace quenmar {

// An actor's executor: one thread of its own that runs the actor's synchronous methods one at a
// time, in the order they were asked for. Callers reach them only through run():
//
//     QCoro::Task<QList<Entry>> HistoryStore::entries()
//     {
//         return m_actor.run([this] { return readEntries(); });
//     }
//
// The awaiting coroutine resumes on its own thread, from that thread's event loop, with the call's
// value or the very exception the call threw. Hold the Actor as the last member of the class whose
// state it guards: its destructor lets the calls already asked for finish, and they may still use
// that state. A call asked for once the actor has begun to end (a late reply, a timer during quit)
// never runs: its caller resumes at once with CancellationError. An actor destroyed by one of its
// own calls lets that call return; the calls behind it end with CancellationError, since the state
// they would use is going away.
class Actor
{
public:
    explicit Actor(const QString &name = {});
    Actor(const Actor &) = delete;
    Actor &operator=(const Actor &) = delete;
    ~Actor();

    // For guards in the actor's methods.
    bool isCurrentThread() const;
    // Jobs asked of any actor that have not yet ended; a job's caller has its resumption posted
    // by the time its job counts as ended. An exiting program waits for these.
    static int jobsInFlight();
    // Runs this thread's event loop until no actor job is in flight, no event waits and the
    // global thread pool's threads have ended, or until the deadline: the resumptions of work
    // still under way then run, and no worker is left half-way (or holding a library's per-thread
    // state) when the program exits.
    static void settleBeforeExit(int milliseconds);

    template<class Call>
    auto run(Call call) -> QCoro::Task<std::invoke_result_t<Call &>>;

private:
    template<class R>
    class Outcome;
    class Hop;
    class Thread;

    // `job` is told whether it may run; false once the actor went away with it still queued. Returns
    // false, without keeping the job, when the actor has already begun to end.
    bool enqueue(std::function<void(bool run)> job);

    std::shared_ptr<Thread> m_thread;
};

template<class R>
class Actor::Outcome
{
public:
    template<class Call>
    void capture(Call &call) noexcept
    {
        try {
            if constexpr (std::is_void_v<R>)
                call();
            else
                m_value.emplace(call());
        } catch (...) {
            // Kept as it was thrown: wrapping it would hide its type from the caller's catch.
            m_error = std::current_exception();
        }
    }

    R take()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*m_value);
    }

private:
    std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>> m_value;
    std::exception_ptr m_error;
};

// The awaiter that moves a coroutine onto the actor's thread for one job and back again.
class Actor::Hop
{
public:
    Hop(Actor &actor, std::function<void()> job)
        : m_actor(actor)
        , m_job(std::move(job))
    {}

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiting)
    {
        m_resumer.prepare(waiting);
        const bool queued = m_actor.enqueue([this](bool run) {
            if (run)
                m_job();
            else
                m_refused = true;
            m_resumer.post(); // the last touch of this awaiter on the actor's thread
        });
        if (!queued)
            m_refused = true; // once queued, only the job writes it
        return queued;        // a refused call resumes its caller at once
    }
    void await_resume() const
    {
        if (m_refused)
            throw CancellationError();
    }

private:
    Actor &m_actor;
    std::function<void()> m_job;
    CoroutineResumer m_resumer;
    bool m_refused = false;
};

template<class Call>
auto Actor::run(Call call) -> QCoro::Task<std::invoke_result_t<Call &>>
{
    using R = std::invoke_result_t<Call &>;
    static_assert(!std::is_reference_v<R>, "an actor's state is not handed out by reference");
    Outcome<R> outcome;
    co_await Hop(*this, [&] { outcome.capture(call); });
    co_return outcome.take();
}

} // namespace quenmar
