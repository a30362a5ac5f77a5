#pragma once

#include "QuenmarNative/Base/WorkspacePage.h"

#include <QHash>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;

namespace quenmar {

class AppModel;
class SidebarButton;
class WorkspaceAccountMenu;
class WorkspaceKeyCaps;
class WorkspaceLabel;
class WorkspaceSymbolTile;

// The dark column of the workspace: the brand, the page buttons, the speech and shortcut status
// and the account menu. A page button that the model accepts takes its page back to its start.
class WorkspaceSidebar : public QWidget
{
    Q_OBJECT
public:
    WorkspaceSidebar(AppModel *model, std::function<void()> pageAccepted, QWidget *parent = nullptr);

    void render();
    SidebarButton *button(WorkspacePage page) const { return m_buttons.value(page); }
    QScrollArea *navigation() const { return m_navigation; }
    WorkspaceAccountMenu *accountMenu() const { return m_accountMenu; }
    QWidget *shortcutHint() const { return m_hint; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(WorkspacePage page);

    AppModel *m_model;
    QScrollArea *m_navigation;
    QHash<WorkspacePage, SidebarButton *> m_buttons;
    QWidget *m_status;
    QLabel *m_speechSymbol;
    WorkspaceLabel *m_speechTitle;
    WorkspaceLabel *m_speechSubtitle;
    QWidget *m_hint;
    WorkspaceKeyCaps *m_keys;
    WorkspaceLabel *m_reason;
    WorkspaceAccountMenu *m_accountMenu;
    WorkspacePage m_page;
    QString m_speechIcon;
};

} // namespace quenmar
