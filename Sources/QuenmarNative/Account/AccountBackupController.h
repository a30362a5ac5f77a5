#pragma once

#include "QuenmarCore/Store/NativeStore.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace quenmar {

class AccountController;

// The account backup of the store. The backup runs themselves come with the backup; here are the
// hooks the application installs and the state it reads.
class AccountBackupController : public QObject
{
    Q_OBJECT
public:
    using Commit = std::function<QCoro::Task<>()>;
    using ReceiveCommit = std::function<QCoro::Task<>(AccountBackupSnapshot, Commit)>;

    static constexpr int receiveIntervalSeconds = 60;

    explicit AccountBackupController(QObject *parent = nullptr) : QObject(parent) {}

    std::function<bool(const AccountBackupSnapshot &)> receiveReady = [](const AccountBackupSnapshot &) { return false; };
    ReceiveCommit receiveCommit;

    bool enabled() const { return m_enabled; }
    const QString &status() const { return m_status; }
    bool applyingRemote() const { return m_applyingRemote; }
    bool uploading() const { return m_uploading; }
    bool dirty() const { return m_dirty; }
    int scheduledRuns() const { return m_scheduledRuns; }

    // Marks the store's work dirty for the next debounced run.
    void schedule(std::shared_ptr<NativeStore> store, AccountController *account);
    void stop();

    void setApplyingRemote(bool value);
    void setUploading(bool value);

Q_SIGNALS:
    void changed();

private:
    bool m_enabled = true;
    QString m_status = QStringLiteral("Sign in to back up your saved work.");
    bool m_applyingRemote = false;
    bool m_uploading = false;
    bool m_dirty = false;
    int m_scheduledRuns = 0;
};

} // namespace quenmar
