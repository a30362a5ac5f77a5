#pragma once

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <stop_token>

namespace quenmar {

// A source of time that deadlines and waits are measured on, injected so that a test can stand in
// a clock it moves by hand. The continuous clock keeps counting while the machine sleeps; the
// uptime clock does not.
class Clock
{
public:
    using Duration = std::chrono::nanoseconds;

    // A point on one clock's time line; instants of different clocks do not compare meaningfully.
    struct Instant
    {
        Duration sinceOrigin{};

        friend Instant operator+(Instant instant, Duration duration) { return {instant.sinceOrigin + duration}; }
        friend Instant operator-(Instant instant, Duration duration) { return {instant.sinceOrigin - duration}; }
        friend Duration operator-(Instant later, Instant earlier) { return later.sinceOrigin - earlier.sinceOrigin; }
        friend bool operator==(const Instant &, const Instant &) = default;
        friend auto operator<=>(const Instant &, const Instant &) = default;
    };

    virtual ~Clock() = default;

    virtual Instant now() const = 0;

    // Completes once `duration` has passed on this clock, without tolerance. Throws
    // CancellationError when `stop` is requested before or during the wait, as soon as it is
    // requested. Resumes the awaiting coroutine on its own thread from the event loop.
    virtual QCoro::Task<> sleep(Duration duration, std::stop_token stop) const = 0;

    // CLOCK_BOOTTIME and CLOCK_MONOTONIC.
    static const Clock &continuous();
    static const Clock &uptime();
};

// A cancellable wait of a given length, the shape of Clock::sleep, for rules that take their wait
// as a parameter.
using SleepFunction = std::function<QCoro::Task<>(Clock::Duration, std::stop_token)>;

// Finite seconds, within a few centuries, as a clock duration: rounded to the nearest nanosecond
// so that a deadline set from the same number of seconds compares equal.
inline Clock::Duration durationFromSeconds(double seconds)
{
    return std::chrono::round<Clock::Duration>(std::chrono::duration<double>(seconds));
}

} // namespace quenmar
