/*
 * Carries a recording from its end back to idle, by finishing, recovering or cancelling, and
 * starts recordings that continue a saved transcript. finish() hands over to runFinish(), which
 * stops the capture, lets the thoughts dictation settle and saves; a failure on that path goes to
 * recover(). cancel() takes a draft of the words first, clears the session and leaves the waiting
 * to runCancel(). The session ID in m_session is the shared token: finishing and recovery compare
 * it after a wait to learn whether the session is still theirs. Services that are not installed
 * are skipped or replaced by simpler fallbacks.
 */
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarAudio/Recording/DictationClipWriter.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QPointer>
#include <QTimer>

namespace quenmar {

namespace {

QString describe(const std::exception &error)
{
    // The cast is made on a pointer, so an exception of another type gives null and falls through
    // to what() instead of throwing std::bad_cast.
    if (const auto *e = dynamic_cast<const Error *>(&error))
        return e->localizedDescription();
    return QString::fromUtf8(error.what());
}

// Delivery line of a draft built by cancel(). runCancel() also shows it as the ready message,
// unless the store refused the record.
const QString draftDelivery = QStringLiteral("Cancelled. Temporary draft — copy or export before quitting.");

} // namespace

const QString AppModel::unsavedDraftSentence =
    QStringLiteral("Could not save this transcript. Copy or export before starting another recording or quitting.");

// Acts only while listening with a session, so a second call finds the phase already at
// "processing" and does nothing. The waiting work runs in m_sessionOperation, which cancel() can
// stop.
void AppModel::finish()
{
    if (m_display.phase != QLatin1String("listening") || !m_session.sessionID)
        return;
    const QUuid session = *m_session.sessionID;
    // A recoverable meeting is finished by its own service. Returning here leaves the clock, phase
    // and session operation untouched.
    if (m_meetingWork.activeRecoverableMeeting) {
        if (sessionServices.finishRecoverableMeeting)
            sessionServices.finishRecoverableMeeting();
        return;
    }
    m_clock.cancel();
    m_dictationSession.handsFreeSession.reset();
    setPhase(QStringLiteral("processing"));
    setLevel(0);
    refreshRecordingPresentation();
    // Taken before the capture is stopped, so that wait is not counted: a start at 100 and an
    // uptime of 165.5 give 65.5. cancel() uses the same value as the duration of a new draft.
    m_display.elapsed = uptimeSeconds() - m_live.started;
    setStatus(QStringLiteral("Finishing transcript…"));
    // The start task reaches "listening" only after its last wait: it is let go, not cancelled.
    m_sessionOperation.release();
    m_sessionOperation = TaskHandle([this, session](std::stop_token stop) -> QCoro::Task<> {
        auto finishing = runFinish(session, stop);
        co_await finishing;
    });
}

QCoro::Task<> AppModel::runFinish(QUuid session, std::stop_token stop)
{
    QPointer<AppModel> self(this);
    // True once the model is gone, the session was cleared or replaced, or a stop was requested.
    // The pointer test must come first, because the second test reads through it. It is asked
    // again after a wait, since cancel() may have run meanwhile.
    const auto stale = [&] { return !self || self->m_session.sessionID != session || stop.stop_requested(); };
    // Carries the message out of the catch blocks: C++ does not allow co_await inside a handler,
    // so recovery has to be awaited after it.
    std::optional<QString> failure;
    try {
        auto stopping = capture().stop(stop);
        co_await stopping;
    } catch (const CancellationError &) {
        // A cancellation that belongs to this task ends quietly. If the session is still current,
        // it is handled as a failure, so that the model is not left in "processing".
        if (stale())
            co_return;
        failure = CancellationError().localizedDescription();
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (stale())
        co_return;
    if (failure) {
        auto recovering = recoverAndAwait(*failure, session);
        co_await recovering;
        co_return;
    }
    // Asks the thoughts dictation to finish and then waits for it to settle, so the save below
    // starts after its last words are dealt with.
    m_thoughtsDictation->finish();
    {
        auto settling = m_thoughtsDictation->settled();
        co_await settling;
    }
    if (stale())
        co_return;
    try {
        // The flags are allowPaste = true and fromRecovery = false: this is the ordinary finish,
        // where text may be pasted.
        auto saving = sessionServices.saveTranscript ? sessionServices.saveTranscript(session, true, false)
                                                     : saveWithoutFinishing(session);
        co_await saving;
        co_return;
    } catch (const CancellationError &) {
        if (stale())
            co_return;
        failure = CancellationError().localizedDescription();
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    // A successful save has already returned, so failure holds a message from here on.
    if (!self)
        co_return;
    auto recovering = recoverAndAwait(*failure, session);
    co_await recovering;
}

QCoro::Task<> AppModel::saveWithoutFinishing(QUuid session)
{
    // Until transcript finishing is wired in: the words stay in the live text and the session ends.
    if (m_session.sessionID == session) {
        m_live.audioFinished = true;
        setPhase(QStringLiteral("idle"));
    }
    co_return;
}

// Returns the task that callers can wait on. A second report for the same session gets the task of
// the first one, and its own message is dropped.
std::shared_ptr<KeptTask> AppModel::recover(const QString &message, QUuid session)
{
    // One recovery per session, however many failures report it.
    if (m_live.recoveringSession == session)
        return m_recovery;
    // Marked before the recovery begins, so a failure reported while it is starting takes the
    // early return above.
    m_live.recoveringSession = session;
    m_clock.cancel();
    m_recovery = sessionServices.beginRecovery ? sessionServices.beginRecovery(message, session)
                                               : recoverWithoutFinishing(message, session);
    return m_recovery;
}

// Takes the message by value, so the text lives in the coroutine across the wait. A null task
// means there is nothing to wait for.
QCoro::Task<> AppModel::recoverAndAwait(QString message, QUuid session)
{
    std::shared_ptr<KeptTask> recovery = recover(message, session);
    if (!recovery)
        co_return;
    auto recovering = recovery->finished();
    co_await recovering;
}

std::shared_ptr<KeptTask> AppModel::recoverWithoutFinishing(const QString &message, QUuid session)
{
    // Until transcript finishing is wired in: the capture ends, the words stay in the live text,
    // and the failure is shown.
    QPointer<AppModel> self(this);
    return KeptTask::start([self, message, session](std::stop_token) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        {
            auto cancelling = self->capture().cancel();
            co_await cancelling;
        }
        // The session may have been cancelled or replaced while the capture was ending; its
        // successor must not be given this failure, so the task reports false and changes nothing
        // more.
        if (!self || self->m_session.sessionID != session)
            co_return false;
        self->m_live.audioFinished = true;
        self->m_session.sessionID.reset();
        // The captured ID is compared because the model's own was cleared just above. A dictation
        // failure is stored as plain text, a meeting failure together with its session; for other
        // sessions setError() below is the only record.
        if (self->m_dictationSession.liveDictationID == session)
            self->m_dictationSession.dictationFailure = message;
        else if (self->m_session.activeMode == CaptureMode::meeting)
            self->m_dictationSession.meetingFailure = MeetingFailure{session, message};
        self->setError(message);
        self->setPhase(QStringLiteral("idle"));
        co_return true;
    });
}

// Does everything that needs no waiting: it takes the draft, clears the session and sets the
// phase. runCancel() then ends the capture and brings the model back to idle.
void AppModel::cancel()
{
    if (sessionServices.cancelCleanups)
        sessionServices.cancelCleanups();
    // Recoverable meetings, and meeting work that goes on after the phase is idle, are cancelled
    // by their own service. The second case must be tested before the idle check below, which
    // would ignore it.
    if (m_meetingWork.activeRecoverableMeeting
        || (m_meetingWork.activeMeetingWork && m_display.phase == QLatin1String("idle"))) {
        if (sessionServices.cancelMeetingWork)
            sessionServices.cancelMeetingWork();
        return;
    }
    // Text being delivered or a continuation being committed is left to complete, and a repeated
    // cancel is ignored until runCancel() clears the flag.
    if (m_live.cancellationInProgress || m_dictationSession.delivering || m_history.committingDictationContinuation
        || m_display.phase == QLatin1String("idle"))
        return;
    m_live.cancellationInProgress = true;
    m_live.wordsBySegment.clear();
    // Put off to the next turn of the event loop. The service is tested again there because it
    // could be unset by then, and passing this as context drops the call if the model is destroyed
    // first.
    if (sessionServices.stopCleanupRequests)
        QTimer::singleShot(0, this, [this] {
            if (sessionServices.stopCleanupRequests)
                sessionServices.stopCleanupRequests();
        });

    const std::optional<QUuid> session = m_session.sessionID;
    const QString text = Text::trimmed(m_display.partial);
    // The draft must be copied before the state below is reset. An existing lastTranscript is
    // reused with its ID, which lets runCancel() see whether the store already has it; otherwise a
    // new record is made from the displayed text.
    SavedTranscript draft;
    if (m_notebook.lastTranscript) {
        draft = *m_notebook.lastTranscript;
    } else {
        draft.id = QUuid::createUuid();
        draft.createdAt = m_services.now();
        draft.mode = m_session.activeMode;
        draft.title = Text::graphemePrefix(text, 70);
        draft.text = text;
        draft.rawText = text;
        draft.duration = m_display.elapsed;
        draft.segments = m_availability.segments;
        draft.delivery = draftDelivery;
    }
    // A draft is kept only for the live dictation and only when words remain after trimming, so a
    // text of blanks counts as empty.
    const bool keep = m_dictationSession.liveDictationID == session && !text.isEmpty();

    DictationSessionState &s = m_dictationSession;
    s.dictationFailure.reset();
    m_live.deliveryInterrupted = true;
    s.modifierSession.reset();
    s.handsFreeSession.reset();
    m_live.finishWhenReady = false;
    // Clearing the ID before the old operation is cancelled makes stale() true in runFinish(), so
    // a finish that resumes later leaves without saving or recovering.
    m_session.sessionID.reset();
    s.activeCloud.reset();
    m_activeCloudRefiner.reset();
    m_sessionOperation.cancel();
    m_clock.cancel();
    setPhase(QStringLiteral("processing"));
    desktop().releaseTarget();

    m_sessionOperation = TaskHandle([this, session, keep, draft](std::stop_token) -> QCoro::Task<> {
        auto cancelling = runCancel(session, keep, draft);
        co_await cancelling;
    });
}

// Gets the cancelled session's ID as an argument because cancel() has already cleared it in the
// model. An early return happens only when the model is gone, so otherwise the cancellation flag
// is cleared at the end.
QCoro::Task<> AppModel::runCancel(std::optional<QUuid> session, bool keep, SavedTranscript draft)
{
    QPointer<AppModel> self(this);
    // The cancel itself is never stopped: it must bring the model back to idle.
    try {
        auto cancelling = capture().cancel();
        co_await cancelling;
    } catch (const std::exception &) {
        // A capture that fails to cancel has stopped all the same.
    }
    if (!self)
        co_return;
    discardLiveClip(session);
    if (session && m_live.liveArchiveID == session) {
        auto discarding = discardLiveArchive(*session);
        co_await discarding;
        if (!self)
            co_return;
    }
    if (keep && m_store) {
        // This copy keeps the store alive through the waits. If the model goes away meanwhile, the
        // append still runs and only the update of the model is skipped.
        std::shared_ptr<NativeStore> store = m_store;
        try {
            auto reading = store->snapshot();
            const StoreSnapshot before = co_await reading;
            const bool present = std::any_of(before.history.cbegin(), before.history.cend(),
                                             [&draft](const SavedTranscript &t) { return t.id == draft.id; });
            // A draft taken from lastTranscript may already be stored, so it is appended only if
            // its ID is absent. The second snapshot is read so that the model shows the list
            // including the new record.
            if (!present) {
                auto appending = store->append(draft, false);
                co_await appending;
                auto rereading = store->snapshot();
                const StoreSnapshot after = co_await rereading;
                if (self)
                    applyStoreSnapshot(after, true);
            }
        } catch (const std::exception &error) {
            if (self) {
                // The refused draft is held as pending, which is what the refused test below looks
                // for.
                setPendingPersistence(draft);
                setError(describe(error));
            }
        }
        if (!self)
            co_return;
    }
    DictationSessionState &s = m_dictationSession;
    if (keep) {
        QList<SavedTranscript> &history = m_history.history;
        // Covers the cases where no snapshot brought the draft in, such as a missing store or a
        // failed write. The ID test prevents a double entry.
        if (std::none_of(history.cbegin(), history.cend(), [&draft](const SavedTranscript &t) { return t.id == draft.id; }))
            history.prepend(draft);
        s.readyTranscript = draft;
        m_live.readyInsert.reset();
        s.readyCanInsert = false;
        // A record the store refused is not saved, whatever its delivery line says.
        const bool refused = m_notebook.pendingPersistence && m_notebook.pendingPersistence->id == draft.id;
        s.readyMessage = refused ? unsavedDraftSentence : draft.delivery;
    } else {
        s.readyMessage = QStringLiteral("Cancelled. No text was inserted.");
    }
    m_live.cancellationInProgress = false;
    s.liveDictationID = session;
    setPhase(QStringLiteral("idle"));
    m_display.level = 0;
    refreshRecordingPresentation();
    setStatus(*s.readyMessage);
}

// Clears what the last recording left behind. It does not itself touch the session ID, the phase
// or a transcript still waiting to be saved. Several members are assigned directly, so the signals
// are sent once at the end, when they all agree.
void AppModel::resetTranscript()
{
    m_live.meetingAudioHealth = MeetingAudioHealth();
    setMeetingAudioWarning(std::nullopt);
    m_dictationSession.dictationContinuationBase.reset();
    if (sessionServices.resetCleanupDocuments)
        sessionServices.resetCleanupDocuments();
    if (sessionServices.cancelCleanups)
        sessionServices.cancelCleanups();
    setMeetingPaused(false);
    m_meetingWork.meetingPauseTransition = false;
    m_availability.segments.clear();
    m_live.wordsBySegment.clear();
    m_dictationSession.pending.clear();
    m_live.pendingStart.clear();
    m_live.finishingPartials.clear();
    m_live.segmentInterrupted = false;
    m_live.lastLiveWords.clear();
    m_display.partial.clear();
    m_live.interim.clear();
    m_display.error.reset();
    m_display.elapsed = 0;
    setLevel(0);
    m_notebook.lastTranscript.reset();
    m_live.audioFinished = false;
    Q_EMIT errorChanged();
    Q_EMIT changed();
}

// Without a session ID the current clip is dropped whatever it belongs to; with one, only a clip
// of that session is, so a late call cannot abort the clip of a newer recording.
void AppModel::discardLiveClip(std::optional<QUuid> session)
{
    if (!m_live.liveClip || (session && *session != m_live.liveClip->sessionID()))
        return;
    // Detached from the model before abort(), so code that looks at liveClip during the abort
    // finds none.
    std::shared_ptr<DictationClipWriter> writer = std::move(m_live.liveClip);
    m_live.liveClip.reset();
    writer->abort();
}

bool AppModel::canContinueDictation() const
{
    return canStartRecording(CaptureMode::dictation) && !m_display.hidden && m_session.sessionAvailable
           && m_settings.settings.saveHistory && m_syncEditors.isEmpty();
}

void AppModel::continueDictation(const QUuid &transcriptID)
{
    if (!canContinueDictation())
        return;
    const auto found = std::find_if(m_history.history.cbegin(), m_history.history.cend(),
                                    [&transcriptID](const SavedTranscript &t) { return t.id == transcriptID; });
    if (found == m_history.history.cend() || found->mode != CaptureMode::dictation)
        return;
    // Copied because the iterator points into the history list and would dangle if a call below
    // changed that list.
    const SavedTranscript transcript = *found;
    selectWorkspacePage(WorkspacePage::dictation);
    startRecording(CaptureMode::dictation, transcript);
}

// Does nothing unless both services are installed, resuming is allowed and the notebook yields a
// transcript.
void AppModel::resumeMeetingNotebook()
{
    if (!sessionServices.canResumeMeetingNotebook || !sessionServices.notebookTranscript
        || !sessionServices.canResumeMeetingNotebook())
        return;
    std::optional<SavedTranscript> meeting = sessionServices.notebookTranscript();
    if (!meeting)
        return;
    startRecording(CaptureMode::meeting, std::move(meeting));
}

// Waits for the operation held at the moment of the call, be it a start, a finish or a cancel.
QCoro::Task<> AppModel::sessionOperationFinished() const
{
    return m_sessionOperation.finished();
}

} // namespace quenmar
