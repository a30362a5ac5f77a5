/*
 * Decides whether the program may restart for an update, reserves that restart and creates the
 * updater on first use. updateInstallBlocker() names the first obstacle;
 * reserveUpdateInstallation() asks it, saves the settings, stops new work and compares the history
 * in memory with the records on disk, so that private transcripts are not lost without consent. A
 * reservation that fails after its flags were set is undone by releaseUpdateInstallation(), while
 * a granted one leaves them set.
 */
#include "QuenmarNative/Quit/QuitController.h"
#include "QuenmarNative/Quit/QuitHost.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/TeamController.h"
#include "QuenmarNative/Base/KeptTask.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"
#include "QuenmarNative/Updates/AppUpdater.h"

#include "QuenmarCore/BuildInfo.h"
#include "QuenmarCore/Store/NativeStore.h"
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
    // History A, B, C against the same written list ends at i = 3 and builds no set. Against A, C
    // the walk stops at i = 1, and B and C are looked up by id: B is missing, so the answer is
    // false. An empty history counts as written.
    while (i < history.size() && i < written.size() && history.at(i).id == written.at(i).id)
        ++i;
    if (i == history.size())
        return true;
    QSet<QUuid> ids;
    ids.reserve(written.size());
    for (const SavedTranscript &t : written)
        ids.insert(t.id);
    for (; i < history.size(); ++i)
        if (!ids.contains(history.at(i).id))
            return false;
    return true;
}

} // namespace

// Covers visibility, a quit under way, recording work and open editors. Pending saves and account
// work are left to updateInstallBlocker(), which can explain them.
bool QuitController::updateInteractionAllowed() const
{
    const QuitHost &m = *m_host;
    return !m.hidden() && m.sessionAvailable() && !m.quitState().shutdownRequested
           && !m.quitState().updateInstallationPending && m.phase() == QLatin1String("idle")
           && !m.recoverableMeetingActive() && !m.meetingWorkActive() && !m_services.voiceControls->busy()
           && idle(m_services.scratchpad->dictation()) && idle(*m_services.thoughtsDictation) && !m.panelOrEditorOpen();
}

// The first match wins, so the order ranks the reasons: with a quit already requested and an
// editor open, the user reads about the quit. No value means nothing is in the way. It only reads
// state.
std::optional<QString> QuitController::updateInstallBlocker() const
{
    const QuitHost &m = *m_host;
    if (m.hidden() || !m.sessionAvailable())
        return QStringLiteral("Restore Quenmar and unlock your computer before restarting.");
    if (m.quitState().shutdownRequested || m.quitState().updateInstallationPending)
        return QStringLiteral("Quenmar is already preparing to quit.");
    if (!m.localSettingsLoaded() || !m.store())
        return QStringLiteral("Wait for Quenmar to finish opening.");
    if (m.phase() != QLatin1String("idle") || m.sessionID() || m.recoverableMeetingActive() || m.meetingWorkActive()
        || m.meetingSettling() || m_services.voiceControls->busy() || !idle(m_services.scratchpad->dictation())
        || !idle(*m_services.thoughtsDictation))
        return QStringLiteral("Finish the recording or processing before restarting Quenmar.");
    if (m.panelOrEditorOpen())
        return QStringLiteral("Save or close the open editor or file dialog before restarting.");
    if (m.pendingPersistence())
        return QStringLiteral("Resolve your unsaved transcript before restarting.");
    const ScratchpadController &pad = *m_services.scratchpad;
    // A scratchpad whose document differs from its saved one counts as pending even when no save
    // is running, and so does a suggestion still waiting to be reviewed.
    if (m.settingsSaving() || m.settingsMutationActive() || m.settingsSaveFailed() || m.hasPendingNotebookEdits()
        || pad.saving() || pad.document() != pad.savedDocument() || pad.saveError() || pad.rewriting()
        || pad.suggestionDocument())
        return QStringLiteral("Save or review your pending changes before restarting.");
    if (m_services.account->busy() || m_services.team->busy() || m_services.backup->uploading()
        || m_services.backup->applyingRemote() || m.summarizing() || m.meetingQuestionBusy())
        return QStringLiteral("Wait for the current account or note operation to finish before restarting.");
    return std::nullopt;
}

