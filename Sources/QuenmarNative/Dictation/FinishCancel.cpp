/*
 * Ends a recording, by finishing or by cancelling, and holds the steps that clear or reopen a
 * session. finish() moves the phase to "processing" and lets runFinish() stop the capture and
 * save, with a failure of either passed to recover(). cancel() copies what a draft needs, clears
 * the session ID and leaves the slower work to runCancel(). That cleared ID is the signal between
 * them: a coroutine woken after a wait compares its own session with the host's and gives up when
 * they differ. The waiting coroutines also hold a QPointer, because the object may be destroyed
 * while they are suspended.
 */
#include "QuenmarNative/Base/ErrorSentence.h"
#include "QuenmarNative/Dictation/DictationSession.h"
#include "QuenmarNative/Dictation/EditorDictation.h"

#include "QuenmarAudio/Recording/DictationClipWriter.h"

#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarDesktop/DesktopDriver.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace quenmar {

namespace {

// Stored as the draft's delivery line and shown again by runCancel() as the ready message, unless
// the store refused the draft.
const QString draftDelivery = QStringLiteral("Cancelled. Temporary draft — copy or export before quitting.");

} // namespace

const QString &DictationSession::unsavedDraftSentence()
{
    // Static because the function returns a reference, which has to outlive the call.
    static const QString sentence =
        QStringLiteral("Could not save this transcript. Copy or export before starting another recording or quitting.");
    return sentence;
}

// Acts only while "listening" with a session. A second call finds "processing" and returns, so one
// recording is not finished twice. The session ID stays set, since runFinish() recognises its
// session by it.
void DictationSession::finish()
{
    if (m_host->phase() != QLatin1String("listening") || !m_host->sessionID())
        return;
    const QUuid session = *m_host->sessionID();
    // A recoverable meeting is finished by its own service; the phase, the clock and the session
    // task are left untouched here.
    if (m_host->recoverableMeeting()) {
        if (const SessionServices &services = m_host->services(); services.finishRecoverableMeeting)
            services.finishRecoverableMeeting();
        return;
    }
    // The caller may be clockTick(), running inside this clock's task; it returns false straight
    // afterwards, which ends the loop.
    m_clock.cancel();
    m_host->sessionState().handsFreeSession.reset();
    m_host->setPhase(QStringLiteral("processing"));
    m_host->setLevel(0);
    m_host->refreshRecordingPresentation();
    // Taken afresh from the uptime, because the value of the last tick can be a quarter of a
    // second old or more.
    m_host->storeElapsed(uptimeSeconds() - m_live.started);
    m_host->setStatus(QStringLiteral("Finishing transcript…"));
    // The start task reaches "listening" only after its last wait: it is let go, not cancelled.
    m_sessionOperation.release();
    m_sessionOperation = TaskHandle([this, session](std::stop_token stop) -> QCoro::Task<> {
        auto finishing = runFinish(session, stop);
        co_await finishing;
    });
}

// Stops the capture, waits for the thoughts dictation, then saves. The order matters: words can
// still arrive until the capture has stopped, and a save before that would miss them.
QCoro::Task<> DictationSession::runFinish(QUuid session, std::stop_token stop)
{
    QPointer<DictationSession> self(this);
    // The object is tested first because the session ID is read through it. Stale means destroyed,
    // cancelled or replaced by another session, and then nothing more may be touched.
    const auto stale = [&] { return !self || self->m_host->sessionID() != session || stop.stop_requested(); };
    std::optional<QString> failure;
    try {
        auto stopping = m_host->capture().stop(stop);
        co_await stopping;
    } catch (const CancellationError &) {
        // A cancellation of this task ends quietly. One that arises while the session is still
        // current came from elsewhere and counts as a failure.
        if (stale())
            co_return;
        failure = CancellationError().localizedDescription();
    } catch (const std::exception &error) {
        failure = errorSentence(error);
    }
    if (stale())
        co_return;
    // The failure is carried out of the handlers in a variable because C++ does not allow co_await
    // inside a catch block.
    if (failure) {
        auto recovering = recoverAndAwait(*failure, session);
        co_await recovering;
        co_return;
    }
    // finish() only begins the ending; settled() is the wait for it, so saving starts after that
    // dictation is done.
    m_host->thoughtsDictation().finish();
    {
        auto settling = m_host->thoughtsDictation().settled();
        co_await settling;
    }
    if (stale())
        co_return;
    try {
        const SessionServices &services = m_host->services();
        // The arguments allow pasting and say that this save does not come from a recovery.
        auto saving = services.saveTranscript ? services.saveTranscript(session, true, false)
                                              : saveWithoutFinishing(session);
        co_await saving;
        co_return;
    } catch (const CancellationError &) {
        if (stale())
            co_return;
        failure = CancellationError().localizedDescription();
    } catch (const std::exception &error) {
        failure = errorSentence(error);
    }
    // Unlike the check after the capture, this one asks only whether the object still exists: an
    // ordinary error from saving goes to recovery even if the session ID has changed in the
    // meantime.
    if (!self)
        co_return;
    auto recovering = recoverAndAwait(*failure, session);
    co_await recovering;
}

