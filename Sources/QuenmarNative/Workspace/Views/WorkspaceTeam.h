#pragma once

#include "QuenmarNative/Workspace/Views/WorkspaceTeamCards.h"
#include "QuenmarNative/Workspace/Views/WorkspaceTeamRules.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"

#include "QuenmarSync/SyncTeam.h"
#include "QuenmarSync/SyncTeamDraft.h"

#include <QCoroTask>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quenmar {

class AccountController;
class TeamController;
class WorkspaceButton;
class WorkspaceCard;
class WorkspaceLabel;
class WorkspaceSectionHeader;


// The Team page: the list of teams, a side panel, the selected team's shared notes and commands,
// and the open shared note's editor. It shows the team controller's state, starts its operations
// and keeps nothing of the teams itself; the fields and the panel are its own view state.
class WorkspaceTeamView : public QWidget, private TeamCardsHost
{
    Q_OBJECT
public:
    using Copy = std::function<bool(const QString &)>;

    WorkspaceTeamView(WorkspacePageHost *model, TeamController *team, AccountController *account, Copy copy,
                      QWidget *parent = nullptr);
    static WorkspaceTeamView *make(WorkspacePageHost &model, QWidget *parent = nullptr);

    bool locked() const override;
    const std::optional<TeamPanel> &panel() const { return m_panel; }
    const std::optional<QString> &copyNotice() const { return m_copyNotice; }
    const std::optional<TeamConfirmation> &confirmation() const { return m_confirmation; }
    QMessageBox *confirmationBox() const { return m_confirmationBox; }
    QMessageBox *reloadBox() const { return m_reloadBox; }

    void open(TeamPanel panel);
    void ask(const TeamConfirmation &confirmation) override;
    void perform(const TeamConfirmation &confirmation);
    void askReload() override;

    // Re-reads the controllers; the page calls it on every change they publish.
    void render() override;

private:
    void buildHeader(QVBoxLayout *page);
    void buildTeamCard(QVBoxLayout *page);
    void renderHeader(bool isLocked);
    void renderTeamCard(bool isLocked);
    void closePanel() override;
    void showCopyNotice(std::optional<QString> notice) override;
    QCoro::Task<> shareConfirmed(QUuid noteID, bool include);
    QCoro::Task<> closeOrLeave(bool close);

    HostPointer<WorkspacePageHost> m_model;
    QPointer<TeamController> m_team;
    QPointer<AccountController> m_account;
    Copy m_copy;

    std::optional<QString> m_copyNotice;
    std::optional<TeamPanel> m_panel;
    std::optional<TeamConfirmation> m_confirmation;
    QPointer<QMessageBox> m_confirmationBox;
    QPointer<QMessageBox> m_reloadBox;

    // Header card.
    WorkspaceButton *m_browse;
    WorkspaceButton *m_create;
    WorkspaceButton *m_join;
    WorkspaceLabel *m_signedOut;
    QProgressBar *m_progress;
    WorkspaceLabel *m_error;
    WorkspaceLabel *m_message;
    WorkspaceLabel *m_notice;
    QWidget *m_teamRows;
    QList<SyncTeam> m_shownTeams;
    struct TeamRowLabels
    {
        QPushButton *row;
        WorkspaceLabel *name;
        WorkspaceLabel *count;
    };
    QList<TeamRowLabels> m_teamRowLabels; // one per shown team, in order

    // The panel and the editor, drawn by the page.
    TeamPanelCard *m_panelCard;
    TeamEditorCard *m_editorCard;

    // Team card.
    WorkspaceCard *m_teamCard;
    WorkspaceSectionHeader *m_teamHeader;
    QWidget *m_noteRows;
    QList<SyncNoteSummary> m_shownNotes;
    WorkspaceButton *m_members;
    WorkspaceButton *m_share;
    WorkspaceButton *m_refresh;
    WorkspaceButton *m_next;
};

} // namespace quenmar
