#pragma once

#include "QuenmarNative/Account/AccountController.h"

#include "QuenmarCore/Account/AccountBackupState.h"
#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/JsonWriter.h"
#include "QuenmarSync/SyncNoteContent.h"
#include "QuenmarSync/SyncPreferences.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quenmar {

// Keeps the account's copies of the shared preferences, the Notepad and the retained history in
// step with the local store, both ways, in the background. It never overwrites what the other side
// changed: uploads write a pending mark ahead and confirm only a verified answer; downloads merge
// three ways against the last agreement and go through the model's commit hook. One scheduling
// task runs the passes; `stop()` starts a new generation, and a pass of an older one publishes
// nothing. Main thread only.
class AccountBackupController : public QObject
{
    Q_OBJECT
public:
    using Commit = std::function<QCoro::Task<>()>;
    using ReceiveCommit = std::function<QCoro::Task<>(AccountBackupSnapshot, Commit)>;
    // Whether the record being uploaded is still exactly the local version.
    using Current = std::function<QCoro::Task<bool>()>;

    // What the provenance lane did with its candidates.
    enum class LaneResult { finished, remaining, deferred };

    static constexpr int receiveIntervalSeconds = 60;
    static constexpr qsizetype laneBatch = 25;
    static constexpr std::chrono::milliseconds debounce{350};
    static constexpr std::chrono::seconds provenanceWait{5};

    static const QString signInSentence;
    static const QString waitingSentence;
    static const QString preparingSentence;
    static const QString pausedSentence;
    static const QString backingUpSentence;
    static const QString backedUpSentence;
    static const QString attentionSentence;
    static const QString olderNotesSentence;
    static const QString olderNotesLaterSentence;
    static const QString notReadySentence;

    // Waits on `clock` (the continuous clock unless given); the download gate reads uptime.
    explicit AccountBackupController(const Clock *clock = nullptr, QObject *parent = nullptr);
    ~AccountBackupController() override;

    // A record's fingerprint: lower-case hexadecimal SHA-256 of its compact JSON, keys sorted.
    // Taken over the shared preferences and note contents; throws the writer's EncodingError.
    template<class T>
    static QString fingerprint(const T &value)
    {
        return digest(json(value));
    }
    // The agreement of both sides: both fingerprints and bases, the account revision, nothing pending.
    template<class T>
    static AccountBackupState::Checkpoint checkpoint(const T &local, const T &remote, qint64 revision)
    {
        const QByteArray localJson = json(local);
        const QByteArray remoteJson = json(remote);
        AccountBackupState::Checkpoint made;
        made.confirmed = digest(localJson);
        made.remoteConfirmed = digest(remoteJson);
        made.localBase = localJson;
        made.remoteBase = remoteJson;
        made.remoteRevision = revision;
        return made;
    }

    // The content without the turns' channel and echo marks, and its fingerprint.
    static SyncNoteContent bare(SyncNoteContent content);
    static QString contentFingerprint(const SyncNoteContent &content);
    // Whether `content` is what the checkpoint agreed on, provenance marks aside when the local base
    // can be read. Never throws.
    static bool sameContent(const SyncNoteContent &content, const AccountBackupState::Checkpoint &checkpoint);
    // Whether the transcript differs from its backed-up copy only in turns' channel and echo marks
    // the account lacks. Never throws.
    static bool isProvenanceOnly(const SavedTranscript &transcript, const AccountBackupState::Checkpoint &checkpoint);
    static bool isProvenanceOnly(const SyncNoteContent &local, const AccountBackupState::Checkpoint &checkpoint);
    // Whether the account's answer on a save confirms what was sent: equal apart from marks, every
    // mark sent coming back the same.
    static bool confirms(const SyncNoteContent &returned, const SyncNoteContent &sent);
    // Whether another pass may cure the failure: the service busy or refusing for now (429, 5xx),
    // or a connection that failed, timed out or dropped.
    static bool retryable(const std::exception_ptr &failure);
    // Whether the service went silent or dropped the connection after the request left: the pass
    // ends there rather than wait out a time-out per record.
    static bool serviceAway(const std::exception_ptr &failure);
    // The content a received note leaves locally, decided from the record's last agreement; throws
    // the missing-baseline sentence, a merge Conflict or a decoding error.
    static SyncNoteContent mergedNote(const SyncNoteContent &local, const SyncNoteContent &remote,
                                      const AccountBackupState::Checkpoint &checkpoint);

    // Installed by the model: whether received changes may be applied now, and how one is applied.
    std::function<bool(const AccountBackupSnapshot &)> receiveReady = [](const AccountBackupSnapshot &) { return false; };
    ReceiveCommit receiveCommit;

    // The download gate and the waits; tests replace them.
    std::optional<QUuid> downloadCursor;
    double nextReceiveTime = 0;
    double receiveInterval = receiveIntervalSeconds;
    std::function<double()> receiveClock;
    Clock::Duration provenancePause = std::chrono::milliseconds(250);
    SleepFunction provenanceSleep;
    SleepFunction scheduleSleep;
    QSet<QUuid> provenanceSkipped;
    bool provenanceRemaining = false;

