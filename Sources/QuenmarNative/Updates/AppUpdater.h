#pragma once

#include "QuenmarNative/Updates/UpdateEngine.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

class KeptTask;

// What the framework reports about an update on offer.
struct UpdateItem
{
    QString displayVersion;
    bool informationOnly = false;
};

struct UpdateError
{
    QString domain;
    qint64 code = 0;
    QString description;
};

// Keeps the program up to date through an update engine, and never lets an update interrupt
// unsaved work: it installs only after the model has reserved itself.
class AppUpdater : public QObject
{
    Q_OBJECT
public:
    enum class Stage { disabled, idle, checking, available, downloading, extracting, ready, installing, current, failed, manual };
    Q_ENUM(Stage)

    using Choice = std::function<void(int)>;
    using Callback = std::function<void()>;
    using PrepareInstallation = std::function<QCoro::Task<bool>(bool discardPrivateHistory)>;

    static inline const QString disabledMessage = QStringLiteral("Updates come from your package manager (the quenmar package).");
    static inline const QString idleMessage = QStringLiteral("Quenmar checks for signed updates.");
    static constexpr qsizetype maximumVersionLength = 80; // user-perceived characters

    // Info keys; every one absent, false or empty unless a build sets it.
    static inline const QString enabledKey = QStringLiteral("QuenmarUpdatesEnabled");
    static inline const QString feedKey = QStringLiteral("QuenmarUpdateFeedURL");
    static inline const QString signedFeedKey = QStringLiteral("QuenmarUpdateRequireSignedFeed");
    static inline const QString verifyKey = QStringLiteral("QuenmarUpdateVerifyBeforeExtraction");
    static inline const QString publicKeyKey = QStringLiteral("QuenmarUpdatePublicEDKey");
    static inline const QString originKey = QStringLiteral("QuenmarServiceOrigin");

    AppUpdater(UpdateHost *model, std::shared_ptr<UpdateEngine> engine = {}, PrepareInstallation prepareInstallation = {},
               QObject *parent = nullptr);
    ~AppUpdater() override;

    static QString officialOrigin();
    static QString deferralDomain();
    static bool enabled(const QVariantMap &info, const QString &origin);

    // The build's Info map; this tree ships none of the keys, so the controller stays disabled.
    // engineFactory makes the updater when the build is enabled; it may throw to report a failed start.
    using EngineFactory = std::function<std::shared_ptr<UpdateEngine>()>;
    void start(const QVariantMap &info, const EngineFactory &engineFactory = {});

    Stage stage() const { return m_stage; }
    QString version() const { return m_version; }
    QString message() const { return m_message; }
    std::optional<double> progress() const { return m_progress; }
    UpdateEngine *engine() const { return m_engine.get(); }
    quint64 received() const { return m_received; }
    quint64 expected() const { return m_expected; }
    bool installationStaged() const { return m_installationStaged; }
    bool restartRequested() const { return m_restartRequested; }
    quint64 actionGeneration() const { return m_actionGeneration; }
    bool terminationRequested() const { return m_terminationRequested; }
    bool quitWithoutInstall() const { return m_quitWithoutInstall; }
    bool hasChoice() const { return bool(m_choice); }
    bool hasCancel() const { return bool(m_cancel); }
    // Hands the running check's or download's cancellation to the caller, once.
    Callback takeCancel()
    {
        Callback cancel = std::move(m_cancel);
        m_cancel = nullptr;
        Q_EMIT changed();
        return cancel;
    }
    bool hasRetryTermination() const { return bool(m_retryTermination); }
    // The model it refers to still exists and allows update controls to act.
    bool hostAllowsInteraction() const { return m_model && m_model->updateInteractionAllowed(); }
    void setRevealSettings(Callback reveal) { m_revealSettings = std::move(reveal); }

    // User actions.
    void check();
    void download();
    void later();
    QCoro::Task<> restart(bool discardPrivateHistory);

    // Quit cooperation.
    QCoro::Task<bool> prepareForTermination();
    bool admitTermination();
    void terminationCancelled();

    // The engine's user-driver callbacks.
    struct PermissionReply { bool automaticChecks = false; bool sendSystemProfile = false; };
    PermissionReply permissionRequested() const;
    void userInitiatedCheckStarted(Callback cancellation);
    void updateFound(const UpdateItem &item, int stateStage, Choice reply);
    void updateNotFound(const UpdateError &error, const Callback &acknowledgement);
    void updaterError(const UpdateError &error, const Callback &acknowledgement);
    void downloadStarted(Callback cancellation);
    void expectedContentLength(quint64 length);
    void dataReceived(quint64 length);
    void extractionStarted();
    void extractionProgress(double value);
    void readyToInstall(Choice reply);
    void installing(bool applicationTerminated, Callback retry);
    void installedAndRelaunched(const Callback &acknowledgement);
    void dismissUpdateInstallation();

    // The engine's delegate decisions.
    std::optional<UpdateError> checkRefusal() const; // none allows the check
    QString feedAddress() const;
    bool shouldRelaunch() const;
    void sessionAborted(const UpdateError &error);
    bool willInstallOnQuit(const UpdateItem &item, Callback immediateInstallation);

    static inline const QString engineDomain = QStringLiteral("UpdateEngineErrorDomain");

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<bool> prepare(bool discardPrivateHistory);
    void clearActions();
    void failureReset();
    void releaseInstallation();
    void recomputeProgress();
    void bump() { ++m_actionGeneration; }
    void set(Stage stage, const QString &message);

    Stage m_stage = Stage::disabled;
    QString m_version;
    QString m_message = disabledMessage;
    std::optional<double> m_progress;
    double m_announcedProgress = 0;
    QPointer<UpdateHost> m_model;
    std::shared_ptr<UpdateEngine> m_engine;
    Choice m_choice;
    Callback m_cancel;
    Callback m_retryTermination;
    quint64 m_received = 0;
    quint64 m_expected = 0;
    bool m_installationStaged = false;
    bool m_restartRequested = false;
    quint64 m_actionGeneration = 0;
    bool m_restarting = false;
    bool m_terminationRequested = false;
    bool m_quitWithoutInstall = false;
    std::shared_ptr<KeptTask> m_preparation;
    PrepareInstallation m_prepareInstallation;
    Callback m_revealSettings;
};

} // namespace quenmar
