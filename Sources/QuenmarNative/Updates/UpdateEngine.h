#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace quenmar {

// The updater the controller drives: the framework's own object, or a fake in tests. No build of
// this program on Linux creates one: the package manager updates the program.
class UpdateEngine
{
public:
    virtual ~UpdateEngine() = default;

    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual bool sessionInProgress() const = 0;
    virtual void checkForUpdates() = 0;
};

// The model's side of an installation: what may interrupt work, and the reservation that makes a
// restart safe. Held weakly by the controller.
class UpdateHost : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool updateInstallationPending() const = 0;
    virtual bool updatePrivateReviewNeeded() const = 0;
    virtual void setUpdatePrivateReviewNeeded(bool needed) = 0;
    virtual bool shutdownRequested() const = 0;
    virtual void setShutdownRequested(bool requested) = 0;
    virtual bool updateInteractionAllowed() const = 0;
    virtual QString error() const = 0;
    virtual void setError(const QString &error) = 0;
    virtual QCoro::Task<bool> reserveUpdateInstallation(bool discardPrivateHistory) = 0;
    virtual void releaseUpdateInstallation() = 0;
    virtual void refreshRecordingPresentation() = 0;
};

} // namespace quenmar
