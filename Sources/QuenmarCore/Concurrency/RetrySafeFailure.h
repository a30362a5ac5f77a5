#pragma once

#include "QuenmarCore/Support/Errors.h"

#include <concepts>
#include <exception>
#include <optional>

namespace quenmar {

// A failure that may be tried once more after a short wait: the service asked for it (with a
// time) or the request never reached the service (without one). It carries the failure itself,
// whose sentence is what the user sees.
class RetrySafeFailure : public Error
{
public:
    // The longest wait the retry rule ever makes, in seconds.
    static constexpr double maximumDelay = 5;

    // `afterSeconds` is finite and not negative; `underlying` is an error, never null.
    RetrySafeFailure(std::optional<double> afterSeconds, std::exception_ptr underlying);

    template<class E>
        requires std::derived_from<E, std::exception> && (!std::same_as<E, RetrySafeFailure>)
    RetrySafeFailure(std::optional<double> afterSeconds, const E &underlying)
        : RetrySafeFailure(afterSeconds, std::make_exception_ptr(underlying))
    {}

    const std::optional<double> &afterSeconds() const { return m_afterSeconds; }
    const std::exception_ptr &underlying() const { return m_underlying; }

    // The wait before the second attempt, in seconds: the service's time, or a fresh random time
    // from 0.8 up to (not including) 1.0 when it gave none; never more than maximumDelay.
    double delay() const;

    QString localizedDescription() const override { return m_underlyingDescription; }

private:
    std::optional<double> m_afterSeconds;
    std::exception_ptr m_underlying;
    QString m_underlyingDescription;
};

} // namespace quenmar
