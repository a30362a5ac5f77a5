/*
 * Loads the settings from the store, saves edits to them, and keeps the history and the kept audio
 * in step. saveSettings numbers each edit and chains its task behind the previous one, so edits
 * reach the store in order; the newest save then merges the stored result with whatever was
 * changed meanwhile. A failed save sets settingsSaveError, which blocks further saves until
 * retrySettingsSave submits the edit again or useSavedSettings drops it. Nothing is saved before
 * loadLocalSettings has opened a store.
 */
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarNative/Account/AccountAlertsController.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/Account/InviteController.h"
#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/TeamController.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"

#include "QuenmarCore/Support/Errors.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent>

namespace quenmar {

namespace {

QString describe(const std::exception &error)
{
    if (const auto *e = dynamic_cast<const Error *>(&error))
        return e->localizedDescription();
    return QString::fromUtf8(error.what());
}

// The sweeps are file work nobody waits for: a low-priority worker thread.
QThreadPool &sweepPool()
{
    // Created on first use and never deleted: a QThreadPool's destructor waits for its running
    // work, which would hold up the exit. One thread also keeps the sweeps from overlapping.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return *pool;
}

QCoro::Task<> sweepOrphans(QPointer<AppModel> model, KeptAudioOperations ops, QString folder, QSet<QUuid> keep, Date t)
{
    // Failures are caught inside the worker, so the wait below does not rethrow them and the clip
    // ids are refreshed even after a failed sweep.
    auto future = QtConcurrent::run(&sweepPool(), [ops, folder, keep, t] {
        try {
            ops.sweepOrphans(folder, keep, t);
        } catch (...) {
            logEscapedFailure("sweeping kept dictation audio");
        }
    });
    co_await future;
    if (model)
        model->refreshDictationClipIDs();
}

} // namespace

QString AppModel::dataDirectory() const
{
    const NativeProfile::Environment environment = m_services.environment();
    return NativeProfile(m_services.applicationSupport(), environment,
                         NativeProfile::serviceOrigin(environment, m_services.release))
        .directory;
}

QString AppModel::keptAudioDirectory() const
{
    if (m_services.dictationAudioDirectory)
        return *m_services.dictationAudioDirectory;
    return dataDirectory() + QStringLiteral("/DictationAudio");
}

// When blocked, returns without a message; the edit stays in memory, unsaved. The force flag skips
// only the comparison with the last submitted settings, not the other conditions.
void AppModel::saveSettings(bool force)
{
    if (m_display.phase != QLatin1String("idle") || m_quit.shutdownRequested || m_quit.updateInstallationPending
        || m_backup->applyingRemote() || m_settings.settingsMutationActive || m_meetingWork.meetingMaintenanceActive
        || m_settings.settingsSaveError || !m_store)
        return;
    if (!force && m_settings.settings == m_settings.submittedSettings)
        return;
    NativeSettings edit = m_settings.settings;
    // The baseline is the previous submission, not the last stored state. If the audio budget goes
    // from 500 to 600 and then quickly to 700, the second save runs from 600 to 700 and relies on
    // the first having been stored.
    NativeSettings baseline = m_settings.submittedSettings;
    m_settings.submittedSettings = edit;
    const quint64 n = ++m_settings.settingsSaveSequence;
    m_settings.settingsSaving = true;
    ++m_availability.availabilityRevision;
    if (needsSpeechPreparation())
        m_availability.modelReady = false;
    Q_EMIT changed();
    // Taken before the member is overwritten, so the new task can wait for the one it follows.
    std::shared_ptr<KeptTask> previous = m_settingsSaveTask;
    QPointer<AppModel> self(this);
    m_settingsSaveTask = KeptTask::start([self, n, previous, store = m_store, edit = std::move(edit),
                                          baseline = std::move(baseline)](std::stop_token) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto save = self->runSettingsSave(n, previous, store, edit, baseline);
        co_return co_await save;
    });
}

