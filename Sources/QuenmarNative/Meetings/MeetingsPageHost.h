#pragma once

#include "QuenmarNative/Meetings/SavedMeetingHost.h"

#include "QuenmarAudio/Recording/MeetingArchive.h"
#include "QuenmarCore/Meetings/MeetingSpeaker.h"
#include "QuenmarCore/Settings/SettingsChoices.h"

#include <QList>
#include <QSet>

namespace quenmar {

// What the Meeting notes pages (a saved meeting, its editors, the recordings, the meeting
// settings) see of the model: the saved recordings and the corrections and upkeep they start.
class MeetingsPageHost : public virtual SavedMeetingHost
{
public:
    virtual const BubbleState &bubble() const = 0;
    virtual quint64 errorWrites() const = 0;
    virtual std::optional<QString> deleteBlocker(const QUuid &meeting) const = 0;
    virtual void setLiveCaptions(bool on) = 0;

    // Corrections of a saved meeting against the values the user saw.
    virtual QCoro::Task<bool> renameMeetingSpeaker(QUuid transcriptID, QUuid speakerID, QString label,
                                                   std::optional<QString> expectedLabel) = 0;
    virtual QCoro::Task<std::optional<QList<MeetingSpeaker>>> confirmMeetingSpeakerSuggestion(QUuid transcriptID,
                                                                                             MeetingSpeaker speaker) = 0;
    virtual QCoro::Task<bool> undoMeetingSpeakerConfirmation(QUuid transcriptID, QList<MeetingSpeaker> previous,
                                                             QString confirmedName) = 0;
    virtual QCoro::Task<bool> linkMeetingSpeakers(QUuid transcriptID, QSet<QUuid> speakerIDs, QString label,
                                                  std::optional<QList<MeetingSpeaker>> expectedSpeakers) = 0;
    virtual QCoro::Task<bool> unlinkMeetingSpeaker(QUuid transcriptID, QUuid speakerID) = 0;
    virtual QCoro::Task<> markNotEcho(QUuid transcriptID, QUuid segmentID) = 0;
    virtual QCoro::Task<bool> saveMeetingNotes(QUuid transcriptID, QString notes, std::optional<QString> expectedNotes) = 0;

    // The saved recordings and their upkeep.
    virtual const QList<MeetingRecording> &meetingRecordings() const = 0;
    virtual QCoro::Task<> refreshMeetingRecordings(std::optional<QUuid> afterWork) = 0;
    virtual void refreshMeetingCredentialStatus() = 0;
    virtual void releaseFailedMeetingProviderJobs(const MeetingRecording &recording,
                                                  MeetingTranscriptionProvider provider) = 0;
    virtual void recoverMissingMeetingTranscript(const MeetingRecording &recording) = 0;
    virtual void trashMeetingRecording(const MeetingRecording &recording, MeetingArchive::TrashMove move = {}) = 0;
};

} // namespace quenmar
