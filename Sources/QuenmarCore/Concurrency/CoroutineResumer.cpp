#include "QuenmarCore/Concurrency/CoroutineResumer.h"

namespace quenmar {

void CoroutineResumer::prepare(std::coroutine_handle<> waiting)
{
    m_waiting = waiting;
    m_context = std::make_unique<QObject>();
}

void CoroutineResumer::post() const
{
    Q_ASSERT_X(m_context, "CoroutineResumer::post", "prepare() runs before the coroutine can be resumed");
    QMetaObject::invokeMethod(m_context.get(), [waiting = m_waiting] { waiting.resume(); }, Qt::QueuedConnection);
}

} // namespace quenmar