QCoro::Task<bool> AppModel::runSettingsSave(quint64 n, std::shared_ptr<KeptTask> previous,
                                            std::shared_ptr<NativeStore> store, NativeSettings edit,
                                            NativeSettings baseline)
{
    QPointer<AppModel> self(this);
    // Only the newest save clears the task and the saving flag. If save 4 ends while 5 is queued,
    // the sequence is already 5 and the flag stays set.
    const auto finish = [self, n](bool result) {
        if (self && n == self->m_settings.settingsSaveSequence) {
            self->m_settingsSaveTask.reset();
            self->m_settings.settingsSaving = false;
            Q_EMIT self->changed();
        }
        return result;
    };
    if (previous) {
        auto earlier = previous->finished();
        const bool ok = co_await earlier;
        if (!self)
            co_return false;
        // This edit's baseline assumes that the earlier edit was stored, so it must not be written
        // after a failure.
        if (!ok)
            co_return finish(false);
    }
    // The model's store may have changed during the wait. An edit made for one store is not
    // written to another.
    if (!m_store || m_store != store)
        co_return finish(false);
    NativeSettings persisted;
    try {
        auto persist = persistSettingsEdit(store, edit, baseline);
        persisted = co_await persist;
    } catch (const std::exception &error) {
        if (!self)
            co_return false;
        // Kept for a retry. If a save from 500 to 600 fails, the queued one to 700 gives up
        // without touching this, so the retry runs from 500 to 700 and covers both.
        m_settings.settingsRetryBaseline = baseline;
        m_settings.settingsSaveError = describe(error);
        setError(m_settings.settingsSaveError);
        co_return finish(false);
    }
    if (!self)
        co_return false;
    if (!m_store || m_store != store)
        co_return finish(false);
    m_settings.settingsRetryBaseline = persisted;
    // Old clips are evicted only when this save changed the budget.
    if (persisted.dictationAudioBudgetMB != baseline.dictationAudioBudgetMB)
        applyDictationAudioBudget(persisted.dictationAudioBudgetMB);
    // With a later edit queued, submittedSettings already holds that edit, and adopting this
    // result would overwrite it.
    if (n == m_settings.settingsSaveSequence)
        adoptPersistedSettings(persisted, edit);
    auto read = store->snapshot();
    const StoreSnapshot snapshot = co_await read;
    if (!self)
        co_return false;
    m_history.learning = snapshot.learning;
    Q_EMIT changed();
    if (m_store && !m_quit.shutdownRequested && !m_quit.updateInstallationPending)
        m_backup->schedule(m_store, m_services.account.get());
    if (n == m_settings.settingsSaveSequence && !m_settings.settingsSaveError && !m_quit.shutdownRequested
        && !m_quit.updateInstallationPending && needsSpeechPreparation())
        refreshAvailability();
    // The store write may have succeeded and the merge still met a conflict, so the result is read
    // from the error.
    co_return finish(!m_settings.settingsSaveError.has_value());
}

// Merges three versions: what the store now holds, the edit that was submitted, and the settings
// as they stand. Changes made since the submission are put on top of the stored values.
void AppModel::adoptPersistedSettings(const NativeSettings &persisted, const NativeSettings &replaced)
{
    try {
        NativeSettings merged = persisted.applyingChanges(replaced, m_settings.settings);
        m_settings.settingsRetryBaseline = persisted;
        // The stored version counts as submitted, not the merged one, so changes made during the
        // save still differ and the next saveSettings sends them.
        m_settings.submittedSettings = persisted;
        setSettings(std::move(merged));
    } catch (const NativeIssue &conflict) {
        // On a conflict the settings on screen are left alone. The submitted edit becomes the
        // baseline, so a retry carries only what was changed after it.
        m_settings.settingsRetryBaseline = replaced;
        m_settings.submittedSettings = replaced;
        m_settings.settingsSaveError = conflict.message();
        setError(conflict.message());
    }
}

