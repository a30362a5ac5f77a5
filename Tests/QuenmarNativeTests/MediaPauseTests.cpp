// Media pause over real MPRIS players on a private bus: players of the test's own on a connection
// of their own, the controller on another.
#include "NativeFakes.h"

#include "QuenmarNative/Controls/Views/MediaPauseController.h"

#include "TestSupport/DesktopSession.h"
#include "TestSupport/RunUntilDone.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QStandardPaths>
#include <QCoroSignal>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

// Players are registered at this path and their change signals name it as the sender's object, so
// the two have to agree.
const QString mprisPath = QStringLiteral("/org/mpris/MediaPlayer2");

// The MPRIS player interface of one fake player; `obeys` false ignores Pause like some players do,
// `announces` false never says that its status changed, as some players do not.
class PlayerAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ status)
public:
    // Keeps the name of the connection, from which set() looks the open connection up again when
    // it announces a change.
    PlayerAdaptor(QObject *parent, QString busName) : QDBusAbstractAdaptor(parent), m_busName(std::move(busName)) {}
    QString status() const
    {
        // The test's thread reads the status while D-Bus calls change it on the player's thread.
        QMutexLocker locker(&mutex);
        return state;
    }
    // The user pressed play or pause in the player itself.
    void set(const QString &status)
    {
        {
            // The inner scope releases the mutex before the signal is sent, so no bus work happens
            // under the lock.
            QMutexLocker locker(&mutex);
            state = status;
        }
        if (announces) {
            QDBusMessage signal = QDBusMessage::createSignal(mprisPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                             QStringLiteral("PropertiesChanged"));
            // PropertiesChanged carries the interface, the changed values and the names of
            // invalidated properties, in that order; the last list is empty because the new value
            // is sent along.
            signal << QStringLiteral("org.mpris.MediaPlayer2.Player")
                   << QVariantMap{{QStringLiteral("PlaybackStatus"), status}} << QStringList{};
            QDBusConnection(m_busName).send(signal);
        }
    }

    // Mutable because the const status() has to lock it too.
    mutable QMutex mutex;
    QString state = QStringLiteral("Playing");
    // Atomic because tests set the switches and read the counters while the slots run on the
    // player's thread.
    std::atomic<bool> obeys = true;
    std::atomic<bool> announces = true;
    std::atomic<int> pauses = 0;
    std::atomic<int> plays = 0;

public Q_SLOTS:
    void Pause()
    {
        // Counted before obeys is looked at, so a request that the player ignores still shows up
        // in pauses.
        ++pauses;
        if (obeys)
            set(QStringLiteral("Paused"));
    }
    void Play()
    {
        // Play ignores obeys: a stubborn player refuses only the pause.
        ++plays;
        set(QStringLiteral("Playing"));
    }

private:
    QString m_busName;
};

// A player answers on a thread of its own, as another process would while the controller waits.
struct Player
{
    QThread thread;
    QDBusConnection bus;
    // Has no parent, since Qt does not move a child object to another thread by itself. The
    // adaptor is its child and moves along with it. It is declared before adaptor so that it
    // exists when the adaptor is constructed.
    QObject *object = new QObject;
    PlayerAdaptor *adaptor;
    QString service;
    QSemaphore thaw;
    bool frozen = false;

    // The name serves as the connection's name and as the end of the service name. Qt keeps
    // connections by name, so two living players must not share one.
    Player(const QString &address, const QString &name)
        : bus(QDBusConnection::connectToBus(address, name))
        , adaptor(new PlayerAdaptor(object, name))
        , service(QStringLiteral("org.mpris.MediaPlayer2.") + name)
    {
        thread.start();
        // Moved before it is registered, so that calls are delivered on the player's thread from
        // the first one on.
        object->moveToThread(&thread);
        bus.registerObject(mprisPath, object);
        // The name comes last: whoever sees it appear finds the object already registered.
        bus.registerService(service);
    }
    QString state() const { return adaptor->status(); }
    // The player's thread stops answering, like a process stopped with SIGSTOP.
    void freeze()
    {
        // The lambda is queued to the player's thread and blocks it there, while the caller goes
        // on at once. The flag tells the destructor to release the semaphore.
        frozen = true;
        QMetaObject::invokeMethod(object, [this] { thaw.acquire(); });
    }
    ~Player()
    {
        // Must come first: the blocking call further down would wait forever on a thread still
        // held by the semaphore.
        if (frozen)
            thaw.release();
        bus.unregisterObject(mprisPath);
        bus.unregisterService(service);
        QDBusConnection::disconnectFromBus(bus.name());
        // An object can only be moved away from the thread it lives on, so the move runs there.
        // The call blocks until it is done, because the thread is ended right after and the object
        // is then deleted here.
        QMetaObject::invokeMethod(object, [this] { object->moveToThread(QCoreApplication::instance()->thread()); },
                                  Qt::BlockingQueuedConnection);
        thread.quit();
        // A QThread must have finished before it is destroyed, so the destructor waits for the end
        // of its loop.
        thread.wait();
        delete object;
    }
};

