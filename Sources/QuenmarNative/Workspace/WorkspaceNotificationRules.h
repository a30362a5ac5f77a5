#pragma once

#include "QuenmarNative/Base/WorkspacePage.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quenmar {

class WorkspacePageHost;

// One local notice of the Notifications page, computed afresh from the model's state.
struct WorkspaceNotice
{
    QString id; // "recording", "meeting", "detection" or "backup"
    QString title;
    QString message;
    WorkspacePage destination = WorkspacePage::notifications;

    static QList<WorkspaceNotice> current(const std::optional<QString> &recording, const std::optional<QString> &meeting,
                                          const std::optional<QString> &detection, const QStringList &backup);
    friend bool operator==(const WorkspaceNotice &, const WorkspaceNotice &) = default;
};

namespace WorkspaceNotifications {

// Whether the meeting-suggestion switch may change now: settings loaded, idle, shown, no meeting
// work or maintenance, no quit, no update waiting.
bool canChangeMeetingSuggestions(const WorkspacePageHost &model);
// Whether the account alert controls may be used: settings loaded, signed in, the account not
// busy, alerts not suppressed.
bool alertsAvailable(const WorkspacePageHost &model);
// The page's notices: the detection notice only while suggestions are on.
QList<WorkspaceNotice> notices(const WorkspacePageHost &model);
// Changes only the one setting, and only while allowed.
void setMeetingSuggestions(WorkspacePageHost &model, bool on);

} // namespace WorkspaceNotifications

} // namespace quenmar
