#pragma once

#include "QuenmarNative/Finishing/DictationText.h"
#include "QuenmarNative/Finishing/LiveCleanup.h"
#include "QuenmarNative/Finishing/MeetingPolish.h"
#include "QuenmarNative/Finishing/TranscriptFinishing.h"

#include <QHash>
#include <QObject>

namespace quenmar {

class DictationClipWriter;
class KeptTask;
class TranscriptFinishingHost;

// Transcript finishing's own work around a session: the save, delivery and recovery of a stopped
// session, the two cleanup schedulers and documents (through the live cleanup), the final
// cleanup's evidence and destination, the meeting polish with the account's side of it, a saved
// meeting's hand-off and the kept clips. It sees the model through its host. Main thread only.
class TranscriptFinisher final : public QObject,
                                 public FinalCleanupHost,
                                 public LiveCleanupHost,
                                 public MeetingPolishHost
{
    Q_OBJECT
public:
    TranscriptFinisher(TranscriptFinishingHost &host, CleanupEngines engines, const Clock &uptime,
                       const Clock &continuous, QObject *parent = nullptr);
    ~TranscriptFinisher() override;

    LiveCleanup &live() { return m_live; }
    MeetingPolish &polish() { return m_polish; }
    const MeetingPolish &polish() const { return m_polish; }
    PolishAccount account = PolishAccount::signedOut();

    // The session's cleanup inputs, read now, with the two documents.
    DictationTextContext textContext() const;
    // Drops the destination's text context once the destination is gone, and the cleanups made with it.
    void refreshCleanupContext() override;
    void cancelSchedulers();
    void stopRequests();
    // Both schedulers and the requests they sent.
    void cancelCleanups();
    // New documents and no live sentences; the presentation is rebuilt by whoever reset.
    void resetDocuments();
    // Revokes running commits and deletes the kept clips of these records.
    void removeDictationClips(const QSet<QUuid> &ids);
    void handOffMeeting(const SavedTranscript &record, const std::optional<MeetingRecording> &recording,
                        const std::optional<QString> &audioNotice);

    // Saves and delivers the session's text and returns the phase to idle.
    QCoro::Task<> saveTranscript(QUuid session, bool allowPaste, bool fromRecovery);
    // One recovery per session: none when the session is not current.
    std::shared_ptr<KeptTask> beginRecovery(const QString &message, QUuid session);
    const std::shared_ptr<KeptTask> &finishingRecovery() const { return m_finishingRecovery; }
    DiagnosticsPasteResult pasteResultCode() const;
    // A saved live meeting whose end is not marked in its recording yet.
    const std::optional<QUuid> &archiveBoundaryPending() const { return m_archiveBoundaryPending; }
    // The clips of saved dictations still being moved into place, by record.
    const QHash<QUuid, std::shared_ptr<DictationClipWriter>> &committingClips() const { return m_committingClips; }

    // The final cleanup.
    const CleanupEngines &engines() const override { return m_engines; }
    DiagnosticsLog *cleanupDiagnostics() const override;
    CleanupEvidence activeCleanupEvidence() const override;
    std::shared_ptr<DocumentCleanup> cloudDocument() const override { return m_live.cloudDocument(); }
    std::shared_ptr<DocumentCleanup> localDocument() const override { return m_live.localDocument(); }
    std::optional<QString> targetCleanupContext() override;
    DictationCleanup &dictationCleanup() override { return m_live.dictationCleanup(); }
    DictationCleanup &localCleanup() override { return m_live.localCleanup(); }
    const Clock &uptimeClock() const override;

    // The live cleanup.
    QString livePhase() const override;
    QString livePartial() const override;
    std::optional<QUuid> liveSessionID() const override;
    bool liveDictation() const override;
    bool liveCleanupOn() const override;
    bool liveCloudRefinerActive() const override;
    std::optional<QString> liveCleanupInput(const QString &text) const override;
    CleanupRules liveCleanupRules() const override;
    DictationTextContext liveTextContext() const override { return textContext(); }
    const CleanupEngines &liveEngines() const override { return m_engines; }
    void refreshLiveCleanupContext() override { refreshCleanupContext(); }
    void liveSentencesChanged() override;

    // The meeting polish.
    const NativeSettings &polishSettings() const override;
    bool polishBlocked() const override;
    bool polishStopping() const override;
    const QList<SavedTranscript> &polishHistory() const override;
    bool notebookRecordingMeeting(const QUuid &id) const override;
    const CleanupEngines &polishEngines() const override { return m_engines; }
    std::shared_ptr<CloudTextRefining> polishCloudRefiner() override;
    QCoro::Task<std::optional<SavedTranscript>> persistedMeeting(QUuid id) override;
    QCoro::Task<SavedTranscript> applyMeetingReadableText(QUuid id, qint64 expectedSourceRevision, QString sourceDigest,
                                                          std::optional<QString> text,
                                                          std::optional<ParagraphCleanupCache> cache) override;
    QCoro::Task<> applyLatestSnapshot() override;
    QCoro::Task<std::optional<CloudReadable>> cloudReadable(QUuid id) override;
    QCoro::Task<> saveCloudReadable(QUuid id, CloudReadable from, QMap<QString, QString> ours,
                                    QSet<QString> live) override;

private:
    QCoro::Task<> recoverTranscript(QString message, QUuid session);
    // The steps of a save, in the order saveTranscript takes them.
    struct SaveRun;
    QCoro::Task<bool> closeLiveArchive(SaveRun &run);
    void readSession(SaveRun &run);
    void endWithNothingSaid();
    QCoro::Task<bool> cleanDraft(SaveRun &run);
    void buildRecord(SaveRun &run);
    QString savedDelivery(const SaveRun &run) const;
    void logFinish(SaveRun &run);
    QCoro::Task<bool> storeRecord(SaveRun &run);
    void keepUnsavedRecord(SaveRun &run, const std::exception_ptr &failure);
    QCoro::Task<bool> adoptStoredRecord(SaveRun &run);
    QCoro::Task<bool> markArchiveBoundary(SaveRun &run);
    QCoro::Task<bool> pasteRecord(SaveRun &run);
    void commitClip(SaveRun &run);
    void publishRecord(SaveRun &run);
    void endSavedSession(SaveRun &run);

    TranscriptFinishingHost &m_host;
    CleanupEngines m_engines;
    LiveCleanup m_live;
    MeetingPolish m_polish;
    QHash<QUuid, std::shared_ptr<DictationClipWriter>> m_committingClips;
    std::optional<QUuid> m_archiveBoundaryPending;
    std::optional<QUuid> m_recoveryFor;
    std::shared_ptr<KeptTask> m_finishingRecovery;
};

} // namespace quenmar
