/*
 * Runs a recoverable meeting from the start gate through recording, stopping and processing, then
 * keeps the list of saved recordings up to date. Two ids act as ownership tokens: the session id
 * covers the recording, and the meeting work id covers whatever runs after it. Long steps are
 * coroutines held in a session or a meeting task handle, and after a suspension they check that
 * the model and their id are still current before touching shared state. A successful stop clears
 * the session and hands the recording to processing, while other endings of a recording or job go
 * through finishMeetingWork. Refresh and retention share a maintenance flag that blocks new
 * meeting work and that shutdown can wait on.
 */
#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Base/ErrorSentence.h"
#include "QuenmarNative/Meetings/MeetingProcessing.h"
#include "QuenmarNative/Meetings/MeetingServices.h"
#include "QuenmarNative/Meetings/UnreadableRecordings.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Base/KeptTask.h"

#include "QuenmarAudio/Recording/MeetingAudioImport.h"
#include "QuenmarCloud/ManagedMeetingTransport.h"
#include "QuenmarCore/Support/Errors.h"

#include "QuenmarCore/Support/JsonCoding.h"

#include <QCoroSignal>
#include <QPointer>
#include <QSet>
#include <QStringBuilder>

#include <algorithm>

namespace quenmar {

namespace {

const QString stoppedSentence = QStringLiteral("Stopped. Local audio and known cloud jobs are retained for recovery.");
const QString processingFailed = QStringLiteral("The meeting could not be processed.");

} // namespace

// Fills the hook slots through which other parts of the model reach these methods. The lambdas
// capture a bare this, so the hooks must not be called once the model is gone. Callers in this
// code test a hook before calling it, because a slot may be empty.
void AppModel::installMeetingLifecycle()
{
    sessionServices.canStartRecording = [this](CaptureMode mode) { return meetingStartAllowed(mode); };
    sessionServices.startRecoverableMeeting = [this](std::optional<SavedTranscript> continuing, NativeSettings snapshot) {
        startRecoverableMeeting(std::move(continuing), std::move(snapshot));
    };
    sessionServices.finishRecoverableMeeting = [this] { finishRecoverableMeeting(); };
    sessionServices.cancelMeetingWork = [this] { cancelMeetingWork(); };
    meetingHandOff.startMeetingProcessing = [this](const MeetingRecording &recording) {
        return startMeetingProcessing(recording);
    };
    meetingHandOff.refreshMeetingRecordings = [this](std::optional<QUuid> work) {
        return refreshMeetingRecordings(work);
    };
    meetingHandOff.autoSummarizeMeeting = [this](QUuid transcript) { autoSummarizeMeeting(transcript); };
    shutdownWork.waitForMeetingMaintenance = [this] { return waitForMeetingMaintenance(); };
    shutdownWork.shutdownMeeting = [this] { return shutdownMeeting(); };
    installMeetingManagement();
}

// While this flag is set, beginMeetingWork refuses, a second cancel does nothing and
// finishMeetingWork returns early for the current id. It therefore has to be cleared before the
// cancelling task makes its own finishing call.
void AppModel::setMeetingStopping(bool stopping)
{
    m_meetingWork.meetingStopping = stopping;
    Q_EMIT changed();
}

void AppModel::setMeetingWorkTitle(std::optional<QString> title)
{
    m_availability.meetingWorkTitle = std::move(title);
    Q_EMIT changed();
}

// The start gate every recording shares.
bool AppModel::meetingStartAllowed(CaptureMode mode) const
{
    const bool meeting = mode == CaptureMode::meeting;
    if (m_display.phase != QLatin1String("idle") || m_savedItems.retranscribingID || m_backup->applyingRemote()
        || m_settings.settingsMutationActive || m_voiceControls->busy()
        || m_scratchpad->dictation().state() != EditorDictation::State::idle || hasPendingNotebookEdits()
        || m_meetingWork.activeRecoverableMeeting)
        return false;
    // Processing and maintenance block only a new meeting. A dictation may still start while an
    // earlier meeting is being transcribed.
    if (meeting && (m_meetingWork.activeMeetingWork || m_meetingWork.meetingMaintenanceActive))
        return false;
    if (m_services.account->busy() || !m_store || activePanel() || m_quit.shutdownRequested
        || m_quit.updateInstallationPending || m_notebook.pendingPersistence)
        return false;
    // A dictation still cancelling owns the capture until it has let go.
    if (m_live.cancellationInProgress)
        return false;
    // A recoverable meeting returns here and never reaches the modelReady test, since its
    // transcript is made after Stop. It needs history saving instead; other recordings need the
    // model.
    if (meeting && m_settings.settings.meetingRecordingMode == MeetingRecordingMode::recoverable)
        return m_settings.settings.saveHistory;
    return m_availability.modelReady;
}

// Claims the single slot for meeting work and returns its id, or returns nullopt with nothing
// changed. The caller puts its task in m_meetingOperation and must end with finishMeetingWork for
// the same id, or the slot stays taken.
std::optional<QUuid> AppModel::beginMeetingWork(const QString &title)
{
    const MeetingWorkState &w = m_meetingWork;
    // A phase other than idle refuses the work only when the active session is a meeting, so a
    // running dictation does not hold up processing.
    if (w.meetingMaintenanceActive || w.activeMeetingWork || w.activeRecoverableMeeting || w.meetingStopping
        || m_display.hidden || m_quit.shutdownRequested || m_quit.updateInstallationPending
        || (m_display.phase != QLatin1String("idle") && m_session.activeMode == CaptureMode::meeting)
        || m_services.account->busy() || !m_store || m_notebook.pendingPersistence)
        return std::nullopt;
    const QUuid id = QUuid::createUuid();
    m_meetingWork.meetingWorkID = id;
    setActiveMeetingWork(true);
    setMeetingWorkTitle(title);
    m_meetingWork.meetingWorkError.reset();
    m_meetingWork.meetingStatus.reset();
    // With a session running, the visible error may belong to it, so it is cleared only when there
    // is none.
    if (!m_session.sessionID)
        setError(std::nullopt);
    Q_EMIT changed();
    return id;
}

// Ends the recording or the work that id names, and does nothing for an id that is neither, so a
// late task cannot close its successor. With quiet set, a failure leaves the status texts alone,
// though meetingWorkError is still recorded unless the failure is a cancellation.
QCoro::Task<> AppModel::finishMeetingWork(QUuid id, QString message, std::exception_ptr failure, bool quiet)
{
    bool sessionEnded = false;
    if (m_meetingWork.activeRecoverableMeeting && m_session.sessionID == id) {
        // During a cancel, the interrupted task may arrive here first. It must leave the state
        // alone, because the cancelling task calls again with the stop sentence once everything
        // has ended.
        if (m_meetingWork.meetingStopping)
            co_return;
        // The session id is cleared before the test further down that asks whether a session still
        // owns the status line. Without that, a meeting that has just ended would suppress its own
        // message and error.
        m_session.sessionID.reset();
        m_meetingWork.activeRecoverableMeeting = false;
        refreshRecordingPresentation();
        setLevel(0);
        setMeetingPaused(false);
        m_meetingWork.meetingPauseTransition = false;
        setPhase(QStringLiteral("idle"));
        sessionEnded = true;
    } else if (m_meetingWork.meetingWorkID == id) {
        if (m_meetingWork.meetingStopping)
            co_return;
    } else {
        co_return;
    }

    m_meetingWork.meetingWorkRecording.reset();
    setMeetingWorkTitle(std::nullopt);
    const bool quietFailure = failure && quiet;
    if (!quietFailure)
        m_meetingWork.meetingStatus = message;
    // A cancellation still shows its message but is not stored as an error, so stopping on purpose
    // does not look like a failure.
    if (failure && !isCancellation(failure))
        m_meetingWork.meetingWorkError = errorSentence(failure, processingFailed);
    Q_EMIT changed();
    // Another session, such as a dictation begun during processing, keeps its own status and error
    // on display. The meeting result then lives only in the meetingStatus and meetingWorkError
    // fields.
    if (!m_session.sessionID && !quietFailure) {
        setStatus(message);
        if (m_meetingWork.meetingWorkError) {
            setError(m_meetingWork.meetingWorkError);
            if (sessionEnded) {
                m_dictationSession.meetingFailure = MeetingFailure{id, *m_meetingWork.meetingWorkError};
                refreshRecordingPresentation();
            }
        }
    }

    QPointer<AppModel> self(this);
    if (meetingHandOff.refreshMeetingRecordings) {
        // The refresh runs while the work slot is still held, and passing the id is what lets it
        // past the active-work test. Retention is skipped in that pass, because
        // retainedMeetingRecordings returns its list unchanged while meeting work is active.
        auto refreshing = meetingHandOff.refreshMeetingRecordings(id);
        co_await refreshing;
        if (!self)
            co_return;
    }
    // Tested again because the refresh suspended and the slot may have changed hands. A recording
    // session does not match here, since its id was kept in m_session and not in meetingWorkID.
    if (m_meetingWork.meetingWorkID == id) {
        m_meetingWork.meetingWorkID.reset();
        m_meetingOperation.release();
        setActiveMeetingWork(false);
        m_meetingWork.automaticSummaryWorkID.reset();
        Q_EMIT changed();
    }
}

// Call this after a suspension and before a step with lasting effects. Throwing CancellationError
// sends the caller down its normal failure path, where finishMeetingWork keeps it from being
// reported as an error.
void AppModel::requireMeetingSession(const QUuid &id, std::stop_token stop) const
{
    if (stop.stop_requested() || m_meetingWork.meetingWorkID != id || m_quit.shutdownRequested
        || m_quit.updateInstallationPending)
        throw CancellationError();
}

// Stops the recording if one is active, otherwise the running meeting work, and does nothing when
// neither exists or a stop is already under way. It returns at once; a replacement task waits for
// the old one and then does the finishing.
void AppModel::cancelMeetingWork()
{
    if (m_meetingWork.meetingStopping)
        return;
    QPointer<AppModel> self(this);
    if (m_meetingWork.activeRecoverableMeeting && m_session.sessionID) {
        const QUuid session = *m_session.sessionID;
        // The flag goes up before the old task is cancelled, so that if that task unwinds into
        // finishMeetingWork it returns early and does not end the session under the recorder.
        setMeetingStopping(true);
        // The old handle moves into shared ownership so the new task can still await it after the
        // member has been overwritten.
        auto previous = std::make_shared<TaskHandle>(std::move(m_sessionOperation));
        previous->cancel();
        m_clock.cancel();
        setPhase(QStringLiteral("processing"));
        setMeetingWorkTitle(QStringLiteral("Stopping…"));
        std::shared_ptr<MeetingRecordingDriving> recorder = m_services.meetingRecorder;
        m_sessionOperation = TaskHandle([self, session, previous, recorder](std::stop_token) -> QCoro::Task<> {
            if (recorder) {
                // The recorder is told to cancel before the old task is awaited, since that task
                // may itself be suspended in the recorder's start or stop.
                auto cancelling = recorder->cancel();
                co_await cancelling;
            }
            auto ended = previous->finished();
            co_await ended;
            if (!self)
                co_return;
            // By now the recorder and the old task have both ended. Clearing the flag first is
            // required, as finishMeetingWork would otherwise return without releasing the session.
            self->setMeetingStopping(false);
            auto finishing = self->finishMeetingWork(session, stoppedSentence);
            co_await finishing;
        });
        return;
    }
    if (m_meetingWork.activeMeetingWork && m_meetingWork.meetingWorkID) {
        const QUuid work = *m_meetingWork.meetingWorkID;
        setMeetingStopping(true);
        auto previous = std::make_shared<TaskHandle>(std::move(m_meetingOperation));
        previous->cancel();
        setMeetingWorkTitle(QStringLiteral("Stopping…"));
        std::shared_ptr<CaptureDriver> capture = m_services.meetingCapture;
        // Same order as for a recording: cancel the capture, wait for the old task, lower the
        // flag, then finish. The new task sits in m_meetingOperation until finishMeetingWork
        // releases it.
        m_meetingOperation = TaskHandle([self, work, previous, capture](std::stop_token) -> QCoro::Task<> {
            if (capture) {
                auto cancelling = capture->cancel();
                co_await cancelling;
            }
            auto ended = previous->finished();
            co_await ended;
            if (!self)
                co_return;
            self->setMeetingStopping(false);
            auto finishing = self->finishMeetingWork(work, stoppedSentence);
            co_await finishing;
        });
    }
}

// ---- The recoverable recording ----------------------------------------------------------------

void AppModel::startRecoverableMeeting(std::optional<SavedTranscript> continuing,
                                       std::optional<NativeSettings> recordingSettings)
{
    // A settings snapshot passed in wins over the current settings. It is stored as
    // activeSettings, which the start task reads, so later edits to the settings do not alter this
    // recording.
    const NativeSettings chosen = recordingSettings ? *recordingSettings : m_settings.settings;
    if (!canStartRecording(CaptureMode::meeting) || chosen.meetingRecordingMode != MeetingRecordingMode::recoverable)
        return;
    // Authorization is obtained before any session state is set, so a missing sign-in leaves
    // nothing to undo. The failure then gets a fresh id, as there is no session to tie it to.
    std::optional<CloudSpeechOptions::Authorization> authorization;
    if (chosen.meetingTranscriptionProvider == MeetingTranscriptionProvider::online) {
        try {
            authorization = m_services.account->speechOptions({}, {}).authorization();
        } catch (const std::exception &) {
            const QString sentence = QStringLiteral("Sign in to Quenmar before recording with speaker identification, "
                                                    "or choose On this computer. Nothing was recorded.");
            setError(sentence);
            m_dictationSession.meetingFailure = MeetingFailure{QUuid::createUuid(), sentence};
            refreshRecordingPresentation();
            return;
        }
    }

    // This id marks everything that belongs to the recording. The start task, recorder events and
    // the finishing call compare it with m_session.sessionID and drop out when it no longer
    // matches.
    const QUuid session = QUuid::createUuid();
    m_session.sessionID = session;
    setMeetingPaused(false);
    m_meetingWork.meetingPauseTransition = false;
    m_meetingWork.meetingWorkError.reset();
    m_meetingWork.meetingStatus.reset();
    setMeetingWorkTitle(std::nullopt);
    m_session.activeMode = CaptureMode::meeting;
    m_session.activeSettings = chosen;
    m_dictationSession.activeCloud.reset();
    m_meetingWork.activeRecoverableMeeting = true;
    refreshRecordingPresentation();
    resetTranscript();
    if (sessionServices.beginMeetingNotebook)
        sessionServices.beginMeetingNotebook(session, continuing);
    // The phase becomes listening only after the recorder has started. Until then
    // finishRecoverableMeeting refuses, so a recording still being prepared can be ended only by
    // cancelling.
    setPhase(QStringLiteral("preparing"));
    setStatus(QStringLiteral("Starting recoverable microphone and meeting recording…"));

    m_sessionOperation.release();
    m_sessionOperation = TaskHandle([this, session, authorization, continuing = std::move(continuing)](
                                        std::stop_token stop) -> QCoro::Task<> {
        auto starting = runRecoverableStart(session, authorization, continuing, stop);
        co_await starting;
    });
}

// Checks the online service if needed, starts the recorder and moves the phase to listening. A
// failure at any of these steps cancels the recorder and ends the session; a stop request leaves
// the ending to cancelMeetingWork.
QCoro::Task<> AppModel::runRecoverableStart(QUuid session, std::optional<CloudSpeechOptions::Authorization> authorization,
                                            std::optional<SavedTranscript> continuing, std::stop_token stop)
{
    QPointer<AppModel> self(this);
    const auto current = [&] { return self && self->m_session.sessionID == session; };
    const std::shared_ptr<MeetingRecordingDriving> recorder = m_services.meetingRecorder;
    std::exception_ptr failure;
    try {
        if (authorization) {
            // The service is asked before the recorder starts, so an unavailable one ends the
            // attempt with no audio captured.
            auto asking = m_services.meetingDiarizer->available(*authorization, stop);
            co_await asking;
        }
        if (!current() || stop.stop_requested())
            co_return;
        if (!recorder)
            throw NativeIssue(QStringLiteral("Meeting recording is not available on this computer."));
        const NativeSettings &settings = m_session.activeSettings;
        std::optional<MeetingContinuation> continuation;
        if (continuing)
            continuation = MeetingContinuation(*continuing);
        // Answers no once the window is hidden, the session has changed or a stop was requested,
        // so a prompt cannot appear for a recording nobody is waiting for.
        MeetingRecorder::AllowPrompt allow = [self, session, stop] {
            return self && !self->m_display.hidden && self->m_session.sessionID == session && !stop.stop_requested();
        };
        // The handler carries its own session id, which lets receiveRecordingEvent discard events
        // that arrive after the session has ended or been replaced.
        MeetingRecorder::EventHandler onEvent = [self, session](const MeetingRecordingEvent &event) {
            if (self)
                self->receiveRecordingEvent(event, session);
        };
        auto starting = recorder->start(meetingFolder(), session, settings.meetingTranscriptionProvider,
                                        settings.localeIdentifier, settings.meetingLimitSeconds, settings.suppressNoise,
                                        continuation, std::move(allow), std::move(onEvent));
        co_await starting;
    } catch (...) {
        // The exception is kept and dealt with below because C++ does not allow co_await inside a
        // catch handler, and the cleanup has to await the recorder.
        failure = std::current_exception();
    }
    if (!failure) {
        if (!current() || stop.stop_requested())
            co_return;
        setPhase(QStringLiteral("listening"));
        m_live.started = uptimeSeconds();
        // Whole hours only, rounded down: a limit of 9000 seconds is 2.5 hours and is shown as 2.
        const int hours = int(m_session.activeSettings.meetingLimitSeconds / 3600);
        setStatus(u"Recording locally · transcript after Stop · up to " % QString::number(hours) % u" hours");
        refreshRecordingPresentation();
        startClock(session);
        co_return;
    }
    if (!current())
        co_return;
    if (recorder) {
        // The recorder is cancelled and awaited before the session ends, so the phase does not
        // return to idle while it may still be holding the audio devices.
        auto cancelling = recorder->cancel();
        co_await cancelling;
        if (!self)
            co_return;
    }
    auto finishing = finishMeetingWork(session, QStringLiteral("Recording stopped. Any captured audio is retained."),
                                       failure);
    co_await finishing;
}

void AppModel::receiveRecordingEvent(const MeetingRecordingEvent &event, QUuid session)
{
    // Both tests matter: the id rejects another session's events, and the flag rejects those
    // arriving after the stop task has handed the recording on.
    if (m_session.sessionID != session || !m_meetingWork.activeRecoverableMeeting)
        return;
    switch (event.kind) {
    case MeetingRecordingEvent::Kind::level:
        if (sessionServices.observeMeetingAudio)
            sessionServices.observeMeetingAudio(event.level, event.channel);
        break;
    case MeetingRecordingEvent::Kind::failure:
        // The recorder's message is shown first, because the cancel path ends with a general stop
        // sentence and passes no failure of its own.
        setError(event.message);
        cancelMeetingWork();
        break;
    case MeetingRecordingEvent::Kind::limitReached:
        // Reaching the limit behaves like pressing Stop, so the audio goes on to processing and is
        // not treated as cancelled.
        finishRecoverableMeeting();
        break;
    }
}

// Works only from the listening phase and leaves it at once, so a second Stop, or the limit event
// arriving just after Stop, finds the phase changed and does nothing.
void AppModel::finishRecoverableMeeting()
{
    if (!m_meetingWork.activeRecoverableMeeting || m_display.phase != QLatin1String("listening") || !m_session.sessionID)
        return;
    const QUuid session = *m_session.sessionID;
    m_clock.cancel();
    setPhase(QStringLiteral("processing"));
    setLevel(0);
    setMeetingWorkTitle(QStringLiteral("Saving recording…"));
    // The start task ended when the recording began listening.
    m_sessionOperation.release();
    m_sessionOperation = TaskHandle([this, session](std::stop_token stop) -> QCoro::Task<> {
        auto stopping = runRecoverableStop(session, stop);
        co_await stopping;
    });
}

// Stops the recorder, waits for dictated notes to settle, then frees the session and starts
// processing. Only a failed stop goes through finishMeetingWork; on success the session is cleared
// here, because the meeting carries on as meeting work under a new id.
QCoro::Task<> AppModel::runRecoverableStop(QUuid session, std::stop_token stop)
{
    QPointer<AppModel> self(this);
    MeetingRecording recording;
    std::exception_ptr failure;
    try {
        if (!m_services.meetingRecorder)
            throw NativeIssue(QStringLiteral("There is no recoverable meeting to stop."));
        auto stopping = m_services.meetingRecorder->stop();
        recording = co_await stopping;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        auto finishing = finishMeetingWork(session, QStringLiteral("Recording retained for recovery."), failure);
        co_await finishing;
        co_return;
    }
    // Dictated notes reach the notebook before the recording is processed.
    m_thoughtsDictation->finish();
    auto settled = m_thoughtsDictation->settled();
    co_await settled;
    // Waiting for the notes suspended this task, so a cancel may have come in meanwhile. In that
    // case the cancelling task owns the ending and processing must not start.
    if (!self || m_session.sessionID != session || stop.stop_requested())
        co_return;
    // All of this has to precede the hand-off: beginMeetingWork refuses while a recoverable
    // meeting is active or while the phase of a meeting is not idle.
    m_meetingWork.activeRecoverableMeeting = false;
    refreshRecordingPresentation();
    setMeetingPaused(false);
    m_meetingWork.meetingPauseTransition = false;
    m_session.sessionID.reset();
    setPhase(QStringLiteral("idle"));
    m_sessionOperation.release();
    if (meetingHandOff.startMeetingProcessing)
        meetingHandOff.startMeetingProcessing(recording);
}

// ---- Processing, the saved recordings and their maintenance --------------------------------------

bool AppModel::startMeetingProcessing(const MeetingRecording &recording)
{
    // Returns true once the work has been claimed and its task started, not when the transcript is
    // ready. False means no slot was taken and the recording was not touched.
    const QString title = recording.replacesLiveTurns ? QStringLiteral("Identifying speakers…")
                                                      : QStringLiteral("Transcribing meeting…");
    std::optional<QUuid> work;
    if (m_display.hidden) {
        // A hidden program still processes what was stopped; begin would refuse while hidden.
        if (m_meetingWork.activeMeetingWork || m_meetingWork.meetingStopping || m_quit.shutdownRequested
            || m_quit.updateInstallationPending)
            return false;
        // Claims the slot by hand with the same fields beginMeetingWork sets. A field added to one
        // of them usually has to be added to the other.
        work = QUuid::createUuid();
        m_meetingWork.meetingWorkID = work;
        setActiveMeetingWork(true);
        setMeetingWorkTitle(title);
        m_meetingWork.meetingWorkError.reset();
        m_meetingWork.meetingStatus.reset();
    } else {
        work = beginMeetingWork(title);
        if (!work)
            return false;
    }
    const QUuid id = *work;
    m_meetingWork.meetingWorkRecording = recording.id;
    QPointer<AppModel> self(this);
    m_meetingOperation.release();
    // The recording is captured by value because this task outlives the caller's reference. It
    // holds a guarded pointer to the model and tests it after each suspension.
    m_meetingOperation = TaskHandle([self, id, recording](std::stop_token stop) -> QCoro::Task<> {
        if (!self)
            co_return;
        QString outcome;
        std::exception_ptr failure;
        try {
            auto transcribing = self->transcribeMeetingRecording(recording, id, stop);
            outcome = co_await transcribing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        const QUuid transcript = recording.transcriptID();
        if (!failure) {
            auto finishing = self->finishMeetingWork(id, outcome);
            co_await finishing;
            // The summary depends on the wording of the outcome: only text beginning with "Meeting
            // saved" triggers it, so changing that phrase in transcribeMeetingRecording would end
            // automatic summaries. It is requested after finishing, when the work slot is free
            // again.
            if (self && outcome.startsWith(QLatin1String("Meeting saved")) && self->meetingHandOff.autoSummarizeMeeting)
                self->meetingHandOff.autoSummarizeMeeting(transcript);
            co_return;
        }
        // Retained is untrue of a recording something removed meanwhile.
        const bool gone = !isCancellation(failure) && self->meetingFolderGone(recording.id);
        auto finishing = gone ? self->finishMeetingWork(id, meetingRecordingRemovedStatus,
                                                        std::make_exception_ptr(NativeIssue(meetingRecordingRemoved)))
                              : self->finishMeetingWork(id, QStringLiteral("Recording retained for recovery."), failure);
        co_await finishing;
        // A failed pass over a recording marked replacesLiveTurns still asks for a summary of its
        // transcript, unless it was cancelled. Other failed recordings get none.
        if (self && recording.replacesLiveTurns && !isCancellation(failure) && self->meetingHandOff.autoSummarizeMeeting)
            self->meetingHandOff.autoSummarizeMeeting(transcript);
    });
    return true;
}

// Processes a saved recording again, but refuses when a source has an uncertain submission or a
// failed provider job, since those need a decision first. If both are present, the uncertain
// submission is the one reported.
void AppModel::processMeetingRecording(const MeetingRecording &recording)
{
    if (m_meetingWork.activeRecoverableMeeting || m_meetingWork.activeMeetingWork || m_display.hidden
        || m_quit.shutdownRequested || m_quit.updateInstallationPending || !m_store || m_notebook.pendingPersistence)
        return;
    const auto any = [&](auto test) { return std::any_of(recording.sources.begin(), recording.sources.end(), test); };
    if (any([](const MeetingRecordingSource &s) { return s.submissionUncertain; }))
        return setError(MeetingSubmissionUncertain().localizedDescription());
    if (any([](const MeetingRecordingSource &s) { return s.providerJobFailure.has_value(); }))
        return setError(QStringLiteral("The transcription service cannot finish a saved job for this recording. "
                                       "Release the failed job to submit the retained audio again or transcribe it on "
                                       "device."));
    startMeetingProcessing(recording);
}

// Reads the credential store and signals only when the saved flag changes. It runs only in the
// idle phase with the window visible.
void AppModel::refreshMeetingCredentialStatus()
{
    if (m_display.phase != QLatin1String("idle") || m_display.hidden || m_quit.shutdownRequested
        || m_quit.updateInstallationPending || !m_services.credentials)
        return;
    bool saved = false;
    try {
        saved = m_services.credentials->read().has_value();
    } catch (...) {
        // The key may still be there: only the keyring did not answer, so the saved flag stays.
        m_availability.cloudCredentialNotice = errorSentence(std::current_exception(), processingFailed);
        Q_EMIT changed();
        return;
    }
    if (saved == m_availability.cloudKeySaved)
        return;
    m_availability.cloudKeySaved = saved;
    Q_EMIT changed();
}

// Only one refresh runs at a time. A caller arriving during one waits for it and returns without
// starting another, so it gets a list whose reading began before its call.
QCoro::Task<> AppModel::refreshMeetingRecordings(std::optional<QUuid> afterWork)
{
    if (m_meetingRefresh) {
        const std::shared_ptr<KeptTask> running = m_meetingRefresh;
        auto waiting = running->finished();
        co_await waiting;
        co_return;
    }
    // Active meeting work blocks a refresh unless the caller passes the id of that same work, as
    // finishMeetingWork does. With work A active, a call with no id or with id B returns without
    // refreshing.
    const MeetingWorkState &w = m_meetingWork;
    if (m_quit.shutdownRequested || m_quit.updateInstallationPending || w.meetingMaintenanceActive
        || w.activeRecoverableMeeting || m_live.liveArchiveID || archiveBoundaryPending()
        || (w.activeMeetingWork && (!afterWork || afterWork != w.meetingWorkID)))
        co_return;
    // Raised before the task starts, so no meeting work can begin in between. runMeetingRefresh
    // lowers it again through endMeetingMaintenance.
    setMeetingMaintenanceActive(true);
    QPointer<AppModel> self(this);
    const std::shared_ptr<KeptTask> task = KeptTask::start([self](std::stop_token stop) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto refreshing = self->runMeetingRefresh(stop);
        co_await refreshing;
        co_return true;
    });
    // A refresh that ended at once has already cleared its slot.
    if (!task->isFinished())
        m_meetingRefresh = task;
    // The local pointer keeps the task alive through this wait, since the refresh clears
    // m_meetingRefresh before it has fully ended.
    auto waiting = task->finished();
    co_await waiting;
}

// Lists the archive, applies retention, then replaces the recordings, unreadable marks and
// unopened entries together. After a stop request nothing is published, but the slot and the
// maintenance flag are still released.
QCoro::Task<> AppModel::runMeetingRefresh(std::stop_token stop)
{
    QPointer<AppModel> self(this);
    const auto stopped = [&] {
        return !self || self->m_quit.shutdownRequested || self->m_quit.updateInstallationPending || stop.stop_requested();
    };
    std::optional<MeetingArchiveListing> listing;
    std::exception_ptr failure;
    try {
        auto inspecting = meetingArchiveInspector(meetingFolder());
        listing = co_await inspecting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!stopped())
            setError(u"Recordings could not be opened: " % errorSentence(failure, processingFailed));
    } else if (!stopped()) {
        // Passing true says the maintenance flag is already held by this refresh, so retention
        // neither refuses because of it nor lowers it. The empty move falls back to meetingTrash.
        auto retaining = retainedMeetingRecordings(listing->recordings, m_services.now(), true, MeetingArchive::TrashMove(),
                                                   stop);
        QList<MeetingRecording> kept = co_await retaining;
        if (!stopped()) {
            m_meetingRecordings = std::move(kept);
            QSet<QUuid> listed;
            for (const MeetingRecording &recording : std::as_const(m_meetingRecordings))
                listed.insert(recording.id);
            // This run's marks stay even where the file could not take them.
            QHash<QUuid, QString> unreadable = UnreadableRecordings::load(meetingFolder(), listed);
            // Marks from memory win over those in the file, and marks for recordings no longer
            // listed are dropped. With A in the file, A and B in memory and only A listed, the
            // result is A with the text from memory.
            for (auto it = m_meetingWork.unreadableRecordings.cbegin(); it != m_meetingWork.unreadableRecordings.cend(); ++it)
                if (listed.contains(it.key()))
                    unreadable.insert(it.key(), it.value());
            m_meetingWork.unreadableRecordings = std::move(unreadable);
            m_meetingWork.unopenedRecordings.clear();
            for (const MeetingArchiveIssue &issue : std::as_const(listing->issues))
                m_meetingWork.unopenedRecordings.append(
                    {issue.id, issue.message, meetingFolder() % u'/' % Json::uuidText(issue.id)});
            Q_EMIT changed();
            if (!listing->issues.isEmpty()) {
                QStringList lines{QString::number(listing->issues.size())
                                  + QStringLiteral(" recording(s) need recovery. Files are preserved.")};
                // At most ten problems are spelled out, each with the first eight characters of
                // its id. Twelve issues give a heading that says 12, followed by ten lines.
                for (const MeetingArchiveIssue &issue : listing->issues.mid(0, 10))
                    lines.append(Json::uuidText(issue.id).left(8) % u": " % issue.message);
                const QString report = lines.join(u'\n');
                // A report already shown stays once: every visit would otherwise repeat it.
                const std::optional<QString> &previous = m_display.error;
                // Comparing the end of the text recognises a report that was appended to an
                // earlier error. Error E becomes E plus report R, and the next refresh finds R at
                // the end and adds nothing.
                if (!previous)
                    setError(report);
                else if (!previous->endsWith(report))
                    setError(*previous % u'\n' % report);
            }
        }
    }
    if (!self)
        co_return;
    // The slot is emptied before the end signal goes out, so code woken by the signal can start a
    // new refresh and does not join this one, which is almost over.
    m_meetingRefresh.reset();
    endMeetingMaintenance();
}

