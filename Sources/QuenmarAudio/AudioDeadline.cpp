#include "QuenmarAudio/AudioDeadline.h"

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

} // namespace AudioDeadline
} // namespace quenmar
