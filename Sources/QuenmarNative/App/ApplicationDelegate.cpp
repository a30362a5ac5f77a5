#include "QuenmarNative/App/ApplicationDelegate.h"
#include "QuenmarNative/App/WindowPlacement.h"
#include "QuenmarNative/App/DictationCommandLine.h"

#include "QuenmarNative/Account/AccountAlertsController.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/Account/InviteController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/PortalPermission.h"
#include "QuenmarNative/Account/SystemBrowserAuthentication.h"
#include "QuenmarNative/App/FileDialogService.h"
#include "QuenmarNative/Controls/Views/FloatingControlsController.h"
#include "QuenmarNative/Controls/Views/LiveCaptions.h"
#include "QuenmarNative/Controls/Views/MediaPauseController.h"
#include "QuenmarNative/Controls/Views/RewritePanelController.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Model/MeetingDetectionController.h"
#include "QuenmarNative/Controls/Views/MeetingPromptView.h"
#include "QuenmarNative/Meetings/MeetingServices.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Model/DictationCommandSession.h"
#include "QuenmarNative/Notebook/Views/MeetingNotebookController.h"
#include "QuenmarNative/Quit/QuitSignals.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"
#include "QuenmarNative/Model/FirstRunTryout.h"
#include "QuenmarNative/Updates/AppUpdateMenuItem.h"
#include "QuenmarNative/Updates/AppUpdater.h"
#include "QuenmarNative/Window/WhatsNewPresenter.h"
#include "QuenmarNative/Window/WhatsNewSheet.h"
#include "QuenmarNative/Window/WorkspaceView.h"

#include "QuenmarAudio/Capture/SoundServerWatch.h"
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarCore/BuildInfo.h"
#include "QuenmarCore/Store/DiagnosticsLog.h"
#include "QuenmarCore/Store/NativeProfile.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Logging.h"
#include "QuenmarDesktop/DesktopBackend.h"
#include "QuenmarDesktop/GlobalHotkeys.h"
#include "QuenmarNative/Dictation/DictationCommands.h"
#include "QuenmarNative/Dictation/DictationSession.h"
#include "QuenmarDesktop/Linux/LinuxPlatform.h"
#include "QuenmarDesktop/Linux/SoundSettings.h"
#include "QuenmarDesktop/Portal/DesktopWays.h"
#include "QuenmarDesktop/Portal/PortalDelivery.h"
#include "QuenmarDesktop/Portal/PortalDictationKeys.h"
#include "QuenmarDesktop/Wayland/WaylandKeyboard.h"
#include "QuenmarDesktop/Wayland/WaylandPasteboard.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QMainWindow>
#include <QPushButton>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <optional>

namespace quenmar {

namespace {

const QString launchedBeforeKey = QStringLiteral("quenmar.hasLaunchedBefore");

// The workspace window: closing it only hides it.
class WorkspaceWindow final : public QMainWindow
{
public:
    std::function<bool()> quitting;
    // Called once, when the window manager's frame around the shown window is first known.
    std::function<void(QMargins)> framed;

protected:
    bool event(QEvent *event) override
    {
        const bool handled = QMainWindow::event(event);
        // The frame comes with the first move or resize the window manager makes of its own.
        if (framed && (event->type() == QEvent::Move || event->type() == QEvent::Resize) && windowHandle()) {
            if (const QMargins frame = windowHandle()->frameMargins(); !frame.isNull())
                std::exchange(framed, {})(frame);
        }
        return handled;
    }

