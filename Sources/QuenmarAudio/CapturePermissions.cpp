/*
 * Decides whether a capture may start and puts each refusal into a sentence for the user. The
 * microphone check throws a NativeIssue, while the screen check throws a typed error whose kind
 * selects its text. Both ask for access only when the caller's allowPrompt agrees, and both return
 * without a prompt when access is already there.
 */
#include "QuenmarAudio/CapturePermissions.h"

namespace quenmar {

QString CapturePermissionError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::screenNotConfigured:
        return QStringLiteral("Meeting audio needs Screen & System Audio Recording access. Open Quenmar and start a "
                              "visible meeting to set it up before using hidden recording.");
    case Kind::screenDenied:
        return QStringLiteral("Screen & System Audio Recording access was not granted. Enable Quenmar in the system "
                              "settings, then quit and reopen Quenmar.");
    case Kind::restartRequired:
        return QStringLiteral("The system granted screen recording access, but it is not active in this process. Quit "
                              "and reopen Quenmar before recording meeting audio.");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind lacks its text.
    return QStringLiteral("Meeting audio capture is not permitted.");
}

namespace CapturePermissions {

MicrophoneAuthorization microphoneStatus()
{
    return MicrophoneAuthorization::authorized;
}

QCoro::Task<bool> requestMicrophone()
{
    co_return true;
}

// The functions are taken by value because the coroutine's frame must still own them after a
// suspension.
QCoro::Task<> requireMicrophone(std::function<bool()> allowPrompt, std::function<MicrophoneAuthorization()> status,
                                std::function<QCoro::Task<bool>()> request)
{
    // Plain branches, no switch: GCC 12 leaked this coroutine's frame when it returned from inside a
    // switch (seen by the leak check).
    const MicrophoneAuthorization current = status();
    // Only an undecided status leads to a request; denied and restricted fall through to the
    // refusal below without a prompt.
    if (current == MicrophoneAuthorization::notDetermined) {
        if (!allowPrompt())
            throw NativeIssue(QStringLiteral(
                "Microphone permission is not set up. Open Quenmar and grant access before using hidden recording."));
        const bool granted = co_await request();
        if (!granted)
            throw NativeIssue(QStringLiteral("Microphone access was not granted."));
    } else if (current != MicrophoneAuthorization::authorized) {
        throw NativeIssue(QStringLiteral("Microphone access is disabled. Enable Quenmar in the system settings."));
    }
}

ScreenAccess ScreenAccess::system()
{
    return {[] { return true; }, [] { return true; }};
}

void checkScreen(const std::function<bool()> &allowPrompt, const ScreenAccess &access)
{
    if (access.preflight())
        return;
    if (!allowPrompt())
        throw CapturePermissionError(CapturePermissionError::Kind::screenNotConfigured);
    if (!access.request())
        throw CapturePermissionError(CapturePermissionError::Kind::screenDenied);
    // Asked again because a grant may not reach the running process: request true but preflight
    // still false gives restartRequired, not screenDenied.
    if (!access.preflight())
        throw CapturePermissionError(CapturePermissionError::Kind::restartRequired);
}

} // namespace CapturePermissions

} // namespace quenmar
