#pragma once

#include "QuenmarNative/Base/WorkspacePage.h"
#include "QuenmarNative/Dictation/DictationSessionState.h"
#include "QuenmarNative/Dictation/LiveSession.h"

#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Meetings/MeetingDetectionPolicy.h"
#include "QuenmarCore/Settings/NativeSettings.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

class DesktopDriver;
class DiagnosticsLog;
class EditorDictation;

// The recording bubble's view of the model: the session's records it shows and its buttons change,
// what the model publishes around them, and the few model operations those buttons start.
class RecordingPresenterHost
{
public:
    virtual ~RecordingPresenterHost() = default;

    // The session's records, published by the model.
    virtual DictationSessionState &sessionState() = 0;
    virtual LiveSessionState &live() = 0;
    // The session's current start, finish, cancel or insertion.
    virtual TaskHandle &sessionOperation() = 0;

    // What the model shows.
    virtual const QString &phase() const = 0;
    virtual bool hidden() const = 0;
    virtual double level() const = 0;
    virtual double elapsed() const = 0;
    virtual bool liveCaptions() const = 0;
    virtual const std::optional<QUuid> &callEndedSession() const = 0;
    virtual const QString &status() const = 0;
    virtual bool shutdownRequested() const = 0;
    virtual bool updateInstallationPending() const = 0;
    virtual const NativeSettings &settings() const = 0;

    // The running session.
    virtual bool sessionAvailable() const = 0;
    virtual const std::optional<QUuid> &sessionID() const = 0;
    virtual CaptureMode activeMode() const = 0;
    virtual const NativeSettings &activeSettings() const = 0;
    virtual const QString &targetName() const = 0;
    virtual bool committingDictationContinuation() const = 0;

    // The meeting and its prompt.
    virtual bool meetingPaused() const = 0;
    virtual bool meetingPauseTransition() const = 0;
    virtual const std::optional<QString> &meetingAudioWarning() const = 0;
    virtual bool recoverableMeeting() const = 0;
    virtual bool meetingWorkActive() const = 0;
    virtual const std::optional<MeetingPrompt> &meetingPrompt() const = 0;
    virtual const std::optional<QUuid> &checkingMeetingPrompt() const = 0;

    // The editors that dictate through the bubble: Voice controls, the Notepad and the meeting notes.
    virtual EditorDictation &voiceDictation() const = 0;
    virtual EditorDictation &notepadDictation() const = 0;
    virtual EditorDictation &thoughtsDictation() const = 0;
    // Ends the Voice controls recording (its dictation and the command it was for).
    virtual void invalidateVoiceControl() = 0;

    virtual DesktopDriver &desktop() const = 0;
    // None while the user keeps no diagnostics.
    virtual DiagnosticsLog *diagnostics() const = 0;

    // Model operations the bubble starts.
    virtual void setAccountAlertsSuppressed(bool suppressed) = 0;
    // Hands a published presentation to the bubble's drawer, then tells the model's readers.
    virtual void presentationPublished(const std::optional<RecordingBubblePresentation> &presentation) = 0;
    virtual void finish() = 0;
    virtual void cancel() = 0;
    virtual void revealMeetingNotebook() = 0;
    virtual void dismissCallEnded(const QUuid &session) = 0;
    // False, with the sentence in the model's error, when the clipboard refused.
    virtual bool copy(const SavedTranscript &transcript) = 0;
    virtual void setError(std::optional<QString> error) = 0;
    virtual void selectWorkspacePage(WorkspacePage page) = 0;
    virtual void setPhase(const QString &phase) = 0;
    virtual void setStatus(QString status) = 0;
};

} // namespace quenmar