void QuitController::setUpdatePrivateReviewNeeded(bool needed)
{
    m_host->setUpdatePrivateReviewNeeded(needed);
}

// Answers true when the restart may go ahead. With discardPrivateHistory the loss is accepted and
// the comparison's result no longer matters, but the store is still read and its errors still
// refuse.
QCoro::Task<bool> QuitController::reserveUpdateInstallation(bool discardPrivateHistory)
{
    if (const std::optional<QString> blocker = updateInstallBlocker()) {
        m_host->setError(*blocker);
        co_return false;
    }
    if (!m_host->store())
        co_return false;
    setUpdatePrivateReviewNeeded(false);
    m_updateInstallationAborted = false;
    m_host->saveSettings();
    // Set only after the blocker was asked, since the blocker takes this flag for a quit under
    // way. From here on a second call is turned away by it.
    m_host->setUpdateInstallationPending(true);
    stopNewWork();

    QPointer<QuitController> self(this);
    // This copy keeps the store alive across the awaits and lets the check further down notice
    // that the host has replaced it.
    const std::shared_ptr<NativeStore> store = m_host->store();
    AccountBackupSnapshot written;
    StoreSnapshot snapshot;
    try {
        // The written records are read before the current history. A transcript arriving between
        // the two reads is then in the history only and counts as unwritten, which leads to a
        // question, not to a silent loss.
        auto reading = store->backupSnapshot();
        written = co_await reading;
        if (!self)
            co_return false;
        auto current = store->snapshot();
        snapshot = co_await current;
    } catch (const Error &failure) {
        if (self) {
            m_host->setError(failure.localizedDescription());
            releaseUpdateInstallation();
        }
        co_return false;
    } catch (...) {
        if (self) {
            m_host->setError(stateChangedSentence);
            releaseUpdateInstallation();
        }
        co_return false;
    }
    if (!self)
        co_return false;
    // The blocker's answer is old by now: during the awaits the window can be hidden, the session
    // locked or the store exchanged.
    if (m_host->store() != store || m_host->hidden() || !m_host->sessionAvailable()) {
        m_host->setError(stateChangedSentence);
        releaseUpdateInstallation();
        co_return false;
    }
    if (discardPrivateHistory || allWritten(snapshot.history, written.transcripts))
        co_return true;
    // Recordings made with history off live only in memory.
    setUpdatePrivateReviewNeeded(true);
    m_host->setError(privateSentence);
    releaseUpdateInstallation();
    co_return false;
}

void QuitController::releaseUpdateInstallation()
{
    // Without a reservation there is nothing to undo, so calling this twice does no harm.
    if (!m_host->quitState().updateInstallationPending)
        return;
    // Once termination runs, the flags stay as they are and only the abort is noted.
    if (m_updateTerminationInProgress) {
        // The quit sequence refuses and unreserves through the controller.
        m_updateInstallationAborted = true;
        return;
    }
    m_host->setUpdateInstallationPending(false);
    m_host->setShutdownRequested(false);
    m_host->refreshRecordingPresentation();
}

QVariantMap QuitController::buildInfo()
{
    // No update key ships in this tree: the package manager updates the program.
    return {{QStringLiteral("CFBundleShortVersionString"), QString::fromLatin1(BuildInfo::version)}};
}

AppUpdater &QuitController::updates()
{
    if (!m_updates) {
        // The updater gets a bare pointer to this host, so the host is created first and has to
        // outlive it.
        m_updateHost = m_host->makeUpdateHost();
        m_updates = std::make_shared<AppUpdater>(m_updateHost.get());
        m_updates->start(buildInfo());
    }
    return *m_updates;
}

} // namespace quenmar
