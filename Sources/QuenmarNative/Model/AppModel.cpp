/*
 * Builds the application model and holds its plain published state. The constructor fills in
 * services the caller left empty, creates the controllers in dependency order, and only then
 * installs the callbacks between them. Afterwards the setters typically write one field and emit
 * changed, some with a more specific signal as well; the two that can alter the active shortcuts
 * compare the effective values before and after. The account code reads several of these flags to
 * decide whether it may act.
 */
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarDesktop/Portal/DesktopWays.h"

#include "QuenmarNative/Account/AccountAlertsController.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/Account/InviteController.h"
#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/SystemAccountNotifications.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/TeamController.h"
#include "QuenmarNative/Controls/RewriteController.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Dictation/DictationSession.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Dictation/RecordingPresenter.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Meetings/MeetingServices.h"
#include "QuenmarNative/Base/DialogService.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"
#include "QuenmarNative/Model/DictationModelHost.h"
#include "QuenmarNative/Model/FirstRunTryout.h"
#include "QuenmarNative/Model/ModelQuitHost.h"
#include "QuenmarNative/Model/PresenterModelHost.h"
#include "QuenmarNative/Model/ScratchpadModelHost.h"
#include "QuenmarNative/Quit/QuitController.h"
#include "QuenmarNative/Model/SettingsFileController.h"

#include "QuenmarCore/Refinement/TextRefiner.h"
#include "QuenmarCore/Store/DiagnosticsLog.h"

#include <QPointer>
#include <QSettings>

namespace quenmar {

namespace {

const QString liveCaptionsKey = QStringLiteral("quenmar.liveCaptions");

} // namespace

// Members are initialized in the order the class declares them, not the order listed here. m_live,
// m_recovery, m_clock and m_sessionOperation come from m_dictation, so it must be declared ahead
// of them. The hosts made here receive a model that is still under construction.
AppModel::AppModel(Services services, QObject *parent)
    : QObject(parent)
    , m_dictation(std::make_unique<DictationSession>(std::make_unique<DictationModelHost>(*this)))
    , m_live(m_dictation->live())
    , m_recovery(m_dictation->recovery())
    , m_clock(m_dictation->clock())
    , m_sessionOperation(m_dictation->operation())
    , m_services(std::move(services))
    , m_presenter(std::make_unique<RecordingPresenter>(std::make_unique<PresenterModelHost>(*this)))
{
    // Must precede the first use of defaults(), which dereferences m_memoryDefaults when no
    // settings object was given. Despite the member's name, the fallback is backed by an INI file
    // in the user's scope.
    if (!m_services.defaults)
        m_memoryDefaults = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                       QStringLiteral("Quenmar"), QStringLiteral("Quenmar"));
    m_display.liveCaptions = defaults().value(liveCaptionsKey, false).toBool();

    m_dictionaryImport = std::make_unique<DictionaryImportDraft>();
    m_settingsFile = std::make_unique<SettingsFileController>(this);
    connect(m_settingsFile.get(), &SettingsFileController::changed, this, &AppModel::changed);
    // Whether the desktop gave the dictation a key is read from its ways: the window follows them.
    if (m_services.desktopWays)
        // The words' way decides whether the accessibility switch is needed.
        connect(m_services.desktopWays.get(), &DesktopWays::changed, this, &AppModel::refreshAccessibilitySwitch);
    m_scratchpadDictation = std::make_unique<EditorDictation>(m_services.capture.get());
    m_scratchpad = std::make_unique<ScratchpadController>(
        m_scratchpadDictation.get(), std::make_unique<ScratchpadModelHost>(*this), *m_services.continuousClock);
    m_backup = std::make_unique<AccountBackupController>(m_services.continuousClock);
    m_voiceControls = std::make_unique<VoiceControls>(m_services.voiceCapture.get(), m_services.voiceApplications.get(),
                                                      m_services.continuousClock);
    m_rewrite = std::make_unique<RewriteController>(m_services.rewriteCapture.get(), m_services.desktop.rewrite.get(),
                                                    m_services.continuousClock);
    m_thoughtsDictation = std::make_unique<EditorDictation>(m_services.thoughtsCapture.get());
    m_store = m_services.store;

    if (!m_services.refiner)
        m_services.refiner = std::make_shared<LocalTextRefiner>(std::make_shared<TextRefiner>());

