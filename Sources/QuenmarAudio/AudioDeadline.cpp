/*
 * Checks deadline values and watches a progress reading, polling it on the given clock and
 * returning once it has stood still for the whole stall time; the caller turns that return into an
 * error.
 */
#include "QuenmarAudio/AudioDeadline.h"

#include <algorithm>
#include <cmath>

namespace quenmar {

QString AudioDeadlineError::localizedDescription() const
{
    return QStringLiteral("The speech service did not respond in time. Try recording again.");
}

namespace AudioDeadline {

bool isValidDeadline(double seconds)
{
    return std::isfinite(seconds) && seconds > 0;
}

void refuseDeadline()
{
    throw NativeIssue(QStringLiteral("The service deadline must be finite and greater than zero."));
}

QCoro::Task<> untilStalled(std::function<Clock::Duration()> progress, double stallSeconds, const Clock &clock,
                           std::stop_token stop)
{
    const Clock::Duration stall = durationFromSeconds(std::min(stallSeconds, 1e9));
    Clock::Duration last = progress();
    Clock::Instant movedAt = clock.now();
    while (true) {
        auto sleeping = clock.sleep(std::min<Clock::Duration>(std::chrono::seconds(1), stall), stop);
        co_await sleeping;
        const Clock::Duration now = progress();
        // Any change counts, even a fall, and the stall is timed from the poll that saw it. With a
        // 120 second limit and polls each second, the return can come about a second late.
        if (now != last) {
            last = now;
            movedAt = clock.now();
        } else if (clock.now() - movedAt >= stall) {
            co_return;
        }
    }
}

} // namespace AudioDeadline
} // namespace quenmar
