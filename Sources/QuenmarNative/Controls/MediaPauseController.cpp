/*
 * Follows the model's phase and turns its changes into pause and play requests to media players
 * over D-Bus. Entering "listening" starts a coroutine that notes who is playing, asks them to
 * pause, waits, and looks again to learn who obeyed. Moving to another phase resumes the players
 * recorded in m_paused. The two halves overlap when a dictation is shorter than the wait, so
 * m_generation tells the coroutine whether its dictation is still the current one.
 */
#include "QuenmarNative/Controls/MediaPauseController.h"

#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace quenmar {

namespace {

const QString mprisPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString mprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
constexpr int callMilliseconds = 1000;

QSet<QString> playing(const QList<MediaPlayers::Player> &players)
{
    QSet<QString> services;
    for (const auto &player : players)
        if (player.status == QLatin1String("Playing"))
            services.insert(player.service);
    return services;
}

} // namespace

MediaPlayers MediaPlayers::mpris(QDBusConnection bus, qint64 ownPid)
{
    MediaPlayers players;
    // A negative ownPid stands for the current process.
    const qint64 self = ownPid < 0 ? QCoreApplication::applicationPid() : ownPid;
    players.list = [bus, self]() -> QList<Player> {
        QDBusConnectionInterface *names = bus.interface();
        if (!names)
            throw NativeIssue(QStringLiteral("The session bus is not available."));
        const QDBusReply<QStringList> registered = names->registeredServiceNames();
        if (!registered.isValid())
            throw NativeIssue(registered.error().message());
        QList<Player> found;
        for (const QString &service : registered.value()) {
            if (!service.startsWith(mprisPrefix))
                continue;
            const QDBusReply<uint> pid = names->servicePid(service);
            // A service whose process cannot be determined stays in the running; it is skipped
            // just when its owner is known to be this process.
            if (pid.isValid() && qint64(pid.value()) == self)
                continue; // our own player is not someone else's media
            QDBusMessage get = QDBusMessage::createMethodCall(service, mprisPath,
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get << playerInterface << QStringLiteral("PlaybackStatus");
            // The call blocks for up to a second per player. One that does not answer validly is
            // left out of the list instead of failing the whole reading.
            const QDBusReply<QDBusVariant> status = bus.call(get, QDBus::Block, callMilliseconds);
            if (status.isValid())
                found.append({service, status.value().variant().toString()});
        }
        return found;
    };
    // Builds the pause and play functions from a method name. The reply is ignored, so callers
    // learn the outcome by listing the players again.
    const auto command = [bus](const QString &method) {
        return [bus, method](const QString &service) {
            bus.call(QDBusMessage::createMethodCall(service, mprisPath, playerInterface, method), QDBus::Block,
                     callMilliseconds);
        };
    };
    players.pause = command(QStringLiteral("Pause"));
    players.play = command(QStringLiteral("Play"));
    return players;
}

MediaPauseController::MediaPauseController(AppModel *model, Read read, MediaPlayers players, Settle settle,
                                           QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_read(std::move(read))
    , m_players(std::move(players))
    , m_settle(std::move(settle))
{
    if (!m_settle)
        m_settle = []() -> QCoro::Task<> {
            try {
                auto waiting = Clock::continuous().sleep(std::chrono::milliseconds(400), {});
                co_await waiting;
            } catch (const CancellationError &) {
            }
        };
    // Taking the current phase as the starting point means a controller created in the middle of
    // "listening" does nothing until that phase is entered anew.
    if (m_model) {
        m_phase = m_model->display().phase;
        connect(m_model, &AppModel::changed, this, &MediaPauseController::follow);
    }
}

// Acts on transitions, not on states: m_phase holds the last phase seen, so further changes within
// one phase neither pause nor resume again.
void MediaPauseController::follow()
{
    if (!m_model || m_model->display().phase == m_phase)
        return; // the model changed something else
    m_phase = m_model->display().phase;
    if (m_phase == QLatin1String("listening")) {
        if (m_model->session().activeMode == CaptureMode::dictation && m_model->settings().pauseMediaWhileDictating)
            begin();
        return;
    }
    // The setting is not consulted here, so players paused earlier are resumed even if it was
    // switched off during the dictation.
    end();
}

void MediaPauseController::begin()
{
    ++m_generation;
    // The pointer and generation are passed as arguments because a coroutine copies its parameters
    // into its frame, while captures would die with this temporary lambda.
    [[maybe_unused]] QCoro::Task<> running = [](QPointer<MediaPauseController> self, quint64 expected) -> QCoro::Task<> {
        if (!self)
            co_return;
        try {
            auto pausing = self->pausing(expected);
            co_await pausing;
        } catch (...) {
            // Media pause is a courtesy: a player or bus that fails leaves everything as it is.
        }
    }(this, m_generation);
}

QCoro::Task<> MediaPauseController::pausing(quint64 expected)
{
    const QPointer<MediaPauseController> self(this);
    if (m_generation != expected)
        co_return;
    if (!MeetingCandidate::from(m_read()).isEmpty())
        co_return; // a call is going on
    const QSet<QString> before = playing(m_players.list());
    if (before.isEmpty())
        co_return;
    for (const QString &service : before)
        m_players.pause(service);
    // The local copy lives in the coroutine's frame, so the callable outlasts the wait even if the
    // controller is destroyed meanwhile. For the same reason self is checked before any member is
    // touched again.
    const Settle settle = m_settle;
    auto settling = settle();
    co_await settling;
    if (!self)
        co_return;
    // Only a player that went quiet was paused by us; one that ignored the request is left alone.
    QSet<QString> confirmed = before;
    // With A and B playing before and B still playing now, A alone is confirmed.
    confirmed.subtract(playing(m_players.list()));
    if (confirmed.isEmpty())
        co_return;
    // end() has already run if the generation moved on, and it could not have known of these
    // players, so they are resumed here instead of being recorded.
    if (m_generation == expected)
        m_paused.unite(confirmed);
    else
        resume(confirmed); // the dictation ended while we waited
}

void MediaPauseController::end()
{
    // This must come before the early return: m_paused is still empty while a pausing pass waits,
    // and the new generation is what tells that pass to undo its work.
    ++m_generation;
    if (m_paused.isEmpty())
        return;
    // The set is emptied before resuming, so a further phase change finds nothing left to resume.
    const QSet<QString> services = std::exchange(m_paused, {});
    resume(services);
}

void MediaPauseController::resume(const QSet<QString> &services)
{
    try {
        for (const auto &player : m_players.list()) {
            // A player the user restarted or stopped meanwhile is theirs again.
            if (services.contains(player.service) && player.status == QLatin1String("Paused"))
                m_players.play(player.service);
        }
    } catch (...) {
        // Nothing is resumed when the players cannot be read.
    }
}

} // namespace quenmar
