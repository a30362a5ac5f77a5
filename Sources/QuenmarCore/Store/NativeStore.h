#pragma once

#include "QuenmarCore/Concurrency/Actor.h"
#include "QuenmarCore/History/MeetingContinuation.h"
#include "QuenmarCore/Meetings/SpeakerNameSuggestions.h"
#include "QuenmarCore/Store/StoreDisk.h"
#include "QuenmarCore/Store/StoreDocument.h"

#include <QCoroTask>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

// What the application shows of a store at one moment. A consumer keeps (storeID, revision) of
// the snapshot it applied last and ignores an older one of the same store.
struct StoreSnapshot
{
    QUuid storeID;
    quint64 revision = 0;
    NativeSettings settings;
    QList<SavedTranscript> history;
    VocabularyLearning learning;
};

// What the account backup reads before a pass: the written history, not the in-memory one.
struct AccountBackupSnapshot
{
    NativeSettings settings;
    QList<SavedTranscript> transcripts;
    AccountBackupState state;
    ScratchpadDraft scratchpad;
};

// A re-recognised dictation with the record it replaced, which the caller keeps for an undo.
struct RecognitionReplacement
{
    SavedTranscript current;
    SavedTranscript previous;
};

// The parts of a store write that an operation replaces; the rest is written as the store holds it.
struct StoreWriteOverrides
{
    std::optional<AccountBackupState> backup = std::nullopt;
    std::optional<bool> assistantAccess = std::nullopt;
    std::optional<ScratchpadDraft> scratchpad = std::nullopt;
    std::optional<QMap<QString, QByteArray>> editorDrafts = std::nullopt;
    std::optional<AccountAlertState> accountAlerts = std::nullopt;
};

// The one owner of a profile's saved data. Every change checks what its caller expects, builds and
// validates copies, writes the whole store file atomically, and only then adopts the copies; a
// failure leaves memory and file as they were. Calls run one at a time on the store's own thread.
class NativeStore
{
public:
    static QCoro::Task<std::shared_ptr<NativeStore>> open(QString directory);

    // For the assistant history server: a read-only, lock-free read of the saved records.
    static QList<SavedTranscript> readAssistantHistory(const QString &directory);
    // The same read, each record handed to `visit` in stored order and then let go, so that only one
    // is decoded at a time. Every check of the whole file is made before the read returns: a
    // caller answers only once it has.
    static void readAssistantHistory(const QString &directory, const std::function<void(SavedTranscript &&)> &visit);

    NativeStore(const NativeStore &) = delete;
    NativeStore &operator=(const NativeStore &) = delete;

    const QUuid &id() const { return m_id; }
    const QString &directory() const { return m_directory; }

    QCoro::Task<StoreSnapshot> snapshot();
    QCoro::Task<std::optional<SavedTranscript>> persistedMeeting(QUuid id);
    QCoro::Task<AccountBackupSnapshot> backupSnapshot();
    QCoro::Task<void> claimBackup(QString owner);
    QCoro::Task<void> setBackupEnabled(bool enabled);
    // The user brings an account note back into the local history.
    QCoro::Task<StoreSnapshot> restoreAccountTranscript(SavedTranscript transcript, QString owner, QString localHash,
                                                        QString remoteHash);
    // A downloaded or merged note becomes the local one; `replacing` is the local note it was merged with.
    QCoro::Task<StoreSnapshot> applyAccountTranscript(SavedTranscript transcript, std::optional<SavedTranscript> replacing,
                                                      QString owner, AccountBackupState::Checkpoint checkpoint,
                                                      bool allowPaused);
    QCoro::Task<StoreSnapshot> applyAccountPreferences(NativeSettings settings, NativeSettings replacing, QString owner,
                                                       AccountBackupState::Checkpoint checkpoint);
    QCoro::Task<ScratchpadDraft> applyAccountScratchpad(ScratchpadDraft draft, ScratchpadDraft replacing, QString owner,
                                                        AccountBackupState::Checkpoint checkpoint);
    // Records agreement on one record and drops checkpoints of records that are gone.
    QCoro::Task<void> checkpointBackup(QString owner, QString key, AccountBackupState::Checkpoint checkpoint,
                                       bool allowPaused);
    QCoro::Task<std::optional<QByteArray>> editorDraft(QString key);
    QCoro::Task<void> saveEditorDraft(std::optional<QByteArray> draft, QString key);
    QCoro::Task<ScratchpadDraft> scratchpadDraft();
    QCoro::Task<ScratchpadDraft> saveScratchpad(FormattedText document, FormattedText ifUnchanged);
    QCoro::Task<std::optional<AccountAlertProfile>> accountAlertProfile(QString owner);
    QCoro::Task<void> saveAccountAlertProfile(AccountAlertProfile profile, std::optional<AccountAlertProfile> expected);
    QCoro::Task<bool> assistantAccessEnabled();
    QCoro::Task<void> setAssistantAccess(bool enabled);
    QCoro::Task<SavedTranscript> markNotEcho(QUuid transcriptID, QUuid segmentID);