QCoro::Task<> DictationSession::saveWithoutFinishing(QUuid session)
{
    // Until transcript finishing is wired in: the words stay in the live text and the session ends.
    if (m_host->sessionID() == session) {
        // Closes receive() to late speech events, which would otherwise still be accepted because
        // the session ID stays in place.
        m_live.audioFinished = true;
        m_host->setPhase(QStringLiteral("idle"));
    }
    co_return;
}

// Can be reached twice for one session, for example when a speech failure arrives and the capture
// then throws while stopping. The second caller gets the first one's task, and the first message
// stands. The result is null when the service returns no task.
std::shared_ptr<KeptTask> DictationSession::recover(const QString &message, QUuid session)
{
    // One recovery per session, however many failures report it.
    if (m_live.recoveringSession == session)
        return m_recovery;
    m_live.recoveringSession = session;
    m_clock.cancel();
    const SessionServices &services = m_host->services();
    m_recovery = services.beginRecovery ? services.beginRecovery(message, session)
                                        : recoverWithoutFinishing(message, session);
    return m_recovery;
}

QCoro::Task<> DictationSession::recoverAndAwait(QString message, QUuid session)
{
    // A pointer of its own keeps the task alive through the wait, even if m_recovery is given
    // another task meanwhile.
    std::shared_ptr<KeptTask> recovery = recover(message, session);
    if (!recovery)
        co_return;
    auto recovering = recovery->finished();
    co_await recovering;
}

std::shared_ptr<KeptTask> DictationSession::recoverWithoutFinishing(const QString &message, QUuid session)
{
    // Until transcript finishing is wired in: the capture ends, the words stay in the live text,
    // and the failure is shown.
    QPointer<DictationSession> self(this);
    // The message is captured by value, since the reference parameter is gone by the time the task
    // resumes. The task yields true only when the failure was actually shown.
    return KeptTask::start([self, message, session](std::stop_token) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        {
            auto cancelling = self->m_host->capture().cancel();
            co_await cancelling;
        }
        // The session may have been cancelled or replaced while the capture was ending; its
        // failure must not be shown over a newer one.
        if (!self || self->m_host->sessionID() != session)
            co_return false;
        DictationSessionHost &host = *self->m_host;
        DictationSessionState &state = host.sessionState();
        self->m_live.audioFinished = true;
        host.setSessionID(std::nullopt);
        // A dictation failure is kept as plain text, a meeting failure together with its session.
        // With neither, only the general error below reports it.
        if (state.liveDictationID == session)
            state.dictationFailure = message;
        else if (host.activeMode() == CaptureMode::meeting)
            state.meetingFailure = MeetingFailure{session, message};
        host.setError(message);
        host.setPhase(QStringLiteral("idle"));
        co_return true;
    });
}

