#pragma once

#include "QuenmarDesktop/InsertionFailure.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Settings/KnownApplication.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quenmar {

// What the application model needs of the focused field of other applications: capture,
// insertion, copying and the accessibility switch.
class DesktopDriver
{
public:
    virtual ~DesktopDriver() = default;

    virtual std::optional<QString> targetCleanupContext() = 0;
    virtual std::optional<QString> targetNotice() const = 0;
    virtual bool pasteWasDispatched() const = 0;
    // After a dispatched paste, whether the target took the text, where the desktop can tell.
    virtual std::optional<bool> pasteConfirmed() const { return std::nullopt; }
    // Which rule refused the last paste, where the desktop names one.
    virtual std::optional<InsertionFailure> insertionFailure() const { return std::nullopt; }
    virtual bool targetIsSecure() const = 0;
    virtual std::optional<QString> targetApplicationID() const = 0;
    virtual std::optional<QString> targetWebsiteHost() const = 0;
    virtual Clock::Duration pasteGracePeriod() const = 0;
    virtual std::optional<int> pasteDispatchMilliseconds() const = 0;
    virtual int pasteAccessibilityReads() const = 0;

    virtual QString captureTarget(bool websiteStyles, bool cleanupContext) = 0;
    virtual void releaseTarget() = 0;
    virtual void invalidateTarget() = 0;
    virtual bool copy(const QString &text) = 0;
    virtual bool copy(const QString &text, const QByteArray &rtf) = 0;
    virtual void openAccessibilitySettings() = 0;
    // Whether other applications' fields can be read and written now (on Linux, the desktop's
    // accessibility switch).
    virtual bool accessibilityGranted() const = 0;
    virtual QList<KnownApplication> availableApplications() = 0;
    virtual void setTargetRefreshHandler(std::function<void(const QString &)> handler) = 0;
    virtual void setPasteRestoreFailureHandler(std::function<void()> handler) = 0;
    // Told what a delivery waits for while it waits (the desktop's question).
    virtual void setDeliveryStatusHandler(std::function<void(const QString &)>) {}
    // The user cancels while the delivery waits on the desktop's question: the wait ends and
    // nothing is typed. False where no delivery waits so.
    virtual bool stopWaitingForDesktop() { return false; }
    // The session paused (the screen locked, the system asleep, another session in front): words
    // waiting on the desktop's question or being typed stop where they are, and nothing of them
    // goes in afterwards, at the unlock or ever.
    virtual void interruptDelivery() { invalidateTarget(); }

    virtual QCoro::Task<QString> paste(QString text) = 0;
    virtual QCoro::Task<QString> insertHere(QString text) = 0;
    virtual QCoro::Task<> settlePasteRestore() = 0;
};

} // namespace quenmar
