#pragma once

#include "QuenmarNative/Base/TextRefining.h"
#include "QuenmarNative/Dictation/DictationSessionState.h"
#include "QuenmarNative/Dictation/LiveSession.h"
#include "QuenmarNative/Dictation/RecordingBubblePresentation.h"
#include "QuenmarNative/Finishing/LiveArchiveFinish.h"
#include "QuenmarNative/Finishing/TranscriptFinishing.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/History/ParagraphCleanupCache.h"
#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Refinement/CleanupEvidence.h"
#include "QuenmarCore/Settings/NativeSettings.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

class CaptureDriver;
class DesktopDriver;
class DiagnosticsLog;
class EditorDictation;
class KeptTask;
class NativeStore;
struct StoreSnapshot;

// The model as transcript finishing sees it: the running session its cleanups read and its save
// ends, the bubble they refresh, the saved history and store a save and a meeting polish write
// through, and where a finished dictation's clip and a saved meeting go. Main thread only.
class TranscriptFinishingHost
{
public:
    virtual ~TranscriptFinishingHost() = default;

    // The running session.
    virtual std::optional<QUuid> sessionID() const = 0;
    virtual CaptureMode sessionMode() const = 0;
    virtual const NativeSettings &activeSettings() const = 0;
    virtual WritingStyle activeStyle() const = 0;
    virtual bool importing() const = 0;
    virtual bool recovering() const = 0;
    virtual QString phase() const = 0;
    virtual QString partial() const = 0;
    // The account's or the model's refiner when the session cleans through the cloud.
    virtual std::shared_ptr<CloudTextRefining> activeCloudRefiner() const = 0;
    virtual const std::optional<CleanupEvidence> &cleanupEvidence() const = 0;
    virtual void setCleanupEvidence(std::optional<CleanupEvidence> evidence) = 0;
    // The destination's text context as the desktop reports it now.
    virtual std::optional<QString> targetCleanupContext() = 0;
    virtual DiagnosticsLog *diagnostics() const = 0;
    virtual const Clock &uptimeClock() const = 0;
    // The bubble's live sentences; a refresh draws them.
    virtual void setLiveSentences(QList<LiveSentence> sentences) = 0;
    virtual void refreshRecordingPresentation() = 0;

    // What a meeting polish reads and writes.
    virtual const NativeSettings &settings() const = 0;
    virtual bool hidden() const = 0;
    // Shutting down or installing an update.
    virtual bool stopping() const = 0;
    virtual bool storeOpen() const = 0;
    virtual const QList<SavedTranscript> &history() const = 0;
    virtual std::optional<QUuid> notebookMeetingID() const = 0;
    // The refiner the model was given, if any.
    virtual std::shared_ptr<CloudTextRefining> modelCloudRefiner() const = 0;
    virtual QCoro::Task<std::optional<SavedTranscript>> persistedMeeting(QUuid id) = 0;
    virtual QCoro::Task<SavedTranscript> applyMeetingReadableText(QUuid id, qint64 expectedSourceRevision,
                                                                  QString sourceDigest, std::optional<QString> text,
                                                                  std::optional<ParagraphCleanupCache> cache) = 0;
    // The store's snapshot handed to the model, with a backup scheduled.
    virtual QCoro::Task<> applyLatestSnapshot() = 0;
    virtual void finishingChanged() = 0;

    // Kept clips and a saved meeting's next steps.
    virtual QString keptAudioDirectory() const = 0;
    virtual void refreshDictationClipIDs() = 0;
    virtual const MeetingHandOff &meetingHandOff() const = 0;
    virtual void setNotebookNotice(std::optional<QString> notice) = 0;

    // What saving, delivering and recovering a stopped session read and write.
    virtual LiveSessionState &live() = 0;
    virtual DictationSessionState &sessionState() = 0;
    virtual bool sessionAvailable() const = 0;
    virtual double elapsed() const = 0;
    virtual double uptimeSeconds() const = 0;
    virtual void rebuildText() = 0;
    // The shown words, written without a publication of their own.
    virtual void setDisplayedText(QString text) = 0;
    virtual QList<TranscriptSegment> &segments() = 0;
    virtual QString meetingThoughts() const = 0;
    virtual const std::optional<SavedTranscript> &pendingPersistence() const = 0;
    virtual void setPendingPersistence(std::optional<SavedTranscript> transcript) = 0;
    virtual void setLastTranscript(std::optional<SavedTranscript> transcript) = 0;
    virtual bool committingDictationContinuation() const = 0;
    virtual void setCommittingDictationContinuation(bool committing) = 0;
    // The record in history in place of the one with its identifier, else first; unpublished.
    virtual void keepInHistory(const SavedTranscript &record) = 0;
    virtual void setHistoryDelivery(const QUuid &id, const QString &delivery) = 0;
    virtual std::shared_ptr<NativeStore> store() const = 0;
    // With a backup scheduled.
    virtual void applyStoreSnapshot(const StoreSnapshot &snapshot) = 0;
    // Unpublished until the next change.
    virtual void setDictationAudioNotice(QString notice) = 0;
    virtual void setPhase(const QString &phase) = 0;
    virtual void setStatus(QString status) = 0;
    virtual void setError(std::optional<QString> error) = 0;
    virtual void setLevel(double level) = 0;
    // No session, no cloud session and no cloud refiner, then the phase back to idle.
    virtual void endSession() = 0;
    virtual QString deliveryMessage() const = 0;
    virtual const QString &unsavedDraftSentence() const = 0;
    virtual DesktopDriver &desktop() const = 0;
    virtual CaptureDriver &capture() const = 0;
    virtual EditorDictation &thoughtsDictation() const = 0;
    virtual void cancelClock() = 0;
    virtual void discardLiveClip(QUuid session) = 0;
    virtual QString meetingFolder() const = 0;
    // Closes the session's live meeting archive; none: this build keeps no live archive.
    virtual const std::function<QCoro::Task<LiveArchiveFinish::Outcome>(QString root, QUuid session)> &
    finishLiveArchive() const = 0;
    virtual QCoro::Task<> discardLiveArchive(QUuid session) = 0;
};

} // namespace quenmar
