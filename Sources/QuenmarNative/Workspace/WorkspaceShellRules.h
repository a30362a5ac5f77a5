#pragma once

#include "QuenmarNative/Base/WorkspacePage.h"

#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/Settings/SettingsChoices.h"
#include "QuenmarDesktop/GlobalHotkeys.h"

#include <QString>

#include <optional>

namespace quenmar {

// The rules of the window's sidebar, header and notices, apart from their drawing.
namespace WorkspaceShellRules {

struct SpeechStatus
{
    QString symbol;
    QString title;
    QString subtitle;
    friend bool operator==(const SpeechStatus &, const SpeechStatus &) = default;
};
SpeechStatus speechStatus(bool recoverableMeeting, SpeechProvider provider);
// The few words beside the dictation key's caps.
// `keyIsTheDesktops`: Wayland, where the desktop hears the key and the switch would not give it.
QString shortcutReason(std::optional<ShortcutReadiness> reason, bool keyIsTheDesktops = false);
// A capture page is closed while the other capture runs; every other page stays open.
bool navigationDisabled(WorkspacePage page, const QString &phase, CaptureMode mode);
QString hideToolTip(bool shortcutReady, const QString &restoreKey);

// The error notice shows only a sentence that no other notice already shows.
bool showsError(const std::optional<QString> &error, const std::optional<QString> &settingsSaveError,
                const std::optional<QString> &meetingWorkError);
enum class MeetingLine { none, error, status };
// The meeting work's outcome is left to the page when its status line (`pageStatus`, none when the
// page on screen has none) already says the same sentence.
MeetingLine meetingLine(const std::optional<QString> &meetingWorkError, const std::optional<QString> &meetingStatus,
                        bool activeMeetingWork, const std::optional<QString> &pageStatus);
// The page stack's inset: 36, or 24 in a window narrower than 980.
int pageInset(int windowWidth);
bool showsCaptureStrip(WorkspacePage page, const QString &phase);

inline const QString unsavedSettingsTitle = QStringLiteral("Settings have unsaved changes");
inline const QString unsavedSettingsHint =
    QStringLiteral("Retry saving, or use the saved settings to discard your pending settings edits. Your transcripts are kept.");
inline const QString discardTitle = QStringLiteral("Discard pending settings edits?");
inline const QString discardMessage = QStringLiteral(
    "This restores the settings last saved on this computer. Your transcripts and saved dictionary entries are kept.");

} // namespace WorkspaceShellRules

} // namespace quenmar
