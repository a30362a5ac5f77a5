#pragma once

#include "QuenmarCore/Concurrency/CancellableWait.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>

namespace quenmar {

// One suspended caller of a socket or session, settled exactly once: by a value, by an error or by
// its own stop. Shared between the caller's frame and the object that settles it, so that a caller
// resumed after its object is gone never reaches back into it.
template<class T>
class CloudWaiter
{
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    explicit CloudWaiter(std::stop_token stop)
        : m_wait(std::move(stop))
    {}

    static std::shared_ptr<CloudWaiter> make(std::stop_token stop) { return std::make_shared<CloudWaiter>(std::move(stop)); }

    bool pending() const { return !m_settled; }

    void succeed(Value value = {})
    {
        if (m_settled)
            return;
        m_settled = true;
        m_value.emplace(std::move(value));
        m_wait.wake();
    }

    void fail(std::exception_ptr error)
    {
        if (m_settled)
            return;
        m_settled = true;
        m_error = std::move(error);
        m_wait.wake();
    }

    // Awaited once, by the caller that holds the waiter.
    QCoro::Task<T> wait(std::shared_ptr<CloudWaiter> keep)
    {
        try {
            co_await m_wait;
        } catch (const CancellationError &) {
            keep->m_settled = true;
            throw;
        }
        if (m_error)
            std::rethrow_exception(m_error);
        if constexpr (!std::is_void_v<T>)
            co_return std::move(*m_value);
    }

private:
    CancellableWait m_wait;
    bool m_settled = false;
    std::optional<Value> m_value;
    std::exception_ptr m_error;
};

// Settles every waiter of a list with the same error, after emptying it.
template<class List>
void failAll(List &waiters, const std::exception_ptr &error)
{
    auto taken = std::move(waiters);
    waiters.clear();
    for (auto &waiter : taken)
        waiter->fail(error);
}

} // namespace quenmar
