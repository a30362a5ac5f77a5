/*
 * Runs the ordered sequence that ends or saves running work before the program quits, and answers
 * whether the quit may go on. shutdown() fills the unset callbacks of m_work, then awaits its
 * stages one after another; a stage hands back nothing to continue, or a bool that ends the quit,
 * and settleLastWrites() gives the final answer. A refusal lifts the shutdown request again, so
 * the program can carry on. Stages hold a QPointer to the controller, since it can be destroyed
 * while an await is pending.
 */
#include "QuenmarNative/Quit/QuitController.h"
#include "QuenmarNative/Quit/QuitHost.h"

#include "QuenmarNative/Account/AccountAlertsController.h"
#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/Account/TeamController.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"
#include "QuenmarNative/Base/KeptTask.h"

#include "QuenmarAudio/Capture/CaptureCoordinator.h"
#include "QuenmarAudio/Recording/DictationClipWriter.h"
#include "QuenmarDesktop/DesktopDriver.h"
#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace quenmar {

namespace {

// The refusals of a quit that a hidden Quenmar must be brought back for name the way back on this desktop.
QString accountBusySentence(const QString &restore)
{
    return QStringLiteral("An account request is still finishing. Wait for its result, then quit again. Restore "
                          "Quenmar with %1 if hidden.")
        .arg(restore);
}
QString settingsSentence(const QString &restore)
{
    return QStringLiteral("Settings could not be saved. Retry or choose Use saved settings before quitting. Restore "
                          "Quenmar with %1 if hidden.")
        .arg(restore);
}
QString transcriptSentence(const QString &restore)
{
    return QStringLiteral("This transcript could not be saved. Copy or export it before quitting; restore Quenmar "
                          "with %1 if hidden.")
        .arg(restore);
}
const QString teamBusySentence = QStringLiteral("Wait for the shared-note operation to finish before quitting.");
const QString teamFlushSentence = QStringLiteral("The shared-note edit could not be saved. Copy it or retry before quitting.");
const QString scratchpadSentence =
    QStringLiteral("The scratchpad could not be saved. Copy your draft or retry saving before quitting.");

// An editor dictation asked to finish keeps running until its text is delivered.
QCoro::Task<> finishEditorDictation(QPointer<EditorDictation> dictation)
{
    // A missing or idle dictation has nothing to deliver; finish() is not called on it and the
    // wait is skipped.
    if (!dictation || dictation->state() == EditorDictation::State::idle)
        co_return;
    dictation->finish();
    // changed() does not have to mean the end, so the state is read again after each one. The
    // pointer is tested in the same condition because the dictation can be deleted during the
    // wait.
    while (dictation && dictation->state() != EditorDictation::State::idle)
        co_await qCoro(dictation.data(), &EditorDictation::changed);
}

} // namespace