// Unlike finish(), this also works before "listening" is reached. Cleanups are stopped first in
// every case; then a meeting, a delivery or an ordinary recording is handled, in that order.
void DictationSession::cancel()
{
    const SessionServices &services = m_host->services();
    if (services.cancelCleanups)
        services.cancelCleanups();
    // The second condition covers a meeting whose recording is over, with the phase back at
    // "idle", while work on it continues.
    if (m_host->recoverableMeeting() || (m_host->meetingWorkActive() && m_host->phase() == QLatin1String("idle"))) {
        if (services.cancelMeetingWork)
            services.cancelMeetingWork();
        return;
    }
    DictationSessionState &s = m_host->sessionState();
    // Saved words waiting on the desktop's question: the wait ends and nothing is typed.
    if (s.delivering && m_host->desktop().stopWaitingForDesktop())
        return;
    // A delivery that is not waiting on the desktop can no longer be called back, so the cancel is
    // dropped, as it is when another cancel is still running.
    if (m_live.cancellationInProgress || s.delivering || m_host->committingContinuation()
        || m_host->phase() == QLatin1String("idle"))
        return;
    // Cleared again at the end of runCancel(); until then further calls return at the check above.
    m_live.cancellationInProgress = true;
    m_live.wordsBySegment.clear();
    // Deferred to the next turn of the event loop. With this object as context the call is dropped
    // if the object is destroyed first, and the service is looked up anew when it runs.
    if (services.stopCleanupRequests)
        QTimer::singleShot(0, this, [this] {
            if (const SessionServices &current = m_host->services(); current.stopCleanupRequests)
                current.stopCleanupRequests();
        });

    // The ID and the text are copied now, because the ID is cleared below and the live text may
    // change before runCancel() gets to the draft.
    const std::optional<QUuid> session = m_host->sessionID();
    const QString text = Text::trimmed(m_host->partial());
    SavedTranscript draft;
    // Words already stored as a transcript keep that record and its ID, which lets runCancel() see
    // that no second copy is needed.
    if (const std::optional<SavedTranscript> &last = m_host->lastTranscript()) {
        draft = *last;
    } else {
        draft.id = QUuid::createUuid();
        draft.createdAt = m_host->now();
        draft.mode = m_host->activeMode();
        // Cut by graphemes, so an emoji or accented letter at the limit is not split in half.
        draft.title = Text::graphemePrefix(text, 70);
        draft.text = text;
        draft.rawText = text;
        draft.duration = m_host->elapsed();
        draft.segments = m_host->segments();
        draft.delivery = draftDelivery;
    }
    // Only a dictation with words leaves a draft; a cancelled meeting does not match the
    // dictation's ID.
    const bool keep = s.liveDictationID == session && !text.isEmpty();

    s.dictationFailure.reset();
    m_live.deliveryInterrupted = true;
    s.modifierSession.reset();
    s.handsFreeSession.reset();
    m_live.finishWhenReady = false;
    // From here on receive(), clockTick() and runFinish() treat the old session as stale. This has
    // to follow the copy taken above.
    m_host->setSessionID(std::nullopt);
    s.activeCloud.reset();
    m_host->setActiveCloudRefiner(nullptr);
    m_sessionOperation.cancel();
    m_clock.cancel();
    // Not "idle" yet: the capture is still running and is ended by the task below, which sets
    // "idle" last.
    m_host->setPhase(QStringLiteral("processing"));
    m_host->desktop().releaseTarget();

    m_sessionOperation = TaskHandle([this, session, keep, draft](std::stop_token) -> QCoro::Task<> {
        auto cancelling = runCancel(session, keep, draft);
        co_await cancelling;
    });
}

