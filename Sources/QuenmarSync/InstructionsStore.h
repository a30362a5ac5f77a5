#pragma once

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarSync/AccountSyncClient.h"
#include "QuenmarSync/SyncInstructions.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

// The end of one load, awaited by every caller that shares it.
class InstructionsLoadRun : public QObject
{
    Q_OBJECT
public:
    bool ended = false;
    void end()
    {
        if (ended)
            return;
        ended = true;
        Q_EMIT finished();
    }
Q_SIGNALS:
    void finished();
};

// The signed-in account's custom instructions: the saved copy, the settings page's draft, and the
// copy handed to cloud requests. Lives on the main thread.
class InstructionsStore : public QObject
{
    Q_OBJECT
public:
    struct Connection
    {
        std::shared_ptr<AccountSyncClient> client;
        QString token;
    };
    using ConnectionSource = std::function<std::optional<Connection>()>;

    static const QString notLoadedNote;
    static const QString conflictMessage;
    static const QString tooLongMessage;
    static const QString savedMessage;

    InstructionsStore(ConnectionSource connection, const Clock &clock, QObject *parent = nullptr);
    ~InstructionsStore() override;

    const std::optional<SyncInstructionsDocument> &saved() const { return m_saved; }
    const std::optional<SyncInstructions> &draft() const { return m_draft; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &message() const { return m_message; }
    bool loadFailed() const { return m_loadFailed; }
    bool dirty() const;
    std::optional<SyncInstructions> sendable() const;

    QCoro::Task<> load();
    // The saved instructions after waiting at most `cap` for a running load.
    QCoro::Task<std::optional<SyncInstructions>> ready(std::chrono::milliseconds cap);
    QCoro::Task<std::optional<SyncInstructions>> frozen();
    void set(const QString &text, const InstructionTarget &target);
    void discard();
    QCoro::Task<bool> save();
    void reset();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<InstructionsLoadRun> startLoad();
    QCoro::Task<> performLoad(std::stop_token stop);

    ConnectionSource m_connection;
    const Clock &m_clock;
    QUuid m_epoch;
    TaskHandle m_loadTask;
    std::shared_ptr<InstructionsLoadRun> m_loading;

    std::optional<SyncInstructionsDocument> m_saved;
    std::optional<SyncInstructions> m_draft;
    // The revision the draft was edited from, kept while another device's newer text stands
    // unseen behind a conflict: a save goes against it, so the service refuses it again.
    std::optional<qint64> m_draftBase;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QString> m_message;
    bool m_loadFailed = false;
};

} // namespace quenmar
