#pragma once

#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Workspace/Views/WorkspaceTeamRules.h"

#include "QuenmarSync/SyncNoteDocument.h"
#include "QuenmarSync/SyncTeam.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace quenmar {

class TeamController;
class WorkspaceButton;
class WorkspaceLabel;
class WorkspaceSectionHeader;

// What the Team page's panel and editor cards tell the page that draws them: they read the team
// controller and start its operations themselves, and leave the page's own state (which panel is
// open, the copy notice, the confirmations) to the page.
class TeamCardsHost
{
public:
    virtual ~TeamCardsHost() = default;
    virtual bool locked() const = 0;
    // Draws the whole page again, after a field changed what its buttons allow.
    virtual void render() = 0;
    virtual void closePanel() = 0;
    virtual void ask(const TeamConfirmation &confirmation) = 0;
    virtual void askReload() = 0;
    virtual void showCopyNotice(std::optional<QString> notice) = 0;
};

// The side panel: create a team, join one, its members and invitations, share a meeting.
class TeamPanelCard : public WorkspaceCard
{
    Q_OBJECT
public:
    using Copy = std::function<bool(const QString &)>;

    TeamPanelCard(TeamCardsHost &host, TeamController *team, Copy copy, QWidget *parent);
    void render(const std::optional<TeamPanel> &panel, bool isLocked);

private:
    void buildCreate(QVBoxLayout *column);
    void buildJoin(QVBoxLayout *column);
    void buildMembers(QVBoxLayout *column);
    void buildInviteCode(QVBoxLayout *owner);
    void buildShare(QVBoxLayout *column);
    void renderMembers(const SyncTeam &team, bool isLocked);
    void renderMemberRows(const SyncTeam &team, bool owner);
    void renderShare(bool isLocked);
    QCoro::Task<> createTeam();
    QCoro::Task<> joinTeam();
    QCoro::Task<> sendInvitation();

    TeamCardsHost &m_host;
    QPointer<TeamController> m_team;
    Copy m_copy;
    std::optional<QUuid> m_shareSelection;
    bool m_includeThoughts = false;

    WorkspaceSectionHeader *m_panelHeader;
    WorkspaceButton *m_closePanel;
    WorkspaceLabel *m_verify;
    QWidget *m_createBody;
    QLineEdit *m_teamName;
    WorkspaceButton *m_createButton;
    QWidget *m_joinBody;
    QLineEdit *m_inviteCodeInput;
    WorkspaceButton *m_joinButton;
    QWidget *m_membersBody;
    QWidget *m_memberRows;
    WorkspaceButton *m_leave;
    QWidget *m_ownerBlock;
    QLineEdit *m_inviteEmail;
    WorkspaceButton *m_sendInvite;
    QWidget *m_codeBlock;
    WorkspaceLabel *m_code;
    QWidget *m_inviteRows;
    QToolButton *m_settingsToggle;
    QWidget *m_settings;
    WorkspaceButton *m_closeTeam;
    std::optional<SyncTeam> m_shownMembersOf;
    std::optional<bool> m_shownOwner;
    QWidget *m_shareBody;
    QComboBox *m_sharePicker;
    QCheckBox *m_thoughts;
    WorkspaceLabel *m_shareAdvice;
    WorkspaceButton *m_shareButton;
    QList<QUuid> m_shownCandidates;
};

// The open shared note's editor: its title and notes, the local save, the team's commands on it
// and the transcript and summary it was shared with.
class TeamEditorCard : public WorkspaceCard
{
    Q_OBJECT
public:
    using Copy = std::function<bool(const QString &)>;

    TeamEditorCard(TeamCardsHost &host, TeamController *team, Copy copy, QWidget *parent);
    void render(bool isLocked);

private:
    void buildFields(QVBoxLayout *column);
    void buildActions(QVBoxLayout *column);
    void buildPreview(QVBoxLayout *column);
    void renderPreview(const SyncNoteContent &content);
    void copyEdit();
    void copyCompleteNote();

    TeamCardsHost &m_host;
    QPointer<TeamController> m_team;
    Copy m_copy;

    WorkspaceSectionHeader *m_editorHeader;
    QLineEdit *m_title;
    QPlainTextEdit *m_notes;
    bool m_applying = false; // the fields show the draft: no edit of their own
    WorkspaceLabel *m_localState;
    WorkspaceButton *m_retry;
    WorkspaceButton *m_save;
    WorkspaceButton *m_copyEdit;
    WorkspaceButton *m_reload;
    WorkspaceButton *m_unshare;
    WorkspaceButton *m_copyNote;
    QToolButton *m_previewToggle;
    QWidget *m_preview;
    WorkspaceLabel *m_previewText;
    WorkspaceLabel *m_previewNotice;
    QWidget *m_review;
    std::optional<SyncNoteDocument> m_shownBase;
};

} // namespace quenmar
