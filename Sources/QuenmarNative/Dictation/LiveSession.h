#pragma once

#include "QuenmarNative/Dictation/HandsFreeCue.h"

#include "QuenmarAudio/Capture/CaptureCoordinator.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/History/MeetingContinuation.h"
#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Languages/LanguageDetection.h"
#include "QuenmarCore/Meetings/MeetingAudioHealth.h"
#include "QuenmarCore/Refinement/CleanupEvidence.h"
#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/Speech/SpeechEvent.h"
#include "QuenmarCore/Store/DiagnosticsLog.h"
#include "QuenmarCore/TextRules/SessionPolicy.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quenmar {

class DictationClipWriter;
class KeptTask;

struct RecognitionCounts
{
    int partials = 0;
    int finals = 0;
    int finalCharacters = 0;

    friend bool operator==(const RecognitionCounts &, const RecognitionCounts &) = default;
};

// The text prepared for inserting a ready transcript: as saved, and the form that is pasted.
struct ReadyInsert
{
    QUuid id;
    QString display;
    QString flat;
};

// What the live meeting's audio archive reports while it writes.
enum class LiveArchiveEvent { failure, limitReached, level };

// The running session's working state: its live text, its policies, its clock and its tasks.
struct LiveSessionState
{
    // Partials: the current speech segment's per channel, and those of earlier segments still
    // finishing, in arrival order.
    QMap<AudioChannel, double> pendingStart;
    QList<std::pair<double, QString>> finishingPartials;
    QHash<QUuid, QList<RecognizedWord>> wordsBySegment;
    QString interim;
    // The finished part of the live text as last joined, with the lists it was joined from: while
    // both lists are still shared with these copies nothing in them changed, and an event that
    // only moves the partial results joins nothing again.
    struct JoinedFinals
    {
        QList<TranscriptSegment> segments;
        QList<std::pair<double, QString>> finishing;
        bool meeting = false;
        QString text;
    };
    std::optional<JoinedFinals> joinedFinals;
    RecognitionCounts recognitionCounts;
    QString lastLiveWords;
    EndpointPolicy endpoint{CaptureMode::dictation, 1.0};
    HandsFreePolicy handsFree{HandsFreePolicy::defaultSilenceSeconds};
    bool languageChecked = false;
    bool audioFinished = false;
    // Uptime seconds at "preparing" and at "listening".
    double diagnosticsStart = 0;
    double started = 0;

    bool finishWhenReady = false;
    DiagnosticsTrigger startTrigger = DiagnosticsTrigger::buttonOrMenu;
    bool cancellationInProgress = false;
    bool deliveryInterrupted = false;
    bool segmentInterrupted = false;
    bool clipOpenFailed = false;
    bool meetingStartedFromPill = false;
    std::optional<QUuid> liveArchiveID;
    std::optional<QUuid> recoveringSession;
    std::optional<QUuid> lastPasteSession;
    std::optional<ReadyInsert> readyInsert;
    std::optional<CleanupEvidence> activeCleanupEvidence;
    std::shared_ptr<DictationClipWriter> liveClip;
    MeetingAudioHealth meetingAudioHealth;
};

// What the session calls of its neighbours: transcript finishing, the meeting lifecycle, the
// live archive and the cue. Each has a default here until its owner wires the real one.
struct SessionServices
{
    // Transcript finishing: saves and delivers the session's text and returns the phase to idle.
    std::function<QCoro::Task<>(QUuid session, bool allowPaste, bool fromRecovery)> saveTranscript;
    // Saves what was heard of a failed session and shows the failure; returns the task, if any.
    std::function<std::shared_ptr<KeptTask>(QString message, QUuid session)> beginRecovery;
    // The speculative cleanup and the live preview.
    std::function<void()> prepareDictationCleanup;
    std::function<void()> refreshLiveText;
    std::function<void()> cancelCleanups;
    std::function<void()> stopCleanupRequests;
    std::function<void()> resetCleanupDocuments;

    // The meeting lifecycle.
    std::function<bool(CaptureMode)> canStartRecording;
    std::function<void(std::optional<SavedTranscript> continuing, NativeSettings snapshot)> startRecoverableMeeting;
    std::function<void()> finishRecoverableMeeting;
    std::function<void()> cancelMeetingWork;
    // Pauses or resumes the recording meeting; none until the meeting lifecycle installs it.
    std::function<void()> toggleMeetingPause;
    std::function<void(double level, AudioChannel channel)> observeMeetingAudio;
    std::function<double()> meetingAudioObservationTime;
    std::function<void()> refreshMeetingAudioHealth;
    std::function<void()> advanceMeetingCountdown;
    std::function<bool()> meetingIsMetered;
    std::function<void(QUuid session)> beginMeetingCountdown;
    std::function<void(QUuid session, std::optional<SavedTranscript> continuing)> beginMeetingNotebook;
    // The meeting notebook: whether its meeting may be recorded further now, and that meeting.
    std::function<bool()> canResumeMeetingNotebook;
    std::function<std::optional<SavedTranscript>()> notebookTranscript;

    // The live meeting's audio archive: starts writing and returns the sink that feeds it; none
    // means this system keeps no live archive.
    std::function<QCoro::Task<AudioSink>(QString folder, QUuid id, QString locale, double maximumSeconds,
                                         std::optional<MeetingContinuation>, std::function<void(LiveArchiveEvent)>)>
        startLiveArchive;
    std::function<QCoro::Task<>()> cancelLiveArchive;
    std::function<QCoro::Task<>(QString folder, QUuid id)> removeLiveArchive;

    // The voice rewrite's toggle with the trigger's decision.
    std::function<void(const NativeSettings &, std::optional<CloudSpeechOptions> cloud, std::optional<QString> refusal)>
        toggleRewrite;

    // Played when a tap makes a dictation hands-free.
    std::function<void()> playHandsFreeCue = &HandsFreeCue::play;

    // Session time, and the clock the 0.25 s tick sleeps on (none: the model's continuous clock).
    const Clock *uptime = &Clock::uptime();
    const Clock *tick = nullptr;
    double handsFreeSilenceSeconds = HandsFreePolicy::defaultSilenceSeconds;
    std::function<QMap<QString, double>(QStringView)> languageHypotheses = &LanguageDetection::hypotheses;
};

} // namespace quenmar
