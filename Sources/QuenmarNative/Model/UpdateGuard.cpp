/*
 * Decides whether the app may restart for an update, and holds it in a reserved state while its
 * transcripts are compared with what the store has written. A reservation first asks the blocker
 * check, then raises the pending and shutdown flags, reads the store twice and either returns true
 * with the flags still up or refuses and lets the release method lower them. The model may go away
 * during either read, so the coroutine checks a guarded pointer before touching members again. The
 * updater reaches all this through a host object that forwards to the model and tolerates its
 * absence.
 */
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Updates/ModelUpdateHost.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/TeamController.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"
#include "QuenmarNative/Updates/AppUpdater.h"

#include "QuenmarCore/BuildInfo.h"
#include "QuenmarCore/Support/Errors.h"

#include <QPointer>
#include <QSet>

namespace quenmar {

namespace {

const QString stateChangedSentence = QStringLiteral("Quenmar’s state changed. Restore the app and try again.");
const QString privateSentence = QStringLiteral(
    "Private transcripts will disappear when Quenmar quits. Copy or export them, then review the restart in App "
    "updates.");

bool idle(const EditorDictation &dictation)
{
    return dictation.state() == EditorDictation::State::idle;
}

// Whether every history record is among the records as last written to disk.
bool allWritten(const QList<SavedTranscript> &history, const QList<SavedTranscript> &written)
{
    // Usually the written list is the history itself, in the same order.
    qsizetype i = 0;
    // With history A, B, C and written A, B, this stops at i = 2, so only C needs the set lookup
    // below.
    while (i < history.size() && i < written.size() && history.at(i).id == written.at(i).id)
        ++i;
    // Also covers an empty history. Extra written records don't matter; only history records
    // missing from disk do.
    if (i == history.size())
        return true;
    QSet<QUuid> ids;
    ids.reserve(written.size());
    for (const SavedTranscript &t : written)
        ids.insert(t.id);
    // Continues from i, since the records before it have already been matched.
    for (; i < history.size(); ++i)
        if (!ids.contains(history.at(i).id))
            return false;
    return true;
}

} // namespace

// A narrower test than updateInstallBlocker: unsaved settings or a busy account don't make it
// false, so a true here can still be followed by a refused reservation.
bool AppModel::updateInteractionAllowed() const
{
    return !m_display.hidden && m_session.sessionAvailable && !m_quit.shutdownRequested
           && !m_quit.updateInstallationPending && m_display.phase == QLatin1String("idle")
           && !m_meetingWork.activeRecoverableMeeting && !m_meetingWork.activeMeetingWork && !m_voiceControls->busy()
           && idle(m_scratchpad->dictation()) && idle(*m_thoughtsDictation) && m_syncEditors.isEmpty() && !activePanel();
}

// Returns the sentence for the first condition that holds, so the order of the checks decides what
// the user reads; nullopt means nothing blocks. A held reservation itself counts as a blocker,
// which keeps a second one from starting.
std::optional<QString> AppModel::updateInstallBlocker() const
{
    if (m_display.hidden || !m_session.sessionAvailable)
        return QStringLiteral("Restore Quenmar and unlock your computer before restarting.");
    if (m_quit.shutdownRequested || m_quit.updateInstallationPending)
        return QStringLiteral("Quenmar is already preparing to quit.");
    if (!m_bubble.localSettingsLoaded || !m_store)
        return QStringLiteral("Wait for Quenmar to finish opening.");
    const MeetingWorkState &meeting = m_meetingWork;
    if (m_display.phase != QLatin1String("idle") || m_session.sessionID || meeting.activeRecoverableMeeting
        || meeting.activeMeetingWork || meeting.meetingMaintenanceActive || meeting.meetingPauseTransition
        || meeting.meetingStopping || m_voiceControls->busy() || !idle(m_scratchpad->dictation()) || !idle(*m_thoughtsDictation))
        return QStringLiteral("Finish the recording or processing before restarting Quenmar.");
    if (activePanel() || !m_syncEditors.isEmpty())
        return QStringLiteral("Save or close the open editor or file dialog before restarting.");
    if (m_notebook.pendingPersistence)
        return QStringLiteral("Resolve your unsaved transcript before restarting.");
    const ScratchpadController &pad = *m_scratchpad;
    // Comparing the pad's document with its saved copy catches edits for which no save is running
    // and none has failed.
    if (m_settings.settingsSaving || m_settings.settingsMutationActive || m_settings.settingsSaveError
        || hasPendingNotebookEdits() || pad.saving() || pad.document() != pad.savedDocument() || pad.saveError()
        || pad.rewriting() || pad.suggestionDocument())
        return QStringLiteral("Save or review your pending changes before restarting.");
    if (m_services.account->busy() || m_team->busy() || m_backup->uploading() || m_backup->applyingRemote()
        || m_savedItems.summarizingDictationID || m_notebook.meetingQuestionBusy)
        return QStringLiteral("Wait for the current account or note operation to finish before restarting.");
    return std::nullopt;
}

void AppModel::setUpdatePrivateReviewNeeded(bool needed)
{
    m_quit.updatePrivateReviewNeeded = needed;
    Q_EMIT changed();
}

QCoro::Task<bool> AppModel::reserveUpdateInstallation(bool discardPrivateHistory)
{
    // Refuses without calling the release method: no flag has been raised here, and releasing
    // could drop a reservation held by another call.
    if (const std::optional<QString> blocker = updateInstallBlocker()) {
        setError(*blocker);
        co_return false;
    }
    if (!m_store)
        co_return false;
    setUpdatePrivateReviewNeeded(false);
    m_updateInstallationAborted = false;
    saveSettings(false);
    // Raised before the first co_await, so a call arriving while this one is suspended meets the
    // blocker.
    setUpdateInstallationPending(true);
    setShutdownRequested(true);
    m_dictionaryImport->cancel();
    m_voiceControls->invalidate();
    refreshRecordingPresentation();

    // The guarded pointer shows whether the model survived a suspension. The shared pointer keeps
    // the store alive across both reads and lets the later check notice that the model has
    // switched stores.
    QPointer<AppModel> self(this);
    const std::shared_ptr<NativeStore> store = m_store;
    AccountBackupSnapshot written;
    StoreSnapshot snapshot;
    try {
        auto reading = store->backupSnapshot();
        written = co_await reading;
        if (!self)
            co_return false;
        // Read after the backup, so a record added between the two reads shows up only in the
        // history and leads to a refusal rather than a silent loss.
        auto current = store->snapshot();
        snapshot = co_await current;
    } catch (const Error &failure) {
        if (self) {
            setError(failure.localizedDescription());
            releaseUpdateInstallation();
        }
        co_return false;
    } catch (...) {
        if (self) {
            setError(stateChangedSentence);
            releaseUpdateInstallation();
        }
        co_return false;
    }
    if (!self)
        co_return false;
    // The blocker's answer dates from before the suspensions, so the conditions that may have
    // shifted meanwhile are tested again.
    if (m_store != store || m_display.hidden || !m_session.sessionAvailable) {
        setError(stateChangedSentence);
        releaseUpdateInstallation();
        co_return false;
    }
    // Success leaves both flags raised; they stay so until releaseUpdateInstallation is called.
    // Discarding skips only the comparison: a failed store read still refuses.
    if (discardPrivateHistory || allWritten(snapshot.history, written.transcripts))
        co_return true;
    // Recordings made with history off live only in memory.
    setUpdatePrivateReviewNeeded(true);
    setError(privateSentence);
    // Leaves the review flag set, so the request for review outlasts the reservation; the next
    // unblocked attempt clears it.
    releaseUpdateInstallation();
    co_return false;
}

void AppModel::releaseUpdateInstallation()
{
    // Makes repeated calls harmless, and keeps a shutdown requested without an update reservation
    // from being cancelled here.
    if (!m_quit.updateInstallationPending)
        return;
    if (m_updateTerminationInProgress) {
        // The quit sequence refuses and unreserves through the controller.
        m_updateInstallationAborted = true;
        return;
    }
    setUpdateInstallationPending(false);
    setShutdownRequested(false);
    refreshRecordingPresentation();
}

QVariantMap AppModel::buildInfo()
{
    // No update key ships in this tree: the package manager updates the program.
    return {{QStringLiteral("CFBundleShortVersionString"), QString::fromLatin1(BuildInfo::version)}};
}

// Creates the updater on first use and starts it once. The host is made first because the updater
// is given a raw pointer to it.
AppUpdater &AppModel::updates()
{
    if (!m_updates) {
        m_updateHost = std::make_shared<ModelUpdateHost>(this);
        m_updates = std::make_shared<AppUpdater>(m_updateHost.get());
        m_updates->start(buildInfo());
    }
    return *m_updates;
}

ModelUpdateHost::ModelUpdateHost(AppModel *model) : m_model(model) {}

bool ModelUpdateHost::updateInstallationPending() const
{
    return m_model && m_model->quitState().updateInstallationPending;
}

bool ModelUpdateHost::updatePrivateReviewNeeded() const
{
    return m_model && m_model->quitState().updatePrivateReviewNeeded;
}

void ModelUpdateHost::setUpdatePrivateReviewNeeded(bool needed)
{
    if (m_model)
        m_model->setUpdatePrivateReviewNeeded(needed);
}

bool ModelUpdateHost::shutdownRequested() const
{
    return m_model && m_model->quitState().shutdownRequested;
}

void ModelUpdateHost::setShutdownRequested(bool requested)
{
    if (m_model)
        m_model->setShutdownRequested(requested);
}

bool ModelUpdateHost::updateInteractionAllowed() const
{
    return m_model && m_model->updateInteractionAllowed();
}

QString ModelUpdateHost::error() const
{
    return m_model ? m_model->error().value_or(QString()) : QString();
}

void ModelUpdateHost::setError(const QString &error)
{
    // Mirrors error(): an empty string here means no error, which the model holds as nullopt.
    if (m_model)
        m_model->setError(error.isEmpty() ? std::nullopt : std::optional<QString>(error));
}

QCoro::Task<bool> ModelUpdateHost::reserveUpdateInstallation(bool discardPrivateHistory)
{
    // Works from a local guarded copy, so nothing after the suspension reads the host's own
    // members.
    const QPointer<AppModel> model = m_model;
    if (!model)
        co_return false;
    auto reserving = model->reserveUpdateInstallation(discardPrivateHistory);
    co_return co_await reserving;
}

void ModelUpdateHost::releaseUpdateInstallation()
{
    if (m_model)
        m_model->releaseUpdateInstallation();
}

void ModelUpdateHost::refreshRecordingPresentation()
{
    if (m_model)
        m_model->refreshRecordingPresentation();
}

} // namespace quenmar
