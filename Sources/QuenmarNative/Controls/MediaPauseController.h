#pragma once

#include "QuenmarCore/Meetings/MeetingCandidate.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

namespace quenmar {

class AppModel;

// Media players of the session, as MPRIS describes them.
struct MediaPlayers
{
    struct Player
    {
        QString service; // its bus name, org.mpris.MediaPlayer2.…
        QString status;  // "Playing", "Paused" or "Stopped"
    };
    // Throws when the bus cannot be asked.
    std::function<QList<Player>()> list;
    std::function<void(const QString &service)> pause;
    std::function<void(const QString &service)> play;

    // The players on `bus`, leaving out any owned by the process `ownPid` (by default this one).
    static MediaPlayers mpris(QDBusConnection bus = QDBusConnection::sessionBus(), qint64 ownPid = -1);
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
    // is the wait before checking that the players went quiet (0.4 s by default).
    MediaPauseController(AppModel *model, Read read, MediaPlayers players = MediaPlayers::mpris(), Settle settle = {},
                         QObject *parent = nullptr);

    const QSet<QString> &paused() const { return m_paused; }

private:
    void follow();
    void begin();
    void end();
    void resume(const QSet<QString> &services);
    QCoro::Task<> pausing(quint64 expected);

    QPointer<AppModel> m_model;
    Read m_read;
    MediaPlayers m_players;
    Settle m_settle;
    QString m_phase;
    quint64 m_generation = 0;
    QSet<QString> m_paused;
};

} // namespace quenmar