// Ends the capture, throws away the clip and archive, stores the draft if there is one, and then
// publishes the result. Each wait on the way is followed by a check that the object still exists.
QCoro::Task<> DictationSession::runCancel(std::optional<QUuid> session, bool keep, SavedTranscript draft)
{
    QPointer<DictationSession> self(this);
    // The cancel itself is never stopped: it must bring the model back to idle.
    try {
        auto cancelling = m_host->capture().cancel();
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
    // The local pointer keeps the store alive across the waits. Without a store the draft is still
    // put into the history in memory further down.
    if (std::shared_ptr<NativeStore> store = m_host->store(); keep && store) {
        try {
            auto reading = store->snapshot();
            const StoreSnapshot before = co_await reading;
            const bool present = std::any_of(before.history.cbegin(), before.history.cend(),
                                             [&draft](const SavedTranscript &t) { return t.id == draft.id; });
            // Appending only an absent ID keeps a transcript that was saved before the cancel from
            // being stored twice.
            if (!present) {
                auto appending = store->append(draft, false);
                co_await appending;
                auto rereading = store->snapshot();
                const StoreSnapshot after = co_await rereading;
                if (self)
                    m_host->applyStoreSnapshot(after, true);
            }
        } catch (const std::exception &error) {
            if (self) {
                // Remembered so that the words are not lost; the ready message below also reads it
                // to learn of the refusal.
                m_host->setPendingPersistence(draft);
                m_host->setError(errorSentence(error));
            }
        }
        if (!self)
            co_return;
    }
    DictationSessionState &s = m_host->sessionState();
    if (keep) {
        // The snapshot applied above may already have brought the draft in, so it is added only
        // when its ID is missing.
        QList<SavedTranscript> &history = m_host->history();
        if (std::none_of(history.cbegin(), history.cend(), [&draft](const SavedTranscript &t) { return t.id == draft.id; }))
            history.prepend(draft);
        s.readyTranscript = draft;
        // Text prepared for an earlier transcript must not be inserted in place of this one.
        m_live.readyInsert.reset();
        s.readyCanInsert = false;
        // A record the store refused is not saved, whatever its delivery line says.
        const std::optional<SavedTranscript> &pending = m_host->pendingPersistence();
        // Compared by ID, because the pending record may belong to an earlier transcript.
        const bool refused = pending && pending->id == draft.id;
        s.readyMessage = refused ? unsavedDraftSentence() : draft.delivery;
    } else {
        s.readyMessage = QStringLiteral("Cancelled. No text was inserted.");
    }
    m_live.cancellationInProgress = false;
    s.liveDictationID = session;
    // Set after the ready message and the flags, so code that reacts to "idle" finds the cancel
    // complete.
    m_host->setPhase(QStringLiteral("idle"));
    m_host->storeLevel(0);
    m_host->refreshRecordingPresentation();
    m_host->setStatus(*s.readyMessage);
}

// Empties what the previous recording left behind so that a new one starts from nothing. It leaves
// the session ID and the phase alone.
void DictationSession::resetTranscript()
{
    m_live.meetingAudioHealth = MeetingAudioHealth();
    m_host->setMeetingAudioWarning(std::nullopt);
    m_host->sessionState().dictationContinuationBase.reset();
    const SessionServices &services = m_host->services();
    if (services.resetCleanupDocuments)
        services.resetCleanupDocuments();
    if (services.cancelCleanups)
        services.cancelCleanups();
    m_host->setMeetingPaused(false);
    m_host->segments().clear();
    m_live.wordsBySegment.clear();
    m_host->sessionState().pending.clear();
    m_live.pendingStart.clear();
    m_live.finishingPartials.clear();
    m_live.segmentInterrupted = false;
    m_live.lastLiveWords.clear();
    m_live.interim.clear();
    m_host->clearShownTranscript();
    m_host->setLevel(0);
    // Reopens receive(), which drops every event while this is set.
    m_live.audioFinished = false;
    m_host->publishTranscriptReset();
}

void DictationSession::discardLiveClip(std::optional<QUuid> session)
{
    // Without a session any live clip is discarded; with one, only the clip that belongs to it.
    if (!m_live.liveClip || (session && *session != m_live.liveClip->sessionID()))
        return;
    // The member is emptied before abort() runs, so nothing called from there can find the clip
    // still live.
    std::shared_ptr<DictationClipWriter> writer = std::move(m_live.liveClip);
    m_live.liveClip.reset();
    writer->abort();
}

// The archive's writing is cancelled and awaited before its folder is removed, so that the two do
// not work on the same files.
QCoro::Task<> DictationSession::discardLiveArchive(QUuid session)
{
    QPointer<DictationSession> self(this);
    if (m_live.liveArchiveID == session)
        m_live.liveArchiveID.reset();
    m_live.wordsBySegment.clear();
    if (const SessionServices &services = m_host->services(); services.cancelLiveArchive) {
        auto cancelling = services.cancelLiveArchive();
        co_await cancelling;
    }
    if (!self)
        co_return;
    if (const SessionServices &services = m_host->services(); services.removeLiveArchive) {
        try {
            auto removing = services.removeLiveArchive(m_host->meetingFolder(), session);
            co_await removing;
        } catch (const std::exception &) {
            // What is left of the folder goes with the next sweep.
        }
    }
}

void DictationSession::continueDictation(const QUuid &transcriptID)
{
    if (!m_host->canContinueDictation())
        return;
    const QList<SavedTranscript> &history = m_host->history();
    const auto found = std::find_if(history.cbegin(), history.cend(),
                                    [&transcriptID](const SavedTranscript &t) { return t.id == transcriptID; });
    if (found == history.cend() || found->mode != CaptureMode::dictation)
        return;
    // A copy, because changing the page or starting the recording may alter the history and
    // invalidate the iterator.
    const SavedTranscript transcript = *found;
    m_host->showDictationPage();
    startRecording(CaptureMode::dictation, transcript);
}

void DictationSession::resumeMeetingNotebook()
{
    const SessionServices &services = m_host->services();
    // Both services must be installed before either is called. Even after a yes the transcript may
    // be absent, which is checked separately.
    if (!services.canResumeMeetingNotebook || !services.notebookTranscript || !services.canResumeMeetingNotebook())
        return;
    std::optional<SavedTranscript> meeting = services.notebookTranscript();
    if (!meeting)
        return;
    startRecording(CaptureMode::meeting, std::move(meeting));
}

// Not a coroutine itself, so it refers to the operation held at the moment of the call, not to one
// started later.
QCoro::Task<> DictationSession::sessionOperationFinished() const
{
    return m_sessionOperation.finished();
}

} // namespace quenmar