// Gives each callback still unset a default, so the stages can call m_work without testing for an
// empty function, which would throw. A callback installed earlier is kept. shutdown() runs this at
// each attempt, and after a refused quit the second run finds the callbacks filled and changes
// nothing.
void QuitController::installShutdownWork()
{
    ShutdownWork &w = m_work;
    QPointer<QuitController> self(this);
    if (!w.teamBusy)
        w.teamBusy = [self] { return self && self->m_services.team->busy(); };
    if (!w.flushTeam)
        w.flushTeam = [self]() -> QCoro::Task<bool> {
            // With the controller gone there is no edit left to flush. The answer has to be true,
            // because flushSharedDrafts() reads false as a failed save.
            if (!self)
                co_return true;
            auto flushing = self->m_services.team->flush();
            co_return co_await flushing;
        };
    if (!w.flushScratchpad)
        // The notepad finishes its dictation and waits for its last write.
        w.flushScratchpad = [self]() -> QCoro::Task<bool> {
            if (!self)
                co_return true;
            auto flushing = self->m_services.scratchpad->flush();
            co_return co_await flushing;
        };
    if (!w.cancelRetranscription)
        // The job ends with its stopped sentence and leaves the record as it was.
        w.cancelRetranscription = [self]() -> QCoro::Task<> {
            if (!self)
                co_return;
            // The shared pointer keeps the job alive until its end has been awaited, even if the
            // host lets go of it after cancel().
            if (const std::shared_ptr<KeptTask> job = self->m_host->retranscribeTask()) {
                job->cancel();
                auto ending = job->finished();
                co_await ending;
            }
        };
    if (!w.awaitThoughtsSave)
        w.awaitThoughtsSave = [self]() -> QCoro::Task<std::optional<QString>> {
            co_return self ? self->m_host->thoughtsSaveError() : std::nullopt;
        };
    if (!w.cancelMeetingQuestion)
        w.cancelMeetingQuestion = [] {};
    if (!w.stopFinishing)
        w.stopFinishing = [] {};
    if (!w.shutdownMeeting)
        // No meeting records in this build, so none is left to save.
        w.shutdownMeeting = []() -> QCoro::Task<bool> { co_return true; };
    if (!w.cancelMeetingOperation)
        w.cancelMeetingOperation = [] {};
    if (!w.saveTranscript)
        w.saveTranscript = [](QUuid) -> QCoro::Task<> {
            // Throwing sends a dictation that has no saver installed down the failure path of
            // endDictation(), instead of letting it count as saved. The co_return after it is not
            // reached; it makes the lambda a coroutine, so the exception comes out at the await.
            throw NativeIssue(QStringLiteral("This dictation could not be saved."));
            co_return;
        };
    if (!w.beginRecovery)
        w.beginRecovery = [](QUuid, QString) -> QCoro::Task<> { co_return; };
    if (!w.cancelDictationOperation)
        w.cancelDictationOperation = [] {};
    if (!w.awaitDictationOperation)
        w.awaitDictationOperation = []() -> QCoro::Task<> { co_return; };
    if (!w.discardLiveClip)
        w.discardLiveClip = [] {};
    if (!w.liveArchiveID)
        w.liveArchiveID = [] { return std::optional<QUuid>(); };
    if (!w.discardLiveArchive)
        w.discardLiveArchive = [](QUuid) -> QCoro::Task<> { co_return; };
    if (!w.committingClips)
        w.committingClips = [] { return QList<std::shared_ptr<DictationClipWriter>>(); };
    if (!w.elapsed)
        w.elapsed = [self] { return self ? self->m_host->displayedElapsed() : 0.0; };
    if (!w.waitForMeetingMaintenance)
        w.waitForMeetingMaintenance = []() -> QCoro::Task<> { co_return; };
}

// waitIdle() blocks, so it runs on a pool thread while the main thread keeps handling events. The
// lambda holds its own copy of the list, so the writers live until the last wait is over. Null
// entries are skipped, and an empty list starts no thread.
QCoro::Task<> QuitController::awaitClipWritersIdle(QList<std::shared_ptr<DictationClipWriter>> writers)
{
    if (writers.isEmpty())
        co_return;
    QFuture<void> idle = QtConcurrent::run([writers] {
        for (const std::shared_ptr<DictationClipWriter> &writer : writers)
            if (writer)
                writer->waitIdle();
    });
    co_await idle;
}

// Its answer is always false, so a caller can return the result directly as the end of the quit.
// Work that was already stopped or cancelled is not restarted here; only the shutdown request is
// taken back.
QCoro::Task<bool> QuitController::refuseShutdown(QString sentence)
{
    trace(QStringLiteral("refused"));
    m_host->setError(std::move(sentence));
    // endInteractions() can refuse before stopNewWork() has set the request, so there may be
    // nothing to take back.
    if (m_host->quitState().shutdownRequested)
        m_host->setShutdownRequested(false);
    m_host->refreshRecordingPresentation();
    co_return false;
}

// May be called repeatedly: a quit runs it in saveSettingsBeforeQuit() and again in stopMeeting(),
// and reserveUpdateInstallation() uses it too. Cancelling the import empties its draft, and a
// later refusal does not bring that text back.
void QuitController::stopNewWork()
{
    m_host->setShutdownRequested(true);
    m_services.dictionaryImport->cancel();
    m_services.voiceControls->invalidate();
    m_host->refreshRecordingPresentation();
}

// Each stage of a quit either hands on to the next (none) or ends the quit with its answer. Every
// await lets main-thread work run; a model gone meanwhile has nothing left to lose, and the stage
// answers true.
#define QUENMAR_ALIVE()                                                                                                \
    if (!self)                                                                                                         \
        co_return true;

