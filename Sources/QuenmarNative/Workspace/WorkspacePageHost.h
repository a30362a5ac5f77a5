#pragma once

#include "QuenmarNative/Base/WorkspacePage.h"
#include "QuenmarNative/Quit/QuitState.h"
#include "QuenmarNative/Settings/SettingsPageHost.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace quenmar {

class AccountAlertsController;
class AccountBackupController;
class InboxController;
class NativeStore;
class InviteController;
class ScratchpadController;
class TeamController;

// What the workspace's own pages (capture, notepad, voice controls, notifications, inbox, invite,
// team, insights, integrations) and its shared state see of the model besides what the settings
// cards see: the account's
// controllers they draw, the desktop and services their buttons reach, why a dictation or a
// meeting suggestion may not start, and the commands their buttons send.
class WorkspacePageHost : public virtual SettingsPageHost
{
public:
    virtual const BubbleState &bubble() const = 0;
    virtual const std::shared_ptr<NativeStore> &store() const = 0;
    virtual QString dataDirectory() const = 0;

    // The account and its controllers.
    virtual AccountBackupController &backup() const = 0;
    virtual AccountAlertsController &alerts() const = 0;
    virtual bool accountAlertsSuppressed() const = 0;
    virtual InboxController &inbox() const = 0;
    virtual InviteController &invites() const = 0;
    virtual TeamController &team() const = 0;
    virtual ScratchpadController &scratchpad() const = 0;

    // Navigation and settings.
    virtual void selectWorkspacePage(WorkspacePage page) = 0;
    // The saved meeting another window asked the workspace to open, once it is shown.
    virtual void setWorkspaceMeetingRequest(std::optional<QUuid> request) = 0;

    // The capture: whether and how a dictation starts, and the buttons that drive it.
    virtual bool canStartRecording(CaptureMode mode) const = 0;
    virtual void toggle() = 0;
    virtual void cancel() = 0;
    // Pauses or resumes the meeting that records, through the session's own hook.
    virtual void toggleSessionMeetingPause() = 0;

    // The Notepad and the Voice controls page.
    virtual void toggleScratchpadDictation() = 0;
    virtual void rewriteScratchpad() = 0;
    virtual bool canStartVoiceControl() const = 0;
    virtual bool canConfirmVoiceControl() const = 0;
    virtual void toggleVoiceControl() = 0;
    virtual QCoro::Task<> confirmVoiceControl() = 0;
    virtual QCoro::Task<> chooseVoiceApplication() = 0;
};

} // namespace quenmar
