/*
 * Takes a recording from the user's request to the listening phase. The synchronous half tests for
 * refusals, picks the target, builds the cloud options and resets the state left by the previous
 * recording; a coroutine then opens the meeting archive, if one is wanted, and starts the capture
 * driver. The two halves are tied by a fresh session UUID: the host holds the current one, and
 * work that resumes late compares its own with it before touching state. Failures before the
 * commit point leave the host's session ID and phase as they were, while a driver failure goes
 * through recovery.
 */
#include "QuenmarNative/Base/ErrorSentence.h"
#include "QuenmarNative/Base/TextRefining.h"
#include "QuenmarNative/Dictation/DictationSession.h"

#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "QuenmarAudio/Recording/DictationClipWriter.h"

#include "QuenmarCore/Languages/CloudLanguagePolicy.h"
#include "QuenmarCore/Store/DiagnosticsLog.h"
#include "QuenmarCore/TextRules/Personalization.h"
#include "QuenmarCore/TextRules/WebsiteWritingStyle.h"
#include "QuenmarDesktop/DesktopDriver.h"

#include <QPointer>
#include <QStringBuilder>

#include <cmath>

namespace quenmar {

namespace {

// Turns the user's pause setting into a usable number of seconds for the endpoint policy. NaN and
// both infinities become 1.0, a negative such as -2 becomes 0, and 0.8 passes through unchanged.
double endpointSilence(double seconds)
{
    // This test has to come first: NaN compares false with everything, so the negative check below
    // would let it through.
    if (!std::isfinite(seconds))
        return 1.0;
    return seconds < 0 ? 0 : seconds;
}

// The archive covers the first 55 minutes of a meeting: the longest cloud session.
constexpr double liveArchiveSeconds = 3300;

} // namespace

// Whether a start is refused now; the refusal is said where the user looks.
bool DictationSession::startRefused(CaptureMode mode)
{
    // Refuses without a word, and before anything has been changed.
    if (!m_host->sessionAvailable())
        return true;
    // Runs ahead of the remaining checks, so a start that is refused further down has still ended
    // the rewrite.
    m_host->endRewriteForRecording();
    if (m_host->pendingPersistence()) {
        m_host->setError(QStringLiteral("Copy or export the unsaved transcript before starting another recording."));
        return true;
    }
    // A recoverable meeting refuses both modes, while other meeting work stands in the way of a
    // new meeting alone.
    if (m_host->recoverableMeeting() || (mode == CaptureMode::meeting && m_host->meetingWorkActive())) {
        m_host->setStatus(QStringLiteral("Finish the meeting before starting another meeting."));
        return true;
    }
    // This is the actual permission. Everything below has already decided to refuse and merely
    // picks what the user is told.
    if (m_host->canStartRecording(mode))
        return false;
    if (m_host->retranscribing()) {
        m_host->setStatus(QStringLiteral("Re-transcribing… finish first"));
        return true;
    }
    if (mode == CaptureMode::meeting)
        return true;
    // The refusal is shown as a failed dictation although no session began: a fresh ID goes with
    // the sentence, and the host's session ID stays untouched. In another phase, with a ready
    // model or while hidden, the refusal is silent.
    if (m_host->phase() == QLatin1String("idle") && !m_host->modelReady() && !m_host->hidden()) {
        DictationSessionState &state = m_host->sessionState();
        const QString sentence = m_host->startRefusalSentence();
        m_host->setError(sentence);
        state.liveDictationID = QUuid::createUuid();
        state.dictationFailure = sentence;
        m_host->refreshRecordingPresentation();
    }
    return true;
}

// Where the words will go: this saved dictation, the meeting's notes, or the focused application.
void DictationSession::chooseTarget(bool meeting, bool continuing, const NativeSettings &snapshot)
{
    // The driver is asked to take websites into account only when the setting is on and at least
    // one writing style entry is keyed by a host. With application styles alone the flag stays
    // false.
    bool websiteStyles = false;
    if (snapshot.websiteWritingStylesEnabled)
        for (const AppWritingStyle &entry : snapshot.appWritingStyles)
            if (WebsiteWritingStyle::hostFromIdentifier(entry.id)) {
                websiteStyles = true;
                break;
            }

    DesktopDriver &desktop = m_host->desktop();
    // A continued dictation adds to its saved transcript, so the captured application is let go
    // instead of being replaced by a new one.
    if (continuing && !meeting) {
        desktop.releaseTarget();
        m_host->setTargetName(QStringLiteral("this saved dictation"));
    } else if (meeting) {
        m_host->setTargetName(QStringLiteral("Meeting notes"));
    } else {
        m_host->setTargetName(
            desktop.captureTarget(websiteStyles, snapshot.destinationContextEnabled && snapshot.intelligentCleanup));
    }
}

// The dictation's kept audio while history keeps it; a clip that cannot open leaves none.
AudioSink DictationSession::openLiveClip(QUuid session, bool fresh, const NativeSettings &snapshot)
{
    // The previous clip goes in every case, also when this recording will keep no audio of its
    // own.
    discardLiveClip(std::nullopt);
    AudioSink sink;
    // A budget below 1 MB counts as no kept audio, and so does a continued dictation or a meeting.
    // The sink then stays empty.
    if (fresh && snapshot.saveHistory && snapshot.dictationAudioBudgetMB >= 1) {
        m_live.clipOpenFailed = false;
        m_host->clearDictationAudioNotice();
        try {
            std::shared_ptr<DictationClipWriter> writer = DictationAudioStore(m_host->keptAudioDirectory()).begin(session);
            m_live.liveClip = writer;
            // The sink shares ownership of the writer, so the writer lives at least as long as the
            // capture that feeds it. The channel is ignored, and each packet goes into the one
            // clip.
            sink = [writer](const AudioPacket &packet, AudioChannel) { writer->append(packet); };
        } catch (const std::exception &) {
            // The recording goes on without kept audio; finishing tells the user.
            m_live.clipOpenFailed = true;
        }
    }
    return sink;
}

// Runs up to the launch of the coroutine without suspending, so the caller sees either a refusal
// or the preparing phase on return. Refusals must stay ahead of the commit point, because after it
// the host already names this session as the current one.
void DictationSession::startRecording(CaptureMode mode, std::optional<SavedTranscript> continuing)
{
    m_live.clipOpenFailed = false;
    if (startRefused(mode))
        return;
    DictationSessionState &state = m_host->sessionState();

    const bool meeting = mode == CaptureMode::meeting;
    const bool fresh = !meeting && !continuing;
    // A copy, so a setting changed during the recording does not alter the session that is under
    // way.
    NativeSettings snapshot = m_host->settings();
    const SessionServices &services = m_host->services();

    // Cleared only once startRefused has let the start through, so a refused press leaves the last
    // finished transcript and its insert action in place.
    m_host->clearRecordingPresentation();
    state.readyTranscript.reset();
    state.readyMessage.reset();
    state.readyCanInsert = false;
    m_live.readyInsert.reset();
    m_live.deliveryInterrupted = false;
    m_live.finishWhenReady = false;

    // Recoverable meetings are handed over whole to their own service. They leave before a session
    // ID, target or clip is made here.
    if (meeting && snapshot.meetingRecordingMode == MeetingRecordingMode::recoverable) {
        if (services.startRecoverableMeeting)
            services.startRecoverableMeeting(std::move(continuing), std::move(snapshot));
        return;
    }

    const QUuid session = QUuid::createUuid();
    chooseTarget(meeting, continuing.has_value(), snapshot);
    DesktopDriver &desktop = m_host->desktop();

    // Needs chooseTarget to have run, since that is what captures the target being tested.
    // Continued dictations and meetings skip the test because they write into a saved record, not
    // the focused field.
    if (fresh && desktop.targetIsSecure()) {
        const QString sentence = QStringLiteral("Dictation is disabled in secure fields. Move focus to a regular text field.");
        m_host->setError(sentence);
        state.liveDictationID = session;
        state.dictationFailure = sentence;
        m_host->refreshRecordingPresentation();
        return;
    }

    const std::optional<QString> context = fresh ? desktop.targetCleanupContext() : std::nullopt;
    std::optional<CloudSpeechOptions> cloud;
    std::shared_ptr<CloudTextRefining> refiner;
    CleanupEvidence evidence;
    // Any of these steps may throw a sentence for the user. The results stay in locals until all
    // have succeeded, so a failure has no half-set session to undo.
    try {
        cloud = m_host->cloudOptions(snapshot, mode, context);
        if (!meeting && snapshot.intelligentCleanup && snapshot.effectiveCleanupProvider() == SpeechProvider::openAI)
            refiner = m_host->cloudRefiner();
        evidence = CleanupEvidence(CloudLanguagePolicy::vocabulary(snapshot.dictionary, QString(), context), context);
    } catch (const std::exception &error) {
        const QString sentence = errorSentence(error);
        m_host->setError(sentence);
        m_host->markModelUnready();
        // The failure carries the unused session ID and lands in the slot of its own mode, so a
        // meeting failure is not presented as a failed dictation.
        if (meeting) {
            state.meetingFailure = MeetingFailure{session, sentence};
        } else {
            state.liveDictationID = session;
            state.dictationFailure = sentence;
        }
        m_host->refreshRecordingPresentation();
        return;
    }

    // The session is committed from here on.
    m_host->setSessionID(session);
    m_live.recoveringSession.reset();
    m_recovery.reset();
    m_host->setActiveMode(mode);
    m_host->setActiveSettings(snapshot);
    state.importing = false;
    m_live.languageChecked = false;
    state.activeCloud = cloud;
    m_host->setActiveCloudRefiner(std::move(refiner));
    m_live.activeCleanupEvidence = std::move(evidence);
    m_host->setActiveStyle(Personalization::style(fresh ? desktop.targetApplicationID() : std::nullopt,
                                                  fresh ? desktop.targetWebsiteHost() : std::nullopt, snapshot));
    resetTranscript();
    // At most one of the two bases is set, and the other is cleared so that text from an earlier
    // continuation cannot be joined to this recording.
    state.dictationContinuationBase = meeting ? std::nullopt : continuing;
    state.meetingContinuationBase = meeting ? continuing : std::nullopt;
    if (meeting) {
        if (services.beginMeetingNotebook)
            services.beginMeetingNotebook(session, continuing);
        state.liveDictationID.reset();
    } else {
        state.liveDictationID = session;
    }
    m_host->setPhase(QStringLiteral("preparing"));
    m_host->setStatus(QStringLiteral("Starting audio…"));
    m_live.recognitionCounts = {};
    m_live.diagnosticsStart = uptimeSeconds();
    if (DiagnosticsLog *diagnostics = m_host->diagnostics(); !meeting && snapshot.saveHistory && diagnostics)
        diagnostics->dictationStart(session, continuing ? DiagnosticsTrigger::continueDictation : m_live.startTrigger,
                                    cloud.has_value(), snapshot.intelligentCleanup);
    m_live.endpoint = EndpointPolicy(mode, endpointSilence(snapshot.silenceSeconds));
    m_live.handsFree = HandsFreePolicy(services.handsFreeSilenceSeconds);
    state.handsFreeSession.reset();
    // Needs a meeting, a cloud recogniser, history switched on and the archive service present. If
    // one is absent, the meeting runs without this archive.
    const bool liveArchive = meeting && cloud && snapshot.saveHistory && services.startLiveArchive;

    AudioSink sink = openLiveClip(session, fresh, snapshot);

    m_sessionOperation.release();
    m_sessionOperation = TaskHandle([this, session, liveArchive, continuing = std::move(continuing),
                                     sink = std::move(sink)](std::stop_token stop) -> QCoro::Task<> {
        auto starting = runStart(session, liveArchive, continuing, sink, stop);
        co_await starting;
    });
}

// Does the awaited part of a start. During each wait the user may stop, begin another session or
// destroy this object, so staleness is tested after the wait and before members are used again.
// The optional archive comes first because its sink must be ready when the driver starts.
QCoro::Task<> DictationSession::runStart(QUuid session, bool liveArchive, std::optional<SavedTranscript> continuing,
                                         AudioSink sink, std::stop_token stop)
{
    QPointer<DictationSession> self(this);
    // Tests the object before the host, as the host is reached through it. A stop request counts
    // as stale even while the session ID still matches.
    const auto stale = [&] { return !self || self->m_host->sessionID() != session || stop.stop_requested(); };

    if (liveArchive) {
        QPointer<DictationSession> weak(this);
        std::function<void(LiveArchiveEvent)> onArchive = [weak, session](LiveArchiveEvent event) {
            // Events are dropped until liveArchiveID is set below, and again once it or the
            // session has moved on.
            if (!weak || weak->m_host->sessionID() != session || weak->m_live.liveArchiveID != session)
                return;
            if (event == LiveArchiveEvent::failure)
                weak->m_host->setNotebookNotice(QStringLiteral("Meeting audio could not be saved completely, so speaker "
                                                               "identification will be skipped. The live transcript is "
                                                               "unaffected."));
            else if (event == LiveArchiveEvent::limitReached)
                weak->m_host->setNotebookNotice(u"Speaker identification covers the first "
                                                % QString::number(int(liveArchiveSeconds / 60))
                                                % u" minutes of this meeting.");
        };
        std::optional<MeetingContinuation> continuation;
        if (continuing)
            continuation = MeetingContinuation(*continuing);
        std::optional<QString> failure;
        AudioSink archiveSink;
        try {
            auto starting = m_host->services().startLiveArchive(m_host->meetingFolder(), session,
                                                                m_host->activeSettings().localeIdentifier,
                                                                liveArchiveSeconds, continuation, std::move(onArchive));
            archiveSink = co_await starting;
        } catch (const std::exception &error) {
            failure = errorSentence(error);
        }
        // A failed archive costs the meeting its speaker identification and nothing more. The
        // notice is given and the capture still starts, with the sink it had.
        if (failure) {
            if (stale())
                co_return;
            m_host->setNotebookNotice(u"Speaker identification is unavailable for this meeting: " % *failure
                                      % u" The live transcript will still be saved.");
        } else if (stale()) {
            // The archive opened but its session has gone, so it is discarded here before leaving.
            // liveArchiveID was not yet set for it.
            if (self) {
                auto discarding = discardLiveArchive(session);
                co_await discarding;
            }
            co_return;
        } else {
            m_live.liveArchiveID = session;
            // Nothing is lost by replacing the sink: a meeting is not a fresh dictation, so
            // openLiveClip returned an empty one.
            sink = std::move(archiveSink);
        }
    }

    CaptureDriver &driver = m_host->capture();
    // Both handlers are installed before the driver starts, so they are in place from the first
    // audio. Each checks the session, since the driver may outlast it.
    driver.setRecordingLimitHandler([self, session] {
        if (self && self->m_host->sessionID() == session)
            self->finish();
    });
    driver.setSegmentInterruptedHandler([self, session] {
        if (self && self->m_host->sessionID() == session)
            self->m_live.segmentInterrupted = true;
    });
    AllowPrompt allowPrompt = [self, session, stop] {
        return self && !self->m_host->hidden() && self->m_host->sessionID() == session && !stop.stop_requested();
    };
    // Unlike the handlers above, this one does not compare sessions itself but passes the ID along
    // with the event.
    EventRelay::Callback onEvent = [self, session](const SpeechEvent &event) {
        if (self)
            self->receive(event, session);
    };
    // The error is kept in a variable because C++ does not allow co_await inside a catch block,
    // and recovery has to be awaited.
    std::optional<QString> failure;
    try {
        auto starting = driver.start(m_host->activeMode(), m_host->activeSettings().localeIdentifier,
                                     m_host->activeSettings().suppressNoise, std::move(allowPrompt),
                                     m_host->sessionState().activeCloud, std::move(sink), std::move(onEvent), stop);
        co_await starting;
    } catch (const std::exception &error) {
        failure = errorSentence(error);
    }
    // Comes before the failure test, so a start that was abandoned does not report its error over
    // a newer session.
    if (stale())
        co_return;
    if (failure) {
        auto recovering = recoverAndAwait(*failure, session);
        co_await recovering;
        co_return;
    }
    m_host->setPhase(QStringLiteral("listening"));
    m_live.started = uptimeSeconds();
    if (m_host->activeMode() == CaptureMode::meeting)
        m_host->setStatus(m_host->sessionState().activeCloud
                              ? QStringLiteral("Recording microphone and meeting audio · OpenAI online")
                              : QStringLiteral("Recording microphone and meeting audio"));
    else
        m_host->setStatus(m_host->dictatingStatus());
    m_host->refreshRecordingPresentation();
    startClock(session);
    // A finish requested during preparation is carried out now that the driver runs. The flag is
    // cleared first so that it serves a single time.
    if (m_live.finishWhenReady) {
        m_live.finishWhenReady = false;
        finish();
    }
}

} // namespace quenmar
