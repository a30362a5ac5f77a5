#pragma once

#include "QuenmarCore/Meetings/MeetingCandidate.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include "QuenmarNative/Model/State/PageHost.h"
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QDBusMessage;
class QDBusPendingCall;

namespace quenmar {

class ControlsPageHost;

// The session's MPRIS players in one table, kept current by the bus's own announcements (names
// that come and go, players that report a new playback status). Reading the table never calls the
// bus, and every call it makes is asynchronous with a short time-out, so a frozen player can never
// stall the thread the table lives on.
class MediaPlayers final : public QObject
{
    Q_OBJECT
public:
    struct Player
    {
        QString service; // its bus name, org.mpris.MediaPlayer2.…
        QString status;  // "Playing", "Paused" or "Stopped"
        friend bool operator==(const Player &, const Player &) = default;
    };
    static constexpr int callMilliseconds = 250;

    // The players on `bus`, leaving out any owned by the process `ownPid` (by default this one).
    explicit MediaPlayers(QDBusConnection bus = QDBusConnection::sessionBus(), qint64 ownPid = -1,
                          QObject *parent = nullptr);

    // The players whose owner and status are known, in no particular order.
    QList<Player> players() const;
    // Asks a player to pause or play; the table then asks it for its status again.
    void pause(const QString &service);
    void play(const QString &service);
    // Completes once no call of the table is outstanding (each ends within the time-out).
    QCoro::Task<> settled();

Q_SIGNALS:
    void changed();
    void callsEnded();

private Q_SLOTS:
    void nameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);
    void propertiesChanged(const QString &interface, const QVariantMap &changedProperties,
                           const QStringList &invalidated, const QDBusMessage &message);

private:
    struct Entry
    {
        QString owner;
        std::optional<qint64> pid;
        std::optional<QString> status;
    };

    void track(const QString &service, const QString &owner);
    void askStatus(const QString &service);
    void command(const QString &service, const QString &method);
    // Sends `message`; `answered` sees the reply, or nothing when the call failed or timed out.
    void send(const QDBusMessage &message, std::function<void(const QDBusMessage &)> answered);

    QDBusConnection m_bus;
    qint64 m_ownPid;
    QHash<QString, Entry> m_entries;
    int m_pending = 0;
};

// Pauses what other applications are playing while a dictation runs and resumes it afterwards:
// only players it paused itself, only those still paused, never during a call.
class MediaPauseController final : public QObject
{
    Q_OBJECT
public:
    using Read = std::function<QList<MeetingAudioActivity>()>;
    using Settle = std::function<QCoro::Task<>()>;

    // `read` answers which applications use audio (a call in progress pauses nothing); `settle`
    // is the wait before checking that the players went quiet (0.4 s by default), after which the
    // players' own answers are awaited too.
    MediaPauseController(ControlsPageHost *model, Read read,
                         std::shared_ptr<MediaPlayers> players = std::make_shared<MediaPlayers>(), Settle settle = {},
                         QObject *parent = nullptr);

    const QSet<QString> &paused() const { return m_paused; }

private:
    void follow();
    void begin();
    void end();
    void resume(const QSet<QString> &services);
    QCoro::Task<> pausing(quint64 expected);

    HostPointer<ControlsPageHost> m_model;
    Read m_read;
    std::shared_ptr<MediaPlayers> m_players;
    Settle m_settle;
    QString m_phase;
    quint64 m_generation = 0;
    QSet<QString> m_paused;
};

} // namespace quenmar
