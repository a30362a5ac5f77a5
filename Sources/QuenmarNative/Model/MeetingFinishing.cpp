/*
 * Connects the app model to the meeting archive and handles what follows a finished transcript.
 * installLiveArchive() fills the session's callbacks with operations on the shared meeting
 * recorder, so audio packets flow from the session through the returned sink into the archive
 * while recorder events flow back. After saving, writeArchiveBoundary() can mark where the live
 * turns end, and handOffMeeting() passes the meeting to processing or, failing that, directly to
 * summary and polishing. removeDictationClips() deletes kept clips, including those whose commit
 * is still running.
 */
#include "QuenmarNative/Model/TranscriptFinishing.h"

#include "QuenmarNative/Meetings/MeetingServices.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "QuenmarAudio/Recording/DictationClipWriter.h"
#include "QuenmarAudio/Recording/MeetingAudioImport.h"

#include <QCoreApplication>
#include <QPointer>

namespace quenmar {

namespace TranscriptFinishing {

QString speakerIdentificationWaiting()
{
    return QStringLiteral("Speaker identification is waiting. Use Identify speakers in this meeting, or Settings > "
                          "Recordings, to run it.");
}

// Best effort: no failure reaches the caller. The steps have separate try blocks so that the
// archive is closed even when writing the boundary fails; if opening fails, there is nothing to
// close.
QCoro::Task<> writeArchiveBoundary(QString root, QUuid archive, double liveTurnsEnd)
{
    // Where the saved transcript ends, so that speaker identification replaces only those turns.
    MeetingArchive::Pointer opened;
    try {
        auto opening = MeetingArchive::open(std::move(root), archive);
        opened = co_await opening;
    } catch (...) {
        co_return;
    }
    try {
        auto writing = opened->setLiveTurnsEnd(liveTurnsEnd);
        co_await writing;
    } catch (...) {
    }
    try {
        auto closing = opened->close();
        co_await closing;
    } catch (...) {
    }
}

} // namespace TranscriptFinishing

namespace {

// The parameters are taken by value because they must live in the coroutine across the wait, after
// the callback that started it has returned. An exception from the recorder's start passes to
// whoever awaits the sink.
QCoro::Task<AudioSink> startArchive(std::shared_ptr<MeetingRecordingDriving> recorder, QString folder, QUuid id,
                                    QString locale, double maximumSeconds,
                                    std::optional<MeetingContinuation> continuation,
                                    std::function<void(LiveArchiveEvent)> onEvent)
{
    // Reduces a recorder event to its kind; other details of the event are not passed on. An empty
    // onEvent is allowed and drops the events.
    MeetingRecorder::EventHandler relay = [onEvent = std::move(onEvent)](const MeetingRecordingEvent &event) {
        if (!onEvent)
            return;
        switch (event.kind) {
        case MeetingRecordingEvent::Kind::failure:
            onEvent(LiveArchiveEvent::failure);
            break;
        case MeetingRecordingEvent::Kind::limitReached:
            onEvent(LiveArchiveEvent::limitReached);
            break;
        case MeetingRecordingEvent::Kind::level:
            onEvent(LiveArchiveEvent::level);
            break;
        }
    };
    auto starting = recorder->startExternal(std::move(folder), id, MeetingTranscriptionProvider::online,
                                            std::move(locale), maximumSeconds, std::move(continuation), true,
                                            std::move(relay));
    MeetingRecorder::Sink sink = co_await starting;
    // The new sink owns the recorder's sink and forwards each packet with its channel unchanged.
    co_return AudioSink([sink = std::move(sink)](const AudioPacket &packet, AudioChannel channel) {
        sink(packet, channel);
    });
}

} // namespace

void AppModel::installLiveArchive()
{
    const std::shared_ptr<MeetingRecordingDriving> recorder = m_services.meetingRecorder;
    // Without a recorder the callbacks stay as they were, so callers have to allow for unset ones.
    if (!recorder)
        return;
    // The callbacks share ownership of the recorder, which therefore lives at least as long as
    // they do. Those for removing and finishing also use this model's meetingTrash and may run
    // only while the model exists.
    sessionServices.startLiveArchive = [recorder](QString folder, QUuid id, QString locale, double maximumSeconds,
                                                  std::optional<MeetingContinuation> continuation,
                                                  std::function<void(LiveArchiveEvent)> onEvent) {
        return startArchive(recorder, std::move(folder), id, std::move(locale), maximumSeconds,
                            std::move(continuation), std::move(onEvent));
    };
    sessionServices.cancelLiveArchive = [recorder] { return recorder->cancel(); };
    sessionServices.removeLiveArchive = [this](QString folder, QUuid id) {
        return MeetingAudioRetention::remove(std::move(folder), id, meetingTrash);
    };
    finishLiveArchive = [this, recorder](QString root, QUuid session) {
        // The recorder is not stopped here; stopping is handed over as one of the operations that
        // finish() works with.
        auto operations = LiveArchiveFinish::Operations::standard([recorder] { return recorder->stop(); }, meetingTrash);
        return LiveArchiveFinish::finish(std::move(root), session, std::move(operations));
    };
}

void AppModel::removeDictationClips(const QSet<QUuid> &ids)
{
    if (ids.isEmpty())
        return;
    const DictationAudioStore clips(keptAudioDirectory());
    QPointer<AppModel> self(this);
    for (const QUuid &id : ids) {
        // value() gives a null pointer for a clip with no commit in progress, and then only the
        // file removal below applies.
        if (const std::shared_ptr<DictationClipWriter> writer = m_committingClips.value(id)) {
            // A commit still running would otherwise put the clip back after it was removed.
            writer->revoke([self] {
                // The callback may come late or on another thread, so the refresh is queued to the
                // application object's thread, and the model is checked there, just before use.
                QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
                    if (self)
                        self->refreshDictationClipIDs();
                }, Qt::QueuedConnection);
            });
        }
        clips.remove(id);
    }
    // Shows the removal at once; a revoked commit triggers a second refresh when its callback
    // arrives.
    refreshDictationClipIDs();
}

void AppModel::handOffMeeting(const SavedTranscript &record, const std::optional<MeetingRecording> &recording,
                              const std::optional<QString> &audioNotice)
{
    if (recording) {
        // An unset callback and one that returns false are treated alike: the recording waits, the
        // user is told, and summary and polishing still run below. When a recording exists,
        // audioNotice is not shown.
        if (meetingHandOff.startMeetingProcessing && meetingHandOff.startMeetingProcessing(*recording))
            return; // processing summarises the meeting when it is done
        setNotebookNotice(TranscriptFinishing::speakerIdentificationWaiting());
        // Copied out of the model and moved into the task, so the task does not depend on the
        // member staying set.
        if (std::function<QCoro::Task<>(std::optional<QUuid>)> refresh = meetingHandOff.refreshMeetingRecordings)
            KeptTask::start([refresh = std::move(refresh)](std::stop_token) -> QCoro::Task<bool> {
                auto refreshing = refresh(std::nullopt);
                co_await refreshing;
                co_return true;
            });
    } else if (audioNotice) {
        setNotebookNotice(audioNotice);
    }
    // Reached without a recording or when processing did not start. Each callback is optional, and
    // the summary is requested before the polishing.
    if (meetingHandOff.autoSummarizeMeeting)
        meetingHandOff.autoSummarizeMeeting(record.id);
    if (meetingHandOff.polishMeeting)
        meetingHandOff.polishMeeting(record.id);
}

} // namespace quenmar