    // Meetings: each change is checked against what its caller last saw (an absent `ifUnchanged`
    // skips that check).
    QCoro::Task<SavedTranscript> renameMeetingSpeaker(QUuid transcriptID, QUuid speakerID, QString label,
                                                      std::optional<QString> ifUnchanged);
    QCoro::Task<SavedTranscript> confirmMeetingSpeakerSuggestion(QUuid transcriptID, QUuid speakerID,
                                                                 SpeakerSuggestion expected);
    QCoro::Task<SavedTranscript> undoMeetingSpeakerConfirmation(QUuid transcriptID, QList<MeetingSpeaker> previous,
                                                                QString confirmedName);
    QCoro::Task<SavedTranscript> linkMeetingSpeakers(QUuid transcriptID, QSet<QUuid> speakerIDs, QString label,
                                                     std::optional<QList<MeetingSpeaker>> ifUnchanged);
    QCoro::Task<SavedTranscript> unlinkMeetingSpeaker(QUuid transcriptID, QUuid speakerID);
    QCoro::Task<SavedTranscript> saveMeetingNotes(QUuid transcriptID, QString notes, std::optional<QString> ifUnchanged);
    QCoro::Task<SavedTranscript> applyMeetingReview(QUuid transcriptID, qint64 expectedSourceRevision, MeetingReview review,
                                                    QList<SpeakerNameHint> speakerNames);
    QCoro::Task<SavedTranscript> applyMeetingReadableText(QUuid transcriptID, qint64 expectedSourceRevision,
                                                          QString sourceDigest, std::optional<QString> text,
                                                          std::optional<ParagraphCleanupCache> paragraphCache);
    QCoro::Task<SavedTranscript> replaceMeetingTranscript(QUuid transcriptID, qint64 expectedSourceRevision, QString text,
                                                          QString rawText, double duration,
                                                          QList<TranscriptSegment> segments,
                                                          QList<MeetingSpeaker> speakers);
    // The window from `fromOffset` to `until` (the end when absent) is replaced by `replacement`,
    // whose times count from the window's start.
    QCoro::Task<SavedTranscript> replaceMeetingTurns(QUuid transcriptID, double fromOffset, std::optional<double> until,
                                                     qint64 expectedSourceRevision, SavedTranscript replacement);
    QCoro::Task<SavedTranscript> appendMeetingPart(SavedTranscript part, MeetingContinuation continuation,
                                                   std::optional<QString> notes);
    // The meeting with a continuation recording joined at `offset` seconds.
    static SavedTranscript combiningMeeting(const SavedTranscript &meeting, const SavedTranscript &part, double offset);

