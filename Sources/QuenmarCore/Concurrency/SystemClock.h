#pragma once

#include "QuenmarCore/Concurrency/Clock.h"

namespace quenmar {

// The machine's own clocks. A sleep arms a timer on the same kernel clock that now() reads, so a
// wait on the continuous clock ends on time even when the machine slept in between.
class SystemClock final : public Clock
{
public:
    enum class Kind { continuous, uptime };

    explicit SystemClock(Kind kind);

    Instant now() const override;
    QCoro::Task<> sleep(Duration duration, std::stop_token stop) const override;

private:
    int m_clockId;
};

} // namespace quenmar
