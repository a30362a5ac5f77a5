#pragma once

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarSync/SyncInvitations.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>

namespace quenmar {

class AccountController;

// One committed recipient of an invitation, lower-cased as parsed.
struct InviteChip
{
    QString email;
    friend bool operator==(const InviteChip &, const InviteChip &) = default;
};

// E-mail invitations to friends: the addresses typed so far, the note, one batch submitted under a
// request identifier that makes a repeated submission safe, its delivery state polled while
// anything is queued or sending, and the retry of failed deliveries.
class InviteController : public QObject
{
    Q_OBJECT
public:
    static const QString fixAddressesSentence;
    static constexpr std::chrono::seconds pollInterval{3};
    static constexpr std::chrono::seconds retryPollInterval{5};

    explicit InviteController(AccountController *account, const Clock *clock = nullptr, QObject *parent = nullptr);
    ~InviteController() override;

    // Published.
    bool enabled() const { return m_enabled; }
    const QList<InviteChip> &chips() const { return m_chips; }
    const QString &draft() const { return m_draft; }
    const QString &note() const { return m_note; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &notice() const { return m_notice; }
    const std::optional<SyncInviteBatch> &batch() const { return m_batch; }

    // What the sheet's fields type.
    void setDraft(const QString &draft);
    void setNote(const QString &note);

    // Derived on every read.
    bool verified() const;
    QString senderName() const;
    qsizetype invalidCount() const;
    qsizetype validCount() const;
    qsizetype overLimit() const;
    bool canSend() const;
    QString resultLine() const;
    bool polling() const { return m_pollScheduled; }

    QCoro::Task<> loadConfig();
    void commit();
    void remove(const QString &email);
    QCoro::Task<> send();
    QCoro::Task<> retryFailed();
    QCoro::Task<> refresh();
    void reset();

Q_SIGNALS:
    void changed();

private:
    struct Pending
    {
        QString key;
        QUuid id;
    };

    void schedule(const SyncInviteBatch &batch, std::optional<Clock::Duration> after = std::nullopt);
    std::optional<QUuid> userID() const;
    // Addresses of the draft that are not chips yet, repeats inside the draft kept.
    QStringList newInDraft() const;
    void publish() { Q_EMIT changed(); }

    QPointer<AccountController> m_account;
    const Clock &m_clock;

    bool m_enabled = false;
    QList<InviteChip> m_chips;
    QString m_draft;
    QString m_note;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QString> m_notice;
    std::optional<SyncInviteBatch> m_batch;

    QUuid m_generation = QUuid::createUuid();
    std::optional<Pending> m_pending;
    TaskHandle m_polling;
    bool m_pollScheduled = false;
};

} // namespace quenmar
