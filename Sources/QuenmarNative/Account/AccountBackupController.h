#pragma once

#include "QuenmarCore/Account/AccountBackupState.h"
#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/JsonWriter.h"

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

    // A record's fingerprint: lower-case hexadecimal SHA-256 of its compact JSON, keys sorted.
    // Taken over the shared preferences and note contents; throws the writer's EncodingError.
    template<class T>
    static QString fingerprint(const T &value)
    {
        return digest(json(value));
    }
    // The agreement of both sides: both fingerprints and bases, the account revision, nothing pending.
    template<class T>
    static AccountBackupState::Checkpoint checkpoint(const T &local, const T &remote, qint64 revision)
    {
        const QByteArray localJson = json(local);
        const QByteArray remoteJson = json(remote);
        AccountBackupState::Checkpoint made;
        made.confirmed = digest(localJson);
        made.remoteConfirmed = digest(remoteJson);
        made.localBase = localJson;
        made.remoteBase = remoteJson;
        made.remoteRevision = revision;
        return made;
    }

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
    // The bases are the same bytes: they are only ever decoded again.
    template<class T>
    static QByteArray json(const T &value)
    {
        QByteArray bytes;
        Json::Writer writer(bytes);
        value.writeJson(writer);
        return bytes;
    }
    static QString digest(const QByteArray &json);

    bool m_enabled = true;
    QString m_status = QStringLiteral("Sign in to back up your saved work.");
    bool m_applyingRemote = false;
    bool m_uploading = false;
    bool m_dirty = false;
    int m_scheduledRuns = 0;
};

} // namespace quenmar