    // Published.
    bool enabled() const { return m_enabled; }
    const QString &status() const { return m_status; }
    const QStringList &issues() const { return m_issues; }
    bool applyingRemote() const { return m_applyingRemote; }
    bool uploading() const { return m_uploading; }
    bool dirty() const { return m_dirty; }
    // Whether the scheduling task runs.
    bool scheduling() const { return m_scheduling; }
    const QUuid &generation() const { return m_generation; }
    int scheduledRuns() const { return m_scheduledRuns; }

    // Asks for a pass soon; a running task sees the request when its pass ends.
    void schedule(std::shared_ptr<NativeStore> store, AccountController *account);
    // Ends the scheduling epoch: the running pass publishes nothing more.
    void stop();
    QCoro::Task<> setEnabled(bool value, std::shared_ptr<NativeStore> store, AccountController *account);
    // Applies one received change through the model's hook, checked before and after.
    QCoro::Task<> commitReceived(AccountBackupSnapshot snapshot, AccountBackupConnection connection, Commit action,
                                 std::stop_token stop = {});

    // One pass; true when another is wanted. `stop` is the scheduling task's.
    QCoro::Task<bool> runOnce(std::shared_ptr<NativeStore> store, QPointer<AccountController> account,
                              std::stop_token stop = {});

    // The steps of a pass, each checking the pass around its requests.
    QCoro::Task<> receiveChanges(std::shared_ptr<NativeStore> store, AccountBackupConnection connection,
                                 std::stop_token stop = {});
    QCoro::Task<> receivePreferences(std::shared_ptr<NativeStore> store, AccountBackupConnection connection,
                                     std::stop_token stop = {});
    QCoro::Task<> receiveScratchpad(AccountBackupSnapshot snapshot, AccountBackupState::Checkpoint checkpoint,
                                    std::shared_ptr<NativeStore> store, AccountBackupConnection connection,
                                    std::stop_token stop = {});
    QCoro::Task<> receiveNote(QUuid id, AccountBackupSnapshot snapshot, std::shared_ptr<NativeStore> store,
                              AccountBackupConnection connection, std::stop_token stop = {});
    QCoro::Task<> backupPreferences(NativeSettings settings, AccountBackupState state, std::shared_ptr<NativeStore> store,
                                    AccountBackupConnection connection, std::stop_token stop = {});
    QCoro::Task<> backupNote(QUuid id, SyncNoteContent value, AccountBackupState state, std::shared_ptr<NativeStore> store,
                             AccountBackupConnection connection, Current current, std::stop_token stop = {});
    QCoro::Task<> backupTranscript(SavedTranscript transcript, AccountBackupState state,
                                   std::shared_ptr<NativeStore> store, AccountBackupConnection connection,
                                   std::stop_token stop = {});
    QCoro::Task<> pushPin(SavedTranscript transcript, std::shared_ptr<NativeStore> store,
                          AccountBackupConnection connection, std::stop_token stop = {});
    QCoro::Task<LaneResult> backupProvenance(QList<SavedTranscript> transcripts, AccountBackupState state,
                                             std::shared_ptr<NativeStore> store, AccountBackupConnection connection,
                                             std::stop_token stop = {});

    // For the model's tests: the flags as a running pass or download would set them.
    void setApplyingRemote(bool value);
    void setUploading(bool value);

Q_SIGNALS:
    void changed();

private:
    // The bases are the same bytes: they are only ever decoded again.
    template<class T>
    static QByteArray json(const T &value)
    {
        QByteArray bytes;
        Json::Writer writer(bytes);
        value.writeJson(writer);
        return bytes;
    }
    static QString digest(const QByteArray &json);

    static QCoro::Task<> scheduleLoop(QPointer<AccountBackupController> self, QUuid generation, SleepFunction sleep,
                                      std::shared_ptr<NativeStore> store, QPointer<AccountController> account,
                                      std::stop_token stop);
    // The work of a pass after it has published its start; none when the generation changed.
    QCoro::Task<std::optional<bool>> passWork(std::shared_ptr<NativeStore> store, AccountBackupSnapshot snapshot,
                                              QPointer<AccountController> account, QUuid start, std::stop_token stop);
    // Its steps, in order.
    struct Pass;
    QCoro::Task<> receiveInPass(Pass &pass, std::shared_ptr<NativeStore> store, AccountBackupSnapshot &snapshot,
                                const AccountBackupConnection &connection, std::stop_token stop);
    QCoro::Task<> backupSettingsAndNotepad(Pass &pass, std::shared_ptr<NativeStore> store,
                                           const AccountBackupSnapshot &snapshot,
                                           const AccountBackupConnection &connection, std::stop_token stop);
    QCoro::Task<> backupHistory(Pass &pass, std::shared_ptr<NativeStore> store, const AccountBackupSnapshot &snapshot,
                                const AccountBackupConnection &connection, std::stop_token stop);
    QCoro::Task<> uploadTranscript(SavedTranscript transcript, SyncNoteContent content, AccountBackupState state,
                                   std::shared_ptr<NativeStore> store, AccountBackupConnection connection,
                                   std::stop_token stop);
    void publish() { Q_EMIT changed(); }

    bool m_enabled = true;
    QString m_status;
    QStringList m_issues;
    bool m_applyingRemote = false;
    bool m_uploading = false;
    bool m_dirty = false;
    bool m_scheduling = false;
    TaskHandle m_task;
    QUuid m_generation = QUuid::createUuid();
    int m_scheduledRuns = 0;
    // Cleared when the controller goes, so that a pass resuming late touches nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quenmar