// Reports no audio activity, which stands for no call going on; the default reader for
// makeController.
QList<MeetingAudioActivity> quiet()
{
    return {};
}

// The longest time the thread went without running its event loop while the watch ran.
class StallWatch
{
public:
    // Ticks every 5 ms and keeps the largest gap between two ticks. If the loop is blocked for 200
    // ms, the next tick comes late and records about 200.
    StallWatch()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_timer.start();
    }
    // Public so that a test can call it at the end and count the gap still open since the last
    // timer tick.
    void tick()
    {
        m_longest = std::max(m_longest, m_clock.restart());
    }
    qint64 longest() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// Each test gets its own bus daemon, a connection for the controller and a model with the pause
// setting on. Players have to be added before makeController when the test relies on them being in
// the first table.
class MediaPause : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or a failed assertion here keeps the test body from running, but GoogleTest still
        // calls TearDown, hence the null checks there.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        m_daemon = std::make_unique<ChildProcess>(
            QStringLiteral("dbus-daemon"),
            QStringList{QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        const auto line = m_daemon->readLine(10s);
        ASSERT_TRUE(line);
        m_address = QString::fromUtf8(line->trimmed());
        m_controllerBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, QStringLiteral("controller")));
        ASSERT_TRUE(m_controllerBus->isConnected());
        NativeSettings settings = rig.model->settings();
        settings.pauseMediaWhileDictating = true;
        rig.model->setSettings(settings);
    }
    void TearDown() override
    {
        // Taken down from the user to the used: the controller before its table, the players
        // before the daemon, since their destructors still unregister on the bus.
        controller.reset();
        mpris.reset();
        players.clear();
        if (m_controllerBus)
            QDBusConnection::disconnectFromBus(m_controllerBus->name());
        if (m_daemon)
            m_daemon->stop();
    }

    Player &player(const QString &name)
    {
        // Held by pointer, so the returned reference stays valid when later players make the
        // vector grow.
        players.push_back(std::make_unique<Player>(m_address, name));
        return *players.back();
    }
    // The test's players live in this process too, so by default none is left out as its own.
    void makeController(MediaPauseController::Read read = quiet, std::function<void()> duringSettle = {},
                        qint64 ownPid = 0)
    {
        // The old controller goes first, so that two never react to the same model.
        controller.reset();
        mpris = std::make_shared<MediaPlayers>(*m_controllerBus, ownPid);
        controller = std::make_unique<MediaPauseController>(rig.model.get(), std::move(read), mpris,
                                                            [this, duringSettle]() -> QCoro::Task<> {
                                                                // Stands in for the settling delay: it runs the
                                                                // test's hook and finishes at once, so no real time
                                                                // passes. The check is needed because calling an
                                                                // empty std::function throws.
                                                                if (duringSettle)
                                                                    duringSettle();
                                                                settled = true;
                                                                co_return;
                                                            });
        answered();
    }
    // Waits until every call of the table has been answered or has timed out.
    void answered()
    {
        // Handling one answer can lead to another call, so the wait is repeated to cover those as
        // well.
        for (int round = 0; round < 3; ++round) {
            runUntilDone(mpris->settled(), 2s);
            runPendingEvents();
        }
    }
    // Waits until the table has heard what a player announced.
    void heard(const QString &service, const QString &status)
    {
        const auto seen = [&] {
            return mpris->players().contains(MediaPlayers::Player{service, status});
        };
        QEventLoop loop;
        QObject::connect(mpris.get(), &MediaPlayers::changed, &loop, [&] {
            if (seen())
                loop.quit();
        });
        // Bounds the wait, so a player that never reports fails the assertion below and does not
        // hang the test.
        QTimer::singleShot(2s, &loop, &QEventLoop::quit);
        // Checked before the loop starts: if the news is already in, no further signal need come
        // and the loop would run into its timeout.
        if (!seen())
            loop.exec();
        // A failed assertion leaves only this helper; the calling test is marked failed but runs
        // on.
        ASSERT_TRUE(seen()) << service.toStdString() << " never reported " << status.toStdString();
    }
    void phase(const char *value)
    {
        // Only the phase change and the pending events are timed. The wait in answered() is left
        // out, as it waits on the bus on purpose.
        QElapsedTimer step;
        step.start();
        rig.model->setPhase(QString::fromLatin1(value));
        runPendingEvents();
        longestStep = std::max(longestStep, step.elapsed());
        answered();
    }

    ModelRig rig;
    std::vector<std::unique_ptr<Player>> players;
    std::shared_ptr<MediaPlayers> mpris;
    std::unique_ptr<MediaPauseController> controller;
    bool settled = false;
    qint64 longestStep = 0;

