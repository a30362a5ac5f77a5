/*
 * Connects the application model to the account side: preference downloads, meeting uploads,
 * backup and the intake of changes from the account. wireControllers installs the callbacks and
 * starts a poll that leads to scheduleBackup; the backup controller comes back through
 * receiveReady and receiveCommit, which refuse unless the model is at rest and still matches the
 * given snapshot. A change of session swaps the cloud refiner at once and resets the rest one
 * event-loop turn later. Coroutines hold the model by QPointer and test it after a wait before
 * touching it again, since it can be destroyed meanwhile.
 */
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarNative/Account/AccountAlertsController.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/Account/InviteController.h"
#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/TeamController.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Finishing/TranscriptFinishing.h"
#include "QuenmarNative/Model/FinishingCleanupHost.h"
#include "QuenmarNative/Base/TextRefining.h"
#include "QuenmarNative/Model/SettingsReplacement.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"

#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <QPointer>
#include <QTimer>

namespace quenmar {

namespace {

const QString localStateChanged = QStringLiteral("Local settings or recording state changed. Download again when idle.");

// Last check before downloaded preferences replace the local ones. The download took time, so
// idleness, the quit flags and the equality of the current settings with the expected ones are
// tested here; a setting edited meanwhile makes the two differ, and the throw leaves that edit in
// place.
QCoro::Task<> applyShared(QPointer<AppModel> model, std::shared_ptr<NativeStore> store, NativeSettings updated,
                          NativeSettings expected)
{
    // The null test must stay first, as the other conditions dereference the model.
    if (!model || model->display().phase != QLatin1String("idle") || !(model->settings() == expected)
        || model->quitState().shutdownRequested || model->quitState().updateInstallationPending)
        throw NativeIssue(localStateChanged);
    auto committing = SettingsReplacement::commit(
        model, std::move(store), std::move(updated), std::move(expected),
        QStringLiteral("Preferences were saved, but a concurrent local edit needs review."));
    co_await committing;
}

QCoro::Task<> downloadShared(QPointer<AppModel> model, NativeSettings current, std::shared_ptr<NativeStore> store)
{
    if (!model)
        co_return;
    auto downloading = model->account().downloadPreferences(
        std::move(current), [model, store](NativeSettings updated, NativeSettings expected) {
            return applyShared(model, store, std::move(updated), std::move(expected));
        });
    co_await downloading;
}

std::optional<QUuid> signedInUser(const AccountController &account)
{
    if (const auto &session = account.session())
        return session->user.id;
    return std::nullopt;
}

} // namespace

// The constructor calls this after creating the controllers, because they are dereferenced here
// without a null test. The callbacks test self, since a driver or controller may call them late.
void AppModel::wireControllers()
{
    QPointer<AppModel> self(this);
    DesktopDriver &desktop = *m_services.desktop.driver;
    desktop.setPasteRestoreFailureHandler([self] {
        if (self)
            self->pasteRestoreFailed();
    });
    // A delivery that waits on the desktop says what for, in place of the finishing line.
    desktop.setDeliveryStatusHandler([self](const QString &status) {
        if (self && self->m_display.phase == QLatin1String("processing"))
            self->setStatus(status);
    });
    desktop.setTargetRefreshHandler([self](const QString &name) {
        if (!self)
            return;
        // The name is stored in either case, but the line is rewritten only if it is already a
        // dictation line: "Dictating for Notes" becomes "Dictating for Mail", while any other
        // status stays.
        self->m_session.targetName = name;
        if (self->m_display.status.startsWith(QLatin1String("Dictating for ")))
            self->setStatus(QStringLiteral("Dictating for ") + name);
    });
    m_backup->receiveReady = [self](const AccountBackupSnapshot &snapshot) {
        return self && self->canReceiveAccountChanges(snapshot);
    };
    // A vanished model must throw here rather than return, because a normal return would tell the
    // caller that the changes were taken.
    m_backup->receiveCommit = [self](AccountBackupSnapshot snapshot,
                                     std::function<QCoro::Task<>()> commit) -> QCoro::Task<> {
        if (!self)
            throw NativeIssue(QStringLiteral("Finish the current edit before applying incoming account changes."));
        auto receiving = self->receiveAccountChanges(std::move(snapshot), std::move(commit));
        co_await receiving;
    };
    const Clock *clock = m_services.continuousClock;
    // Sleeps before it polls, so the first poll comes 60 seconds after the start. The model is
    // held weakly through the sleep and tested afterwards; the destructor cancels the task.
    m_syncPolling = TaskHandle([self, clock](std::stop_token stop) -> QCoro::Task<> {
        while (!stop.stop_requested()) {
            auto sleeping = clock->sleep(std::chrono::seconds(60), stop);
            co_await sleeping;
            if (!self)
                co_return;
            self->pollAccountChanges();
        }
    });
    if (m_store)
        m_team->store = m_store;
    // The loop sees plain QObject pointers, so connect is used in its string form: the signal is
    // looked up by name at run time, and a renamed changed() would still compile and fail only
    // with a warning.
    for (QObject *controller : std::initializer_list<QObject *>{m_team.get(), m_alerts.get(), m_inbox.get(),
                                                                  m_invites.get()})
        connect(controller, SIGNAL(changed()), this, SIGNAL(changed()));
    const auto refresh = [self] {
        if (self)
            self->refreshRecordingPresentation();
    };
    m_voiceControls->dictation().onStateChange = refresh;
    m_thoughtsDictation->onStateChange = refresh;
    connect(m_voiceControls.get(), &VoiceControls::changed, this, &AppModel::changed);
    m_scratchpad->onSaved = [self] {
        if (self)
            self->scheduleBackup();
    };
    m_scratchpad->dictation().onStateChange = refresh;
    connect(m_scratchpad.get(), &ScratchpadController::changed, this, &AppModel::changed);
    connect(m_backup.get(), &AccountBackupController::changed, this, &AppModel::changed);
    connect(m_thoughtsDictation.get(), &EditorDictation::changed, this, &AppModel::changed);
    connect(m_services.account.get(), &AccountController::changed, this, &AppModel::changed);
    m_dictionaryImport->changeOwner(signedInUser(*m_services.account));
    // The session at this moment is the one the model starts with; only later ones react.
    connect(m_services.account.get(), &AccountController::sessionChanged, this, &AppModel::sessionDidChange);
}

void AppModel::scheduleBackup()
{
    if (m_store && !m_quit.shutdownRequested && !m_quit.updateInstallationPending)
        m_backup->schedule(m_store, m_services.account.get());
}

QCoro::Task<> AppModel::downloadAccountPreferences()
{
    QPointer<AppModel> self(this);
    // The account's shared preferences take the settings-file path: the same fence, admission and
    // expected-value write, so an edit made meanwhile is never overwritten unseen.
    auto running = SettingsReplacement::run(self, [self](NativeSettings current, std::shared_ptr<NativeStore> store) {
        return downloadShared(self, std::move(current), std::move(store));
    });
    co_await running;
}

bool AppModel::meetingUploadLocked() const
{
    return m_display.phase != QLatin1String("idle") || m_display.hidden || m_quit.shutdownRequested
           || m_quit.updateInstallationPending || m_meetingWork.activeMeetingWork
           || m_meetingWork.meetingMaintenanceActive;
}

// A locked model or a missing store ends this quietly, without an error. The shared store pointer
// is kept here and in the reader, so the store outlasts a model destroyed during the upload. If
// the upload throws, no backup is scheduled.
QCoro::Task<> AppModel::uploadAccountMeeting(QUuid id)
{
    if (meetingUploadLocked() || !m_store)
        co_return;
    const std::shared_ptr<NativeStore> store = m_store;
    QPointer<AppModel> self(this);
    // Each read is of the meeting as written to disk, never the one held in memory.
    QCoro::Task<> uploading =
        m_services.account->uploadMeeting(id, [store, id] { return store->persistedMeeting(id); });
    co_await uploading;
    if (self)
        self->scheduleBackup();
}

// Asked twice: through receiveReady, and again by receiveAccountChanges just before the commit, as
// an edit may begin between the two. One unfinished edit, save or recording is enough to refuse;
// the comparisons with the snapshot then catch local changes that are already saved.
bool AppModel::canReceiveAccountChanges(const AccountBackupSnapshot &snapshot) const
{
    if (!m_bubble.localSettingsLoaded || m_display.phase != QLatin1String("idle") || m_display.hidden
        || m_quit.shutdownRequested || m_quit.updateInstallationPending)
        return false;
    if (m_services.account->busy() || m_meetingWork.activeMeetingWork || m_meetingWork.activeRecoverableMeeting
        || m_meetingWork.meetingMaintenanceActive || m_savedItems.summarizingDictationID)
        return false;
    if (activePanel() || hasPendingNotebookEdits() || m_notebook.pendingPersistence || !m_syncEditors.isEmpty())
        return false;
    if (m_settings.settingsSaving || m_settings.settingsMutationActive || m_settings.settingsSaveError)
        return false;
    if (m_voiceControls->busy() || m_scratchpad->saving() || m_scratchpad->document() != m_scratchpad->savedDocument()
        || m_scratchpad->dictation().state() != EditorDictation::State::idle || m_scratchpad->rewriting())
        return false;
    // These pages refuse by being open, even with nothing edited on them.
    switch (m_display.workspacePage) {
    case WorkspacePage::dictionary:
    case WorkspacePage::snippets:
    case WorkspacePage::style:
    case WorkspacePage::settings:
        return false;
    default:
        break;
    }
    // Settings and scratchpad must equal the snapshot exactly, so that a local change it does not
    // contain is not overwritten.
    if (m_settings.settings != snapshot.settings)
        return false;
    const FormattedText incoming{snapshot.scratchpad.text, snapshot.scratchpad.formatting};
    if (m_scratchpad->document() != incoming)
        return false;
    // Every written transcript must be in history unchanged; extra local ones do not matter.
    QHash<QUuid, const SavedTranscript *> local;
    local.reserve(m_history.history.size());
    for (const SavedTranscript &t : m_history.history)
        local.insert(t.id, &t);
    // With A and B in the snapshot, local A, B and C pass; local A alone fails on the missing B,
    // and so does a local B that compares unequal.
    for (const SavedTranscript &t : snapshot.transcripts) {
        const SavedTranscript *mine = local.value(t.id);
        if (!mine || !(*mine == t))
            return false;
    }
    return true;
}

// Order matters: check, commit, reread the store, then adopt the result in memory. Nothing
// suspends between the check and the call of commit, so no local edit can slip in there.
QCoro::Task<> AppModel::receiveAccountChanges(AccountBackupSnapshot snapshot, std::function<QCoro::Task<>()> commit)
{
    QPointer<AppModel> self(this);
    if (!canReceiveAccountChanges(snapshot))
        throw NativeIssue(QStringLiteral("Finish the current edit before applying incoming account changes."));
    auto committing = commit();
    co_await committing;
    if (!self)
        throw NativeIssue(QStringLiteral("Local storage closed during synchronization."));
    const std::shared_ptr<NativeStore> store = m_store;
    if (!store)
        throw NativeIssue(QStringLiteral("Local storage closed during synchronization."));
    auto read = store->snapshot();
    const StoreSnapshot current = co_await read;
    if (!self)
        co_return;
    adoptPersistedSettings(current.settings, snapshot.settings);
    applyStoreSnapshot(current, false);
    // Looks in the freshly read history, not in the snapshot, and returns a copy. A last
    // transcript that is gone from it is cleared, whereas a missing open meeting leaves its notes
    // as they were.
    const auto find = [&](const QUuid &id) -> std::optional<SavedTranscript> {
        for (const SavedTranscript &t : current.history)
            if (t.id == id)
                return t;
        return std::nullopt;
    };
    if (m_notebook.lastTranscript)
        setLastTranscript(find(m_notebook.lastTranscript->id));
    if (m_notebook.meetingNotebookID)
        if (const auto meeting = find(*m_notebook.meetingNotebookID))
            m_notebook.meetingThoughts = meeting->notes;
    auto reloading = m_scratchpad->reloadSaved();
    co_await reloading;
}

// A skipped turn is not queued: the next try comes after the next 60-second sleep.
void AppModel::pollAccountChanges()
{
    if (!m_bubble.localSettingsLoaded || !m_services.account->session() || m_quit.shutdownRequested
        || m_quit.updateInstallationPending || m_backup->uploading() || m_backup->applyingRemote() || !m_store)
        return;
    scheduleBackup();
}

// Can run repeatedly, because m_accountCloudRefiner remembers which refiner this method installed.
// On a first run with none given, both pointers are null and it proceeds; later they are equal and
// the old refiner is replaced; one supplied from outside differs and is kept. After a sign-out
// both end up null.
void AppModel::installAccountCleanup()
{
    AccountController *account = m_services.account.get();
    const bool signedIn = account->session().has_value();
    // A finishing host made later takes the session it starts with.
    if (m_finishingHost)
        polishAccount() = signedIn ? polishAccountFrom(account) : PolishAccount::signedOut();
    // A refiner the model was given stays; the model's own follows the session.
    if (m_services.cloudRefiner && m_services.cloudRefiner != m_accountCloudRefiner)
        return;
    m_accountCloudRefiner.reset();
    if (signedIn) {
        const QPointer<AccountController> weak(account);
        m_accountCloudRefiner = std::make_shared<ManagedCloudRefiner>([weak](QByteArray body) {
            // A requester per request: it answers only for the account current when it is made.
            if (!weak)
                throw CancellationError();
            return weak->cloudAIRequester(CloudAIOperation::cleanup)(std::move(body), {});
        });
    }
    m_services.cloudRefiner = m_accountCloudRefiner;
}

// The refiner and the owner of the dictionary import change at once, so neither goes on working
// for the former user; the resets wait for the next event-loop turn.
void AppModel::sessionDidChange()
{
    installAccountCleanup();
    m_dictionaryImport->changeOwner(signedInUser(*m_services.account));
    // Yield once so that whoever changed the session finishes first.
    QPointer<AppModel> self(this);
    // The model is the timer's context object, so its destruction cancels the call. The lambda is
    // noexcept, and an exception passing out of it would end the process; the catch logs it
    // instead.
    QTimer::singleShot(0, this, [self]() noexcept {
        if (!self)
            return;
        try {
            self->m_voiceControls->invalidate();
            self->m_team->reset();
            self->m_scratchpad->cancelRewrite();
            self->m_backup->stop();
            self->scheduleBackup();
            if (self->m_display.phase == QLatin1String("idle")
                && self->m_settings.settings.speechProvider == SpeechProvider::openAI)
                self->refreshAvailability();
        } catch (...) {
            logEscapedFailure("reacting to an account change");
        }
    });
}

// Shared notes are flushed while the session still exists. A failed flush shows an error and
// leaves the user signed in, so the unsaved edit is not lost; the account page opens only after a
// sign-out that did not throw.
QCoro::Task<> AppModel::signOutFromWorkspace()
{
    if (accountActionsLocked())
        co_return;
    QPointer<AppModel> self(this);
    auto flushing = m_team->flush();
    const bool flushed = co_await flushing;
    if (!self)
        co_return;
    if (!flushed) {
        setError(QStringLiteral("Save or copy your shared-note edit before signing out."));
        co_return;
    }
    auto signingOut = m_services.account->signOut();
    co_await signingOut;
    if (self)
        selectWorkspacePage(WorkspacePage::account);
}

// Applies the snapshot first, then refreshes the open meeting's notes from it. A meeting absent
// from the snapshot keeps its current notes and gets no extra changed signal.
void AppModel::adoptResolvedNotes(const StoreSnapshot &snapshot)
{
    applyStoreSnapshot(snapshot, true);
    if (!m_notebook.meetingNotebookID)
        return;
    for (const SavedTranscript &t : snapshot.history)
        if (t.id == *m_notebook.meetingNotebookID) {
            m_notebook.meetingThoughts = t.notes;
            Q_EMIT changed();
            return;
        }
}

} // namespace quenmar
