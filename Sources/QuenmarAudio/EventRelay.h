#pragma once

#include "QuenmarCore/Speech/SpeechEvent.h"

#include <QUuid>

#include <functional>
#include <optional>

namespace quenmar {

// The gate between a coordinator's captures and its listener: only the current capture's events
// pass, so that nothing of a stopped, cancelled or failed capture reaches the application. Main
// thread only.
class EventRelay
{
public:
    using Callback = std::function<void(const SpeechEvent &)>;

    // Delivery for `session` begins, replacing any earlier listener.
    void begin(QUuid session, Callback callback);
    // Passes the event to the listener when `session` is the current one; drops it otherwise.
    void emit(const SpeechEvent &event, QUuid session) const;
    // Ends delivery for `session` when it is the current one; otherwise does nothing.
    void end(QUuid session);

    std::optional<QUuid> current() const { return m_current; }
    bool hasCallback() const { return bool(m_callback); }

private:
    std::optional<QUuid> m_current;
    Callback m_callback;
};

} // namespace quenmar
