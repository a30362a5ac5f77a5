#pragma once

#include "QuenmarNative/Account/CloudSyncHost.h"
#include "QuenmarNative/Base/SelectionAction.h"
#include "QuenmarNative/Quit/QuitState.h"

#include "QuenmarAudio/Recording/MeetingRecording.h"
#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Meetings/MeetingCleanup.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

class AccountController;

// What every view of one saved meeting (its page in the workspace, the notebook) sees of the
// model: the account it may be shared with, its cleanup, and the commands on the meeting.
class SavedMeetingHost : public virtual CloudSyncHost
{
public:
    virtual const QuitState &quitState() const = 0;
    virtual AccountController &account() const = 0;
    virtual MeetingCleanup meetingCleanup(const QUuid &id) const = 0;

    virtual void setSettings(NativeSettings settings) = 0;
    virtual bool copy(const SavedTranscript &transcript, bool raw) = 0;
    virtual QCoro::Task<> exportTranscript(SavedTranscript transcript, bool includeOriginal, bool raw) = 0;
    virtual void generateMeetingReview(const SavedTranscript &transcript, bool automatic) = 0;
    virtual void polishMeeting(const QUuid &id) = 0;
    virtual void processMeetingRecording(const MeetingRecording &recording) = 0;
    virtual void deleteMeeting(const QUuid &id) = 0;
    virtual void handleSelection(SelectionAction action, QString text, std::optional<QUuid> transcriptID) = 0;
};

} // namespace quenmar