QCoro::Task<bool> QuitController::shutdown()
{
    installShutdownWork();
    m_shutdownTrace.clear();
    // Starts as true at each attempt, so a meeting that would not stop last time does not refuse
    // this quit. Only a false answer from shutdownMeeting() changes it, and settleLastWrites()
    // reads it at the end.
    m_meetingStopped = true;
    using Stage = QCoro::Task<std::optional<bool>> (QuitController::*)();
    // The order matters. Stages that can refuse over settings, shared drafts or notes come before
    // stopMeeting() and endDictation(), so such a refusal arrives while a recording is still
    // untouched. The clip writers come last, because ending a dictation can give them more to
    // write.
    for (const Stage stage : {&QuitController::endInteractions, &QuitController::saveSettingsBeforeQuit,
                              &QuitController::stopBackgroundWork, &QuitController::flushSharedDrafts,
                              &QuitController::saveMeetingThoughts, &QuitController::stopMeeting,
                              &QuitController::endDictation}) {
        auto running = (this->*stage)();
        // The test is whether there is a value, not whether it is true: an optional holding false
        // enters too and ends the quit as refused, while an empty one moves on to the next stage.
        if (const std::optional<bool> end = co_await running)
            co_return *end;
    }
    auto last = settleLastWrites();
    co_return co_await last;
}

// The reminder and a summary go; a browser sign-in is cancelled; account work under way refuses the quit.
QCoro::Task<std::optional<bool>> QuitController::endInteractions()
{
    QPointer<QuitController> self(this);
    trace(QStringLiteral("reminder"));
    m_host->dismissHideReminder();
    m_host->cancelDictationSummary();

    trace(QStringLiteral("browserSignIn"));
    {
        auto cancelling = m_services.account->cancelBrowserSignIn();
        co_await cancelling;
        QUENMAR_ALIVE()
    }
    // Asked only after the sign-in cancellation was awaited, so the answer is current. The
    // shutdown request is not set yet, and a refusal here leaves the pollers, drafts and
    // recordings as they were.
    if (m_services.account->busy() || m_services.backup->applyingRemote() || m_host->settingsMutationActive()) {
        auto refusing = refuseShutdown(accountBusySentence(m_host->restoreWay()));
        co_return co_await refusing;
    }
    co_return std::nullopt;
}

// The settings are saved, and new work stops; a save that failed refuses the quit.
QCoro::Task<std::optional<bool>> QuitController::saveSettingsBeforeQuit()
{
    QPointer<QuitController> self(this);
    trace(QStringLiteral("settings"));
    // The save is started before new work is stopped; the loop below then waits for its task.
    m_host->saveSettings();
    stopNewWork();
    // Main-thread work can start another save during the await, so the host is asked again each
    // time. If save A is replaced by B, B is awaited as well; an empty pointer, or B still in
    // place after its end, leaves the loop. Without that second exit a finished task left in the
    // host would be awaited forever.
    while (const std::shared_ptr<KeptTask> saving = m_host->settingsSaveTask()) {
        auto finishing = saving->finished();
        co_await finishing;
        QUENMAR_ALIVE()
        if (m_host->settingsSaveTask() == saving)
            break; // a holder that outlived its end: its result is in settingsSaveError
    }
    // Read after the loop, so it reflects the last save and not one that a later save replaced.
    if (m_host->settingsSaveFailed()) {
        auto refusing = refuseShutdown(settingsSentence(m_host->restoreWay()));
        co_return co_await refusing;
    }
    co_return std::nullopt;
}

// The account's pollers, a paste's restore, the voice controls' dictation, a re-transcription and the backup end.
QCoro::Task<std::optional<bool>> QuitController::stopBackgroundWork()
{
    QPointer<QuitController> self(this);
    trace(QStringLiteral("pollers"));
    {
        auto stopping = m_services.alerts->stop();
        co_await stopping;
        QUENMAR_ALIVE()
    }
    m_services.inbox->stop();

    trace(QStringLiteral("pasteRestore"));
    {
        auto settling = m_services.desktop->settlePasteRestore();
        co_await settling;
        QUENMAR_ALIVE()
    }

    trace(QStringLiteral("voiceDictation"));
    {
        // The dictation is finished, not cancelled. This comes before flushSharedDrafts(), so text
        // it delivers is in place before the drafts are saved.
        auto finishing = finishEditorDictation(&m_services.voiceControls->dictation());
        co_await finishing;
        QUENMAR_ALIVE()
    }
    trace(QStringLiteral("retranscription"));
    {
        auto cancelling = m_work.cancelRetranscription();
        co_await cancelling;
        QUENMAR_ALIVE()
    }
    m_services.backup->stop();
    co_return std::nullopt;
}

