// While a meeting records: pause, the audio-health warning and the managed-time countdown. On saved
// recordings: the move to the Trash, the import of an audio file and the rebuild of a lost transcript.
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Base/ErrorSentence.h"
#include "QuenmarNative/Meetings/MeetingServices.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Base/DialogService.h"

#include "QuenmarAudio/Capture/CaptureCoordinator.h"
#include "QuenmarAudio/Recording/MeetingAudioImport.h"
#include "QuenmarCore/Support/Errors.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace quenmar {

namespace {

const QString pausedSentence =
    QStringLiteral("Recording paused. Microphone and meeting audio are off. The time limit still includes this pause.");
const QString resumedSentence = QStringLiteral("Recording microphone and meeting audio.");
const QString trashFailedSentence = QStringLiteral("The recording could not be moved to Trash.");
const QString importStoppedSentence = QStringLiteral("Import stopped. Any accepted audio remains available in Saved audio.");
const QString recoveryStoppedSentence = QStringLiteral("Transcript recovery stopped. Original audio is retained.");

// The recording storage's import formats, as the open panel offers them.
const QStringList meetingAudioFilters{
    QStringLiteral("Audio files (*.wav *.aiff *.aif *.flac *.ogg *.oga *.opus *.mp3)")};

} // namespace

// The callbacks hold a bare this pointer with no liveness check, so they may be called only while
// the model exists. The pause toggle, the countdown start and the import each start a coroutine
// and return to their caller before its awaited work need be done.
void AppModel::installMeetingManagement()
{
    sessionServices.toggleMeetingPause = [this] { toggleMeetingPause(); };
    sessionServices.observeMeetingAudio = [this](double level, AudioChannel channel) {
        observeMeetingAudio(level, channel);
    };
    sessionServices.meetingAudioObservationTime = [this] { return meetingAudioObservationTime(); };
    sessionServices.refreshMeetingAudioHealth = [this] { refreshMeetingAudioHealth(); };
    sessionServices.meetingIsMetered = [this] { return meetingIsMetered(); };
    sessionServices.beginMeetingCountdown = [this](QUuid session) { beginMeetingCountdown(session); };
    sessionServices.advanceMeetingCountdown = [this] { advanceMeetingCountdown(); };
    importMeetingAudio = [this] {
        auto choosing = chooseMeetingAudio();
        Q_UNUSED(choosing);
    };
}

// ---- Audio health ------------------------------------------------------------------------------

double AppModel::meetingAudioObservationTime() const
{
    // While listening, time runs from the uptime at which the live session started. In other
    // phases the last displayed elapsed time stands in. The lower bound matters if the uptime
    // reads earlier than the start: 99.5 against 100.0 gives 0, not -0.5.
    if (m_display.phase == QLatin1String("listening"))
        return std::max(0.0, uptimeSeconds() - m_live.started);
    return m_display.elapsed;
}

// Feeds one channel's level into the health tracker, then shows the louder of the two channels. If
// the tracker reports 0.2 for the microphone and 0.6 for the system, the meter gets 0.6, so one
// silent side does not hide the other.
void AppModel::observeMeetingAudio(double level, AudioChannel channel)
{
    // Samples that arrive late, during a pause or while one is being switched, are dropped.
    // Otherwise they would lift the meter again after the pause has set it to zero.
    if (m_meetingWork.meetingPaused || m_meetingWork.meetingPauseTransition
        || (m_display.phase != QLatin1String("preparing") && m_display.phase != QLatin1String("listening")))
        return;
    const double now = meetingAudioObservationTime();
    m_live.meetingAudioHealth.observe(level, channel, now);
    setLevel(std::max(m_live.meetingAudioHealth.level(AudioChannel::microphone, now),
                      m_live.meetingAudioHealth.level(AudioChannel::system, now)));
}

