/*
 * Handles what happens to a meeting after capture: generating its notes, editing its speakers and
 * notes, and ending meeting activity at quit. Notes generation claims a work ID through
 * beginMeetingWork, runs as a coroutine held in m_meetingOperation, and hands the ID back through
 * finishMeetingWork. Edits go through applyMeetingEdit, which lets the store make the change and
 * then loads a fresh snapshot into the model. Coroutines that use the model after a suspension
 * keep a QPointer to it and test it first, because the model may be destroyed while they wait.
 */
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Base/ErrorSentence.h"
#include "QuenmarNative/Meetings/MeetingServices.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/Support/Errors.h"

#include <QPointer>

namespace quenmar {

namespace {

// The result points into the given list, so it is valid only while that list lives and is not
// changed. It is null when the ID is absent and also when the first entry with that ID is not a
// meeting; the search does not go on past it.
const SavedTranscript *findMeeting(const QList<SavedTranscript> &history, const QUuid &id)
{
    for (const SavedTranscript &t : history)
        if (t.id == id)
            return t.mode == CaptureMode::meeting ? &t : nullptr;
    return nullptr;
}

} // namespace

// ---- Meeting notes and the automatic summary -----------------------------------------------------

void AppModel::generateMeetingReview(const SavedTranscript &transcript, bool automatic)
{
    if (m_display.hidden || m_quit.shutdownRequested || m_quit.updateInstallationPending
        || m_meetingWork.activeMeetingWork || m_meetingWork.activeRecoverableMeeting || !m_store)
        return;
    // The caller's transcript only supplies the ID; the work starts from the model's own current
    // record.
    const SavedTranscript *record = findMeeting(m_history.history, transcript.id);
    if (!record)
        return;
    // An empty result means the work could not be claimed. Otherwise the ID accompanies the run,
    // and requireMeetingSession and finishMeetingWork use it to tell this run from another.
    const std::optional<QUuid> work = beginMeetingWork(automatic ? QStringLiteral("Creating the meeting summary…")
                                                                 : QStringLiteral("Generating source-linked meeting notes…"));
    if (!work)
        return;
    const WritingStyle style = m_settings.settings.defaultWritingStyle;
    m_meetingOperation.release();
    // The record, style and ID are captured by value: the pointer from findMeeting would not
    // survive a change to the history, and a settings change must not alter a run that has begun.
    m_meetingOperation = TaskHandle([this, id = *work, saved = *record, automatic, style](std::stop_token stop) -> QCoro::Task<> {
        auto running = runMeetingReview(id, saved, automatic, style, stop);
        co_await running;
    });
}

QCoro::Task<> AppModel::runMeetingReview(QUuid work, SavedTranscript record, bool automatic, WritingStyle style,
                                         std::stop_token stop)
{
    QPointer<AppModel> self(this);
    // These shared pointers keep the store and the summarizer alive across the waits, even if the
    // model goes away.
    const std::shared_ptr<NativeStore> store = m_store;
    const std::shared_ptr<MeetingSummarizing> summarizer = m_services.meetingSummarizer;
    QString outcome = QStringLiteral("Meeting notes saved. Review the linked source turns for accuracy.");
    std::exception_ptr failure;
    try {
        auto reading = store->snapshot();
        const StoreSnapshot snapshot = co_await reading;
        // The meeting may have been edited since the run was queued, so the store's record is
        // preferred; the passed copy serves only when the store no longer lists the meeting.
        const SavedTranscript *found = findMeeting(snapshot.history, record.id);
        const SavedTranscript latest = found ? *found : record;
        if (!self)
            co_return;
        // An automatic run leaves an existing review alone, while one the user asked for
        // summarizes again even when a review is present.
        if (automatic && latest.meetingReview) {
            outcome = QStringLiteral("Meeting notes saved.");
        } else {
            requireMeetingSession(work, stop);
            auto summarizing = summarizer->summarizeNamed(latest, style);
            const MeetingSummaryOutcome notes = co_await summarizing;
            if (!self)
                co_return;
            // Checked a second time because the run may have been cancelled or superseded during
            // the summary; nothing is written before this passes. The revision passed next is the
            // one the summary was made from.
            requireMeetingSession(work, stop);
            auto applying = store->applyMeetingReview(record.id, latest.sourceRevision, notes.review, notes.speakerNames);
            co_await applying;
        }
        // Both branches come here, so an automatic run that found a finished review still brings
        // it into the model.
        auto rereading = store->snapshot();
        const StoreSnapshot adopted = co_await rereading;
        if (!self)
            co_return;
        applyStoreSnapshot(adopted, true);
    } catch (...) {
        // C++ does not allow co_await inside a handler, so the exception is kept and dealt with
        // below, where finishMeetingWork can be awaited.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        auto finishing = finishMeetingWork(work, QStringLiteral("Existing notes preserved."), failure, automatic);
        co_await finishing;
        co_return;
    }
    auto finishing = finishMeetingWork(work, outcome);
    co_await finishing;
}

// Beyond the conditions of generateMeetingReview, this asks for a signed-in session, no pending
// persistence, and a meeting that has segments but no review yet.
void AppModel::autoSummarizeMeeting(const QUuid &transcriptID)
{
    if (m_display.hidden || m_quit.shutdownRequested || m_quit.updateInstallationPending
        || !m_services.account->session() || m_notebook.pendingPersistence)
        return;
    const SavedTranscript *record = findMeeting(m_history.history, transcriptID);
    if (!record || record->meetingReview || record->segments.isEmpty())
        return;
    // generateMeetingReview returns nothing, so a start is recognized by activeMeetingWork going
    // from false to true. If it was true already, the work belongs to something else and must not
    // be labelled as an automatic summary.
    const bool busyBefore = m_meetingWork.activeMeetingWork;
    generateMeetingReview(*record, true);
    if (m_meetingWork.activeMeetingWork && !busyBefore) {
        m_meetingWork.automaticSummaryWorkID = m_meetingWork.meetingWorkID;
        m_notebook.meetingSummaryAutoStarted = transcriptID;
        refreshRecordingPresentation();
        Q_EMIT changed();
    }
}

// ---- Speaker and notes edits ----------------------------------------------------------------------

bool AppModel::meetingEditAllowed(bool structural) const
{
    // Edits need an idle phase in either case. Structural ones, which here are linking and
    // unlinking speakers, also wait for running meeting work and maintenance; renaming a speaker
    // or saving notes does not.
    if (m_display.phase != QLatin1String("idle") || m_display.hidden || m_quit.shutdownRequested
        || m_quit.updateInstallationPending || !m_store)
        return false;
    return !structural || (!m_meetingWork.activeMeetingWork && !m_meetingWork.meetingMaintenanceActive);
}

// One edit: the store applies it against what the user saw, then the model adopts the store.
template<class T>
QCoro::Task<std::optional<T>> AppModel::applyMeetingEdit(bool structural, std::function<QCoro::Task<T>()> change)
{
    // An empty result covers both a disallowed edit and a failed one, but only a failure sets the
    // error text; an edit turned away here is silent.
    if (!meetingEditAllowed(structural))
        co_return std::nullopt;
    QPointer<AppModel> self(this);
    const std::shared_ptr<NativeStore> store = m_store;
    std::optional<QString> refusal;
    std::optional<T> result;
    try {
        auto changing = change();
        result = co_await changing;
        // The whole store is read again instead of patching in the returned record, so the model
        // also picks up other changes made in the meantime.
        auto reading = store->snapshot();
        const StoreSnapshot snapshot = co_await reading;
        if (!self)
            co_return std::nullopt;
        applyStoreSnapshot(snapshot, true);
    } catch (const std::exception &error) {
        // Only the sentence is kept here: setError uses the model, which must first be tested for
        // having survived the wait.
        refusal = errorSentence(error);
    }
    if (!self)
        co_return std::nullopt;
    if (refusal) {
        setError(*refusal);
        co_return std::nullopt;
    }
    co_return result;
}

QCoro::Task<bool> AppModel::renameMeetingSpeaker(QUuid transcriptID, QUuid speakerID, QString label,
                                                 std::optional<QString> expectedLabel)
{
    const std::shared_ptr<NativeStore> store = m_store;
    // The lambda holds its own copies of the store pointer and the arguments, so it does not need
    // the model while the store works. expectedLabel lets the store compare against the label the
    // user saw.
    auto editing = applyMeetingEdit<SavedTranscript>(false, [=] {
        return store->renameMeetingSpeaker(transcriptID, speakerID, label, expectedLabel);
    });
    co_return (co_await editing).has_value();
}

// On success this returns the speakers as they were before the confirmation, in the form
// undoMeetingSpeakerConfirmation takes as previous. Empty means nothing was confirmed.
QCoro::Task<std::optional<QList<MeetingSpeaker>>> AppModel::confirmMeetingSpeakerSuggestion(QUuid transcriptID,
                                                                                           MeetingSpeaker speaker)
{
    // applyMeetingEdit tests this again, because the model's state can change during the snapshot
    // read that comes first here.
    if (!meetingEditAllowed(false) || !speaker.suggestion)
        co_return std::nullopt;
    QPointer<AppModel> self(this);
    const std::shared_ptr<NativeStore> store = m_store;
    // This read has to come before the edit; afterwards the store no longer holds the speakers'
    // earlier state.
    auto reading = store->snapshot();
    const StoreSnapshot snapshot = co_await reading;
    if (!self)
        co_return std::nullopt;
    // What an undo puts back: the speaker and those linked to it, as they were.
    QList<MeetingSpeaker> previous;
    for (const SavedTranscript &t : snapshot.history)
        if (t.id == transcriptID) {
            std::optional<QUuid> participant;
            for (const MeetingSpeaker &s : t.speakers)
                if (s.id == speaker.id)
                    participant = s.participantID;
            // If A and B share a participant and C has none, confirming A records A and B. The
            // test of participant matters when A has none: two empty IDs compare equal, so without
            // it each unlinked speaker would be recorded as well.
            for (const MeetingSpeaker &s : t.speakers)
                if (s.id == speaker.id || (participant && s.participantID == participant))
                    previous.append(s);
            break;
        }
    // The store is given the suggestion the user accepted, not the one in the fresh snapshot, so
    // it can notice a difference.
    const SpeakerSuggestion expected = *speaker.suggestion;
    auto editing = applyMeetingEdit<SavedTranscript>(false, [=] {
        return store->confirmMeetingSpeakerSuggestion(transcriptID, speaker.id, expected);
    });
    if (!(co_await editing))
        co_return std::nullopt;
    co_return previous;
}

QCoro::Task<bool> AppModel::undoMeetingSpeakerConfirmation(QUuid transcriptID, QList<MeetingSpeaker> previous,
                                                           QString confirmedName)
{
    const std::shared_ptr<NativeStore> store = m_store;
    auto editing = applyMeetingEdit<SavedTranscript>(false, [=] {
        return store->undoMeetingSpeakerConfirmation(transcriptID, previous, confirmedName);
    });
    co_return (co_await editing).has_value();
}

QCoro::Task<bool> AppModel::linkMeetingSpeakers(QUuid transcriptID, QSet<QUuid> speakerIDs, QString label,
                                                std::optional<QList<MeetingSpeaker>> expectedSpeakers)
{
    const std::shared_ptr<NativeStore> store = m_store;
    // Passing true makes this structural: it is turned away while meeting work or maintenance
    // runs, as is unlinkMeetingSpeaker.
    auto editing = applyMeetingEdit<SavedTranscript>(true, [=] {
        return store->linkMeetingSpeakers(transcriptID, speakerIDs, label, expectedSpeakers);
    });
    co_return (co_await editing).has_value();
}

QCoro::Task<bool> AppModel::unlinkMeetingSpeaker(QUuid transcriptID, QUuid speakerID)
{
    const std::shared_ptr<NativeStore> store = m_store;
    auto editing = applyMeetingEdit<SavedTranscript>(true, [=] { return store->unlinkMeetingSpeaker(transcriptID, speakerID); });
    co_return (co_await editing).has_value();
}

QCoro::Task<> AppModel::markNotEcho(QUuid transcriptID, QUuid segmentID)
{
    const std::shared_ptr<NativeStore> store = m_store;
    // No result is returned to the caller; a store failure still reaches the user through setError
    // in applyMeetingEdit.
    auto editing = applyMeetingEdit<SavedTranscript>(false, [=] { return store->markNotEcho(transcriptID, segmentID); });
    co_await editing;
}

QCoro::Task<bool> AppModel::saveMeetingNotes(QUuid transcriptID, QString notes, std::optional<QString> expectedNotes)
{
    const std::shared_ptr<NativeStore> store = m_store;
    auto editing = applyMeetingEdit<SavedTranscript>(false, [=] {
        return store->saveMeetingNotes(transcriptID, notes, expectedNotes);
    });
    co_return (co_await editing).has_value();
}

// ---- The quit ---------------------------------------------------------------------------------

QCoro::Task<bool> AppModel::shutdownMeeting()
{
    // Returns true once recording and processing have both ended, and at once if neither was
    // active. False means the recorder failed to stop or the model was destroyed during a wait.
    // The recording is ended first, then any processing.
    QPointer<AppModel> self(this);
    setMeetingStopping(true);
    // Captures the bare this, so it may be called only after self has been tested following the
    // last wait.
    const auto endRecordingState = [this] {
        m_session.sessionID.reset();
        m_meetingWork.activeRecoverableMeeting = false;
        refreshRecordingPresentation();
        setPhase(QStringLiteral("idle"));
        setLevel(0);
        setMeetingPaused(false);
        m_meetingWork.meetingPauseTransition = false;
    };
    const std::shared_ptr<MeetingRecordingDriving> recorder = m_services.meetingRecorder;
    if (m_meetingWork.activeRecoverableMeeting) {
        m_sessionOperation.cancel();
        m_clock.cancel();
        // While listening, the recorder is stopped so that the captured audio is kept. In other
        // phases it is cancelled, and the session operation is awaited so that it cannot change
        // the state after endRecordingState has reset it.
        if (m_display.phase == QLatin1String("listening") && recorder) {
            std::exception_ptr failure;
            try {
                auto stopping = recorder->stop();
                co_await stopping; // the folder stays for the saved recordings; nothing is processed now
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return false;
            // A failed stop withdraws the quit: the shutdown request is cleared and the failure is
            // reported against the session. If the session ID was reset during the wait, there is
            // no work left to finish.
            if (failure) {
                setShutdownRequested(false);
                refreshRecordingPresentation();
                setMeetingStopping(false);
                if (!m_session.sessionID)
                    co_return false;
                auto finishing = finishMeetingWork(*m_session.sessionID,
                                                   QStringLiteral("Recording stopped. Review retained audio before quitting."),
                                                   failure);
                co_await finishing;
                co_return false;
            }
        } else {
            if (recorder) {
                auto cancelling = recorder->cancel();
                co_await cancelling;
            }
            if (!self)
                co_return false;
            auto ended = m_sessionOperation.finished();
            co_await ended;
            if (!self)
                co_return false;
        }
        endRecordingState();
    }
    if (m_meetingWork.activeMeetingWork) {
        // Cancelling only asks the task to end. The work ID and the handle are cleared after
        // finished() returns, so the task still finds its own state while it unwinds.
        m_meetingOperation.cancel();
        if (m_services.meetingCapture) {
            auto cancelling = m_services.meetingCapture->cancel();
            co_await cancelling;
        }
        if (!self)
            co_return false;
        auto ended = m_meetingOperation.finished();
        co_await ended;
        if (!self)
            co_return false;
        m_meetingWork.meetingWorkID.reset();
        m_meetingOperation = TaskHandle();
        setActiveMeetingWork(false);
    }
    setMeetingStopping(false);
    setMeetingWorkTitle(std::nullopt);
    co_return true;
}

} // namespace quenmar
