#pragma once

#include "QuenmarNative/Quit/QuitState.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace quenmar {

class AccountAlertsController;
class AccountBackupController;
class AccountController;
class AppUpdater;
class CaptureDriver;
class DesktopDriver;
class DictationClipWriter;
class DictionaryImportDraft;
class EditorDictation;
class InboxController;
class QuitHost;
class ScratchpadController;
class TeamController;
class UpdateHost;
class VoiceControls;

// The controllers a quit stops, flushes or asks; all outlive the quit controller.
struct QuitServices
{
    AccountController *account = nullptr;
    AccountBackupController *backup = nullptr;
    TeamController *team = nullptr;
    AccountAlertsController *alerts = nullptr;
    InboxController *inbox = nullptr;
    VoiceControls *voiceControls = nullptr;
    ScratchpadController *scratchpad = nullptr;
    EditorDictation *thoughtsDictation = nullptr;
    DictionaryImportDraft *dictionaryImport = nullptr;
    DesktopDriver *desktop = nullptr;
    CaptureDriver *capture = nullptr;
};

// The quit sequence and the update installation guard. The running work a quit ends is the
// model's `work` record, which its owners fill; the rest is asked of the host.
class QuitController final : public QObject
{
    Q_OBJECT
public:
    QuitController(QuitServices services, std::unique_ptr<QuitHost> host, ShutdownWork &work,
                   QObject *parent = nullptr);
    ~QuitController() override;

    // Runs every step of a quit in order; true when Quenmar may quit, else the reason is in the error.
    QCoro::Task<bool> shutdown();
    // Every step of shutdown() that ran, by name.
    const QStringList &shutdownTrace() const { return m_shutdownTrace; }
    // Points the quit's dictation steps at the session's own clock, operation, clip and archive.
    void installSessionShutdown();
    // Blocks each writer's queue on a worker thread; the main thread keeps serving the clipboard.
    static QCoro::Task<> awaitClipWritersIdle(QList<std::shared_ptr<DictationClipWriter>> writers);

    bool updateInteractionAllowed() const;
    std::optional<QString> updateInstallBlocker() const;
    QCoro::Task<bool> reserveUpdateInstallation(bool discardPrivateHistory);
    void releaseUpdateInstallation();
    void setUpdatePrivateReviewNeeded(bool needed);
    bool updateTerminationInProgress() const { return m_updateTerminationInProgress; }
    void setUpdateTerminationInProgress(bool on) { m_updateTerminationInProgress = on; }
    bool updateInstallationAborted() const { return m_updateInstallationAborted; }
    void setUpdateInstallationAborted(bool on) { m_updateInstallationAborted = on; }
    // The update controller, created on first use over this build's Info map.
    AppUpdater &updates();
    static QVariantMap buildInfo();

private:
    void installShutdownWork();
    QCoro::Task<bool> refuseShutdown(QString sentence);
    // The quit's stages, in their order.
    QCoro::Task<std::optional<bool>> endInteractions();
    QCoro::Task<std::optional<bool>> saveSettingsBeforeQuit();
    QCoro::Task<std::optional<bool>> stopBackgroundWork();
    QCoro::Task<std::optional<bool>> flushSharedDrafts();
    QCoro::Task<std::optional<bool>> saveMeetingThoughts();
    QCoro::Task<std::optional<bool>> stopMeeting();
    QCoro::Task<std::optional<bool>> endDictation();
    QCoro::Task<bool> settleLastWrites();
    // No new recording, import or voice command starts while the quit or a restart runs.
    void stopNewWork();
    void trace(const QString &step) { m_shutdownTrace.append(step); }

    QuitServices m_services;
    std::unique_ptr<QuitHost> m_host;
    ShutdownWork &m_work;
    bool m_updateTerminationInProgress = false;
    bool m_updateInstallationAborted = false;
    QStringList m_shutdownTrace;
    bool m_meetingStopped = true; // this quit's meeting stopped, or nothing of one ran
    std::shared_ptr<UpdateHost> m_updateHost;
    std::shared_ptr<AppUpdater> m_updates;
};

} // namespace quenmar