// Recomputes the warning and the level from the passing of time alone, without a new sample. This
// lets a channel that has stopped delivering still change what is shown.
void AppModel::refreshMeetingAudioHealth()
{
    const double now = meetingAudioObservationTime();
    const bool quiet = m_meetingWork.meetingPaused || m_meetingWork.meetingPauseTransition;
    // The warning stays empty outside the listening phase and during a pause, so a warning shown
    // earlier is withdrawn by the comparison below.
    std::optional<QString> warning;
    if (m_display.phase == QLatin1String("listening") && !quiet)
        warning = m_live.meetingAudioHealth.warning(now, !m_meetingWork.activeRecoverableMeeting);
    // Set only on a difference, so repeated refreshes with the same warning cause no further
    // update.
    if (warning != m_meetingWork.meetingAudioWarning)
        setMeetingAudioWarning(warning);
    setLevel(quiet ? 0.0
                   : std::max(m_live.meetingAudioHealth.level(AudioChannel::microphone, now),
                              m_live.meetingAudioHealth.level(AudioChannel::system, now)));
}

// ---- Pause -------------------------------------------------------------------------------------

void AppModel::toggleMeetingPause()
{
    // A press during a running transition is ignored here, so two pause requests never overlap.
    // The session id must be present because it is dereferenced just below.
    if (m_display.hidden || m_quit.shutdownRequested || m_quit.updateInstallationPending
        || m_session.activeMode != CaptureMode::meeting || m_display.phase != QLatin1String("listening")
        || m_meetingWork.meetingPauseTransition || !m_session.sessionID)
        return;
    // The session, the pause state and the recording kind are fixed at the press and handed over
    // by value. The coroutine then acts on what the user saw, even if the members change while it
    // waits.
    const QUuid session = *m_session.sessionID;
    const bool wasPaused = m_meetingWork.meetingPaused;
    const bool recoverable = m_meetingWork.activeRecoverableMeeting;
    // Set before the coroutine starts, because its body runs up to the first suspension inside the
    // call. Level samples, the health refresh and the countdown clock treat the meeting as quiet
    // from this moment.
    m_meetingWork.meetingPauseTransition = true;
    setMeetingAudioWarning(std::nullopt);
    // Not kept: nothing cancels it, its result is matched to the session it was asked for.
    auto pausing = runMeetingPause(session, wasPaused, recoverable);
    Q_UNUSED(pausing);
}

// Tells whether a pause request still concerns the running session. An empty session id never
// equals the given one, so an ended session fails here. Being hidden is not checked, which matters
// to the prompt callback in runMeetingPause.
bool AppModel::meetingPauseCurrent(const QUuid &session) const
{
    return m_session.sessionID == session && m_display.phase == QLatin1String("listening")
           && !m_quit.shutdownRequested && !m_quit.updateInstallationPending;
}

