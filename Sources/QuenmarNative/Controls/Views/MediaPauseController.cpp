/*
 * Pauses other applications' media players over D-Bus while a dictation listens and starts them
 * again afterwards. MediaPlayers holds a table of player names with owner, process and status,
 * filled by asynchronous replies and bus signals. MediaPauseController watches the model's phase:
 * entering "listening" may start pausing(), and a change to another phase runs end(). Because
 * pausing() waits between its request and its check, m_generation tells it whether the dictation
 * it belongs to is still the current one. m_paused holds the players that end() has to resume.
 */
#include "QuenmarNative/Controls/Views/MediaPauseController.h"

#include "QuenmarNative/Controls/ControlsPageHost.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <QCoroSignal>

namespace quenmar {

namespace {

const QString mprisPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString mprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString playbackStatus = QStringLiteral("PlaybackStatus");

QSet<QString> playing(const QList<MediaPlayers::Player> &players)
{
    QSet<QString> services;
    for (const auto &player : players)
        if (player.status == QLatin1String("Playing"))
            services.insert(player.service);
    return services;
}

// A property's value arrives wrapped in a QDBusVariant, possibly more than once, and toString() on
// the wrapper would not give the status. A plain value passes through unchanged.
QVariant unwrapped(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

QDBusMessage busCall(const QString &method, const QString &argument = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(busService, busPath, busService, method);
    if (!argument.isEmpty())
        message << argument;
    return message;
}

} // namespace

MediaPlayers::MediaPlayers(QDBusConnection bus, qint64 ownPid, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_ownPid(ownPid < 0 ? QCoreApplication::applicationPid() : ownPid)
{
    if (!m_bus.isConnected())
        return; // no session bus: no players to pause
    // Both signals are subscribed before the names are listed, so a player that appears in between
    // is not missed.
    m_bus.connect(busService, busPath, busService, QStringLiteral("NameOwnerChanged"), this,
                  SLOT(nameOwnerChanged(QString, QString, QString)));
    // The empty service name accepts this signal from any sender; propertiesChanged() then matches
    // the sender to an entry.
    m_bus.connect(QString(), mprisPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    send(busCall(QStringLiteral("ListNames")), [this](const QDBusMessage &reply) {
        // A name already in the table came in through nameOwnerChanged() with its owner, and
        // tracking it again would throw away what is known about it.
        for (const QString &name : reply.arguments().value(0).toStringList())
            if (name.startsWith(mprisPrefix) && !m_entries.contains(name))
                track(name, {});
    });
}

QList<MediaPlayers::Player> MediaPlayers::players() const
{
    QList<Player> known;
    // An entry stays out until both its process and its status have been answered, so a player
    // that answers neither is never paused. Players in the process m_ownPid are left out as well.
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        if (it->pid && *it->pid != m_ownPid && it->status)
            known.append({it.key(), *it->status});
    return known;
}

void MediaPlayers::track(const QString &service, const QString &owner)
{
    // Replaces an existing entry, so after a change of owner the old process and status are
    // forgotten and the player drops out of players() until the new answers arrive.
    m_entries.insert(service, Entry{owner, std::nullopt, std::nullopt});
    if (owner.isEmpty())
        send(busCall(QStringLiteral("GetNameOwner"), service), [this, service](const QDBusMessage &reply) {
            // The entry is looked up again because the name may have left the bus before the
            // reply. An owner set meanwhile by nameOwnerChanged() is newer and is kept.
            if (auto it = m_entries.find(service); it != m_entries.end() && it->owner.isEmpty())
                it->owner = reply.arguments().value(0).toString();
        });
    send(busCall(QStringLiteral("GetConnectionUnixProcessID"), service), [this, service](const QDBusMessage &reply) {
        if (auto it = m_entries.find(service); it != m_entries.end()) {
            it->pid = reply.arguments().value(0).toLongLong();
            Q_EMIT changed();
        }
    });
    askStatus(service);
}

void MediaPlayers::askStatus(const QString &service)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, mprisPath, propertiesInterface, QStringLiteral("Get"));
    get << playerInterface << playbackStatus;
    send(get, [this, service](const QDBusMessage &reply) {
        if (auto it = m_entries.find(service); it != m_entries.end()) {
            it->status = unwrapped(reply.arguments().value(0)).toString();
            Q_EMIT changed();
        }
    });
}

void MediaPlayers::pause(const QString &service)
{
    command(service, QStringLiteral("Pause"));
}

void MediaPlayers::play(const QString &service)
{
    command(service, QStringLiteral("Play"));
}

void MediaPlayers::command(const QString &service, const QString &method)
{
    // The status is asked again after the answer, for players that do not announce their changes.
    send(QDBusMessage::createMethodCall(service, mprisPath, playerInterface, method),
         [this, service](const QDBusMessage &) { askStatus(service); });
}

void MediaPlayers::send(const QDBusMessage &message, std::function<void(const QDBusMessage &)> answered)
{
    // Counts calls in flight for settled(); each one is taken off again when its watcher finishes,
    // whether it succeeded or not.
    ++m_pending;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, callMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, answered = std::move(answered)](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                const QDBusMessage reply = call->reply();
                // The callback runs before the count goes down, so a call it sends keeps the table
                // busy. For a pause the count goes 1, then 2 as askStatus() sends its call, then
                // 1, and reaches 0 once the status is answered. Counting down first would emit
                // callsEnded() with the status still unknown.
                if (reply.type() == QDBusMessage::ReplyMessage)
                    answered(reply);
                if (--m_pending == 0)
                    Q_EMIT callsEnded();
            });
}