void AppModel::retrySettingsSave()
{
    if (m_settings.settingsSaving || m_settings.settingsMutationActive || m_display.phase != QLatin1String("idle")
        || m_quit.shutdownRequested || m_quit.updateInstallationPending || m_backup->applyingRemote()
        || m_meetingWork.meetingMaintenanceActive || m_meetingWork.activeMeetingWork || !m_store)
        return;
    // Moves the starting point back to the retry baseline, which saveSettings then takes as its
    // own, so the new save covers everything not yet stored.
    m_settings.submittedSettings = m_settings.settingsRetryBaseline;
    // Must come before saveSettings, which returns at once while an error is set.
    m_settings.settingsSaveError.reset();
    setError(std::nullopt);
    saveSettings(true);
}

// Drops the unsaved edits in favour of the stored settings. If they can't be read, the edits and
// the error stay as they were.
QCoro::Task<> AppModel::useSavedSettings()
{
    if (m_settings.settingsSaving || m_settings.settingsMutationActive || m_display.phase != QLatin1String("idle")
        || m_quit.shutdownRequested || m_quit.updateInstallationPending || m_backup->applyingRemote()
        || m_meetingWork.meetingMaintenanceActive || m_meetingWork.activeMeetingWork || !m_store)
        co_return;
    QPointer<AppModel> self(this);
    // Holds off saveSettings during the read, so the edits being dropped can't be written
    // meanwhile.
    setSettingsMutationActive(true);
    const std::shared_ptr<NativeStore> store = m_store;
    std::optional<StoreSnapshot> snapshot;
    try {
        auto read = store->snapshot();
        snapshot = co_await read;
    } catch (...) {
        logEscapedFailure("reading the saved settings");
    }
    if (!self)
        co_return;
    // The wait may have let a recording, a quit or another store in, so these conditions are
    // tested again.
    if (snapshot && m_store == store && m_display.phase == QLatin1String("idle") && !m_quit.shutdownRequested
        && !m_quit.updateInstallationPending) {
        // All three copies become equal, so an unforced save finds nothing to write.
        m_settings.submittedSettings = snapshot->settings;
        m_settings.settingsRetryBaseline = snapshot->settings;
        m_settings.settingsSaveError.reset();
        setSettings(snapshot->settings);
        setError(std::nullopt);
        refreshAvailability();
    }
    setSettingsMutationActive(false);
}

void AppModel::applyStoreSnapshot(const StoreSnapshot &snapshot, bool scheduleBackup)
{
    if (!m_store || snapshot.storeID != m_store->id())
        return;
    // Snapshots can arrive out of order. After revision 12 of a store, 11 is ignored while 12
    // itself may be applied again.
    if (m_appliedStoreSnapshot && m_appliedStoreSnapshot->first == snapshot.storeID
        && snapshot.revision < m_appliedStoreSnapshot->second)
        return;
    m_appliedStoreSnapshot = std::pair{snapshot.storeID, snapshot.revision};
    m_history.history = snapshot.history;
    m_history.learning = snapshot.learning;
    if (scheduleBackup && m_store && !m_quit.shutdownRequested && !m_quit.updateInstallationPending)
        m_backup->schedule(m_store, m_services.account.get());
    // The pending transcript may be missing from the snapshot or older in it. It is laid over the
    // new history so that replacing the list does not lose it.
    if (const auto &pending = m_notebook.pendingPersistence) {
        const auto found = std::find_if(m_history.history.begin(), m_history.history.end(),
                                        [&](const SavedTranscript &t) { return t.id == pending->id; });
        if (found != m_history.history.end())
            *found = *pending;
        else
            m_history.history.prepend(*pending);
    }
    Q_EMIT changed();
}

