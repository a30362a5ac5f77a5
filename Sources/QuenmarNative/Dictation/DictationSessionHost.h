#pragma once

#include "QuenmarNative/Dictation/DictationSessionState.h"
#include "QuenmarNative/Dictation/LiveSession.h"

#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/History/TranscriptSegment.h"
#include "QuenmarCore/Languages/LanguageDetection.h"
#include "QuenmarCore/Settings/NativeSettings.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quenmar {

class Clock;
class DiagnosticsLog;

// The dictation session's view of the model: the records the model publishes for it, the running
// session the model holds, and the few model operations the session starts.
class DictationSessionHost
{
public:
    virtual ~DictationSessionHost() = default;

    // The session's own records, published by the model.
    virtual LiveSessionState &live() = 0;
    virtual DictationSessionState &sessionState() = 0;
    virtual SessionServices &services() = 0;
    virtual TaskHandle &clock() = 0;
    virtual const Clock *continuousClock() const = 0;

    // The running session.
    virtual std::optional<QUuid> sessionID() const = 0;
    virtual CaptureMode activeMode() const = 0;
    virtual const NativeSettings &activeSettings() const = 0;
    virtual const QString &phase() const = 0;
    virtual bool recoverableMeeting() const = 0;
    // Whether the desktop session lets dictation run, and the mode the capture page has chosen.
    virtual bool sessionAvailable() const = 0;
    virtual CaptureMode mode() const = 0;
    // None while the user keeps no diagnostics.
    virtual DiagnosticsLog *diagnostics() const = 0;

    // The live text and what it shows.
    virtual QList<TranscriptSegment> &segments() = 0;
    virtual const QString &partial() const = 0;
    virtual void setPartial(QString partial) = 0;
    virtual void setLevel(double level) = 0;
    virtual void setElapsed(double elapsed) = 0;
    virtual void setStatus(QString status) = 0;
    virtual std::optional<double> liveSegmentStart() const = 0;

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
    virtual void startRecording(CaptureMode mode, std::optional<SavedTranscript> continuing) = 0;
    // Ends an editor's dictation that holds the microphone; true when there was one.
    virtual bool finishBusyEditorDictation() = 0;
    virtual void endRewriteForRecording() = 0;
    virtual void finish() = 0;
    virtual void cancel() = 0;
    virtual void recover(const QString &message, QUuid session) = 0;
    virtual void refreshRecordingPresentation() = 0;
    virtual void endMeetingCountdown() = 0;
};

} // namespace quenmar
