/*
 * Picks the words, symbols, visibility and spacing for the window's sidebar, header and notices
 * from the values the caller passes in. The functions keep no state and do not call each other, so
 * an answer holds for its arguments alone and has to be asked for again when they change. The
 * capture phase comes as a string, of which just `idle` is told apart.
 */
#include "QuenmarNative/Workspace/WorkspaceShellRules.h"

namespace quenmar::WorkspaceShellRules {

SpeechStatus speechStatus(bool recoverableMeeting, SpeechProvider provider)
{
    // Tested before the provider, so a recoverable meeting reads as saved on this computer even
    // when the provider is openAI.
    if (recoverableMeeting)
        return {QStringLiteral("internaldrive"), QStringLiteral("Recoverable meeting"), QStringLiteral("Audio saved on this computer.")};
    if (provider == SpeechProvider::openAI)
        return {QStringLiteral("network"), QStringLiteral("Quenmar online speech"), QStringLiteral("Audio goes to OpenAI.")};
    return {QStringLiteral("desktopcomputer"), QStringLiteral("On-device speech"), QStringLiteral("Your voice, everywhere.")};
}

QString shortcutReason(std::optional<ShortcutReadiness> reason, bool keyIsTheDesktops)
{
    // An unset reason counts as ready, so both reach the final `to dictate`.
    switch (reason.value_or(ShortcutReadiness::ready)) {
    case ShortcutReadiness::accessibilityMissing:
        return keyIsTheDesktops ? QStringLiteral("bind a key in your desktop") : QStringLiteral("needs the accessibility switch");
    case ShortcutReadiness::registrationFailed:
        return QStringLiteral("used by another app");
    case ShortcutReadiness::screenLocked:
        return QStringLiteral("waiting for unlock");
    case ShortcutReadiness::secureInput:
        return QStringLiteral("secure input is on");
    case ShortcutReadiness::ready:
        break;
    }
    return QStringLiteral("to dictate");
}

bool navigationDisabled(WorkspacePage page, const QString &phase, CaptureMode mode)
{
    if (phase == QLatin1String("idle"))
        return false;
    // Some capture is under way from here on. With mode meeting, the dictation page answers true
    // and the meeting page false.
    if (page == WorkspacePage::dictation)
        return mode != CaptureMode::dictation;
    if (page == WorkspacePage::meeting)
        return mode != CaptureMode::meeting;
    return false;
}

QString hideToolTip(bool shortcutReady, const QString &restoreKey)
{
    if (shortcutReady)
        return QStringLiteral("Hide Quenmar. Open Quenmar again or press ") + restoreKey
            + QStringLiteral(" to restore it. Recording continues.");
    return QStringLiteral("Hide is unavailable until Quenmar can register its global shortcuts. See Settings.");
}

bool showsError(const std::optional<QString> &error, const std::optional<QString> &settingsSaveError,
                const std::optional<QString> &meetingWorkError)
{
    // An unset optional never equals a set one, so an error is hidden only by a notice with the
    // same text.
    return error && error != settingsSaveError && error != meetingWorkError;
}

MeetingLine meetingLine(const std::optional<QString> &meetingWorkError, const std::optional<QString> &meetingStatus,
                        bool activeMeetingWork, const std::optional<QString> &pageStatus)
{
    if (meetingWorkError)
        return MeetingLine::error;
    // An unset `pageStatus` differs from any set status, so it cannot suppress the line.
    if (meetingStatus && !activeMeetingWork && meetingStatus != pageStatus)
        return MeetingLine::status;
    return MeetingLine::none;
}

int pageInset(int windowWidth)
{
    return windowWidth < 980 ? 24 : 36;
}

bool showsCaptureStrip(WorkspacePage page, const QString &phase)
{
    return page == WorkspacePage::dictation || page == WorkspacePage::meeting || phase != QLatin1String("idle");
}

} // namespace quenmar::WorkspaceShellRules
