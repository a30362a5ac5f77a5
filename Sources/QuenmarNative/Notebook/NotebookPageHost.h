#pragma once

#include "QuenmarNative/Base/KeptTask.h"
#include "QuenmarNative/Dictation/LiveSession.h"
#include "QuenmarNative/Meetings/SavedMeetingHost.h"

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Meetings/MeetingAudioHealth.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace quenmar {

class EditorDictation;

// What the meeting notebook's window (its controller, its view and the rules it draws from) sees
// of the model: the notebook's meeting, what its commands may do now, and the commands themselves.
class NotebookPageHost : public virtual SavedMeetingHost
{
public:
    // What it reads besides the published records.
    virtual const LiveSessionState &liveSession() const = 0;
    virtual EditorDictation &thoughtsDictation() const = 0;
    virtual const std::shared_ptr<KeptTask> &thoughtsSaveTask() const = 0;
    virtual QString meetingInterimText() const = 0;

    // The notebook's meeting, derived on every read.
    virtual bool notebookRecording() const = 0;
    virtual std::optional<SavedTranscript> notebookTranscript() const = 0;
    virtual bool canEditMeetingThoughts() const = 0;
    virtual bool canResumeMeetingNotebook() const = 0;
    virtual std::optional<MeetingRecording> pendingSpeakerRecording() const = 0;
    virtual bool canExportNotebookMeeting() const = 0;
    virtual std::optional<QString> notebookLinkBlocker() const = 0;
    virtual std::optional<QString> notebookDeleteBlocker() const = 0;

    // Its commands.
    virtual void updateMeetingThoughts(const QString &text, const std::optional<QUuid> &session) = 0;
    virtual void saveNotebookThoughts() = 0;
    virtual void toggleThoughtsDictation() = 0;
    virtual void askMeeting(const QString &question) = 0;
    virtual void copyNotebookLink() = 0;
    virtual void openMeetingInWorkspace(const QUuid &id) = 0;
    virtual void openMeetingSettings() = 0;
    virtual void setNotebookSideBySide(bool sideBySide) = 0;
    virtual void resumeMeetingNotebook() = 0;
    virtual void finishRecordingBubble(const QUuid &session) = 0;
    // Opens a page of the account service in the browser; false when the desktop opened nothing.
    virtual bool openUrl(const QUrl &url) = 0;
};

} // namespace quenmar