QCoro::Task<> AppModel::loadLocalSettings(QString directory)
{
    QPointer<AppModel> self(this);
    if (!m_store) {
        auto opening = NativeStore::open(directory);
        std::shared_ptr<NativeStore> opened = co_await opening;
        auto read = opened->snapshot();
        const StoreSnapshot snapshot = co_await read;
        if (!self)
            co_return;
        // Tested again because another load may have set the store during the waits; this one's
        // opened store is then dropped.
        if (!m_store) {
            m_store = opened;
            m_settings.submittedSettings = snapshot.settings;
            m_settings.settingsRetryBaseline = snapshot.settings;
            setSettings(snapshot.settings);
            applyStoreSnapshot(snapshot, true);
            // Built from the snapshot's history, so the sweep spares the clips of every saved
            // transcript.
            QSet<QUuid> keep;
            for (const SavedTranscript &t : snapshot.history)
                keep.insert(t.id);
            const Date t = m_services.now();
            const KeptAudioOperations ops = m_services.keptAudio;
            const QString folder = keptAudioDirectory();
            [[maybe_unused]] auto staging = QtConcurrent::run(&sweepPool(), [ops, folder, t] {
                try {
                    // Staging files get a minute's grace: with a time of 1000 seconds, the cutoff
                    // is 940.
                    ops.sweepStaleStaging(folder, Date{t.secondsSinceReferenceDate - 60});
                } catch (...) {
                    logEscapedFailure("sweeping audio export staging");
                }
            });
            if (QFileInfo(folder).isDir()) {
                // Not awaited, so loading goes on without the sweep. A QCoro task starts at once
                // and keeps running after its handle is dropped.
                [[maybe_unused]] QCoro::Task<> sweeping = sweepOrphans(self, ops, folder, keep, t);
            }
        }
    }
    auto loading = m_scratchpad->load(m_store);
    co_await loading;
    if (!self)
        co_return;
    m_team->store = m_store;
    m_alerts->store = m_store;
    auto reloading = m_alerts->reload();
    co_await reloading;
    if (!self)
        co_return;
    // Set last, once the scratchpad, team and alerts have the store and the alerts have been
    // reloaded.
    setLocalSettingsLoaded(true);
    refreshRecordingPresentation();
}

void AppModel::refreshDictationClipIDs()
{
    try {
        m_savedItems.dictationClipIDs = m_services.keptAudio.ids(keptAudioDirectory());
    } catch (...) {
        // The ids shown stay as they were; the log says why.
        logEscapedFailure("listing kept dictation audio");
        return;
    }
    Q_EMIT changed();
}

void AppModel::applyDictationAudioBudget(qint64 megabytes)
{
    // A budget of 500 becomes 500,000,000 bytes.
    try {
        // Decimal megabytes, as the setting is shown.
        m_services.keptAudio.evict(keptAudioDirectory(), megabytes * 1'000'000);
    } catch (...) {
        logEscapedFailure("keeping dictation audio within its budget");
    }
    // Runs after a failed eviction too, since some clips may already have been removed.
    refreshDictationClipIDs();
}

void AppModel::removeCloudKey()
{
    if (m_display.phase != QLatin1String("idle") || m_meetingWork.activeMeetingWork || m_display.hidden
        || m_quit.shutdownRequested || m_quit.updateInstallationPending)
        return;
    try {
        // The saved flag is cleared only once this has returned. If it throws, the key still
        // counts as saved and the notice gives the reason.
        m_services.credentials->remove();
    } catch (const std::exception &error) {
        m_availability.cloudCredentialNotice = describe(error);
        Q_EMIT changed();
        return;
    }
    m_availability.cloudKeySaved = false;
    m_availability.cloudCredentialNotice =
        m_services.credentials->notice().value_or(QStringLiteral("OpenAI key removed from the keyring."));
    Q_EMIT changed();
    refreshAvailability();
}

// Outside idle the list gathered earlier stays in place.
void AppModel::refreshApplications()
{
    if (m_display.phase != QLatin1String("idle"))
        return;
    m_availability.availableApplications = m_services.desktop.driver->availableApplications();
    Q_EMIT changed();
}

} // namespace quenmar