// Returns at once when no maintenance is active, as the signal would then not come. Nothing
// suspends between the test and the wait, so an end cannot slip by unnoticed.
QCoro::Task<> AppModel::waitForMeetingMaintenance()
{
    if (!m_meetingWork.meetingMaintenanceActive)
        co_return;
    co_await qCoro(this, &AppModel::meetingMaintenanceEnded);
}

void AppModel::endMeetingMaintenance()
{
    // The flag drops before the signal, so those it wakes already see maintenance as over.
    setMeetingMaintenanceActive(false);
    Q_EMIT meetingMaintenanceEnded();
}

QCoro::Task<QList<MeetingRecording>> AppModel::retainedMeetingRecordings(QList<MeetingRecording> recordings, Date now,
                                                                        bool maintenanceOwned,
                                                                        MeetingArchive::TrashMove move,
                                                                        std::stop_token stop)
{
    // The list comes back unchanged when retention is 0 days, when other work is active or when
    // the model is not ready. maintenanceOwned must match the flag: true means the caller already
    // holds it, false means nobody does and this method takes and releases it.
    if (m_settings.settings.meetingAudioRetentionDays == 0 || m_meetingWork.activeMeetingWork
        || m_meetingWork.activeRecoverableMeeting || m_meetingWork.meetingMaintenanceActive != maintenanceOwned
        || m_display.phase != QLatin1String("idle") || m_quit.shutdownRequested || m_quit.updateInstallationPending
        || !m_store)
        co_return recordings;
    if (!move)
        move = meetingTrash;
    setMeetingMaintenanceActive(true);
    QPointer<AppModel> self(this);
    // The days, store and folder are copied before the first suspension, so the loop uses one
    // consistent set of values and does not read members of a model that may have gone.
    const int days = m_settings.settings.meetingAudioRetentionDays;
    const std::shared_ptr<NativeStore> store = m_store;
    const QString folder = meetingFolder();
    const auto stopped = [&] {
        return !self || stop.stop_requested() || self->m_quit.shutdownRequested || self->m_quit.updateInstallationPending;
    };
    QSet<QUuid> removed;
    for (const MeetingRecording &recording : recordings) {
        if (stopped())
            break;
        auto lookingUp = store->persistedMeeting(recording.transcriptID());
        const std::optional<SavedTranscript> saved = co_await lookingUp;
        // For a continued meeting, a saved transcript may hold only the earlier parts. The
        // recording counts as persisted only if its own id is among the part ids: parts 1 and 2
        // saved do not cover the audio of part 3.
        const bool persisted = saved && (!recording.continuation || saved->meetingPartIDs.contains(recording.id));
        if (!MeetingAudioRetention::isEligible(recording, days, now, persisted))
            continue;
        // The store lookup suspended, so a stop is checked again right before the audio is moved.
        if (stopped())
            break;
        try {
            auto removing = MeetingAudioRetention::remove(folder, recording.id, move);
            co_await removing;
            removed.insert(recording.id);
        } catch (...) {
            // One failed removal does not end the loop. That recording is not added to removed, so
            // it stays in the returned list.
            if (self) {
                m_meetingWork.meetingWorkError = u"Saved-audio cleanup could not finish: " % errorSentence(std::current_exception(), processingFailed);
                Q_EMIT changed();
            }
        }
    }
    if (!self)
        co_return recordings;
    if (!removed.isEmpty()) {
        m_meetingWork.meetingStatus = u"Moved " % QString::number(removed.size())
                                      % u" completed recording(s) to Trash under your audio-retention setting. Saved "
                                        u"notes are unchanged.";
        Q_EMIT changed();
    }
    // Runs after an early stop too, so recordings already moved to Trash do not reappear in the
    // list.
    recordings.removeIf([&](const MeetingRecording &r) { return removed.contains(r.id); });
    if (!maintenanceOwned)
        endMeetingMaintenance();
    co_return recordings;
}

