#pragma once

#include "QuenmarNative/Kit/WorkspaceCard.h"

#include "QuenmarSync/SyncInbox.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <optional>

class QTabBar;
class QVBoxLayout;

namespace quenmar {

class WorkspacePageHost;
class InboxController;
class WorkspaceButton;
class WorkspaceLabel;

// One notification as its row shows it; the actions act on the item as the row drew it.
struct InboxRowState
{
    SyncInboxItem item;
    QString title;
    QString time; // empty when the item's time does not parse
    QString readState;
    QString readSymbol;
    QString readLabel;
    SyncInboxAction readAction = SyncInboxAction::read;
    QString dismissSymbol;
    QString dismissLabel;
    SyncInboxAction dismissAction = SyncInboxAction::dismiss;

    friend bool operator==(const InboxRowState &, const InboxRowState &) = default;
};

// What the inbox card shows; each flag stands on its own, so an error, the progress line and the
// empty label can show together.
struct InboxCardState
{
    bool signedIn = false;
    bool refreshEnabled = false;
    int scope = 0; // the segment, in scope order
    bool controlsEnabled = false;
    std::optional<QString> error;
    bool busy = false;
    std::optional<QString> empty;
    QList<InboxRowState> rows;
    bool loadMore = false;

    friend bool operator==(const InboxCardState &, const InboxCardState &) = default;
};

namespace WorkspaceInbox {

QString kindTitle(SyncInboxKind kind);
QString emptyText(SyncInboxScope scope);
// The item's time in the locale and zone (month, day, hour and minute), or empty.
QString itemTime(const QString &createdAt, const QLocale &locale = QLocale::system(),
                 const QTimeZone &zone = QTimeZone::systemTimeZone());
InboxRowState row(const SyncInboxItem &item);
InboxCardState state(const WorkspacePageHost &model, const InboxController &inbox);
// The key the card's load follows: the signed-in user, none while signed out.
std::optional<QUuid> loadKey(const WorkspacePageHost &model);

} // namespace WorkspaceInbox

// The account inbox card of the Notifications page. It owns no data: it draws the inbox
// controller's state and starts its operations, and loads again whenever it shows or the
// signed-in user changes.
class WorkspaceInboxView : public WorkspaceCard
{
    Q_OBJECT
public:
    WorkspaceInboxView(WorkspacePageHost &model, InboxController &inbox, QWidget *parent = nullptr);
    void renderNow();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void scheduleRender();
    void loadForKey();
    QWidget *makeRow(const InboxRowState &row);

    WorkspacePageHost &m_model;
    InboxController &m_inbox;
    WorkspaceButton *m_refresh;
    QWidget *m_signedOut;
    QWidget *m_signedIn;
    QTabBar *m_scopes;
    WorkspaceLabel *m_error;
    QWidget *m_busy;
    QWidget *m_empty;
    WorkspaceLabel *m_emptyText;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    WorkspaceButton *m_more;
    std::optional<InboxCardState> m_shown;
    std::optional<std::optional<QUuid>> m_loadedKey;
    bool m_pending = false;
};

} // namespace quenmar