    const NativeProfile::Environment environment = m_services.environment();
    const QString origin = NativeProfile::serviceOrigin(environment, m_services.release);
    const NativeProfile profile(m_services.applicationSupport(), environment, origin);
    if (!m_services.credentials)
        m_services.credentials = std::make_shared<KeychainCredentialStore>(CredentialProvider::openAI(), profile);
    if (!m_services.meetingDiarizer)
        m_services.meetingDiarizer = std::make_shared<AccountMeetingDiarizer>();
    if (!m_services.account) {
        AccountController::Dependencies account;
        // The factory captures the profile by value, because it can run after the constructor's
        // local is gone. The credential provider is derived from the account's origin, so
        // credentials are looked up per origin.
        account.credentialFactory = [profile](const SyncOrigin &accountOrigin) -> std::shared_ptr<CloudCredentialStore> {
            return std::make_shared<KeychainCredentialStore>(CredentialProvider::account(accountOrigin.absoluteString()),
                                                             profile);
        };
        m_services.account = std::make_shared<AccountController>(origin, std::move(account));
    }
    if (!m_services.meetingAnswerer || !m_services.meetingSummarizer) {
        // One object can fill both roles: with neither given, answerer and summarizer share it;
        // with only an answerer given, it serves as summarizer alone. It takes the account by bare
        // pointer, so the account has to be created above.
        auto intelligence = std::make_shared<ManagedMeetingIntelligence>(m_services.account.get());
        if (!m_services.meetingAnswerer)
            m_services.meetingAnswerer = intelligence;
        if (!m_services.meetingSummarizer)
            m_services.meetingSummarizer = intelligence;
    }
    if (!m_services.legacyMeetingCredentials)
        m_services.legacyMeetingCredentials =
            std::make_shared<KeychainCredentialStore>(CredentialProvider::legacyAssemblyAI(), profile);

    AccountController *account = m_services.account.get();
    // Dictation summaries go through the account's relay; a requester per summary, so each
    // answers only for the account current when the user asked.
    summarySender = [weak = QPointer<AccountController>(account)](WritingStyle style) -> DictationSummarizer::Send {
        if (!weak)
            throw CancellationError();
        AccountController::CloudAIRequester requester = weak->cloudAIRequester(CloudAIOperation::summary, style);
        return [requester](QByteArray body) { return requester(std::move(body), {}); };
    };
    m_team = std::make_unique<TeamController>(account);
    m_inbox = std::make_unique<InboxController>(account);
    m_invites = std::make_unique<InviteController>(account);
    if (!m_services.notificationDriver)
        m_services.notificationDriver = std::make_shared<SystemAccountNotifications>();
    m_alerts = std::make_unique<AccountAlertsController>(account, m_services.notificationDriver);
    // Comes after the controllers it lists, since they are passed as bare pointers and one created
    // later would be handed over as null.
    m_quitController = std::make_unique<QuitController>(
        QuitServices{account, m_backup.get(), m_team.get(), m_alerts.get(), m_inbox.get(), m_voiceControls.get(),
                     m_scratchpad.get(), m_thoughtsDictation.get(), m_dictionaryImport.get(),
                     m_services.desktop.driver.get(), m_services.capture.get()},
        std::make_unique<ModelQuitHost>(*this), shutdownWork);

    // The lambda has no captures: a coroutine made from a lambda reads captures through the lambda
    // object, which may be gone after a suspension, whereas parameters taken by value live in the
    // coroutine's frame.
    persistSettingsEdit = [](std::shared_ptr<NativeStore> store, NativeSettings edit,
                             NativeSettings baseline) -> QCoro::Task<NativeSettings> {
        auto applied = store->applySettingsEdit(std::move(edit), std::move(baseline));
        co_return co_await applied;
    };

    // Wiring comes after construction because it dereferences the account, team, alerts, inbox and
    // invite controllers and hands m_store to the team.
    wireControllers();
    installVoiceRewrite();
    installMeetingLifecycle();
    installMeetingNotebook();
    if (m_services.followSoundServer) {
        QPointer<AppModel> self(this);
        m_soundServerFollowing = m_services.followSoundServer([self](bool available) {
            if (self)
                self->soundServerChanged(available);
        });
    }
}

// Members are destroyed after this body. A controller emitting changed on its way out could still
// be relayed through this model, so the model's own listeners are dropped first and the relay
// reaches none. The poll is cancelled before that.
AppModel::~AppModel()
{
    m_syncPolling.cancel();
    // The controllers' dictations go before the model's signals do.
    disconnect();
}

QSettings &AppModel::defaults() const
{
    return m_services.defaults ? *m_services.defaults : *m_memoryDefaults;
}

bool AppModel::activePanel() const
{
    return m_services.dialogs && m_services.dialogs->panelOpen();
}

// Plain published properties: store and announce.

void AppModel::setSettings(NativeSettings settings)
{
    // The effective shortcuts are read before the write, so that their signals fire only on a real
    // change. While dictationModifier() is held at disabled, new settings with another key give
    // disabled before and after, and no modifier signal goes out; it comes later from
    // setLocalSettingsLoaded.
    const DictationModifier oldModifier = dictationModifier();
    const RewriteShortcut oldRewrite = rewriteShortcut();
    m_settings.settings = std::move(settings);
    Q_EMIT settingsChanged();
    Q_EMIT changed();
    if (oldModifier != dictationModifier())
        Q_EMIT dictationModifierChanged(dictationModifier());
    if (oldRewrite != rewriteShortcut())
        Q_EMIT rewriteShortcutChanged(rewriteShortcut());
}

