#include "QuenmarCore/Concurrency/TaskHandle.h"

namespace quenmar {

TaskHandle::TaskHandle(TaskHandle &&other) noexcept
    : m_stop(std::exchange(other.m_stop, std::stop_source(std::nostopstate)))
    , m_released(std::move(other.m_released))
    , m_task(std::move(other.m_task))
{}

TaskHandle &TaskHandle::operator=(TaskHandle &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_stop = std::exchange(other.m_stop, std::stop_source(std::nostopstate));
        m_released = std::move(other.m_released);
        m_task = std::move(other.m_task);
    }
    return *this;
}

TaskHandle::~TaskHandle()
{
    cancel();
}

void TaskHandle::cancel()
{
    m_stop.request_stop();
}

void TaskHandle::release()
{
    // The coroutine frame outlives its task object and frees itself when the body ends.
    if (m_released)
        *m_released = true;
    m_released.reset();
    m_stop = std::stop_source(std::nostopstate);
    m_task = QCoro::Task<>();
}

bool TaskHandle::isCancelled() const
{
    return m_stop.stop_requested();
}

bool TaskHandle::isFinished() const
{
    return m_task.isReady();
}

QCoro::Task<> TaskHandle::finished() const
{
    if (!m_stop.stop_possible())
        co_return; // an empty handle: nothing was started
    // The awaiter holds the coroutine, not this handle, so the handle may go while this waits.
    co_await m_task;
}

} // namespace quenmar
