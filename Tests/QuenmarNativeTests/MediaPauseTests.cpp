// Media pause over real MPRIS players on a private bus: players of the test's own on a connection
// of their own, the controller on another.
#include "NativeFakes.h"

#include "QuenmarNative/Controls/MediaPauseController.h"

#include "TestSupport/DesktopSession.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

// The MPRIS player interface of one fake player; `obeys` false ignores Pause like some players do.
class PlayerAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ status)
public:
    explicit PlayerAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    QString status() const { return state; }

    QString state = QStringLiteral("Playing");
    bool obeys = true;
    int pauses = 0;
    int plays = 0;

public Q_SLOTS:
    void Pause()
    {
        ++pauses;
        if (obeys)
            state = QStringLiteral("Paused");
    }
    void Play()
    {
        ++plays;
        state = QStringLiteral("Playing");
    }
};

// A player answers on a thread of its own, as another process would while the controller waits.
struct Player
{
    QThread thread;
    QObject *object = new QObject;
    PlayerAdaptor *adaptor = new PlayerAdaptor(object);
    QDBusConnection bus;
    QString service;

    Player(const QString &address, const QString &name)
        : bus(QDBusConnection::connectToBus(address, name))
        , service(QStringLiteral("org.mpris.MediaPlayer2.") + name)
    {
        thread.start();
        object->moveToThread(&thread);
        bus.registerObject(QStringLiteral("/org/mpris/MediaPlayer2"), object);
        bus.registerService(service);
    }
    ~Player()
    {
        bus.unregisterObject(QStringLiteral("/org/mpris/MediaPlayer2"));
        bus.unregisterService(service);
        QDBusConnection::disconnectFromBus(bus.name());
        QMetaObject::invokeMethod(object, [this] { object->moveToThread(QCoreApplication::instance()->thread()); },
                                  Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        delete object;
    }
};

QList<MeetingAudioActivity> quiet()
{
    return {};
}

class MediaPause : public ::testing::Test
{
protected:
    void SetUp() override
    {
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
        controller.reset();
        players.clear();
        if (m_controllerBus)
            QDBusConnection::disconnectFromBus(m_controllerBus->name());
        if (m_daemon)
            m_daemon->stop();
    }

    Player &player(const QString &name)
    {
        players.push_back(std::make_unique<Player>(m_address, name));
        return *players.back();
    }
    // The players as this process's own would be left out; the test's players live here too.
    void makeController(MediaPauseController::Read read = quiet, std::function<void()> duringSettle = {})
    {
        MediaPlayers mpris = MediaPlayers::mpris(*m_controllerBus, 0);
        controller = std::make_unique<MediaPauseController>(
            rig.model.get(), std::move(read), mpris, [this, duringSettle]() -> QCoro::Task<> {
                if (duringSettle)
                    duringSettle();
                settled = true;
                co_return;
            });
    }
    void phase(const char *value)
    {
        rig.model->setPhase(QString::fromLatin1(value));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    ModelRig rig;
    std::vector<std::unique_ptr<Player>> players;
    std::unique_ptr<MediaPauseController> controller;
    bool settled = false;

private:
    std::unique_ptr<ChildProcess> m_daemon;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_controllerBus;
};

TEST_F(MediaPause, PausesPlayingPlayersForTheDictationAndResumesOnlyThoseItPaused)
{
    Player &music = player(QStringLiteral("music"));
    Player &video = player(QStringLiteral("video"));
    video.adaptor->state = QStringLiteral("Paused"); // paused by the user before
    Player &stubborn = player(QStringLiteral("stubborn"));
    stubborn.adaptor->obeys = false;
    makeController();

    phase("preparing");
    phase("listening");
    EXPECT_EQ(music.adaptor->state, QStringLiteral("Paused"));
    EXPECT_EQ(video.adaptor->pauses, 0);
    EXPECT_EQ(controller->paused(), QSet<QString>{music.service}) << "a player that ignored the pause counts as paused";

    phase("listening"); // the same phase again changes nothing
    phase("processing");
    EXPECT_EQ(music.adaptor->state, QStringLiteral("Playing"));
    EXPECT_EQ(music.adaptor->plays, 1);
    EXPECT_EQ(video.adaptor->plays, 0) << "resumed what the user had paused";
    EXPECT_EQ(stubborn.adaptor->plays, 0);
    EXPECT_TRUE(controller->paused().isEmpty());
    phase("idle");
    EXPECT_EQ(music.adaptor->plays, 1);
}

TEST_F(MediaPause, NothingIsPausedWhenItShouldNotBe)
{
    Player &music = player(QStringLiteral("music"));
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
        ModelRig local;
        NativeSettings s = local.model->settings();
        s.pauseMediaWhileDictating = true;
        local.model->setSettings(s);
        if (c.arrange)
            c.arrange(local);
        std::swap(rig.model, local.model);
        makeController(c.read);
        phase("listening");
        phase("idle");
        EXPECT_EQ(music.adaptor->pauses, 0);
        EXPECT_EQ(music.adaptor->plays, 0);
        controller.reset();
        std::swap(rig.model, local.model);
    }
}

TEST_F(MediaPause, MediaTheUserRestartedIsLeftAloneAndAnEarlyEndResumesAtOnce)
{
    Player &music = player(QStringLiteral("music"));
    makeController();
    phase("listening");
    ASSERT_EQ(music.adaptor->state, QStringLiteral("Paused"));
    music.adaptor->state = QStringLiteral("Playing"); // the user pressed play during the dictation
    phase("idle");
    EXPECT_EQ(music.adaptor->plays, 0);

    // The dictation ends while the pause settles: what was paused is resumed right away.
    music.adaptor->state = QStringLiteral("Playing");
    makeController(quiet, [this] { rig.model->setPhase(QStringLiteral("processing")); });
    phase("listening");
    EXPECT_TRUE(settled);
    EXPECT_EQ(music.adaptor->state, QStringLiteral("Playing"));
    EXPECT_EQ(music.adaptor->plays, 1);
    EXPECT_TRUE(controller->paused().isEmpty());
}

TEST_F(MediaPause, ThisProcesssOwnPlayersAreNeverTouched)
{
    Player &own = player(QStringLiteral("own"));
    controller = std::make_unique<MediaPauseController>(rig.model.get(), quiet,
                                                        MediaPlayers::mpris(QDBusConnection(QStringLiteral("controller"))));
    phase("listening");
    phase("idle");
    EXPECT_EQ(own.adaptor->pauses, 0);
}

} // namespace

#include "MediaPauseTests.moc"
