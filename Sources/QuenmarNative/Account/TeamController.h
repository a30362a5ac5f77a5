#pragma once

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarSync/SyncNoteDocument.h"
#include "QuenmarSync/SyncTeam.h"
#include "QuenmarSync/SyncTeamDraft.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quenmar {

class AccountController;
struct AccountBackupConnection;

// One backed-up meeting the user may share with a team.
struct TeamShareCandidate
{
    QUuid id;
    QString title;
    qint64 revision = 0;

    friend bool operator==(const TeamShareCandidate &, const TeamShareCandidate &) = default;
};

// The end of one local write of the shared-note draft, awaited by every later write and flush.
class TeamDraftWrite : public QObject
{
    Q_OBJECT
public:
    bool ended = false;
    bool stored = false;
    void end(bool result)
    {
        stored = result;
        ended = true;
        Q_EMIT finished();
    }
Q_SIGNALS:
    void finished();
};

// The signed-in account's teams behind the Team page: the list, the selected team with one page
// of its shared notes, the open shared note as an editable draft kept on this computer until it
// is saved, and the sentences each operation leaves. Lives on the main thread. Operations are
// single-flight (`busy`), and every one compares `generation` after each wait so that nothing
// started before a reset publishes after it.
class TeamController : public QObject
{
    Q_OBJECT
public:
    struct PendingShare
    {
        QUuid teamID;
        QUuid sourceID;
        qint64 revision = 0;
        bool include = false;
        QUuid id;
    };

    static constexpr std::chrono::milliseconds draftDelay{500};

    // The draft's delay runs on `clock`, the uptime clock unless a test stands in its own.
    explicit TeamController(AccountController *account, const Clock *clock = nullptr, QObject *parent = nullptr);
    ~TeamController() override;

    // Published.
    const QList<SyncTeam> &teams() const { return m_teams; }
    const std::optional<SyncTeam> &selectedTeam() const { return m_selectedTeam; }
    const QList<SyncNoteSummary> &notes() const { return m_notes; }
    const std::optional<QUuid> &nextCursor() const { return m_nextCursor; }
    const std::optional<SyncTeamDraft> &draft() const { return m_draft; }
    bool busy() const { return m_busy; }
    bool localSaved() const { return m_localSaved; }
    bool recoveryBlocked() const { return m_recoveryBlocked; }
    const std::optional<QString> &message() const { return m_message; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &inviteCode() const { return m_inviteCode; }
    const QList<TeamShareCandidate> &shareable() const { return m_shareable; }
    bool backupEnabled() const { return m_backupEnabled; }
    const std::optional<QUuid> &sharedBy() const { return m_sharedBy; }

    const std::optional<PendingShare> &pendingShare() const { return m_pendingShare; }
    QUuid generation() const { return m_generation; }
    std::shared_ptr<NativeStore> store;

    bool hasUnsavedChanges() const;
    bool verified() const;
    bool isOwner(const SyncTeam &team) const;
    bool canUnshare() const;

    // Loading.
    QCoro::Task<> loadTeams();
    QCoro::Task<> loadNotes(SyncTeam team, bool next);
    QCoro::Task<> open(QUuid id);
    void reset();
    // The page clears both when it opens a side panel.
    void clearNotices();
    // The sentence a failed team command shows.
    static QString describe(const std::exception_ptr &failure);

    // The open shared note's draft.
    void edit(std::optional<QString> title, std::optional<QString> notes);
    // Writes a pending edit at once; false only when a write failed and the edit is not stored.
    QCoro::Task<bool> flush();
    QCoro::Task<> save();
    QCoro::Task<> discardAndReload();

    // Team commands.
    QCoro::Task<> createTeam(QString name);
    QCoro::Task<> joinTeam(QString code);
    QCoro::Task<> invite(QString email);
    QCoro::Task<> revokeInvite(QUuid inviteID);
    QCoro::Task<> removeMember(QUuid memberID);
    QCoro::Task<> leave();
    QCoro::Task<> close();

    // Sharing meetings.
    QCoro::Task<> loadShareable();
    QCoro::Task<> share(QUuid noteID, bool includePersonalNotes);
    QCoro::Task<> unshare();

Q_SIGNALS:
    void changed();

private:
    using Operation = std::function<QCoro::Task<>(AccountBackupConnection, QUuid, std::stop_token)>;

    void publish() { Q_EMIT changed(); }
    // Ends a load or draft operation of `generation`: its failure's sentence, then the gate.
    void finish(const QUuid &generation, const std::exception_ptr &failure, bool described = false);

    QCoro::Task<bool> persist();
    void scheduleWrite();
    QCoro::Task<> stopDelayedWrite();
    QCoro::Task<> waitForWrite();

    QCoro::Task<> manage(Operation operation);
    QCoro::Task<> createOperation(AccountBackupConnection connection, QUuid generation, std::stop_token stop, QString name);
    QCoro::Task<> joinOperation(AccountBackupConnection connection, QUuid generation, std::stop_token stop, QString code);
    QCoro::Task<> inviteOperation(AccountBackupConnection connection, QUuid generation, std::stop_token stop,
                                  SyncTeam team, QString email);
    QCoro::Task<> revokeOperation(AccountBackupConnection connection, QUuid generation, std::stop_token stop,
                                  SyncTeam team, QUuid inviteID);
    QCoro::Task<> removeOperation(AccountBackupConnection connection, QUuid generation, std::stop_token stop,
                                  SyncTeam team, QUuid memberID);
    QCoro::Task<> leaveOperation(AccountBackupConnection connection, QUuid generation, std::stop_token stop,
                                 SyncTeam team, QUuid user);
    QCoro::Task<> closeOperation(AccountBackupConnection connection, QUuid generation, std::stop_token stop,
                                 SyncTeam team);
    QCoro::Task<> shareOperation(AccountBackupConnection connection, QUuid generation, std::stop_token stop,
                                 SyncTeam team, QUuid noteID, bool include);
    QCoro::Task<> unshareOperation(AccountBackupConnection connection, QUuid generation, std::stop_token stop,
                                   SyncTeamDraft draft);
    QCoro::Task<QList<TeamShareCandidate>> eligibleMeetings(QString owner);

    void upsert(const SyncTeam &team);
    void drop(const QUuid &teamID);
    void select(const SyncTeam &team, const std::optional<SyncNotePage> &page);

    QPointer<AccountController> m_account;
    const Clock &m_clock;

    QList<SyncTeam> m_teams;
    std::optional<SyncTeam> m_selectedTeam;
    QList<SyncNoteSummary> m_notes;
    std::optional<QUuid> m_nextCursor;
    std::optional<SyncTeamDraft> m_draft;
    bool m_busy = false;
    bool m_localSaved = true;
    bool m_recoveryBlocked = false;
    std::optional<QString> m_message;
    std::optional<QString> m_error;
    std::optional<QString> m_inviteCode;
    QList<TeamShareCandidate> m_shareable;
    bool m_backupEnabled = true;
    std::optional<QUuid> m_sharedBy;
    std::optional<PendingShare> m_pendingShare;

    QUuid m_generation = QUuid::createUuid();
    // Stopped by a reset, so that requests of the account before it end early.
    std::stop_source m_stopping;
    TaskHandle m_debounce;
    std::shared_ptr<TeamDraftWrite> m_saving;
};

} // namespace quenmar