private:
    std::unique_ptr<ChildProcess> m_daemon;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_controllerBus;
};

TEST_F(MediaPause, PausesPlayingPlayersForTheDictationAndResumesOnlyThoseItPaused)
{
    Player &music = player(QStringLiteral("music"));
    Player &video = player(QStringLiteral("video"));
    // Set before the controller is made, so its table starts with this player already paused.
    video.adaptor->set(QStringLiteral("Paused")); // paused by the user before
    Player &stubborn = player(QStringLiteral("stubborn"));
    stubborn.adaptor->obeys = false;
    Player &quietOne = player(QStringLiteral("quietOne"));
    quietOne.adaptor->announces = false; // its pause is learnt by asking again
    makeController();
    ASSERT_EQ(mpris->players().size(), 4);

    phase("preparing");
    phase("listening");
    EXPECT_EQ(music.state(), QStringLiteral("Paused"));
    EXPECT_EQ(quietOne.state(), QStringLiteral("Paused"));
    EXPECT_EQ(video.adaptor->pauses, 0);
    // The stubborn player was asked too but still reports Playing, so it must be missing from the
    // set and get no Play later.
    EXPECT_EQ(controller->paused(), (QSet<QString>{music.service, quietOne.service}))
        << "a player that ignored the pause counts as paused";

    phase("listening"); // the same phase again changes nothing
    phase("processing");
    EXPECT_EQ(music.state(), QStringLiteral("Playing"));
    EXPECT_EQ(music.adaptor->plays, 1);
    EXPECT_EQ(quietOne.adaptor->plays, 1);
    EXPECT_EQ(video.adaptor->plays, 0) << "resumed what the user had paused";
    EXPECT_EQ(stubborn.adaptor->plays, 0);
    EXPECT_TRUE(controller->paused().isEmpty());
    phase("idle");
    // Still one: going on from processing to idle must not resume a second time.
    EXPECT_EQ(music.adaptor->plays, 1);
}

