/*
 * Supplies the fixed sentences for a meeting's cleanup state; message() picks one by the variant's
 * current alternative and builds the failure sentence from the reason's phrase.
 */
#include "QuenmarCore/Meetings/MeetingCleanup.h"

namespace quenmar {

QString MeetingCleanup::pendingMessage()
{
    return QStringLiteral("Cleaning up…");
}

QString MeetingCleanup::offMessage()
{
    return QStringLiteral("Cleanup is off");
}

QString MeetingCleanup::retryLabel()
{
    return QStringLiteral("Retry");
}

QString MeetingCleanup::turnOnLabel()
{
    return QStringLiteral("Turn on");
}

QString MeetingCleanup::failureMessage(QStringView phrase)
{
    // The phrase must come without its own full stop: "you're offline" gives "Cleanup didn't
    // finish: you're offline."
    return QStringLiteral("Cleanup didn't finish: ") + phrase + u'.';
}

QString MeetingCleanup::phrase(Reason reason)
{
    return title(reason);
}

std::optional<QString> MeetingCleanup::message() const
{
    if (const auto *failed = std::get_if<Failed>(&state))
        return failureMessage(phrase(failed->reason));
    if (std::holds_alternative<Pending>(state))
        return pendingMessage();
    if (std::holds_alternative<Off>(state))
        return offMessage();
    // Only Idle is left here, and it has no sentence.
    return std::nullopt;
}

} // namespace quenmar