// The team's and the scratchpad's pending edits are saved; either still busy or unsaved refuses the quit.
QCoro::Task<std::optional<bool>> QuitController::flushSharedDrafts()
{
    QPointer<QuitController> self(this);
    trace(QStringLiteral("team"));
    // An operation under way refuses at once instead of being waited for; the flush is only tried
    // when the team is free.
    if (m_work.teamBusy()) {
        auto refusing = refuseShutdown(teamBusySentence);
        co_return co_await refusing;
    }
    {
        auto flushing = m_work.flushTeam();
        // The answer is kept in a local and the controller is tested before it is used. If the
        // controller is gone, even a failed flush ends in true, because refuseShutdown() would
        // work on a destroyed object.
        const bool flushed = co_await flushing;
        QUENMAR_ALIVE()
        if (!flushed) {
            auto refusing = refuseShutdown(teamFlushSentence);
            co_return co_await refusing;
        }
    }
    trace(QStringLiteral("scratchpad"));
    {
        auto flushing = m_work.flushScratchpad();
        const bool flushed = co_await flushing;
        QUENMAR_ALIVE()
        if (!flushed) {
            auto refusing = refuseShutdown(scratchpadSentence);
            co_return co_await refusing;
        }
    }
    co_return std::nullopt;
}

// The notebook's dictation finishes and its notes are saved; a meeting question ends.
QCoro::Task<std::optional<bool>> QuitController::saveMeetingThoughts()
{
    QPointer<QuitController> self(this);
    trace(QStringLiteral("thoughts"));
    {
        // The dictation has to be idle before the save is awaited, or its last words could miss
        // the notes.
        auto finishing = finishEditorDictation(m_services.thoughtsDictation);
        co_await finishing;
        QUENMAR_ALIVE()
        auto saving = m_work.awaitThoughtsSave();
        // An empty optional means the notes were saved; a value is the sentence to show with the
        // refusal.
        const std::optional<QString> failure = co_await saving;
        QUENMAR_ALIVE()
        if (failure) {
            auto refusing = refuseShutdown(*failure);
            co_return co_await refusing;
        }
    }
    // Reached only when the notes were saved, so a refusal above leaves a running meeting question
    // alone.
    m_work.cancelMeetingQuestion();
    m_host->endMeetingQuestion();
    co_return std::nullopt;
}

// Finishing stops; a recording meeting is stopped and saved, or its operation cancelled.
QCoro::Task<std::optional<bool>> QuitController::stopMeeting()
{
    QPointer<QuitController> self(this);
    trace(QStringLiteral("stopNewWork"));
    // Repeated because the awaits since saveSettingsBeforeQuit() let main-thread work run, which
    // may have opened an import or used the voice controls again.
    stopNewWork();
    m_work.stopFinishing();

    trace(QStringLiteral("meeting"));
    // A meeting that will not stop does not refuse the quit at this point. The answer waits in
    // m_meetingStopped until settleLastWrites(), so the dictation and the clip writers are still
    // brought to an end first.
    if (m_host->recoverableMeetingActive()) {
        auto stopping = m_work.shutdownMeeting();
        m_meetingStopped = co_await stopping;
        QUENMAR_ALIVE()
    } else {
        m_work.cancelMeetingOperation();
    }
    co_return std::nullopt;
}