    void closeEvent(QCloseEvent *event) override
    {
        if (quitting && quitting()) {
            event->accept();
            return;
        }
        event->ignore();
        hide();
    }
};

// The waveform the desktop entry names from the icon theme, bundled so that the window and the
// tray show it before (or without) an installation.
QIcon waveformIcon()
{
    return QIcon(QStringLiteral(":/quenmar/quenmar.svg"));
}

bool showInFileManager(const QString &file)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The on-device speech model; QUENMAR_SPEECH_MODEL_DIR points at another copy of it.
QString speechModelFolder()
{
    const QByteArray overridden = qgetenv("QUENMAR_SPEECH_MODEL_DIR");
    return overridden.isEmpty() ? SpeechAssets::defaultModelFolder() : QString::fromLocal8Bit(overridden);
}

// Copy, Paste and Select All act on whatever widget has the focus.
void sendToFocus(const char *member)
{
    if (QWidget *focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, member);
}

} // namespace

ApplicationDelegate::ApplicationDelegate(std::shared_ptr<AppModel> model, std::unique_ptr<GlobalHotkeys> hotkeys,
                                         QSettings *defaults, QObject *parent)
    : QObject(parent)
    , m_model(std::move(model))
    , m_hotkeys(std::move(hotkeys))
    , m_defaults(defaults)
{}

ApplicationDelegate::~ApplicationDelegate()
{
    m_quitSignals.reset();
    if (m_model)
        m_model->onRecordingPresentation = nullptr;
    if (m_hotkeys)
        m_hotkeys->unregister();
}

bool ApplicationDelegate::hasLaunchedBefore(QSettings &defaults)
{
    return defaults.value(launchedBeforeKey, false).toBool();
}

void ApplicationDelegate::applicationDidFinishLaunching()
{
    QPointer<ApplicationDelegate> self(this);
    if (!m_model)
        createModel();
    AppModel *model = m_model.get();
    // The browser has the focus when a sign-in returns; the window comes back for its outcome.
    connect(&model->account(), &AccountController::browserReturned, this, [this] { restore(); });

    m_diagnostics = std::make_shared<DiagnosticsLog>(model->dataDirectory(), 1'000'000);
    model->setDiagnostics(m_diagnostics);

    try {
        model->services().legacyMeetingCredentials->remove();
    } catch (...) {
        // The legacy key may already be gone; nothing depends on its removal.
    }

    createWorkspaceWindow(model);
    createFloatingControls(model);

    connectHotkeys();
    createDictationCommands();
    createPortalKeys();
    m_rewritePanel = std::make_unique<RewritePanelController>(&model->rewrite(), [self] {
        return self && self->presentationAllowed();
    });
    connect(model, &AppModel::workspaceRevealRequested, this, [self] {
        if (self)
            self->reveal();
    });

    const bool registered = m_hotkeys->registerHotkeys(
        [self] {
            if (self && !self->m_quitting)
                self->toggle();
        },
        [self] {
            if (self)
                self->m_model->hide();
        });
    model->setShortcutReady(registered);
    model->setModifierShortcutAvailable(m_hotkeys->modifierShortcutAvailable());
    model->setShortcutReadiness(m_hotkeys->readiness());

    model->alerts().onOpen = [self] {
        if (!self || self->m_quitting)
            return;
        AppModel *m = self->m_model.get();
        if (m->display().hidden || m->quitState().shutdownRequested || m->quitState().updateInstallationPending)
            return;
        m->selectWorkspacePage(WorkspacePage::notifications);
        self->reveal();
    };
    model->alerts().start();
    model->inbox().start();

    createTray();
    if (m_audioActivity) {
        // Both follow the one reader of the sound server's streams.
        MeetingAudioActivityReader *reader = m_audioActivity.get();
        const auto read = [reader] { return reader->snapshot(); };
        m_meetingDetection = std::make_unique<MeetingDetectionController>(model, read);
        m_meetingDetection->start();
        m_mediaPause = std::make_unique<MediaPauseController>(model, read);
    }
    m_liveCaptionsPanel = std::make_unique<LiveCaptionsPanel>();
    m_liveCaptions = std::make_unique<LiveCaptionsController>(model, m_liveCaptionsPanel.get());
    buildMainMenu();
    // Linux has no Dock: the activation policy has nothing to switch.

    QApplication::setWindowIcon(waveformIcon());
    reveal();

    model->setAccessibilityPromptDefaults(m_defaults);
    model->refreshAvailability();

    if (m_defaults)
        startFirstRun(model);
    restoreAccountSession();
}

// The model over this computer's services: capture, the desktop, the sound server, the dialogs.
void ApplicationDelegate::createModel()
{
    QPointer<ApplicationDelegate> self(this);
    m_dialogs = std::make_shared<FileDialogService>([self]() -> QWidget * {
        return self ? self->m_workspace.get() : nullptr;
    });
    Services services;
    const QString modelFolder = speechModelFolder();
    const auto coordinator = [&modelFolder] {
        return std::make_shared<CaptureCoordinator>(CaptureCoordinator::Seams::system(modelFolder));
    };
    services.capture = coordinator();
    services.supportedLocales = [engine = pocketSphinxSpeech(modelFolder)]() -> QCoro::Task<QStringList> {
        co_return CaptureCoordinator::supportedLocales(engine);
    };
    services.meetingCapture = coordinator();
    createPortalDelivery();
    services.desktop = DesktopRoles(std::make_shared<DesktopIntegration>(desktopOperations(m_portalDelivery.get())));
    services.thoughtsCapture = coordinator();
    services.voiceCapture = coordinator();
    services.voiceApplications = std::make_shared<SystemVoiceApplications>();
    services.rewriteCapture = coordinator();
    services.meetingRecorder = std::make_shared<SystemMeetingRecorder>();
    services.refinementDeadlineSeconds = 8.0;
    services.localCleanupSeconds = 2.5;
    services.defaults = m_defaults;
    services.dialogs = m_dialogs;
    services.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    services.showInFileManager = &showInFileManager;
    services.clipboardText = []() -> std::optional<QString> {
        const QString text = QGuiApplication::clipboard()->text();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    };
    services.followSoundServer = [](std::function<void(bool)> changed) -> std::shared_ptr<void> {
        return std::make_shared<SoundServerWatch>(std::move(changed));
    };
    if (SoundSettings::installed())
        services.openSoundSettings = &SoundSettings::open;
    GlobalHotkeys *hotkeys = m_hotkeys.get();
    services.hotkeysUnavailableSentence = [hotkeys] { return hotkeys->unavailableSentence(); };
    m_desktopWays = std::make_shared<DesktopWays>();
    services.desktopWays = m_desktopWays;
    m_model = std::make_shared<AppModel>(std::move(services));
    if (m_portalPermission) {
        const Services &made = m_model->services();
        const NativeProfile::Environment environment = made.environment();
        const NativeProfile profile(made.applicationSupport(), environment,
                                    NativeProfile::serviceOrigin(environment, made.release));
        *m_portalPermission = std::make_shared<KeychainCredentialStore>(CredentialProvider::desktopPortal(), profile);
    }
    m_model->installTranscriptFinishing();
    m_model->installSessionShutdown();
    m_model->firstRunCapture = [modelFolder]() -> std::shared_ptr<CaptureDriver> {
        return std::make_shared<CaptureCoordinator>(CaptureCoordinator::Seams::system(modelFolder));
    };
    // One reader of the sound server's streams for media pause and meeting detection.
    m_audioActivity = std::make_unique<MeetingAudioActivityReader>(linuxAudioActivityOperations());

}

// The workspace window, placed on its screen, and the model's hooks for hiding it.
void ApplicationDelegate::createWorkspaceWindow(AppModel *model)
{
    QPointer<ApplicationDelegate> self(this);
    auto window = std::make_unique<WorkspaceWindow>();
    window->quitting = [self] { return self && self->m_quitting; };
    WorkspaceWindow *const framedWindow = window.get();
    m_workspace = std::move(window);
    m_workspace->setObjectName(QStringLiteral("workspaceWindow"));
    m_workspace->setWindowTitle(QStringLiteral("Quenmar"));
    m_workspace->setAccessibleName(QStringLiteral("Quenmar"));
    m_workspace->setCentralWidget(new WorkspaceView(model, m_workspace.get()));
    m_workspace->setMinimumSize(760, 560);
    // A small screen gets a window it can hold, never one below the minimum; its frame counts once
    // the window manager has drawn one, so that the status strip at the foot stays on the screen.
    const auto place = [workspace = m_workspace.get()](const QMargins &frame) {
        const QSize preferred(1120, 780);
        QScreen *screen = workspace->screen() ? workspace->screen() : QGuiApplication::primaryScreen();
        if (!screen) {
            workspace->resize(preferred);
            return;
        }
        const WindowPlacement at = placeWindow(screen->availableGeometry(), preferred, workspace->minimumSize(), frame);
        workspace->move(at.frameTopLeft);
        workspace->resize(at.size);
    };
    place(QMargins());
    framedWindow->framed = place;

    model->onVisibility = [self](bool hidden) {
        if (self)
            self->setHidden(hidden);
    };
    model->presentHideReminder = [self](const HideReminder &reminder, std::function<void(int)> reply) {
        if (!self) {
            reply(AppModel::abortResponse);
            return;
        }
        self->showHideReminder(reminder, std::move(reply));
    };
}

// The meeting notebook and the recording bubble, with what the bubble may ask of the window.
void ApplicationDelegate::createFloatingControls(AppModel *model)
{
    QPointer<ApplicationDelegate> self(this);
    m_meetingNotebook = std::make_unique<MeetingNotebookController>(model, std::function<QRect()>{},
                                                                    std::function<void(QWidget *)>{}, [self] {
                                                                        if (self && self->m_workspace)
                                                                            self->m_workspace->showMinimized();
                                                                    });

    FloatingControlsController::Handlers bubble;
    bubble.observesPointer = true;
    bubble.promptCard = [] { return std::make_unique<MeetingPromptView>(); };
    bubble.presentationAllowed = [self] { return self && self->presentationAllowed(); };
    bubble.openMeetingNotes = [self] {
        if (self)
            self->openMeetingNotes();
    };
    bubble.revealWorkspace = [self] {
        if (!self || self->m_quitting || self->m_model->display().hidden || !self->m_workspace)
            return;
        self->m_workspace->show();
        self->m_workspace->raise();
        self->m_workspace->activateWindow();
    };
    m_recordingBubble = std::make_unique<FloatingControlsController>(model, std::move(bubble));
    model->onRecordingPresentation = [self](const std::optional<RecordingBubblePresentation> &presentation) {
        if (self && self->m_recordingBubble)
            self->m_recordingBubble->present(presentation);
    };
}

// What's new since the last version, and the first-run try-out on the very first start.
void ApplicationDelegate::startFirstRun(AppModel *model)
{
    const bool launchedBefore = hasLaunchedBefore(*m_defaults);
    const QString version = model->services().buildVersion.isEmpty() ? QString::fromLatin1(BuildInfo::version)
                                                                    : model->services().buildVersion;
    m_whatsNew = std::make_unique<WhatsNewPresenter>(model, version, m_defaults);
    // The sheet belongs to the window, which outlives the presenter's notices.
    new WhatsNewSheet(m_whatsNew.get(), m_workspace.get());
    m_whatsNew->start(launchedBefore);
    model->firstRun().start(!launchedBefore);
    m_defaults->setValue(launchedBeforeKey, true);
}

void ApplicationDelegate::restoreAccountSession()
{
    QPointer<ApplicationDelegate> self(this);
    [[maybe_unused]] QCoro::Task<> restoring = [](QPointer<ApplicationDelegate> delegate) -> QCoro::Task<> {
        if (!delegate)
            co_return;
        try {
            auto restore = delegate->m_model->account().restore(true);
            co_await restore;
        } catch (...) {
            logEscapedFailure("restoring the account session");
        }
    }(self);
}

void ApplicationDelegate::connectHotkeys()
{
    QPointer<AppModel> model(m_model.get());
    GlobalHotkeys &keys = *m_hotkeys;
    keys.onRewriteRegistration = [model](bool ok) {
        if (model)
            model->setRewriteShortcutUnavailable(!ok);
    };
    connect(m_model.get(), &AppModel::rewriteShortcutChanged, this,
            [this](RewriteShortcut shortcut) { m_hotkeys->setRewriteShortcut(shortcut); });
    // A key held through the pause is let go with it: its release after the unlock stops nothing,
    // and the next press after it starts the next dictation.
    keys.onSessionAvailability = [this, model](bool available) {
        if (!available && m_portalKeys)
            m_portalKeys->forgetHeld();
        if (model)
            model->interruptDictation(available, m_hotkeys->sessionPause());
    };
    // The dictation gesture and Escape belong to the dictation session.
    keys.onModifierPressed = [model] {
        if (model)
            model->modifierPressed();
    };
    keys.onModifierReleased = [model](bool isTap) {
        if (model)
            model->modifierReleased(isTap);
    };
    keys.onModifierCancelled = [model] {
        if (model)
            model->modifierCancelled();
    };
    keys.onEscape = [model] {
        if (model)
            model->handsFreeEscape();
    };
    keys.onRewrite = [model] {
        if (model)
            model->rewriteSelectionShortcut();
    };
    keys.onFocusChanged = [model] {
        if (model)
            model->desktop().invalidateTarget();
    };
    keys.onReadinessChange = [model](bool available) {
        if (model)
            model->setModifierShortcutAvailable(available);
    };
    keys.onReadinessReason = [model](ShortcutReadiness reason) {
        if (model)
            model->setShortcutReadiness(reason);
    };
    std::weak_ptr<DiagnosticsLog> log = m_diagnostics;
    keys.diagnostics = [log](const ShortcutReadinessRecord &r) {
        if (const auto d = log.lock())
            d->shortcutReadiness(DiagnosticsShortcutReason(int(r.reason)), r.accessibilityTrusted,
                                 r.carbonRegistrations, r.globalMonitor, r.localMonitor, r.screenLocked,
                                 r.sessionActive, r.displayAwake, r.systemAwake, r.secureInput);
    };
    connect(m_model.get(), &AppModel::dictationModifierChanged, this,
            [this](DictationModifier modifier) { m_hotkeys->setModifierShortcut(modifier); });
    m_hotkeys->setModifierShortcut(m_model->dictationModifier());
}

// Where the compositor gives no client a keyboard (GNOME, KDE), the desktop portal presses the
// keys; its permission token is kept in the keyring, never in a settings file.
void ApplicationDelegate::createPortalDelivery()
{
    if (!wordsThroughPortal())
        return;
    m_portalPermission = std::make_shared<std::shared_ptr<CloudCredentialStore>>();
    m_portalDelivery = std::make_unique<PortalDelivery>(
        std::make_unique<PortalKeyboard>(QDBusConnection::sessionBus(), portalPermissionTokens(m_portalPermission)),
        clipboardInBackground() ? PortalDelivery::Road::paste : PortalDelivery::Road::typing);
}

// How the words go in on this Wayland desktop, as Settings says it.
static DesktopWaysState::Words portalWords(const PortalDelivery *delivery, QString &problem)
{
    problem.clear();
    if (!delivery) // wlroots compositors let a client set the clipboard and type
        return WaylandPasteboard::shared() ? DesktopWaysState::Words::clipboardPaste : DesktopWaysState::Words::copyOnly;
    const bool paste = delivery->road() == PortalDelivery::Road::paste;
    switch (delivery->availability()) {
    case PortalDelivery::Availability::unknown:
    case PortalDelivery::Availability::available:
        break;
    case PortalDelivery::Availability::missing:
        problem = QStringLiteral("This desktop's portal offers no remote control to type with.");
        return DesktopWaysState::Words::copyOnly;
    case PortalDelivery::Availability::refused:
        problem = QStringLiteral("You did not allow Quenmar to type into other applications; choose Ask again to be "
                                 "asked at the next dictation.");
        return DesktopWaysState::Words::copyOnly;
    }
    return paste ? DesktopWaysState::Words::portalPaste : DesktopWaysState::Words::portalTyping;
}

// Whether the desktop's remote control asks before the words go in, once the portal tells its version.
static QCoro::Task<> publishAsking(PortalDelivery *delivery, std::shared_ptr<DesktopWays> ways)
{
    const std::optional<uint> version = co_await delivery->keyboard().version();
    DesktopWaysState state = ways->state();
    state.asking = portalAsking(state.desktop, version);
    ways->set(state);
}

// Where no application may grab a key (Wayland), the desktop portal's global shortcuts are the
// dictation key; a desktop without them gets the command to bind instead.
void ApplicationDelegate::createPortalKeys()
{
    if (!m_desktopWays || windowSystem() != WindowSystem::wayland)
        return; // X11: the key grab and accessibility, the ways' defaults
    DesktopWaysState state;
    state.key = DesktopWaysState::Key::desktopCommand;
    state.words = portalWords(m_portalDelivery.get(), state.wordsProblem);
    state.desktop = desktopNamed(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    m_desktopWays->set(state);
    if (m_portalDelivery) {
        const auto publish = [this] {
            DesktopWaysState ways = m_desktopWays->state();
            ways.words = portalWords(m_portalDelivery.get(), ways.wordsProblem);
            ways.canAskAgain = m_portalDelivery->availability() == PortalDelivery::Availability::refused;
            m_desktopWays->set(ways);
        };
        connect(m_portalDelivery.get(), &PortalDelivery::changed, this, publish);
        connect(m_desktopWays.get(), &DesktopWays::askAgainRequested, m_portalDelivery.get(),
                [delivery = m_portalDelivery.get()] { delivery->askAgain(); });
        // The desktop's question comes at start, before any dictation's words are ready (on
        // portals from 1.17 a kept restore token answers it without a dialog).
        [[maybe_unused]] QCoro::Task<> probing = [](QPointer<PortalDelivery> delivery) -> QCoro::Task<> {
            QCoro::Task<> finding = delivery->probe();
            co_await finding;
            if (delivery)
                delivery->ask();
        }(m_portalDelivery.get());
        [[maybe_unused]] QCoro::Task<> asking = publishAsking(m_portalDelivery.get(), m_desktopWays);
    }

    // The portal's shortcuts drive the dictation as the command line's words do.
    PortalDictationKeys::Commands commands;
    DictationCommands *dictation = m_dictationCommands.get();
    // A press the session cannot take now (the speech model still loading, a meeting under way)
    // goes on as the X11 key's does, which shows the user why.
    QPointer<AppModel> model(m_model.get());
    QPointer<ApplicationDelegate> self(this);
    commands.press = [dictation, model] {
        if (dictation->perform(DictationCommands::Command::start) && model)
            model->modifierPressed();
    };
    commands.release = [dictation] { dictation->perform(DictationCommands::Command::stop); };
    commands.toggle = [dictation, self] {
        if (dictation->perform(DictationCommands::Command::toggle) && self && !self->m_quitting)
            self->toggle();
    };
    commands.cancel = [dictation] { dictation->perform(DictationCommands::Command::cancel); };
    // The hide and voice rewrite keys do what their X11 keys do.
    commands.hide = [model] {
        if (model)
            model->hide();
    };
    commands.rewrite = [model] {
        if (model)
            model->rewriteSelectionShortcut();
    };
    m_portalKeys = std::make_unique<PortalDictationKeys>(std::make_unique<PortalShortcuts>(QDBusConnection::sessionBus()),
                                                         m_desktopWays, std::move(commands));
    followPortalHideKey();
    bindPortalKeys();
}

// Hide is offered where the desktop gave the hide key: that key brings Quenmar back, as
// Ctrl+Shift+H does on X11. Without it nothing Quenmar hears could, and Hide stays disabled.
void ApplicationDelegate::followPortalHideKey()
{
    const auto follow = [ways = m_desktopWays.get(), model = m_model.get()] {
        const bool given = !givenTrigger(ways->state(), PortalDictationKeys::hideID).isEmpty();
        if (model->shortcuts().shortcutReady != given)
            model->setShortcutReady(given);
    };
    connect(m_desktopWays.get(), &DesktopWays::changed, m_model.get(), follow);
}

// The shortcuts are asked for once the saved settings are in, then again for each other key:
// KDE Plasma takes a set of shortcuts only with its session, so one asked for before the
// settings (the keys still off) would be a session of its own.
void ApplicationDelegate::bindPortalKeys()
{
    auto bound = std::make_shared<std::optional<PortalDictationKeys::Wish>>();
    const auto bind = [keys = m_portalKeys.get(), model = m_model.get(), bound] {
        if (!model->bubble().localSettingsLoaded && !model->availability().settingsUnreadable)
            return;
        const PortalDictationKeys::Wish wish{model->dictationModifier(), model->rewriteShortcut()};
        if (*bound == wish)
            return;
        *bound = wish;
        [[maybe_unused]] QCoro::Task<> binding = keys->bind(wish);
    };
    connect(m_model.get(), &AppModel::dictationModifierChanged, m_portalKeys.get(), bind);
    connect(m_model.get(), &AppModel::rewriteShortcutChanged, m_portalKeys.get(), bind);
    connect(m_model.get(), &AppModel::changed, m_portalKeys.get(), bind);
    connect(m_desktopWays.get(), &DesktopWays::refreshRequested, m_portalKeys.get(), [keys = m_portalKeys.get()] {
        [[maybe_unused]] QCoro::Task<> listing = keys->refresh();
    });
    bind();
}

ShortcutCommands ApplicationDelegate::shortcutCommands()
{
    QPointer<ApplicationDelegate> self(this);
    ShortcutCommands commands;
    // Run again, the same command brings Quenmar back: it needs no restore key of ours.
    commands.hide = [self]() -> std::optional<QString> {
        if (!self || self->m_quitting || !self->m_model || self->m_model->quitState().shutdownRequested
            || self->m_model->quitState().updateInstallationPending)
            return QStringLiteral("Quenmar is quitting.");
        self->m_model->toggleHidden();
        return std::nullopt;
    };
    commands.rewrite = [self]() -> std::optional<QString> {
        if (!self || self->m_quitting || !self->m_model)
            return QStringLiteral("Quenmar is quitting.");
        return self->m_model->rewriteSelectionCommand();
    };
    return commands;
}

void ApplicationDelegate::createDictationCommands()
{
    QPointer<ApplicationDelegate> self(this);
    const auto toggle = [self] {
        if (self && !self->m_quitting)
            self->toggle();
    };
    const auto quitting = [self] { return !self || self->m_quitting; };
    m_dictationCommands = std::make_unique<DictationCommands>(dictationCommandSession(m_model.get(), toggle, quitting));
}

// Qt gives our own window the focus as the tray's menu closes; the field the user was in gets it
// back before the dictation starts or pastes there (at most 0.8 s, then it goes ahead and its
// capture says what it found).
void ApplicationDelegate::toggleFromTray()
{
    const std::optional<ForeignFocus> focus = std::exchange(m_trayFocus, std::nullopt);
    if (!focus) {
        m_model->toggle();
        return;
    }
    auto *timer = new QTimer(this);
    timer->setInterval(20);
    auto steps = std::make_shared<int>(0);
    auto held = std::make_shared<int>(0);
    connect(timer, &QTimer::timeout, this, [this, timer, focus, steps, held] {
        ++*steps;
        const bool menuGone = !m_trayMenu || !m_trayMenu->isVisible();
        // Held for three looks in a row once the menu has been gone 0.1 s: Qt's own move is over.
        *held = menuGone && *steps > 5 && returnFocus(*focus) ? *held + 1 : 0;
        if (*held < 3 && *steps < 40)
            return;
        timer->stop();
        timer->deleteLater();
        m_model->toggle();
    });
    timer->start();
}

void ApplicationDelegate::reveal()
{
    if (m_quitting || !m_model || m_model->display().hidden || !m_workspace)
        return;
    m_workspace->show();
    m_workspace->raise();
    m_workspace->activateWindow();
}

void ApplicationDelegate::restore()
{
    if (m_quitting || !m_model || m_model->quitState().shutdownRequested
        || m_model->quitState().updateInstallationPending)
        return;
    if (m_model->display().hidden)
        m_model->hide();
    else
        reveal();
}

void ApplicationDelegate::applicationShouldHandleReopen()
{
    restore();
}

void ApplicationDelegate::handleSignInCallback(const QString &callback)
{
    if (m_quitting || !m_model)
        return;
    // The browser has the focus now; the window comes back whether or not a sign-in waits for it.
    if (!m_model->account().browser().receiveCallback(callback))
        qCInfo(coreLog) << "a sign-in callback arrived with no sign-in open";
    restore();
}

void ApplicationDelegate::toggle()
{
    m_model->toggleDictation();
}

void ApplicationDelegate::quit()
{
    if (applicationShouldTerminate() == TerminateReply::now)
        terminationReply(true);
}

void ApplicationDelegate::importCopiedWords()
{
    if (m_quitting || !m_model)
        return;
    if (m_model->beginDictionaryImport(true))
        reveal();
}

void ApplicationDelegate::validate(QMenu *menu)
{
    for (QAction *action : menu->actions()) {
        const QString role = action->objectName();
        if (role == QLatin1String("importCopiedWords"))
            action->setEnabled(!m_quitting && m_model && !m_model->dictionaryImportLocked()
                               && !m_model->dictionaryImport().isOpen());
        else if (auto *updates = qobject_cast<AppUpdateMenuItem *>(action)) {
            // Off in this build: the updater has no engine.
            updates->render();
            if (m_quitting || !m_model)
                updates->setEnabled(false);
        }
    }
}

void ApplicationDelegate::buildMainMenu()
{
    QMenuBar *bar = m_workspace->menuBar();
    QMenu *app = bar->addMenu(QStringLiteral("Quenmar"));
    app->addAction(QStringLiteral("Show Quenmar"), this, &ApplicationDelegate::restore);
    app->addAction(QStringLiteral("Import copied words…"), this, &ApplicationDelegate::importCopiedWords)
        ->setObjectName(QStringLiteral("importCopiedWords"));
    app->addAction(new AppUpdateMenuItem(&m_model->updates(), [app] { app->close(); }, app));
    app->addSeparator();
    QAction *quitAction = app->addAction(QStringLiteral("Quit Quenmar"), this, &ApplicationDelegate::quit);
    quitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(app, &QMenu::aboutToShow, this, [this, app] { validate(app); });
    validate(app);

    QMenu *edit = bar->addMenu(QStringLiteral("Edit"));
    edit->addAction(QStringLiteral("Copy"), QKeySequence::Copy, this, [] { sendToFocus("copy"); });
    edit->addAction(QStringLiteral("Paste"), QKeySequence::Paste, this, [] { sendToFocus("paste"); });
    edit->addAction(QStringLiteral("Select All"), QKeySequence::SelectAll, this, [] { sendToFocus("selectAll"); });
}

void ApplicationDelegate::createTray()
{
    if (m_tray || !m_model || m_model->display().hidden)
        return;
    // Without a tray host the window and its menus are the whole shell.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_trayMenu = std::make_unique<QMenu>();
    m_trayMenu->setObjectName(QStringLiteral("trayMenu"));
    m_trayMenu->addAction(QStringLiteral("Show Quenmar"), this, &ApplicationDelegate::restore);
    connect(m_trayMenu.get(), &QMenu::aboutToShow, this, [this] { m_trayFocus = foreignFocus(); });
    m_trayMenu->addAction(QStringLiteral("Start / stop recording"), this, &ApplicationDelegate::toggleFromTray);
    m_trayMenu->addAction(QStringLiteral("Import copied words…"), this, &ApplicationDelegate::importCopiedWords)
        ->setObjectName(QStringLiteral("importCopiedWords"));
    QMenu *tray = m_trayMenu.get();
    m_trayMenu->addAction(new AppUpdateMenuItem(&m_model->updates(), [tray] { tray->close(); }, tray));
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(QStringLiteral("Quit Quenmar"), this, &ApplicationDelegate::quit);
    QMenu *menu = m_trayMenu.get();
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { validate(menu); });
    validate(menu);
    m_tray = std::make_unique<QSystemTrayIcon>(waveformIcon());
    m_tray->setToolTip(QStringLiteral("Quenmar"));
    m_tray->setContextMenu(menu);
    // A click on the icon shows the window, as the menu's first entry does: the menu itself is
    // the secondary click's, and a host that draws no menus (swaybar) has only the click.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            restore();
    });
    m_tray->show();
}

