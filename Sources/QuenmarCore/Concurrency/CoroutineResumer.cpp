#include "QuenmarCore/Concurrency/CoroutineResumer.h"

#include "QuenmarCore/Support/Check.h"

namespace quenmar {

void CoroutineResumer::prepare(std::coroutine_handle<> waiting)
{
    m_waiting = waiting;
    m_context = std::make_unique<QObject>();
}

void CoroutineResumer::post() const
{
    Q_ASSERT_X(m_context, "CoroutineResumer::post", "prepare() runs before the coroutine can be resumed");
    // A task's coroutine keeps its own exception for whoever awaits it; only a coroutine type that
    // rethrows from its promise could let one out here, and the event loop must not see it.
    QMetaObject::invokeMethod(
        m_context.get(),
        [waiting = m_waiting]() noexcept {
            try {
                waiting.resume();
            } catch (...) {
                logEscapedFailure("a resumed coroutine");
            }
        },
        Qt::QueuedConnection);
}

} // namespace quenmar
