/*
 * Declares a page widget that builds its cards in the constructor and refreshes them in render().
 */
#pragma once

#include "QuenmarNative/Workspace/WorkspaceNotificationRules.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QCheckBox;
class QVBoxLayout;

namespace quenmar {

class WorkspacePageHost;
class WorkspaceButton;
class WorkspaceLabel;

// The Notifications page: the account inbox, desktop alerts, this computer's notices, meeting prompts and the backup
// status.
class WorkspaceNotificationsView : public QWidget
{
    Q_OBJECT
public:
    explicit WorkspaceNotificationsView(WorkspacePageHost &model, QWidget *parent = nullptr);

private:
    void render();

    // Held by reference, so the host must outlive the page.
    WorkspacePageHost &m_model;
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
    // The list the present rows were built from; render() compares against it before rebuilding.
    QList<WorkspaceNotice> m_shownNotices;
    // Set while a queued render() is still to come, so further changes queue no second one.
    bool m_renderPending = false;
};

} // namespace quenmar