TEST_F(MediaPause, NothingIsPausedWhenItShouldNotBe)
{
    Player &music = player(QStringLiteral("music"));
    // Each case blocks the pause for a different reason. An empty arrange leaves the model as it
    // is, so only the reader differs; the last reader throws, which must also end without a pause.
    const struct
    {
        const char *name;
        std::function<void(ModelRig &)> arrange;
        MediaPauseController::Read read;
    } cases[] = {
        {"setting off",
         [](ModelRig &r) {
             NativeSettings s = r.model->settings();
             s.pauseMediaWhileDictating = false;
             r.model->setSettings(s);
         },
         quiet},
        {"meeting recording",
         [](ModelRig &r) {
             SessionState s = r.model->session();
             s.activeMode = CaptureMode::meeting;
             r.model->setSession(s);
         },
         quiet},
        {"a call is going on", {},
         [] {
             return QList<MeetingAudioActivity>{{QStringLiteral("us.zoom.xos"), true, true}};
         }},
        {"audio cannot be read", {},
         []() -> QList<MeetingAudioActivity> { throw NativeIssue(QStringLiteral("no sound server")); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case, so that a setting or session changed by one does not reach
        // the next.
        ModelRig local;
        NativeSettings s = local.model->settings();
        s.pauseMediaWhileDictating = true;
        local.model->setSettings(s);
        if (c.arrange)
            c.arrange(local);
        // makeController and phase work on rig.model, so the case's model is swapped in for them.
        std::swap(rig.model, local.model);
        makeController(c.read);
        phase("listening");
        phase("idle");
        // The player is shared by the cases and its counters are never reset, so zero here also
        // covers the cases before.
        EXPECT_EQ(music.adaptor->pauses, 0);
        EXPECT_EQ(music.adaptor->plays, 0);
        // The controller was given a plain pointer to the case's model, which is destroyed at the
        // end of this round, so it has to go first.
        controller.reset();
        std::swap(rig.model, local.model);
    }
}

TEST_F(MediaPause, MediaTheUserRestartedIsLeftAloneAndAnEarlyEndResumesAtOnce)
{
    Player &music = player(QStringLiteral("music"));
    makeController();
    phase("listening");
    ASSERT_EQ(music.state(), QStringLiteral("Paused"));
    music.adaptor->set(QStringLiteral("Playing")); // the user pressed play during the dictation
    // The signal arrives later than the call that sent it. Ending the dictation sooner would test
    // the controller with the old status.
    heard(music.service, QStringLiteral("Playing"));
    phase("idle");
    EXPECT_EQ(music.adaptor->plays, 0);

    // The dictation ends while the pause settles: what was paused is resumed right away.
    makeController(quiet, [this] { rig.model->setPhase(QStringLiteral("processing")); });
    // The hook moves the model on to processing while this call is still handling listening, so
    // the pause and the resume have both happened when it returns.
    phase("listening");
    EXPECT_TRUE(settled);
    EXPECT_EQ(music.state(), QStringLiteral("Playing"));
    // The first half of the test left the counter at 0, so this one Play belongs to the early end.
    EXPECT_EQ(music.adaptor->plays, 1);
    EXPECT_TRUE(controller->paused().isEmpty());
}

// A stopped player answers nothing: the window keeps running, the player is neither counted as
// paused nor resumed, and the others are paused and resumed as usual; a player that quits while
// paused is forgotten.
TEST_F(MediaPause, AFrozenOrVanishedPlayerNeverStallsTheThread)
{
    Player &frozen = player(QStringLiteral("frozen"));
    Player &music = player(QStringLiteral("music"));
    Player &leaving = player(QStringLiteral("leaving"));
    makeController();
    ASSERT_EQ(mpris->players().size(), 3);
    // Frozen only after the table has read it as a player, so the controller has a reason to send
    // it the pause that goes unanswered.
    frozen.freeze();

    StallWatch watch;
    phase("listening");
    EXPECT_EQ(frozen.adaptor->pauses, 0) << "the frozen player never heard the request";
    EXPECT_EQ(controller->paused(), (QSet<QString>{music.service, leaving.service}));

    // Erasing destroys the player and takes its name off the bus. The reference leaving is dead
    // from here on, which is why the service name is spelled out below.
    players.erase(std::find_if(players.begin(), players.end(), [&](const auto &p) { return p.get() == &leaving; }));
    const QString gone = QStringLiteral("org.mpris.MediaPlayer2.leaving");
    // The name's disappearance is reported asynchronously and other changes may come first, so the
    // table is looked at again after each signal.
    while (std::ranges::any_of(mpris->players(), [&](const auto &p) { return p.service == gone; }))
        runUntilDone(qCoro(mpris.get(), &MediaPlayers::changed), 2s);

    phase("idle");
    // Closes the last measurement, which would otherwise miss a stall since the latest timer tick.
    watch.tick();
    EXPECT_EQ(music.state(), QStringLiteral("Playing"));
    EXPECT_EQ(music.adaptor->plays, 1);
    EXPECT_LT(longestStep, 100) << "a phase change waited on the bus";
    EXPECT_LT(watch.longest(), 300) << "the event loop stalled";
    EXPECT_TRUE(controller->paused().isEmpty());
}

TEST_F(MediaPause, ThisProcesssOwnPlayersAreNeverTouched)
{
    Player &own = player(QStringLiteral("own"));
    // With -1 the table is expected to leave out players living in this process, whereas the
    // fixture's default of 0 lets them in.
    makeController(quiet, {}, -1);
    EXPECT_TRUE(mpris->players().isEmpty());
    phase("listening");
    phase("idle");
    EXPECT_EQ(own.adaptor->pauses, 0);
}

} // namespace

#include "MediaPauseTests.moc"
