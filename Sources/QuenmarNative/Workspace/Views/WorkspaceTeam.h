#pragma once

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
class WorkspacePageHost;
class TeamController;
class WorkspaceButton;
class WorkspaceCard;
class WorkspaceLabel;
class WorkspaceSectionHeader;

enum class TeamPanel { create, join, members, share };

// An action of the Team page that waits for the user's confirmation.
struct TeamConfirmation
{
    enum class Kind { remove, revoke, share, close, leave, unshare };

    Kind kind = Kind::close;
    SyncTeamMember member;
    SyncTeamInvite invite;
    QUuid noteID;
    bool includeThoughts = false;
    QString teamName;

    QString id() const;
    QString title() const;
    QString message() const;
    QString action() const;
    bool destructive() const;
};

// What the Team page decides without drawing: its lock, the enabling rules of the panels and the
// editor, and the texts it builds from the controller's data.
namespace TeamPageRules {

struct Lock
{
    bool teamBusy = false;
    bool accountBusy = false;
    bool hidden = false;
    bool shuttingDown = false;
    bool updatePending = false;
};
bool locked(const Lock &lock);

QString panelTitle(TeamPanel panel);
bool canCreate(const QString &name, bool locked, bool verified);
bool canJoin(const QString &code, bool locked, bool verified);
bool canInvite(const QString &email, bool locked);
QString noteCount(qint64 count);
QString deliveryLine(const std::optional<SyncTeamInviteDelivery> &delivery);
// The medium date of the locale, or the service's text as it stands when it is no timestamp.
QString expiry(const QString &expiresAt, const QLocale &locale = QLocale());

// The editor card.
constexpr qsizetype previewCharacters = 8000;
bool canSave(const SyncTeamDraft &draft, bool locked, bool recoveryBlocked);
QString previewText(const SyncNoteContent &content);
QString copyEditText(const SyncTeamDraft &draft);
// The note as the team would hold it with the current edit, in Markdown; throws when the copy of
// the team's note cannot be read back as a transcript.
QString completeNote(const SyncTeamDraft &draft);

} // namespace TeamPageRules

// The Team page: the list of teams, a side panel, the selected team's shared notes and commands,
// and the open shared note's editor. It shows the team controller's state, starts its operations
// and keeps nothing of the teams itself; the fields and the panel are its own view state.
class WorkspaceTeamView : public QWidget
{
    Q_OBJECT
public:
    using Copy = std::function<bool(const QString &)>;

    WorkspaceTeamView(WorkspacePageHost *model, TeamController *team, AccountController *account, Copy copy,
                      QWidget *parent = nullptr);
    static WorkspaceTeamView *make(WorkspacePageHost &model, QWidget *parent = nullptr);

    bool locked() const;
    const std::optional<TeamPanel> &panel() const { return m_panel; }
    const std::optional<QString> &copyNotice() const { return m_copyNotice; }
    const std::optional<TeamConfirmation> &confirmation() const { return m_confirmation; }
    QMessageBox *confirmationBox() const { return m_confirmationBox; }
    QMessageBox *reloadBox() const { return m_reloadBox; }

    void open(TeamPanel panel);
    void ask(const TeamConfirmation &confirmation);
    void perform(const TeamConfirmation &confirmation);
    void askReload();

    // Re-reads the controllers; the page calls it on every change they publish.
    void render();

private:
    void buildHeader(QVBoxLayout *page);
    void buildPanel(QVBoxLayout *page);
    void buildTeamCard(QVBoxLayout *page);
    void buildEditor(QVBoxLayout *page);
    void renderHeader(bool isLocked);
    void renderPanel(bool isLocked);
    void renderMembers(const SyncTeam &team, bool isLocked);
    void renderShare(bool isLocked);
    void renderTeamCard(bool isLocked);
    void renderEditor(bool isLocked);
    void setCopyNotice(std::optional<QString> notice);
    void copyEdit();
    void copyCompleteNote();
    QCoro::Task<> createTeam();
    QCoro::Task<> joinTeam();
    QCoro::Task<> sendInvitation();
    QCoro::Task<> shareConfirmed(QUuid noteID, bool include);
    QCoro::Task<> closeOrLeave(bool close);

    HostPointer<WorkspacePageHost> m_model;
    QPointer<TeamController> m_team;
    QPointer<AccountController> m_account;
    Copy m_copy;

    std::optional<QString> m_copyNotice;
    std::optional<TeamPanel> m_panel;
    std::optional<QUuid> m_shareSelection;
    bool m_includeThoughts = false;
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

    // Panel card.
    WorkspaceCard *m_panelCard;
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

    // Team card.
    WorkspaceCard *m_teamCard;
    WorkspaceSectionHeader *m_teamHeader;
    QWidget *m_noteRows;
    QList<SyncNoteSummary> m_shownNotes;
    WorkspaceButton *m_members;
    WorkspaceButton *m_share;
    WorkspaceButton *m_refresh;
    WorkspaceButton *m_next;

    // Editor card.
    WorkspaceCard *m_editorCard;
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
