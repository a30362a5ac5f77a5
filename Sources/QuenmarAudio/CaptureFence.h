#pragma once

#include <mutex>
#include <utility>

namespace quenmar {

// The open flag every source checks before it hands audio on. The lock is held for the whole
// delivery of one buffer, callbacks included, and closing takes the same lock: once close()
// returns, no delivery is running and none will start. A fence is never reopened; a new start
// makes a new fence. Deliveries must be short and must not close their own fence.
class CaptureFence
{
public:
    CaptureFence() = default;
    CaptureFence(const CaptureFence &) = delete;
    CaptureFence &operator=(const CaptureFence &) = delete;

    // Runs `delivery` under the lock when the fence is open; reports whether it ran.
    template<class Delivery>
    bool deliver(Delivery &&delivery)
    {
        std::lock_guard lock(m_lock);
        if (!m_open)
            return false;
        std::forward<Delivery>(delivery)();
        return true;
    }

    // Waits for a delivery in progress to end; after that nothing is delivered any more.
    void close()
    {
        std::lock_guard lock(m_lock);
        m_open = false;
    }

    bool isOpen() const
    {
        std::lock_guard lock(m_lock);
        return m_open;
    }

private:
    mutable std::mutex m_lock;
    bool m_open = true;
};

} // namespace quenmar
