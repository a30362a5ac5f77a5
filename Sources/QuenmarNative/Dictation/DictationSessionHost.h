#pragma once

#include "QuenmarNative/Dictation/DictationSessionState.h"
#include "QuenmarNative/Dictation/LiveSession.h"

#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/History/TranscriptSegment.h"
#include "QuenmarCore/Languages/LanguageDetection.h"
#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/Support/Date.h"
#include "QuenmarDesktop/GlobalHotkeys.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

namespace quenmar {

class CaptureDriver;
class Clock;
class CloudTextRefining;
class DesktopDriver;
class DiagnosticsLog;
class EditorDictation;
class NativeStore;
struct StoreSnapshot;

// The dictation session's view of the model: the records the model publishes for it, the running
// session the model holds, and the few model operations the session starts.
class DictationSessionHost
{
public:
    virtual ~DictationSessionHost() = default;

    // The session's own records, published by the model.
    virtual DictationSessionState &sessionState() = 0;
    virtual SessionServices &services() = 0;
    virtual const Clock *continuousClock() const = 0;
    virtual CaptureDriver &capture() = 0;
    virtual DesktopDriver &desktop() = 0;
    // The meeting notebook's own dictation, which a finishing session lets settle first.
    virtual EditorDictation &thoughtsDictation() = 0;

    // The running session.
    virtual std::optional<QUuid> sessionID() const = 0;
    virtual void setSessionID(std::optional<QUuid> session) = 0;
    virtual CaptureMode activeMode() const = 0;
    virtual const NativeSettings &activeSettings() const = 0;
    virtual const QString &phase() const = 0;
    virtual void setPhase(const QString &phase) = 0;
    virtual void setActiveCloudRefiner(std::shared_ptr<CloudTextRefining> refiner) = 0;
    virtual void setActiveMode(CaptureMode mode) = 0;
    virtual void setActiveSettings(NativeSettings settings) = 0;
    virtual void setActiveStyle(WritingStyle style) = 0;
    // The destination the session writes to, as the bubble names it.
    virtual void setTargetName(QString name) = 0;
    virtual bool recoverableMeeting() const = 0;
    // Meeting work other than a recording, and a saved dictation being continued into.
    virtual bool meetingWorkActive() const = 0;
    virtual bool committingContinuation() const = 0;
    // Whether the desktop session lets dictation run, and the mode the capture page has chosen.
    virtual bool sessionAvailable() const = 0;
    // What keeps the session unavailable (none while it is available).
    virtual SessionPause sessionPause() const = 0;
    virtual bool canStartRecording(CaptureMode mode) const = 0;
    // Why an idle dictation cannot start: the speech model is not ready, and the sentence that says so.
    virtual bool modelReady() const = 0;
    virtual void markModelUnready() = 0;
    virtual QString startRefusalSentence() const = 0;
    virtual bool retranscribing() const = 0;
    virtual bool hidden() const = 0;
    virtual std::optional<CloudSpeechOptions> cloudOptions(const NativeSettings &settings, CaptureMode mode,
                                                           const std::optional<QString> &context) = 0;
    virtual std::shared_ptr<CloudTextRefining> cloudRefiner() const = 0;
    virtual CaptureMode mode() const = 0;
    // None while the user keeps no diagnostics.
    virtual DiagnosticsLog *diagnostics() const = 0;

    // The live text and what it shows.
    virtual QList<TranscriptSegment> &segments() = 0;
    virtual const QString &partial() const = 0;
    virtual void setPartial(QString partial) = 0;
    virtual void setLevel(double level) = 0;
    virtual double elapsed() const = 0;
    virtual void setElapsed(double elapsed) = 0;
    // Without publishing: the call that follows does.
    virtual void storeElapsed(double elapsed) = 0;
    virtual void storeLevel(double level) = 0;
    virtual const QString &status() const = 0;
    virtual void setStatus(QString status) = 0;
    virtual void setError(std::optional<QString> error) = 0;
    virtual std::optional<double> liveSegmentStart() const = 0;
    virtual void setMeetingAudioWarning(std::optional<QString> warning) = 0;
    virtual void setMeetingPaused(bool paused) = 0;
    // A new transcript: the shown text, error and time go, unpublished, then the last transcript
    // goes and all of it is published.
    virtual void clearShownTranscript() = 0;
    virtual void publishTranscriptReset() = 0;

    // What the session saves into.
    virtual Date now() const = 0;
    virtual std::shared_ptr<NativeStore> store() const = 0;
    virtual void applyStoreSnapshot(const StoreSnapshot &snapshot, bool scheduleBackup) = 0;
    virtual QList<SavedTranscript> &history() = 0;
    virtual const std::optional<SavedTranscript> &lastTranscript() const = 0;
    virtual const std::optional<SavedTranscript> &pendingPersistence() const = 0;
    virtual void setPendingPersistence(std::optional<SavedTranscript> transcript) = 0;
    virtual QString meetingFolder() const = 0;
    virtual QString keptAudioDirectory() const = 0;
    // Drops the kept-audio notice and publishes, changed or not.
    virtual void clearDictationAudioNotice() = 0;
    virtual void setNotebookNotice(std::optional<QString> notice) = 0;

    // The language suggestion and the settings it edits.
    virtual const QStringList &locales() const = 0;
    virtual bool targetIsSecure() const = 0;
    virtual const std::optional<LanguageDetection::Suggestion> &languageSuggestion() const = 0;
    virtual void setLanguageSuggestion(std::optional<LanguageDetection::Suggestion> suggestion) = 0;
    // Drops the suggestion without publishing; the settings edit that follows does.
    virtual void dropLanguageSuggestion() = 0;
    virtual const NativeSettings &settings() const = 0;
    virtual void saveSettingsEdit(NativeSettings edited) = 0;

    // Model operations the session starts.
    virtual bool canContinueDictation() const = 0;
    virtual void showDictationPage() = 0;
    // Ends an editor's dictation that holds the microphone; true when there was one.
    virtual bool finishBusyEditorDictation() = 0;
    virtual void endRewriteForRecording() = 0;
    virtual void refreshRecordingPresentation() = 0;
    virtual void clearRecordingPresentation() = 0;
    virtual QString dictatingStatus() const = 0;
    virtual void endMeetingCountdown() = 0;
};

} // namespace quenmar
