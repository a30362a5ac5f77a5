/*
 * Derives the notices, and whether the related controls may be used, from the model's present
 * state without keeping any of its own. notices() gathers the error texts and hands them to
 * WorkspaceNotice::current(), which works on plain values alone and fixes the order of the list.
 * setMeetingSuggestions() is the one function here that changes the model.
 */
#include "QuenmarNative/Workspace/WorkspaceNotificationRules.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"

namespace quenmar {

QList<WorkspaceNotice> WorkspaceNotice::current(const std::optional<QString> &recording,
                                                const std::optional<QString> &meeting,
                                                const std::optional<QString> &detection, const QStringList &backup)
{
    QList<WorkspaceNotice> list;
    // A missing or blank text yields no notice; otherwise the message keeps its original,
    // untrimmed form.
    const auto add = [&](const std::optional<QString> &text, const char *id, const char *title, WorkspacePage page) {
        if (text && !text->trimmed().isEmpty())
            list.append({QString::fromLatin1(id), QString::fromLatin1(title), *text, page});
    };
    add(recording, "recording", "Recording needs attention", WorkspacePage::dictation);
    add(meeting, "meeting", "Meeting processing needs attention", WorkspacePage::meeting);
    add(detection, "detection", "Meeting suggestions", WorkspacePage::notifications);
    // All backup issues share one notice, one issue per line, so the id "backup" appears at most
    // once.
    if (!backup.isEmpty())
        list.append({QStringLiteral("backup"), QStringLiteral("Some work is waiting to back up"),
                     backup.join(QLatin1Char('\n')), WorkspacePage::account});
    return list;
}

namespace WorkspaceNotifications {

bool canChangeMeetingSuggestions(const WorkspacePageHost &model)
{
    return model.bubble().localSettingsLoaded && model.display().phase == QLatin1String("idle") && !model.display().hidden
           && !model.meetingWork().activeMeetingWork && !model.meetingWork().meetingMaintenanceActive
           && !model.quitState().shutdownRequested && !model.quitState().updateInstallationPending;
}

bool alertsAvailable(const WorkspacePageHost &model)
{
    return model.bubble().localSettingsLoaded && model.account().session() && !model.account().busy()
           && !model.accountAlertsSuppressed();
}

QList<WorkspaceNotice> notices(const WorkspacePageHost &model)
{
    // The detection text may still be set after suggestions are switched off, so the setting
    // decides whether it is passed on.
    const std::optional<QString> detection =
        model.settings().suggestMeetingRecording ? model.bubble().meetingDetectionNotice : std::nullopt;
    return WorkspaceNotice::current(model.error(), model.meetingWork().meetingWorkError, detection, model.backup().issues());
}

void setMeetingSuggestions(WorkspacePageHost &model, bool on)
{
    // Checks the permission itself instead of relying on the caller, and does not write the
    // settings when the value is already right.
    if (!canChangeMeetingSuggestions(model) || model.settings().suggestMeetingRecording == on)
        return;
    // Edits a full copy, so the other settings go back to the model as they were.
    NativeSettings settings = model.settings();
    settings.suggestMeetingRecording = on;
    model.setSettings(std::move(settings));
}

} // namespace WorkspaceNotifications

} // namespace quenmar
