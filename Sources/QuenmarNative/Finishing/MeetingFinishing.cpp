/*
 * Looks after the audio that belongs to saved transcripts: writes into a meeting's archive where
 * its live turns end, removes the clips of dictations, and passes a saved meeting on to
 * processing, summary and polish. Failures in the archive calls are swallowed, so the caller goes
 * on regardless. Clip removal has to reckon with writers that are still committing, and the
 * hand-off with steps that are not installed.
 */
#include "QuenmarNative/Finishing/TranscriptFinisher.h"

#include "QuenmarNative/Base/KeptTask.h"
#include "QuenmarNative/Finishing/TranscriptFinishingHost.h"

#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "QuenmarAudio/Recording/DictationClipWriter.h"
#include "QuenmarAudio/Recording/MeetingArchive.h"

#include <QCoreApplication>
#include <QPointer>

namespace quenmar {

namespace TranscriptFinishing {

QString speakerIdentificationWaiting()
{
    return QStringLiteral("Speaker identification is waiting. Use Identify speakers in this meeting, or Settings > "
                          "Recordings, to run it.");
}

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
    // Writing and closing each have a try of their own, so a failed write still leads to the
    // archive being closed.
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

void TranscriptFinisher::removeDictationClips(const QSet<QUuid> &ids)
{
    if (ids.isEmpty())
        return;
    const DictationAudioStore clips(m_host.keptAudioDirectory());
    // The finisher may be gone by the time a revocation reports back; the queued call checks this
    // pointer on the application object's thread before touching the host.
    QPointer<TranscriptFinisher> self(this);
    for (const QUuid &id : ids) {
        if (const std::shared_ptr<DictationClipWriter> writer = m_committingClips.value(id)) {
            // A commit still running would otherwise put the clip back after it was removed.
            writer->revoke([self] {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
                    if (self)
                        self->m_host.refreshDictationClipIDs();
                }, Qt::QueuedConnection);
            });
        }
        clips.remove(id);
    }
    // Shows the removals at once; a revoked commit brings another refresh when its callback runs.
    m_host.refreshDictationClipIDs();
}

void TranscriptFinisher::handOffMeeting(const SavedTranscript &record, const std::optional<MeetingRecording> &recording,
                                        const std::optional<QString> &audioNotice)
{
    const MeetingHandOff &handOff = m_host.meetingHandOff();
    if (recording) {
        if (handOff.startMeetingProcessing && handOff.startMeetingProcessing(*recording))
            return; // processing summarises the meeting when it is done
        // Reached when processing is not installed or returns false: the recording waits, and the
        // meeting goes on below to be summarised and polished without it.
        m_host.setNotebookNotice(TranscriptFinishing::speakerIdentificationWaiting());
        if (std::function<QCoro::Task<>(std::optional<QUuid>)> refresh = handOff.refreshMeetingRecordings)
            KeptTask::start([refresh = std::move(refresh)](std::stop_token) -> QCoro::Task<bool> {
                auto refreshing = refresh(std::nullopt);
                co_await refreshing;
                co_return true;
            });
    } else if (audioNotice) {
        m_host.setNotebookNotice(audioNotice);
    }
    if (handOff.autoSummarizeMeeting)
        handOff.autoSummarizeMeeting(record.id);
    if (handOff.polishMeeting)
        handOff.polishMeeting(record.id);
}

} // namespace quenmar
