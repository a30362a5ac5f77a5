#pragma once

#include "QuenmarNative/Workspace/WorkspacePage.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QCheckBox;
class QVBoxLayout;

namespace quenmar {

class AppModel;
class WorkspaceButton;
class WorkspaceLabel;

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
bool canChangeMeetingSuggestions(const AppModel &model);
// Whether the account alert controls may be used: settings loaded, signed in, the account not
// busy, alerts not suppressed.
bool alertsAvailable(const AppModel &model);
// The page's notices: the detection notice only while suggestions are on.
QList<WorkspaceNotice> notices(const AppModel &model);
// Changes only the one setting, and only while allowed.
void setMeetingSuggestions(AppModel &model, bool on);

} // namespace WorkspaceNotifications

// The Notifications page: the account inbox, desktop alerts, this computer's notices, meeting prompts and the backup
// status.
class WorkspaceNotificationsView : public QWidget
{
    Q_OBJECT
public:
    explicit WorkspaceNotificationsView(AppModel &model, QWidget *parent = nullptr);

private:
    void render();

    AppModel &m_model;
    QCheckBox *m_alerts;
    WorkspaceLabel *m_denied;
    WorkspaceLabel *m_alertsError;
    WorkspaceLabel *m_alertsNotice;
    WorkspaceLabel *m_alertsBusy;
    WorkspaceButton *m_refresh;
    QWidget *m_noticeRows;
    QVBoxLayout *m_noticeLayout;
    WorkspaceLabel *m_noWarnings;
    QCheckBox *m_suggestions;
    WorkspaceLabel *m_backupStatus;
    QList<WorkspaceNotice> m_shownNotices;
    bool m_renderPending = false;
};

} // namespace quenmar