    // Dictations: each change names the source revision its caller saw.
    QCoro::Task<SavedTranscript> appendDictationPart(SavedTranscript part, QUuid targetID, qint64 expectedSourceRevision,
                                                     bool persist);
    QCoro::Task<RecognitionReplacement> replaceRecognition(QUuid id, qint64 expectedSourceRevision, QString text,
                                                           QString rawText, QList<TranscriptSegment> segments,
                                                           std::optional<TextFormatting> formatting);
    QCoro::Task<SavedTranscript> correctDictation(QUuid transcriptID, qint64 expectedSourceRevision, QString text,
                                                  std::optional<TextFormatting> formatting, Date now);
    QCoro::Task<NativeSettings> acceptVocabularyCandidate(QUuid id);
    QCoro::Task<SavedTranscript> saveDictationSummary(QUuid transcriptID, qint64 expectedSourceRevision,
                                                      DictationSummary summary);
    QCoro::Task<void> saveSettings(NativeSettings settings, NativeSettings ifUnchanged);
    QCoro::Task<NativeSettings> applySettingsEdit(NativeSettings edited, NativeSettings replacing);
    QCoro::Task<void> saveSettings(NativeSettings settings);
    QCoro::Task<QList<SavedTranscript>> append(SavedTranscript record, bool persist);
    QCoro::Task<StoreSnapshot> removeTranscript(QUuid id);
    QCoro::Task<SavedTranscript> setPinned(QUuid transcriptID, bool pinned, bool pending);
    QCoro::Task<void> applyAccountPin(QUuid transcriptID, bool pinned);
    QCoro::Task<void> confirmPin(QUuid transcriptID, bool pinned);
    QCoro::Task<QStringList> snippetSuggestionTexts();
    QCoro::Task<VocabularyLearning> dismissSnippetSuggestion(QString key);
    QCoro::Task<VocabularyLearning> dismissVocabularyCandidate(QUuid id);

private:
    explicit NativeStore(QString directory);
    void load();
    StoreSnapshot currentSnapshot() const;
    std::optional<AccountAlertProfile> alertProfile(const QString &owner) const;
    void write(const NativeSettings &settings, const QList<SavedTranscript> &persisted,
               const VocabularyLearning &learning, const StoreWriteOverrides &overrides = {}) const;
    void saveSettingsNow(const NativeSettings &settings);
    void commitBackup(const AccountBackupState &state);
    bool ownsBackup(const QString &owner) const;
    SavedTranscript setPinnedNow(const QUuid &transcriptID, bool pinned, bool pending);
    const SavedTranscript *findInHistory(const QUuid &transcriptID) const;
    VocabularyLearning adoptLearning(VocabularyLearning learning);
    bool isPersisted(const QUuid &transcriptID) const;
    // Writes the record at its place in a copy of `persisted` with the given settings and learning,
    // then adopts that copy; the caller adopts the rest.
    void persistRecord(const SavedTranscript &record, const NativeSettings &settings, const VocabularyLearning &learning);
    void replaceInHistory(const SavedTranscript &record);
    SavedTranscript updateMeeting(const QUuid &transcriptID, const std::function<void(SavedTranscript &)> &change);

    const QUuid m_id = QUuid::createUuid();
    quint64 m_revision = 0;
    const QString m_directory;
    NativeSettings m_settings;
    QList<SavedTranscript> m_history;
    QList<SavedTranscript> m_persisted;
    VocabularyLearning m_learning;
    AccountBackupState m_backup;
    AccountAlertState m_accountAlerts;
    bool m_assistantAccess = false;
    QMap<QString, QByteArray> m_editorDrafts;
    ScratchpadDraft m_scratchpad;
    mutable RecordEncodingCache m_encodings; // a memo of the last write, used on the store's thread only
    StoreDisk::FolderLock m_folderLock;      // held until the actor's last call has ended
    Actor m_actor; // last: its calls may still use the fields above while it winds down
};

} // namespace quenmar
