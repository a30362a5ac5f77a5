#pragma once

#include "QuenmarNative/Base/TextRefining.h"
#include "QuenmarNative/Dictation/RecordingBubblePresentation.h"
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

#include <memory>
#include <optional>

namespace quenmar {

class DiagnosticsLog;
class DictationClipWriter;

// The model as transcript finishing sees it: the running session its cleanups read, the bubble
// they refresh, the saved history and store a meeting polish writes through, and where a
// finished dictation's clip and a saved meeting go. Main thread only.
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
    virtual std::shared_ptr<DictationClipWriter> committingClip(const QUuid &record) const = 0;
    virtual void refreshDictationClipIDs() = 0;
    virtual const MeetingHandOff &meetingHandOff() const = 0;
    virtual void setNotebookNotice(std::optional<QString> notice) = 0;
};

} // namespace quenmar