void ApplicationDelegate::setHidden(bool hidden)
{
    if (hidden) {
        for (QWidget *window : QApplication::topLevelWidgets())
            window->hide();
        m_tray.reset();
        m_trayMenu.reset();
        return;
    }
    createTray();
    reveal();
    // Hiding took every floating window down; bring back the ones that still have something to show.
    if (m_recordingBubble)
        m_recordingBubble->present(m_recordingBubble->current());
    if (m_rewritePanel)
        m_rewritePanel->update();
    if (m_liveCaptions)
        m_liveCaptions->update();
}

bool ApplicationDelegate::presentationAllowed() const
{
    return !m_quitting && m_model && !m_model->display().hidden;
}

void ApplicationDelegate::openMeetingNotes()
{
    if (m_quitting || !m_model || !m_meetingNotebook)
        return;
    const SessionState &session = m_model->session();
    if (session.activeMode == CaptureMode::meeting && session.sessionID)
        m_meetingNotebook->show();
    else
        m_model->startMeetingFromPill();
}

void ApplicationDelegate::showHideReminder(const HideReminder &reminder, std::function<void(int)> reply)
{
    if (m_quitting || !m_model || m_model->display().hidden || !m_workspace) {
        reply(AppModel::abortResponse);
        return;
    }
    reveal();
    auto *box = new QMessageBox(QMessageBox::Information, reminder.message, reminder.message, QMessageBox::NoButton,
                                m_workspace.get());
    box->setObjectName(QStringLiteral("hideReminder"));
    box->setInformativeText(reminder.informativeText);
    QList<QAbstractButton *> buttons;
    for (qsizetype i = 0; i < reminder.buttons.size(); ++i)
        buttons.append(box->addButton(reminder.buttons.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto answered = std::make_shared<bool>(false);
    const auto answer = [reply, answered](int response) {
        if (*answered)
            return;
        *answered = true;
        reply(response);
    };
    QPointer<QMessageBox> guard(box);
    *reminder.dismiss = [guard, answer] {
        answer(AppModel::abortResponse);
        if (guard)
            guard->close();
    };
    connect(box, &QMessageBox::buttonClicked, box, [buttons, answer](QAbstractButton *clicked) {
        const qsizetype index = buttons.indexOf(clicked);
        answer(index < 0 ? AppModel::abortResponse : AppModel::firstButtonResponse + int(index));
    });
    connect(box, &QDialog::finished, box, [answer] { answer(AppModel::abortResponse); });
    box->open();
}

} // namespace quenmar
