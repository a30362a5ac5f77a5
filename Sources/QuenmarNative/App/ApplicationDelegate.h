#pragma once

#include "QuenmarDesktop/Linux/LinuxPlatform.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QMainWindow;
class QMenu;
class QSettings;
class QSystemTrayIcon;

namespace quenmar {

class AppModel;
class DiagnosticsLog;
class FileDialogService;
class FloatingControlsController;
class LiveCaptionsController;
class LiveCaptionsPanel;
class MeetingNotebookController;
class RewritePanelController;
class GlobalHotkeys;
class DesktopWays;
class PortalDelivery;
class CloudCredentialStore;
class PortalDictationKeys;
class DictationCommands;
struct ShortcutCommands;
class MeetingAudioActivityReader;
class MeetingDetectionController;
class MediaPauseController;
class WhatsNewPresenter;
class QuitSignals;
struct HideReminder;

// Owns the shell around the model: the workspace window, the tray icon and its menu, the main
// menu, the global hot keys, and what opening Quenmar again does.
class ApplicationDelegate : public QObject
{
    Q_OBJECT
public:
    // Without a model the start-up creates one with the real services of this computer.
    ApplicationDelegate(std::shared_ptr<AppModel> model, std::unique_ptr<GlobalHotkeys> hotkeys,
                        QSettings *defaults, QObject *parent = nullptr);
    ~ApplicationDelegate() override;

    void applicationDidFinishLaunching();

    // Commands of the menus.
    void restore();
    void toggle();
    void quit();
    void importCopiedWords();
    void toggleFromTray();
    // Opening Quenmar again (a second start of the same profile).
    void applicationShouldHandleReopen();
    // The browser's return from sign-in, forwarded by a later start.
    void handleSignInCallback(const QString &callback);

    void reveal();
    void setHidden(bool hidden);
    void createTray();
    void showHideReminder(const HideReminder &reminder, std::function<void(int)> reply);
    // The recording bubble's request: the notebook of the meeting that records now.
    void openMeetingNotes();
    FloatingControlsController *recordingBubble() const { return m_recordingBubble.get(); }
    MeetingNotebookController *meetingNotebook() const { return m_meetingNotebook.get(); }

    AppModel *model() const { return m_model.get(); }
    // The dictation session as commands drive it (`quenmar --dictation`, a portal's shortcut);
    // there once the application has finished launching.
    DictationCommands *dictationCommands() const { return m_dictationCommands.get(); }
    // The hide key and the voice rewrite key as commands (`quenmar --hide`, `quenmar --rewrite`).
    ShortcutCommands shortcutCommands();
    QMainWindow *workspace() const { return m_workspace.get(); }
    QSystemTrayIcon *tray() const { return m_tray.get(); }
    QMenu *trayMenu() const { return m_trayMenu.get(); }
    bool quitting() const { return m_quitting; }
    static bool hasLaunchedBefore(QSettings &defaults);

    // Quitting (Quit/Termination.cpp). Every quit request comes here; the answer of a deferred
    // one goes through terminationReply, and a request during a running quit joins it.
    enum class TerminateReply { now, later, cancel };
    TerminateReply applicationShouldTerminate();
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    std::function<void(bool quit)> terminationReply = [](bool quit) { defaultTerminationReply(quit); };
    static void defaultTerminationReply(bool quit);
    // Meeting detection pauses while a quit runs; by default the delegate's own detector.
    std::function<void(bool running)> meetingDetection;
    // SIGTERM, SIGINT, SIGHUP and the session manager's logout request.
    void listenForQuitRequests();

private:
    void buildMainMenu();
    void validate(QMenu *menu);
    // The launch's steps, in order.
    void createModel();
    void createWorkspaceWindow(AppModel *model);
    void createFloatingControls(AppModel *model);
    void startFirstRun(AppModel *model);
    void restoreAccountSession();
    void connectHotkeys();
    void createPortalKeys();
    void bindPortalKeys();
    void followPortalHideKey();
    void createPortalDelivery();
    void createDictationCommands();
    QCoro::Task<> runTermination();
    void rollBackTermination();

    std::shared_ptr<AppModel> m_model;
    std::unique_ptr<GlobalHotkeys> m_hotkeys;
    std::shared_ptr<DesktopWays> m_desktopWays;
    std::unique_ptr<PortalDictationKeys> m_portalKeys;
    std::unique_ptr<PortalDelivery> m_portalDelivery;
    // The keyring item of the portal's permission token, once the profile is known.
    std::shared_ptr<std::shared_ptr<CloudCredentialStore>> m_portalPermission;
    std::unique_ptr<DictationCommands> m_dictationCommands;
    QSettings *m_defaults;
    std::shared_ptr<DiagnosticsLog> m_diagnostics;
    std::shared_ptr<FileDialogService> m_dialogs;
    std::unique_ptr<QMainWindow> m_workspace;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_trayMenu;
    std::optional<ForeignFocus> m_trayFocus;
    std::unique_ptr<MeetingAudioActivityReader> m_audioActivity;
    // After the reader they read through.
    std::unique_ptr<MeetingDetectionController> m_meetingDetection;
    std::unique_ptr<MediaPauseController> m_mediaPause;
    std::unique_ptr<WhatsNewPresenter> m_whatsNew;
    // The floating windows around the workspace.
    std::unique_ptr<MeetingNotebookController> m_meetingNotebook;
    std::unique_ptr<FloatingControlsController> m_recordingBubble;
    std::unique_ptr<RewritePanelController> m_rewritePanel;
    std::unique_ptr<LiveCaptionsPanel> m_liveCaptionsPanel;
    std::unique_ptr<LiveCaptionsController> m_liveCaptions;
    bool presentationAllowed() const;
    bool m_quitting = false;
    std::unique_ptr<QuitSignals> m_quitSignals;
};

} // namespace quenmar
