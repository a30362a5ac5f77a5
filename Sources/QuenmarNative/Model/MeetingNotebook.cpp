// The notebook beside a running or saved meeting: which meeting it shows, the personal notes
// and their background save, questions, the share link, the jumps into the workspace and the
// deletion of a saved meeting. Everything here is derived from the model on each read.

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Base/ErrorSentence.h"
#include "QuenmarNative/Meetings/MeetingServices.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarAudio/Recording/MeetingAudioImport.h"
#include "QuenmarCore/History/MeetingContinuation.h"
#include "QuenmarCore/Store/MeetingCombination.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncOrigin.h"

#include <QPointer>
#include <QStringBuilder>

#include <algorithm>

namespace quenmar {

namespace {

// Counted in graphemes, not in QString units, so an emoji built from several code units counts
// once. Exactly 100,000 is accepted and 100,001 is refused.
constexpr qsizetype thoughtsLimit = 100'000;
constexpr qsizetype meetingPartLimit = 1'000;

const QString notDeletedSentence = QStringLiteral("The meeting could not be deleted.");
const QString deletedSentence = QStringLiteral("Meeting deleted from this computer.");
const QString unknownFailure = QStringLiteral("An unknown error occurred.");

// An empty meeting id matches nothing, so callers can pass the notebook's id without testing it
// first.
bool belongsTo(const MeetingRecording &recording, const std::optional<QUuid> &meeting)
{
    return meeting && recording.transcriptID() == *meeting;
}

// True if at least one source still has business with the provider. A job id whose remote cleanup
// is complete no longer counts, while an uncertain submission counts even without a job id.
bool holdsProviderJob(const MeetingRecording &recording)
{
    return std::any_of(recording.sources.cbegin(), recording.sources.cend(), [](const MeetingRecordingSource &s) {
        return (s.providerJobID && !s.remoteCleanupCompleted) || s.submissionUncertain;
    });
}

} // namespace

// The shared test for states in which the notebook must not act: hidden, shutting down or about to
// be updated.
bool AppModel::unavailable() const
{
    return m_display.hidden || m_quit.shutdownRequested || m_quit.updateInstallationPending;
}

void AppModel::installMeetingNotebook()
{
    sessionServices.beginMeetingNotebook = [this](QUuid id, std::optional<SavedTranscript> continuing) {
        beginMeetingNotebook(id, std::move(continuing));
    };
    sessionServices.canResumeMeetingNotebook = [this] { return canResumeMeetingNotebook(); };
    sessionServices.notebookTranscript = [this] { return notebookTranscript(); };
    QPointer<AppModel> self(this);
    // Lets the shutdown wait for a running notes save and learn its outcome. An empty result means
    // there is no save error to report.
    shutdownWork.awaitThoughtsSave = [self]() -> QCoro::Task<std::optional<QString>> {
        if (!self)
            co_return std::nullopt;
        // The shared pointer is copied because runThoughtsSave resets the member before it ends.
        // Waiting through the member alone would leave nothing to hold the task.
        if (const std::shared_ptr<KeptTask> saving = self->m_thoughtsSaveTask) {
            auto ending = saving->finished();
            co_await ending;
            if (!self)
                co_return std::nullopt;
        }
        co_return self->m_notebook.thoughtsSaveError;
    };
    shutdownWork.cancelMeetingQuestion = [self] {
        if (self)
            self->m_meetingQuestionTask.cancel();
    };
}

// Points the notebook at a new capture and drops the question state of the meeting before it. A
// question still running is cancelled first and would also fail the id check in runMeetingQuestion
// once another meeting is shown.
void AppModel::beginMeetingNotebook(QUuid captureID, std::optional<SavedTranscript> continuing)
{
    m_meetingQuestionTask.cancel();
    m_meetingQuestionTask.release();
    NotebookState &n = m_notebook;
    n.meetingQuestionBusy = false;
    n.meetingAnswer.reset();
    n.meetingQuestionError.reset();
    n.thoughtsSaveError.reset();
    n.notebookNotice.reset();
    n.meetingNotebookCaptureID = captureID;
    m_dictationSession.meetingContinuationBase = continuing;
    // When saved meeting A is continued by capture B, the notebook id is A and the capture id is
    // B. A new meeting uses B for both. Notes and recordings are looked up by the notebook id, the
    // running session by the capture id.
    n.meetingNotebookID = continuing ? continuing->id : captureID;
    n.meetingThoughts = continuing ? continuing->notes : QString();
    n.meetingNotebookSettings = m_session.activeSettings;
    Q_EMIT changed();
}

bool AppModel::notebookRecording() const
{
    // The session id is tested for presence first, because two empty optionals compare equal and
    // would otherwise pass as a match while nothing is recorded.
    return m_session.sessionID && m_session.sessionID == m_notebook.meetingNotebookCaptureID
           && m_session.activeMode == CaptureMode::meeting && m_display.phase != QLatin1String("idle");
}

// Builds the transcript on each call from the best source at hand: the running capture, then a
// transcript still waiting to be stored, then the loaded history. An empty result means the
// notebook has no meeting to show.
std::optional<SavedTranscript> AppModel::notebookTranscript() const
{
    const NotebookState &n = m_notebook;
    if (!n.meetingNotebookID)
        return std::nullopt;
    if (notebookRecording() && n.meetingNotebookCaptureID) {
        // A temporary transcript made from the display state and never stored here. Partial text
        // serves as both text and raw text, and the notes are those being edited.
        SavedTranscript live;
        live.id = *n.meetingNotebookCaptureID;
        live.createdAt = m_services.now();
        live.mode = CaptureMode::meeting;
        live.title = QStringLiteral("Current meeting");
        live.text = m_display.partial;
        live.rawText = m_display.partial;
        live.duration = m_display.elapsed;
        live.segments = m_availability.segments;
        live.delivery = QStringLiteral("Recording");
        live.notes = n.meetingThoughts;
        const std::optional<SavedTranscript> &base = m_dictationSession.meetingContinuationBase;
        if (!base)
            return live;
        // Updates come many times a second while the turns change far less often; the memo compares
        // storage it keeps alive, so sharing it between models only ever shares exact results.
        thread_local MeetingCombinationMemo memo;
        // For a continued meeting, the saved part and the live part are joined into one, with the
        // live part shifted by the duration offset of the saved one.
        return MeetingCombination::combining(*base, live, MeetingContinuation(*base).durationOffset(), &memo);
    }
    // Comes before the history, so that a meeting that has just stopped stays visible until its
    // save is through.
    if (n.pendingPersistence && n.pendingPersistence->id == *n.meetingNotebookID)
        return n.pendingPersistence;
    for (const SavedTranscript &t : m_history.history)
        if (t.id == *n.meetingNotebookID)
            return t;
    return std::nullopt;
}

bool AppModel::canEditMeetingThoughts() const
{
    if (unavailable() || m_voiceControls->busy() || m_backup->applyingRemote() || !m_session.sessionAvailable
        || activePanel() || !m_notebook.meetingNotebookID)
        return false;
    // During a recording the listening phase alone permits edits. While it is being prepared or
    // ended the answer is no.
    if (notebookRecording())
        return m_display.phase == QLatin1String("listening");
    // A saved meeting needs the model to be at rest, because other meeting work or a pending save
    // could write the same transcript.
    if (m_display.phase != QLatin1String("idle") || blockingMeetingWork() || m_meetingWork.meetingMaintenanceActive
        || m_notebook.pendingPersistence)
        return false;
    return notebookTranscript().has_value();
}

bool AppModel::canResumeMeetingNotebook() const
{
    if (unavailable() || !m_session.sessionAvailable || !canStartRecording(CaptureMode::meeting))
        return false;
    const std::optional<SavedTranscript> transcript = notebookTranscript();
    // With 999 parts the meeting can still be continued; with 1,000 it cannot.
    if (!transcript || transcript->meetingPartIDs.size() >= meetingPartLimit)
        return false;
    // A recording of this meeting without a finished transcription blocks the continuation, since
    // its text is still to come.
    return std::none_of(m_meetingRecordings.cbegin(), m_meetingRecordings.cend(), [this](const MeetingRecording &r) {
        return belongsTo(r, m_notebook.meetingNotebookID) && !r.transcriptionCompleted;
    });
}

// Finds the first finished recording of the shown meeting whose transcription is to replace the
// live turns but has not completed. If several qualify, the order of m_meetingRecordings decides.
std::optional<MeetingRecording> AppModel::pendingSpeakerRecording() const
{
    if (notebookRecording() || !m_notebook.meetingNotebookID)
        return std::nullopt;
    for (const MeetingRecording &r : m_meetingRecordings)
        if (belongsTo(r, m_notebook.meetingNotebookID) && r.replacesLiveTurns && !r.transcriptionCompleted
            && r.state == MeetingRecordingState::recorded)
            return r;
    return std::nullopt;
}

bool AppModel::canExportNotebookMeeting() const
{
    if (notebookRecording() || m_display.phase != QLatin1String("idle") || m_display.hidden || blockingMeetingWork()
        || m_meetingWork.meetingMaintenanceActive || m_notebook.pendingPersistence)
        return false;
    const std::optional<SavedTranscript> transcript = notebookTranscript();
    // A transcript without segments has no turns to export, even if it has text.
    return transcript && !transcript->segments.isEmpty();
}

// Returns the first obstacle to a link, in the order the user would clear them, or nothing when a
// link can be made. A later obstacle shows only after the earlier ones are gone.
std::optional<QString> AppModel::notebookLinkBlocker() const
{
    const std::optional<SavedTranscript> transcript = notebookTranscript();
    if (!transcript)
        return QStringLiteral("Start a meeting first.");
    if (notebookRecording())
        return QStringLiteral("Stop the meeting to link its saved copy.");
    // Looks in the history itself, because notebookTranscript may have returned a transcript that
    // is still waiting to be stored.
    const bool saved = std::any_of(m_history.history.cbegin(), m_history.history.cend(),
                                   [&](const SavedTranscript &t) { return t.id == transcript->id; });
    if (!saved)
        return QStringLiteral("Wait for the meeting to finish saving.");
    if (!m_services.account->session())
        return QStringLiteral("Sign in to copy a link to the saved copy.");
    if (!settings().saveHistory)
        return QStringLiteral("Turn on Save history in Settings to copy a link to the saved copy.");
    if (!m_backup->enabled())
        return QStringLiteral("Turn on account backup in Settings to copy a link to the saved copy.");
    return std::nullopt;
}

std::optional<QUrl> AppModel::notebookLinkURL() const
{
    if (notebookLinkBlocker())
        return std::nullopt;
    const std::optional<SavedTranscript> transcript = notebookTranscript();
    if (!transcript)
        return std::nullopt;
    // Web origin text that SyncOrigin rejects with an exception gives no link instead of an error
    // passed to the caller.
    try {
        const SyncOrigin origin(m_services.account->webOriginText());
        QUrl url = origin.url();
        QString path = url.path();
        // The slash is added only if absent: a path of /app becomes /app/open/notes/ and the id,
        // and a path of / does not get a double slash. The id is written in lower case without
        // braces.
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        url.setPath(path % QStringLiteral("open/notes/") % transcript->id.toString(QUuid::WithoutBraces).toLower());
        return url;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void AppModel::updateMeetingThoughts(const QString &text, const std::optional<QUuid> &session)
{
    // The caller names the meeting the text was typed for. If the notebook has moved on meanwhile,
    // the text is dropped rather than written into another meeting's notes.
    if (!canEditMeetingThoughts() || m_notebook.meetingNotebookID != session)
        return;
    // Text over the limit is refused whole. The notes keep their previous content, and nothing is
    // cut off silently.
    if (Text::graphemeCount(text) > thoughtsLimit) {
        m_notebook.thoughtsSaveError = QStringLiteral("Personal notes are limited to 100,000 characters.");
        Q_EMIT changed();
        return;
    }
    m_notebook.thoughtsSaveError.reset();
    m_notebook.meetingThoughts = text;
    Q_EMIT changed();
    // While recording, the notes travel with the live meeting and are saved with it at the stop.
    if (!notebookRecording())
        saveNotebookThoughts();
}

// Starts at most one save at a time. Callers store the new text in meetingThoughts first, because
// the save reads it from there.
void AppModel::saveNotebookThoughts()
{
    if (m_thoughtsSaveTask)
        return; // the running save picks up the newest text
    if (!m_notebook.meetingNotebookID || !m_store || notebookRecording() || m_display.phase != QLatin1String("idle")
        || !notebookTranscript())
        return;
    m_notebook.thoughtsSaveError.reset();
    const QUuid id = *m_notebook.meetingNotebookID;
    std::shared_ptr<NativeStore> store = m_store;
    std::shared_ptr<KeptTask> task =
        KeptTask::start([this, id, store](std::stop_token) { return runThoughtsSave(id, store); });
    // The task may have run to its end inside start. Keeping it then would make the test at the
    // top of this method turn away later saves, since runThoughtsSave has already done its reset.
    if (!task->isFinished())
        m_thoughtsSaveTask = std::move(task);
    Q_EMIT changed();
}

// Writes the notes and repeats until what was written equals what is in the editor. If "a" is
// being saved while the user types "ab", the first pass stores "a", finds the difference and the
// second stores "ab". Opening another meeting ends the loop.
QCoro::Task<bool> AppModel::runThoughtsSave(QUuid id, std::shared_ptr<NativeStore> store)
{
    QPointer<AppModel> self(this);
    while (m_notebook.meetingNotebookID == id) {
        const QString text = m_notebook.meetingThoughts;
        const std::optional<SavedTranscript> shown = notebookTranscript();
        // The notes of the shown transcript go along as the expected old value, taken anew in each
        // pass.
        const std::optional<QString> expected = shown ? std::optional<QString>(shown->notes) : std::nullopt;
        StoreSnapshot snapshot;
        std::exception_ptr failure;
        try {
            auto saving = store->saveMeetingNotes(id, text, expected);
            co_await saving;
            auto reading = store->snapshot();
            snapshot = co_await reading;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return false;
        if (failure) {
            m_notebook.thoughtsSaveError =
                QStringLiteral("Your edits are still here, but could not be saved: ") % errorSentence(failure, unknownFailure);
            // The handle is dropped so that the next edit can start a new save. The unsaved text
            // stays in meetingThoughts and is tried again then.
            m_thoughtsSaveTask.reset();
            Q_EMIT changed();
            co_return false;
        }
        // Applied before the comparison, so that a further pass takes its expected notes from the
        // updated model.
        applyStoreSnapshot(snapshot, true);
        if (m_notebook.meetingThoughts == text)
            break;
    }
    m_thoughtsSaveTask.reset();
    Q_EMIT changed();
    co_return true;
}

// One action for both directions: a dictation that is not idle is finished, otherwise a new one
// starts. Finishing needs no edit permission, so it also works after editing has become
// unavailable.
void AppModel::toggleThoughtsDictation()
{
    EditorDictation &dictation = *m_thoughtsDictation;
    if (dictation.state() != EditorDictation::State::idle) {
        dictation.finish();
        return;
    }
    if (!canEditMeetingThoughts() || !m_notebook.meetingNotebookID)
        return;
    const QUuid id = *m_notebook.meetingNotebookID;
    std::optional<CloudSpeechOptions> cloud;
    try {
        // Dictation options are used even while a meeting records, since this text goes into the
        // notes and not into the transcript.
        cloud = cloudOptions(settings(), CaptureMode::dictation);
    } catch (...) {
        dictation.setError(errorSentence(std::current_exception(), unknownFailure));
        return;
    }
    QPointer<AppModel> self(this);
    // Consulted later by the dictation, so it compares with the meeting chosen at the start and
    // asks for edit permission afresh.
    auto allowed = [self, id] {
        return self && self->m_notebook.meetingNotebookID == id && self->canEditMeetingThoughts();
    };
    auto deliver = [self, id](const QString &text) {
        if (!self || self->m_notebook.meetingNotebookID != id)
            return;
        const QString &current = self->m_notebook.meetingThoughts;
        // Dictated text is appended after a blank line, or stands alone in empty notes: "A" and
        // "B" give "A", an empty line, "B". The current notes are read at delivery, so typing done
        // during the dictation is kept.
        const QString joined = current.isEmpty() ? text : current % QStringLiteral("\n\n") % text;
        // The separator counts too: 99,990 characters plus 2 line breaks plus 20 dictated ones
        // make 100,012 and are refused. The notes then stay as they were.
        if (Text::graphemeCount(joined) > thoughtsLimit) {
            self->m_notebook.thoughtsSaveError =
                QStringLiteral("Personal notes are full. Copy the dictated text below before continuing.");
            Q_EMIT self->changed();
            return;
        }
        self->m_notebook.meetingThoughts = joined;
        Q_EMIT self->changed();
        if (!self->notebookRecording())
            self->saveNotebookThoughts();
    };
    dictation.start(settings(), std::move(cloud), allowed, deliver);
}

// Takes one question at a time and answers it from the transcript as it stands now. During a
// recording, words spoken after this point are not part of it.
void AppModel::askMeeting(const QString &question)
{
    if (unavailable() || m_notebook.meetingQuestionBusy || !m_notebook.meetingNotebookID)
        return;
    std::optional<SavedTranscript> transcript = notebookTranscript();
    if (!transcript)
        return;
    // Set before the task starts, because the coroutine can run to its end within the start and
    // clear the flag itself. Setting it afterwards would leave the notebook busy for good.
    m_notebook.meetingQuestionBusy = true;
    m_notebook.meetingQuestionError.reset();
    Q_EMIT changed();
    const WritingStyle style = settings().defaultWritingStyle;
    const QUuid id = *m_notebook.meetingNotebookID;
    std::shared_ptr<NotebookAnswering> answerer = m_services.meetingAnswerer;
    m_meetingQuestionTask.release();
    m_meetingQuestionTask = TaskHandle([this, answerer, question, t = std::move(*transcript), style, id](std::stop_token stop) {
        return runMeetingQuestion(answerer, question, t, style, id, stop);
    });
}

QCoro::Task<> AppModel::runMeetingQuestion(std::shared_ptr<NotebookAnswering> answerer, QString question,
                                           SavedTranscript transcript, WritingStyle style, QUuid id,
                                           std::stop_token stop)
{
    QPointer<AppModel> self(this);
    std::optional<QString> answer;
    std::exception_ptr failure;
    try {
        // Thrown inside the try block, so a missing answerer takes the same path to the user as a
        // failed question.
        if (!answerer)
            throw NativeIssue(QStringLiteral("Questions about meetings are not available in this build."));
        auto answering = answerer->answer(std::move(question), std::move(transcript), style);
        answer = co_await answering;
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled question leaves the handle and the state to its successor.
    if (!self || stop.stop_requested() || m_notebook.meetingNotebookID != id || m_quit.shutdownRequested
        || m_quit.updateInstallationPending)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError &) {
            co_return;
        } catch (...) {
        }
        m_notebook.meetingQuestionError = errorSentence(failure, unknownFailure);
    } else {
        // The previous answer is replaced only here. It stays visible while a new question runs
        // and also when that question fails.
        m_notebook.meetingAnswer = answer;
    }
    m_notebook.meetingQuestionBusy = false;
    m_meetingQuestionTask.release();
    Q_EMIT changed();
}

void AppModel::copyNotebookLink()
{
    // The obstacle itself becomes the notice, so the user learns which step is needed before a
    // link can be copied.
    if (const std::optional<QString> blocker = notebookLinkBlocker()) {
        setNotebookNotice(*blocker);
        return;
    }
    const std::optional<QUrl> url = notebookLinkURL();
    if (!url)
        return;
    if (!desktop().copy(url->toString(QUrl::FullyEncoded))) {
        setError(QStringLiteral("The clipboard could not accept the link."));
        return;
    }
    const QString copied = QStringLiteral("Link copied. Opening it still requires your account.");
    setStatus(copied);
    setNotebookNotice(copied);
}

void AppModel::openMeetingInWorkspace(const QUuid &id)
{
    if (unavailable())
        return;
    const bool saved = std::any_of(m_history.history.cbegin(), m_history.history.cend(),
                                   [&](const SavedTranscript &t) { return t.id == id; });
    if (!saved)
        return;
    selectWorkspacePage(WorkspacePage::meeting);
    setWorkspaceMeetingRequest(id);
    // A new id makes each request differ from the last, even when the same meeting is opened twice
    // in a row.
    setWorkspaceReveal(QUuid::createUuid());
}

void AppModel::openMeetingSettings()
{
    if (unavailable())
        return;
    selectSettingsSection(QStringLiteral("settings.meeting"));
    setWorkspaceReveal(QUuid::createUuid());
}

void AppModel::setNotebookSideBySide(bool sideBySide)
{
    if (m_notebook.notebookSideBySide == sideBySide)
        return;
    m_notebook.notebookSideBySide = sideBySide;
    Q_EMIT changed();
}

void AppModel::revealMeetingNotebook()
{
    // Carries no meaning beyond being new: observers can tell a repeated request from the one
    // before.
    m_notebook.meetingNotebookReveal = QUuid::createUuid();
    Q_EMIT changed();
}

// ---- Deletion ------------------------------------------------------------------------------

std::optional<QString> AppModel::deleteBlocker(const QUuid &meeting) const
{
    // Tested first, so a meeting that has no saved record yet gets the advice to stop it, whatever
    // else is going on.
    const bool saved = std::any_of(m_history.history.cbegin(), m_history.history.cend(),
                                   [&](const SavedTranscript &t) { return t.id == meeting; });
    if (!saved)
        return QStringLiteral("Stop the meeting to delete its saved record.");
    if (notebookRecording() || m_display.phase != QLatin1String("idle"))
        return QStringLiteral("Stop the meeting first.");
    if (unavailable())
        return QStringLiteral("Quenmar is hidden.");
    // Each of these can still write the transcript or its notes, so a deletion now could be
    // followed by a late save of the same meeting.
    if (blockingMeetingWork() || m_meetingWork.meetingMaintenanceActive || m_backup->applyingRemote()
        || hasPendingNotebookEdits() || m_notebook.pendingPersistence)
        return QStringLiteral("Wait for the current meeting work to finish.");
    // Audio still being recorded, or a provider job not yet released, blocks the deletion.
    // Removing the recording would also remove the record by which that job is tracked.
    for (const MeetingRecording &r : m_meetingRecordings)
        if (r.transcriptID() == meeting && (r.state == MeetingRecordingState::recording || holdsProviderJob(r)))
            return QStringLiteral("Finish or release this meeting's transcription job in Meeting settings first.");
    return std::nullopt;
}

std::optional<QString> AppModel::notebookDeleteBlocker() const
{
    if (!m_notebook.meetingNotebookID)
        return QStringLiteral("Stop the meeting to delete its saved record.");
    return deleteBlocker(*m_notebook.meetingNotebookID);
}

// The blocker is evaluated again at the moment of deletion, since the state may have changed since
// the button was shown.
void AppModel::deleteMeeting(const QUuid &id)
{
    if (deleteBlocker(id) || !m_store)
        return;
    const std::optional<QUuid> work = beginMeetingWork(QStringLiteral("Deleting the meeting…"));
    if (!work)
        return;
    // The ids are collected before the transcript is removed, so the later steps do not depend on
    // a list that may change during the waits.
    QList<QUuid> recordings;
    for (const MeetingRecording &r : m_meetingRecordings)
        if (r.transcriptID() == id)
            recordings.append(r.id);
    const QString folder = meetingFolder();
    std::shared_ptr<NativeStore> store = m_store;
    m_meetingOperation.release();
    m_meetingOperation = TaskHandle([this, w = *work, id, store, recordings, folder](std::stop_token stop) {
        return runMeetingDeletion(w, id, store, recordings, folder, stop);
    });
}

// Removes the transcript first and the recordings after it. A failure in the first step leaves the
// audio alone; a failure in the second cannot bring the transcript back, so the closing sentence
// says which part remains.
QCoro::Task<> AppModel::runMeetingDeletion(QUuid work, QUuid meeting, std::shared_ptr<NativeStore> store,
                                           QList<QUuid> recordings, QString folder, std::stop_token stop)
{
    QPointer<AppModel> self(this);
    StoreSnapshot snapshot;
    std::exception_ptr failure;
    try {
        requireMeetingSession(work, stop);
        auto removing = store->removeTranscript(meeting);
        snapshot = co_await removing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        auto finishing = finishMeetingWork(work, notDeletedSentence, failure);
        co_await finishing;
        co_return;
    }
    if (m_store != store) {
        // Another profile's store came in meanwhile: nothing of this removal belongs to it, but
        // the work still ends, or every later meeting work would wait for it. Whether the meeting
        // is still there is the new store's to say: its history may not have reached the model yet.
        bool listed = true;
        if (const std::shared_ptr<NativeStore> current = m_store) {
            try {
                auto reading = current->snapshot();
                const StoreSnapshot now = co_await reading;
                listed = std::any_of(now.history.cbegin(), now.history.cend(),
                                     [&](const SavedTranscript &t) { return t.id == meeting; });
            } catch (...) {
            }
            if (!self)
                co_return;
        }
        auto finishing = finishMeetingWork(work, listed ? notDeletedSentence : deletedSentence);
        co_await finishing;
        co_return;
    }
    applyStoreSnapshot(snapshot, true);
    // The wait may have ended with a different meeting in the notebook, whose notes must stay. For
    // the deleted one, the notes are emptied together with the id.
    if (m_notebook.meetingNotebookID == meeting) {
        m_notebook.meetingThoughts.clear();
        setMeetingNotebookID(std::nullopt);
    }
    if (recordings.isEmpty()) {
        auto finishing = finishMeetingWork(work, deletedSentence);
        co_await finishing;
        co_return;
    }
    const MeetingArchive::TrashMove move = meetingTrash;
    for (const QUuid &recording : std::as_const(recordings)) {
        std::exception_ptr trashFailure;
        try {
            // Recordings are moved one after another, and the first failure ends the loop. If the
            // second of three fails, the first is in the Trash and the other two are still under
            // Saved audio.
            auto moving = MeetingAudioRetention::remove(folder, recording, move);
            co_await moving;
        } catch (...) {
            trashFailure = std::current_exception();
        }
        if (!self)
            co_return;
        if (trashFailure) {
            auto finishing = finishMeetingWork(work,
                                               QStringLiteral("Meeting deleted from this computer, but a recording could "
                                                              "not be moved to the Trash. Remove it under Saved audio."),
                                               trashFailure);
            co_await finishing;
            co_return;
        }
    }
    // The full count is correct here, because a failed move would have returned from the loop.
    auto finishing = finishMeetingWork(work, QStringLiteral("Meeting deleted from this computer. ")
                                                 % QString::number(recordings.size())
                                                 % QStringLiteral(" recording(s) moved to the Trash."));
    co_await finishing;
}

} // namespace quenmar