// Asks the recorder or the capture driver to switch, then updates the model once the answer is in.
// Conditions are tested again after the wait, since the session may have ended or been replaced
// meanwhile.
QCoro::Task<> AppModel::runMeetingPause(QUuid session, bool wasPaused, bool recoverable)
{
    // The pointer becomes null when the model is destroyed. After each wait it has to be checked
    // before a member is touched.
    QPointer<AppModel> self(this);
    std::exception_ptr failure;
    // Stays false when the request was outdated before it began. Neither the success branch nor
    // the error branch then runs, and only the transition flag is cleared.
    bool asked = false;
    if (meetingPauseCurrent(session)) {
        asked = true;
        try {
            if (recoverable) {
                if (!m_services.meetingRecorder)
                    throw NativeIssue(QStringLiteral("There is no recoverable meeting to pause."));
                // The local shared pointer keeps the recorder alive across the wait, even if the
                // services are given another one. The capture driver below is held in the same
                // way.
                const std::shared_ptr<MeetingRecordingDriving> recorder = m_services.meetingRecorder;
                auto asking = wasPaused ? recorder->resume() : recorder->pause();
                co_await asking;
            } else {
                const std::shared_ptr<CaptureDriver> capture = m_services.capture;
                if (wasPaused) {
                    // Evaluated by the driver later, not here, so it looks at the state of that
                    // moment. It adds the hidden check that meetingPauseCurrent leaves out.
                    const AllowPrompt allow = [self, session] {
                        return self && !self->m_display.hidden && self->meetingPauseCurrent(session);
                    };
                    auto resuming = capture->resumeMeeting(allow, {});
                    co_await resuming;
                } else {
                    auto pausing = capture->pauseMeeting({});
                    co_await pausing;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self)
        co_return;
    // The pause state flips only after the request has succeeded. With wasPaused false it becomes
    // true, and on a failure it keeps its old value, matching audio that was not switched.
    if (asked && !failure && meetingPauseCurrent(session)) {
        if (wasPaused)
            m_live.meetingAudioHealth.resume(meetingAudioObservationTime()); // the paused span raises no warning
        setMeetingPaused(!wasPaused);
        setLevel(0.0);
        setStatus(wasPaused ? resumedSentence : pausedSentence);
    } else if (failure && m_session.sessionID == session && m_display.phase == QLatin1String("listening")
               && !isCancellation(failure)) {
        // Reached for real failures of the same listening session. A cancellation is passed over
        // silently, and so is a failure that belongs to a session already gone.
        setError(errorSentence(failure, QString()));
    }
    // A different or ended session is left to whoever reset it.
    if (m_session.sessionID == session && m_meetingWork.meetingPauseTransition) {
        // Cleared after success, failure and cancellation alike. While it is set,
        // toggleMeetingPause refuses further presses and incoming levels are dropped.
        m_meetingWork.meetingPauseTransition = false;
        Q_EMIT changed();
        refreshRecordingPresentation();
    }
}

// ---- Managed meeting-time countdown -------------------------------------------------------------

bool AppModel::meetingIsMetered() const
{
    // Three conditions must hold together: meeting mode, a recoverable recording and the online
    // provider. The provider comes from the session's active settings, not from the general
    // settings, which are held separately.
    return m_session.activeMode == CaptureMode::meeting && m_meetingWork.activeRecoverableMeeting
           && m_session.activeSettings.meetingTranscriptionProvider == MeetingTranscriptionProvider::online;
}

void AppModel::beginMeetingCountdown(QUuid session)
{
    // Not kept: a late answer is matched to the session and dropped.
    auto fetching = runMeetingCountdownFetch(session);
    Q_UNUSED(fetching);
}

// Fetches the starting figures once; advanceMeetingCountdown then derives the shown reading from
// them and the clock.
QCoro::Task<> AppModel::runMeetingCountdownFetch(QUuid session)
{
    QPointer<AppModel> self(this);
    QPointer<AccountController> account(m_services.account.get());
    if (!account)
        co_return;
    auto asking = account->meetingCountdown();
    const std::optional<MeetingCountdown> countdown = co_await asking;
    // No countdown, another session or a phase other than listening leaves the tracker untouched.
    // Storing a late answer would show one session's allowance beside another.
    if (!self || !countdown || m_session.sessionID != session || m_display.phase != QLatin1String("listening"))
        co_return;
    m_meetingCountdownTracker.base = countdown;
    // Called at once so that the first reading appears without waiting for the next tick.
    advanceMeetingCountdown();
}

// Moves the clock forward and publishes the reading that results. Unmetered meetings return before
// the clock is touched.
void AppModel::advanceMeetingCountdown()
{
    if (!meetingIsMetered())
        return;
    // The clock advances even before the figures have arrived, so time passed during the fetch is
    // already counted in when the first reading is made. A pause and its transition are both
    // reported to it as paused.
    m_meetingCountdownTracker.clock.advance(uptimeSeconds(),
                                            m_meetingWork.meetingPaused || m_meetingWork.meetingPauseTransition);
    std::optional<MeetingCountdown::Reading> reading;
    if (m_meetingCountdownTracker.base)
        reading = m_meetingCountdownTracker.base->reading(m_meetingCountdownTracker.clock.active());
    // Ticks that give an equal reading send no signal, which spares the listeners an update. Two
    // empty readings count as equal too.
    if (reading == m_meetingCountdown)
        return;
    m_meetingCountdown = std::move(reading);
    Q_EMIT changed();
}

void AppModel::endMeetingCountdown()
{
    // Both the base and the clock are replaced, so the next session cannot start from old figures.
    // This happens even when no reading was shown, for example when the fetch had not answered
    // yet.
    m_meetingCountdownTracker = {};
    if (!m_meetingCountdown)
        return;
    m_meetingCountdown.reset();
    Q_EMIT changed();
}

// ---- Moving a saved recording to the Trash ------------------------------------------------------

void AppModel::trashMeetingRecording(const MeetingRecording &recording, MeetingArchive::TrashMove move)
{
    // An empty result means the work was not accepted, and nothing is started. Otherwise the id
    // identifies this piece of work until finishMeetingWork is called with it.
    const std::optional<QUuid> work = beginMeetingWork(QStringLiteral("Moving recording to Trash…"));
    if (!work)
        return;
    m_meetingOperation.release();
    // The recording is captured by value, because the caller's reference may be gone long before
    // the coroutine ends.
    m_meetingOperation = TaskHandle([this, id = *work, recording, move](std::stop_token stop) {
        return runMeetingTrash(id, recording, move, stop);
    });
}

QCoro::Task<> AppModel::runMeetingTrash(QUuid work, MeetingRecording recording, MeetingArchive::TrashMove move,
                                        std::stop_token stop)
{
    QPointer<AppModel> self(this);
    // The exception is carried out of the handler as a pointer, since C++ does not allow co_await
    // inside a catch block and the failure path below has to wait for finishMeetingWork.
    std::exception_ptr failure;
    try {
        requireMeetingSession(work, stop);
        // A move supplied by the caller takes precedence; an empty one falls back to the model's
        // meetingTrash.
        auto removing = MeetingAudioRetention::remove(meetingFolder(), recording.id, move ? move : meetingTrash);
        co_await removing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        auto finishing = finishMeetingWork(work, trashFailedSentence, failure);
        co_await finishing;
        co_return;
    }
    const QUuid transcript = recording.transcriptID();
    const QList<SavedTranscript> &saved = m_history.history;
    // Looked up after the removal has succeeded, and through the recording's transcript id. If the
    // history holds that id the user is told the text remains; if not, that restoring the audio is
    // the way back.
    const bool kept = std::any_of(saved.begin(), saved.end(), [&](const SavedTranscript &t) { return t.id == transcript; });
    auto finishing = finishMeetingWork(
        work, kept ? QStringLiteral("Audio moved to Trash. The available transcript and notes are unchanged.")
                   : QStringLiteral("Audio moved to Trash. No transcript is available in Quenmar; restore the audio "
                                    "from Trash if you need it."));
    co_await finishing;
}

// ---- Import of an audio file as a meeting -------------------------------------------------------

QCoro::Task<> AppModel::chooseMeetingAudio()
{
    // Checked before the panel opens, so that it cannot appear over other work or another panel.
    // Hiding, quitting and updating are tested once more after the panel closes.
    if (m_display.phase != QLatin1String("idle") || m_savedItems.retranscribingID || m_meetingWork.activeMeetingWork
        || m_meetingWork.meetingMaintenanceActive || m_display.hidden || m_quit.shutdownRequested
        || m_quit.updateInstallationPending || activePanel() || !m_services.dialogs)
        co_return;
    if (!m_settings.settings.saveHistory) {
        setError(QStringLiteral("Turn on local history to retain an imported meeting recording."));
        co_return;
    }
    QPointer<AppModel> self(this);
    // Holds the dialog service for as long as the panel is open.
    const std::shared_ptr<DialogService> dialogs = m_services.dialogs;
    auto choosing = dialogs->openFile(
        QStringLiteral("Keep a local copy of this meeting recording. Choose Transcribe or Upload in Saved audio when "
                       "you are ready."),
        meetingAudioFilters);
    const std::optional<QString> path = co_await choosing;
    // Hiding, quitting or an update may have begun while the panel was open.
    if (!self || !path || path->isEmpty() || m_display.hidden || m_quit.shutdownRequested
        || m_quit.updateInstallationPending)
        co_return;
    importMeetingAudioFrom(*path);
}

void AppModel::importMeetingAudioFrom(const QString &path)
{
    // Tested again here, as the setting may have been switched off while the panel was open, and
    // the method can be called with a path directly.
    if (!m_settings.settings.saveHistory)
        return;
    const std::optional<QUuid> work = beginMeetingWork(QStringLiteral("Importing meeting recording…"));
    if (!work)
        return;
    // Provider, language and folder are read once at the start. Changing the settings during a
    // long copy does not alter the import already running.
    const MeetingTranscriptionProvider provider = m_settings.settings.meetingTranscriptionProvider;
    const QString locale = m_settings.settings.localeIdentifier;
    const QString directory = meetingFolder();
    m_meetingOperation.release();
    m_meetingOperation = TaskHandle([this, id = *work, path, directory, provider, locale](std::stop_token stop) {
        return runMeetingImport(id, path, directory, provider, locale, stop);
    });
}

QCoro::Task<> AppModel::runMeetingImport(QUuid work, QString path, QString directory,
                                         MeetingTranscriptionProvider provider, QString locale, std::stop_token stop)
{
    QPointer<AppModel> self(this);
    // Linux grants access to a chosen file as it is: there is no scoped access to end afterwards.
    std::exception_ptr failure;
    try {
        // A fresh id is made for each import instead of being derived from the file, so choosing
        // the same file twice asks for two different recordings.
        auto copying = MeetingAudioImport::retain(QUrl::fromLocalFile(path), directory, QUuid::createUuid(), provider,
                                                  locale, stop);
        co_await copying;
        if (!self)
            co_return;
        // The copy is already retained at this point. A throw here ends with
        // importStoppedSentence, which is why that text speaks of accepted audio that remains.
        requireMeetingSession(work, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    auto finishing = failure ? finishMeetingWork(work, importStoppedSentence, failure)
                             : finishMeetingWork(work, QStringLiteral("Recording imported. Choose Transcribe or Upload in "
                                                                      "Saved audio. The original file is unchanged."));
    co_await finishing;
}

// ---- Recovery of a missing meeting transcript ---------------------------------------------------

void AppModel::recoverMissingMeetingTranscript(const MeetingRecording &recording)
{
    // Recovery is limited to finished recordings that are not continuations, because the
    // transcript is looked up below under the recording's own id. Other recordings are ignored
    // without a message.
    if (!m_settings.settings.saveHistory || recording.continuation || !recording.transcriptionCompleted)
        return;
    const QList<SavedTranscript> &saved = m_history.history;
    // A quick look at the loaded history only. requireMissingMeetingTranscript later asks the
    // store itself.
    if (std::any_of(saved.begin(), saved.end(), [&](const SavedTranscript &t) { return t.id == recording.id; })
        || !m_store)
        return;
    const std::optional<QUuid> work = beginMeetingWork(QStringLiteral("Recovering meeting transcript…"));
    if (!work)
        return;
    m_meetingOperation.release();
    // The store is captured now, so the coroutine can later notice that the model has moved to a
    // different one.
    m_meetingOperation = TaskHandle([this, id = *work, recording, store = m_store](std::stop_token stop) {
        return runTranscriptRecovery(id, recording, store, stop);
    });
}

// Returns normally only if the transcript is absent from the model's history, the store's snapshot
// and its persisted meetings; otherwise it throws. runTranscriptRecovery calls it three times,
// because each wait in between gives the transcript a chance to appear.
QCoro::Task<> AppModel::requireMissingMeetingTranscript(QUuid id, std::shared_ptr<NativeStore> store, QUuid session,
                                                        std::stop_token stop)
{
    QPointer<AppModel> self(this);
    requireMeetingSession(session, stop);
    auto reading = store->snapshot();
    const StoreSnapshot snapshot = co_await reading;
    auto asking = store->persistedMeeting(id);
    const std::optional<SavedTranscript> persisted = co_await asking;
    // It has to throw here. A plain return would tell the caller that the transcript is confirmed
    // missing.
    if (!self)
        throw CancellationError();
    requireMeetingSession(session, stop);
    // Stores are compared by id, not by pointer, so another object for the same store still passes
    // while a different store stops the recovery.
    if (!m_settings.settings.saveHistory || !m_store || m_store->id() != store->id())
        throw NativeIssue(QStringLiteral("Transcript recovery requires local history to remain enabled."));
    const auto has = [&id](const QList<SavedTranscript> &list) {
        return std::any_of(list.begin(), list.end(), [&](const SavedTranscript &t) { return t.id == id; });
    };
    if (has(m_history.history) || has(snapshot.history) || persisted)
        throw NativeIssue(QStringLiteral(
            "This transcript is already available. Open it from History; private transcripts are not saved by recovery."));
}

// Confirms that the transcript is missing, resets the archive, closes it and then transcribes the
// recording again. The original is reset only after a second check, made with the archive open.
QCoro::Task<> AppModel::runTranscriptRecovery(QUuid work, MeetingRecording recording, std::shared_ptr<NativeStore> store,
                                              std::stop_token stop)
{
    QPointer<AppModel> self(this);
    QString outcome;
    std::exception_ptr failure;
    try {
        auto first = requireMissingMeetingTranscript(recording.id, store, work, stop);
        co_await first;
        auto opening = MeetingArchive::open(meetingFolder(), recording.id);
        const MeetingArchive::Pointer archive = co_await opening;
        MeetingRecording reset;
        // Failures while the archive is open are set aside, so that it can be closed before they
        // are reported.
        std::exception_ptr inside;
        try {
            auto second = requireMissingMeetingTranscript(recording.id, store, work, stop);
            co_await second;
            auto reading = archive->snapshot();
            const MeetingRecording current = co_await reading;
            if (!self)
                throw CancellationError();
            requireMeetingSession(work, stop);
            // The archive's current provider must match the one in the recording the user started
            // from. Otherwise the new transcription could go to a service that was not chosen for
            // this run.
            if (current.provider != recording.provider)
                throw NativeIssue(
                    QStringLiteral("This recording's provider changed. Review the recording and start recovery again."));
            auto resetting = archive->resetForTranscriptRecovery();
            co_await resetting;
            // Read again after the reset, so that transcription starts from the archive's new
            // state and not from the copy passed in.
            auto rereading = archive->snapshot();
            reset = co_await rereading;
        } catch (...) {
            inside = std::current_exception();
        }
        // The archive is closed on every path; a failing close is what gets reported.
        std::exception_ptr closeFailure;
        try {
            auto closing = archive->close();
            co_await closing;
        } catch (...) {
            closeFailure = std::current_exception();
        }
        // Closes a second time if the first close was the sole failure. If the first throws A and
        // the second succeeds, A is still reported; if the second throws B, B replaces A. The
        // recovery stops in both cases.
        if (closeFailure && !inside) {
            try {
                auto again = archive->close();
                co_await again;
                std::rethrow_exception(closeFailure);
            } catch (...) {
                closeFailure = std::current_exception();
            }
        }
        if (closeFailure)
            std::rethrow_exception(closeFailure);
        if (inside)
            std::rethrow_exception(inside);
        // Closing was another wait, so the absence is confirmed once more before a transcription
        // is started that would add the transcript.
        auto third = requireMissingMeetingTranscript(recording.id, store, work, stop);
        co_await third;
        if (!self)
            throw CancellationError();
        auto transcribing = transcribeMeetingRecording(reset, work, stop);
        outcome = co_await transcribing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    auto finishing = failure ? finishMeetingWork(work, recoveryStoppedSentence, failure) : finishMeetingWork(work, outcome);
    co_await finishing;
}

} // namespace quenmar
