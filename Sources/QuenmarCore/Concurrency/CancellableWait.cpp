#include "QuenmarCore/Concurrency/CancellableWait.h"

#include "QuenmarCore/Support/Errors.h"

namespace quenmar {

CancellableWait::CancellableWait(std::stop_token stop)
    : m_stop(std::move(stop))
{}

void CancellableWait::wake()
{
    if (m_suspended) {
        settle(woken);
        return;
    }
    // Not suspended yet: ready() sees it and the coroutine does not suspend at all.
    State expected = pending;
    m_state.compare_exchange_strong(expected, woken);
}

bool CancellableWait::ready()
{
    if (m_state.load() != pending)
        return true;
    if (!m_stop.stop_requested())
        return false;
    m_state.store(cancelled);
    return true;
}

void CancellableWait::suspend(std::coroutine_handle<> waiting)
{
    m_resumer.prepare(waiting);
    m_suspended = true;
    // Runs the callback at once if stop was requested in the meantime.
    m_onStop.emplace(m_stop, OnStop{this});
}

void CancellableWait::resume() const
{
    if (m_state.load() == cancelled)
        throw CancellationError();
}

void CancellableWait::settle(State outcome) noexcept
{
    State expected = pending;
    if (m_state.compare_exchange_strong(expected, outcome))
        m_resumer.post();
}

} // namespace quenmar
