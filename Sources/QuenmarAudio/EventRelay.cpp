#include "QuenmarAudio/EventRelay.h"

namespace quenmar {

void EventRelay::begin(QUuid session, Callback callback)
{
    m_current = session;
    m_callback = std::move(callback);
}

void EventRelay::emit(const SpeechEvent &event, QUuid session) const
{
    if (m_current != session || !m_callback)
        return;
    // A copy: the listener may end delivery (or begin another) while it runs.
    const Callback callback = m_callback;
    callback(event);
}

void EventRelay::end(QUuid session)
{
    if (m_current != session)
        return;
    m_current.reset();
    m_callback = nullptr;
}

} // namespace quenmar