// ---- Release of failed provider jobs -------------------------------------------------------------

void AppModel::releaseFailedMeetingProviderJobs(const MeetingRecording &recording, MeetingTranscriptionProvider provider)
{
    if (std::none_of(recording.sources.begin(), recording.sources.end(),
                     [](const MeetingRecordingSource &s) { return s.providerJobFailure.has_value(); }))
        return;
    // A refused claim ends the call silently. The returned id is later used for both the release
    // and the transcription, so one cancel covers the two.
    const std::optional<QUuid> work = beginMeetingWork(QStringLiteral("Releasing failed provider job…"));
    if (!work)
        return;
    m_meetingOperation.release();
    m_meetingOperation = TaskHandle([this, id = *work, recording, provider](std::stop_token stop) -> QCoro::Task<> {
        auto releasing = runFailedJobRelease(id, recording, provider, stop);
        co_await releasing;
    });
}

// Removes failed jobs at the service, releases them in the archive, then transcribes the recording
// again under the same work id. The remote removal goes first, so if it fails the archive still
// holds the job ids for another try.
QCoro::Task<> AppModel::runFailedJobRelease(QUuid work, MeetingRecording recording, MeetingTranscriptionProvider provider,
                                            std::stop_token stop)
{
    QPointer<AppModel> self(this);
    bool released = false;
    QString outcome;
    std::exception_ptr failure;
    try {
        auto opening = MeetingArchive::open(meetingFolder(), recording.id);
        const MeetingArchive::Pointer archive = co_await opening;
        // The inner failure is held until the archive has been closed, so it is closed whether or
        // not the release worked. It is then rethrown to the outer handler, which chooses the
        // final message.
        std::exception_ptr open;
        MeetingRecording updated;
        try {
            auto reading = archive->snapshot();
            // The sources are read afresh from the archive, because the copy passed in may be
            // older than what is on disk.
            const MeetingRecording current = co_await reading;
            for (const MeetingRecordingSource &s : current.sources) {
                // Only failed jobs whose id has this prefix are removed through the service. Other
                // failed jobs are left to the archive release below.
                if (!s.providerJobFailure || !s.providerJobID || !s.providerJobID->startsWith(QLatin1String("qn_")))
                    continue;
                if (!self)
                    throw CancellationError();
                // Checked before every remote removal, so a cancel between two jobs leaves the
                // rest alone.
                requireMeetingSession(work, stop);
                const CloudSpeechOptions::Authorization authorization =
                    m_services.account->speechOptions({}, {}).authorization();
                auto removing = m_services.meetingDiarizer->remove(*s.providerJobID, authorization, stop);
                co_await removing;
            }
            auto releasing = archive->releaseFailedProviderJobs(provider);
            co_await releasing;
            // Set straight after the release, so a later failure in reading or transcribing is
            // reported as happening with the job already released.
            released = true;
            auto rereading = archive->snapshot();
            updated = co_await rereading;
        } catch (...) {
            open = std::current_exception();
        }
        // The archive is closed before transcribeMeetingRecording is given the same recording.
        auto closing = archive->close();
        co_await closing;
        if (open)
            std::rethrow_exception(open);
        if (!self)
            throw CancellationError();
        requireMeetingSession(work, stop);
        // The visible list is updated in place so the failed job disappears before the
        // transcription ends. If the recording is no longer listed, nothing is added.
        for (MeetingRecording &listed : m_meetingRecordings)
            if (listed.id == updated.id) {
                listed = updated;
                Q_EMIT changed();
                break;
            }
        auto transcribing = transcribeMeetingRecording(updated, work, stop);
        outcome = co_await transcribing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        auto finishing = finishMeetingWork(work, outcome);
        co_await finishing;
        co_return;
    }
    // Once the jobs were released, saying they were not would send the user after nothing.
    const QString sentence = released
                                 ? QStringLiteral("Recording retained for recovery. Its failed provider job was released.")
                                 : QStringLiteral("Recording retained. Its failed provider job was not released.");
    auto finishing = finishMeetingWork(work, sentence, failure);
    co_await finishing;
}

} // namespace quenmar