// A dictation that listens is stopped and saved (or kept for recovery), one not yet processing is cancelled, and one
// processing is awaited.
QCoro::Task<std::optional<bool>> QuitController::endDictation()
{
    QPointer<QuitController> self(this);
    const QString phase = m_host->phase();
    const std::optional<QUuid> sessionID = m_host->sessionID();
    // A listening phase without a session has nothing to save under, so it falls to the cancelling
    // branch, as an idle phase does.
    if (phase == QLatin1String("listening") && sessionID) {
        trace(QStringLiteral("saveDictation"));
        const QUuid session = *sessionID;
        // Set before the first await, so main-thread work that runs while the capture stops no
        // longer sees a listening session.
        m_host->setPhase(QStringLiteral("processing"));
        m_host->setDisplayedElapsed(m_work.elapsed());
        // C++ allows no co_await inside a catch handler, so the sentence is carried out of the try
        // block and the recovery is awaited below it. Stopping the capture and saving the
        // transcript share this path.
        std::optional<QString> failure;
        try {
            auto stopping = m_services.capture->stop({});
            co_await stopping;
            QUENMAR_ALIVE()
            auto saving = m_work.saveTranscript(session);
            co_await saving;
        } catch (const Error &error) {
            failure = error.localizedDescription();
        } catch (...) {
            failure = QStringLiteral("This dictation could not be saved.");
        }
        QUENMAR_ALIVE()
        if (failure) {
            // A failed save does not refuse the quit here. The recovery is awaited first, and
            // settleLastWrites() then asks the host whether a transcript is still unsaved.
            auto recovering = m_work.beginRecovery(session, *failure);
            co_await recovering;
            QUENMAR_ALIVE()
        }
    } else if (phase != QLatin1String("processing")) {
        trace(QStringLiteral("cancelDictation"));
        // Read before forgetSession() and the cancellation, since the host may not be able to name
        // the archive afterwards.
        const std::optional<QUuid> archive = m_work.liveArchiveID();
        m_host->forgetSession();
        m_work.cancelDictationOperation();
        {
            auto cancelling = m_services.capture->cancel();
            co_await cancelling;
            QUENMAR_ALIVE()
        }
        // The clip and the archive are discarded only after the capture's cancellation was
        // awaited, so the recording has ended before its output is dropped.
        m_work.discardLiveClip();
        if (archive) {
            auto discarding = m_work.discardLiveArchive(*archive);
            co_await discarding;
            QUENMAR_ALIVE()
        }
    } else {
        trace(QStringLiteral("awaitDictation"));
        auto running = m_work.awaitDictationOperation();
        co_await running;
        QUENMAR_ALIVE()
    }
    co_return std::nullopt;
}

// The kept clips' writers, the meeting work and its upkeep end; a meeting that would not stop or a transcript not yet
// saved refuses the quit.
QCoro::Task<bool> QuitController::settleLastWrites()
{
    QPointer<QuitController> self(this);
    trace(QStringLiteral("clipWriters"));
    {
        // The list is asked for only now, after endDictation(), so that clips handed over while
        // the dictation ended are waited for too.
        auto idle = awaitClipWritersIdle(m_work.committingClips());
        co_await idle;
        QUENMAR_ALIVE()
    }

    // Asked separately from stopMeeting(), because meeting work can be active without a
    // recoverable meeting. A true answer here does not undo a false one from that stage: in this
    // function the flag can only fall.
    if (m_host->meetingWorkActive()) {
        trace(QStringLiteral("meetingWork"));
        auto stopping = m_work.shutdownMeeting();
        if (!co_await stopping)
            m_meetingStopped = false;
        QUENMAR_ALIVE()
    }
    trace(QStringLiteral("meetingMaintenance"));
    {
        auto waiting = m_work.waitForMeetingMaintenance();
        co_await waiting;
        QUENMAR_ALIVE()
    }
    if (!m_meetingStopped) {
        // The meeting side has put its own sentence up.
        trace(QStringLiteral("refused"));
        m_host->setShutdownRequested(false);
        m_host->refreshRecordingPresentation();
        co_return false;
    }
    // Asked after the dictation's save or recovery and the meeting work have ended, so only a
    // transcript that none of them could save refuses the quit.
    if (m_host->pendingPersistence()) {
        auto refusing = refuseShutdown(transcriptSentence(m_host->restoreWay()));
        co_return co_await refusing;
    }

    trace(QStringLiteral("pasteRestore"));
    {
        // Awaited a second time because dictations were finished since stopBackgroundWork(), and a
        // paste of theirs may have a restore of its own pending.
        auto settling = m_services.desktop->settlePasteRestore();
        co_await settling;
        QUENMAR_ALIVE()
    }
    trace(QStringLiteral("done"));
    // The shutdown request stays set on this path, unlike in a refusal, so new work is still held
    // off while the program exits.
    co_return true;
}

#undef QUENMAR_ALIVE

} // namespace quenmar