DictationModifier AppModel::dictationModifier() const
{
    // Until the store's settings are in, the single key stays off whatever the defaults say; a
    // store that cannot be read leaves the defaults, whose key then says why nothing starts.
    return m_bubble.localSettingsLoaded || m_availability.settingsUnreadable ? m_settings.settings.dictationModifier
                                                                            : DictationModifier::disabled;
}

// Loading can change the effective key without a settings write: if the settings hold a modifier
// other than disabled and are not marked unreadable, going from false to true moves
// dictationModifier() from disabled to that one, and its signal fires. Repeating the same value
// leaves the modifier signal out.
void AppModel::setLocalSettingsLoaded(bool loaded)
{
    const DictationModifier oldModifier = dictationModifier();
    const RewriteShortcut oldRewrite = rewriteShortcut();
    m_bubble.localSettingsLoaded = loaded;
    Q_EMIT changed();
    if (oldModifier != dictationModifier())
        Q_EMIT dictationModifierChanged(dictationModifier());
    if (oldRewrite != rewriteShortcut())
        Q_EMIT rewriteShortcutChanged(rewriteShortcut());
}

void AppModel::setStatus(QString status)
{
    m_display.status = std::move(status);
    Q_EMIT statusChanged();
    Q_EMIT changed();
}

void AppModel::setError(std::optional<QString> error)
{
    m_display.error = std::move(error);
    // Counts every write, clearing and repeated texts included, so two counts compared show that
    // the error was written in between even when its text is the same.
    ++m_errorWrites;
    Q_EMIT errorChanged();
    Q_EMIT changed();
}

void AppModel::setShortcutReady(bool ready)
{
    m_shortcuts.shortcutReady = ready;
    Q_EMIT changed();
}

void AppModel::setModifierShortcutAvailable(bool available)
{
    m_shortcuts.modifierShortcutAvailable = available;
    Q_EMIT changed();
}

void AppModel::setShortcutReadiness(ShortcutReadiness readiness)
{
    m_shortcuts.shortcutReadiness = readiness;
    Q_EMIT changed();
}

void AppModel::setRewriteShortcutUnavailable(bool unavailable)
{
    m_quit.rewriteShortcutUnavailable = unavailable;
    Q_EMIT changed();
}

// An empty request clears the field and sends changed alone; the reveal signal goes out only with
// an id, after the field is set.
void AppModel::setWorkspaceReveal(std::optional<QUuid> request)
{
    m_notebook.workspaceReveal = request;
    Q_EMIT changed();
    if (request)
        Q_EMIT workspaceRevealRequested(*request);
}

void AppModel::setPendingPersistence(std::optional<SavedTranscript> transcript)
{
    m_notebook.pendingPersistence = std::move(transcript);
    Q_EMIT changed();
}

void AppModel::setLastTranscript(std::optional<SavedTranscript> transcript)
{
    m_notebook.lastTranscript = std::move(transcript);
    Q_EMIT changed();
}

void AppModel::setMeetingNotebookID(std::optional<QUuid> id)
{
    m_notebook.meetingNotebookID = id;
    Q_EMIT changed();
}

void AppModel::setMeetingMaintenanceActive(bool active)
{
    m_meetingWork.meetingMaintenanceActive = active;
    Q_EMIT changed();
}

// Once true, scheduleBackup and the account poll do nothing, and meeting uploads, downloaded
// preferences and incoming account changes are refused. Setting it back to false lifts this block.
void AppModel::setShutdownRequested(bool requested)
{
    m_quit.shutdownRequested = requested;
    Q_EMIT changed();
}

void AppModel::setSessionAvailable(bool available)
{
    // No signal goes out here, so a view does not learn of this change by itself.
    m_session.sessionAvailable = available;
}

// Editors are kept by id, and as long as one is registered, canReceiveAccountChanges refuses.
// Adding the same id twice still takes a single removal.
void AppModel::addSyncEditor(const QUuid &editor)
{
    m_syncEditors.insert(editor);
}

// Has to follow for each added id; one left behind would go on blocking incoming account changes.
void AppModel::removeSyncEditor(const QUuid &editor)
{
    m_syncEditors.remove(editor);
}

QByteArray AppModel::settingsFileData() const { return SettingsFile::data(settings()); }
QCoro::Task<> AppModel::exportSettingsFile() { return m_settingsFile->exportSettingsFile(); }
QCoro::Task<> AppModel::importSettingsFile() { return m_settingsFile->importSettingsFile(); }
void AppModel::reviewSettingsFile(const QByteArray &data) { m_settingsFile->reviewSettingsFile(data); }
QCoro::Task<> AppModel::importSettings(QByteArray data, SettingsFileMerge::Mode mode)
{
    return m_settingsFile->importSettings(std::move(data), mode);
}
// Returns a reference, not a copy, so its content follows the controller's current review.
const std::optional<SettingsImportReview> &AppModel::settingsImportReview() const { return m_settingsFile->review(); }

} // namespace quenmar
