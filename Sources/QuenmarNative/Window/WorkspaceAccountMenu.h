#pragma once

#include "QuenmarNative/Base/WorkspacePage.h"

#include <QAbstractButton>
#include <QPointer>
#include <QUuid>

#include <optional>

namespace quenmar {

class AppModel;
class WorkspaceAccountPopup;

// The two lines the account button shows for the signed-in user.
struct WorkspaceProfileLabel
{
    QString title;
    QString detail;

    static WorkspaceProfileLabel make(const std::optional<QString> &displayName, const std::optional<QString> &email);
    friend bool operator==(const WorkspaceProfileLabel &, const WorkspaceProfileLabel &) = default;
};

// The texts of the account button and its menu, from the profile and the unread count.
namespace WorkspaceAccountTexts {
// "7", "99+" from 100 on; none when there is nothing unread.
std::optional<QString> badge(std::optional<qint64> unread);
QString accessibleName(const WorkspaceProfileLabel &profile);
QString accessibleValue(const WorkspaceProfileLabel &profile, std::optional<qint64> unread);
QString toolTip(const WorkspaceProfileLabel &profile);
// A page row's text: the notifications count in full, "(Planned)" for the mobile page.
QString rowTitle(WorkspacePage page, std::optional<qint64> unread);
} // namespace WorkspaceAccountTexts

// The account button at the foot of the sidebar: who is signed in, the unread badge, and the menu
// of the account pages, the update item and signing in or out.
class WorkspaceAccountMenu : public QAbstractButton
{
    Q_OBJECT
public:
    explicit WorkspaceAccountMenu(AppModel *model, QWidget *parent = nullptr);
    ~WorkspaceAccountMenu() override;

    WorkspaceProfileLabel profile() const;
    bool menuPresented() const;
    WorkspaceAccountPopup *popup() const { return m_popup; }
    void setMenuPresented(bool presented);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void render();

    AppModel *m_model;
    QPointer<WorkspaceAccountPopup> m_popup;
    // The page the menu opened over: any other page chosen, from the menu or elsewhere, closes it.
    WorkspacePage m_openedOn = WorkspacePage::dictation;
    bool m_closingState = false;
    bool m_drawnInMenu = false;
    std::optional<QUuid> m_user;
};

// The menu itself: a frameless window 280 pixels wide on the canvas colour.
class WorkspaceAccountPopup : public QWidget
{
    Q_OBJECT
public:
    WorkspaceAccountPopup(AppModel *model, std::function<void()> close, QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> m_close;
};

// The page body of a planned page: what it will be and a way back to the capture page.
class WorkspacePlaceholderView : public QWidget
{
    Q_OBJECT
public:
    WorkspacePlaceholderView(WorkspacePage page, WorkspacePage recordingPage, std::function<void(WorkspacePage)> navigate,
                             QWidget *parent = nullptr);
    static QString backTitle(WorkspacePage recordingPage);
};

} // namespace quenmar