QCoro::Task<> MediaPlayers::settled()
{
    const QPointer<MediaPlayers> self(this);
    // The count is read again after each wake-up, as new calls may have been sent by then, and
    // self is checked because the table may be destroyed during the wait.
    while (self && self->m_pending > 0)
        co_await qCoro(self.data(), &MediaPlayers::callsEnded);
}

void MediaPlayers::nameOwnerChanged(const QString &name, const QString &, const QString &newOwner)
{
    if (!name.startsWith(mprisPrefix))
        return;
    // An empty new owner means that the name has left the bus.
    if (newOwner.isEmpty()) {
        if (m_entries.remove(name))
            Q_EMIT changed();
        return;
    }
    track(name, newOwner);
    Q_EMIT changed();
}

void MediaPlayers::propertiesChanged(const QString &interface, const QVariantMap &changedProperties,
                                     const QStringList &invalidated, const QDBusMessage &message)
{
    if (interface != playerInterface)
        return;
    // Signals carry the sender's unique connection name, not its MPRIS name, so entries are
    // matched by owner. The loop does not stop at the first match, since one connection can own
    // several names.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->owner != message.service())
            continue;
        if (const auto status = changedProperties.constFind(playbackStatus); status != changedProperties.cend()) {
            it->status = unwrapped(*status).toString();
            // A player may announce that the status changed without sending the value; then it has
            // to be asked for.
            Q_EMIT changed();
        } else if (invalidated.contains(playbackStatus)) {
            askStatus(it.key());
        }
    }
}

MediaPauseController::MediaPauseController(ControlsPageHost *model, Read read, std::shared_ptr<MediaPlayers> players,
                                           Settle settle, QObject *parent)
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
    if (m_model) {
        // Starting from the current phase means that a dictation already listening at this point
        // is not seen as a change and pauses nothing.
        m_phase = m_model->display().phase;
        m_model->onChanged(this, [this] { follow(); });
    }
}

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
    // Runs whatever the setting says now, so switching it off during a dictation does not leave
    // players paused.
    end();
}

void MediaPauseController::begin()
{
    ++m_generation;
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine. Captures would be gone with the lambda at the end of this statement, while the
    // coroutine is still waiting. A QCoro task starts at once and goes on running after its Task
    // object is destroyed.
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
    const QSet<QString> before = playing(m_players->players());
    if (before.isEmpty())
        co_return;
    for (const QString &service : before)
        m_players->pause(service);
    // Local copies, because the controller may be destroyed during the waits below; its members
    // are not touched again until self has been checked.
    const Settle settle = m_settle;
    const std::shared_ptr<MediaPlayers> players = m_players;
    auto settling = settle();
    co_await settling;
    // The settle time alone does not show that the answers are in; this waits for the pause
    // replies and the status queries that follow them.
    auto answered = players->settled();
    co_await answered;
    if (!self)
        co_return;
    // Only a player that went quiet was paused by us; one that ignored the request is left alone.
    QSet<QString> confirmed = before;
    // If A and B were playing and B still is, just A remains. A pause that failed leaves the
    // status at "Playing", so that player drops out too.
    confirmed.subtract(playing(m_players->players()));
    if (confirmed.isEmpty())
        co_return;
    // If the dictation ended during the wait, end() found m_paused empty and raised the
    // generation, say from 5 to 6. Nothing would resume these players later, so it is done here.
    if (m_generation == expected)
        m_paused.unite(confirmed);
    else
        resume(confirmed); // the dictation ended while we waited
}

void MediaPauseController::end()
{
    // Makes a pausing() that is still waiting see that its dictation is over.
    ++m_generation;
    if (m_paused.isEmpty())
        return;
    // The set is emptied before resuming, so a second end() does not send the requests again.
    const QSet<QString> services = std::exchange(m_paused, {});
    resume(services);
}

void MediaPauseController::resume(const QSet<QString> &services)
{
    for (const auto &player : m_players->players()) {
        // A player the user restarted or stopped meanwhile is theirs again.
        if (services.contains(player.service) && player.status == QLatin1String("Paused"))
            m_players->play(player.service);
    }
}

} // namespace quenmar
