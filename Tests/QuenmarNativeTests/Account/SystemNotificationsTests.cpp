// Account alerts through a notification server on a private session bus.
#include "NotificationServerStandIn.h"

#include "AccountFixture.h"

#include "QuenmarNative/Account/SystemAccountNotifications.h"

#include "QuenmarCore/Support/Errors.h"

#include "TestSupport/DesktopSession.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QDBusConnectionInterface>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

const QString alertID = QStringLiteral("quenmar.account-alert.0b6e3d2c-8f41-4a7e-9c15-7d2e4b9a1f30");

// A private bus with no service folders, a server and a client connection, and a third that
// anyone else on the bus could use.
class Notifications : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping or failing in here leaves later members unset, and gtest still calls TearDown,
        // which is why that checks its pointers.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(m_folder.isValid());
        QFile config(m_folder.filePath(QStringLiteral("bus.conf")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        // With --nofork the daemon stays the process that m_daemon owns and can stop. With
        // --print-address it writes its address to standard output, and the connections below are
        // opened with that.
        m_daemon = std::make_unique<ChildProcess>(
            QStringLiteral("dbus-daemon"),
            QStringList{QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        const auto line = m_daemon->readLine(10s);
        ASSERT_TRUE(line);
        m_address = QString::fromUtf8(line->trimmed());
        server = startServer(QStringLiteral("server"));
        ASSERT_TRUE(server);
        m_clientBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, QStringLiteral("client")));
        ASSERT_TRUE(m_clientBus->isConnected());
        // The window state is read through the callback, so a test can flip frontmost after the
        // driver is built. Both lambdas hold this fixture, so TearDown destroys the driver first.
        driver = std::make_unique<SystemAccountNotifications>(*m_clientBus, [this] { return frontmost; });
        driver->onOpen = [this](const QString &owner) { opened.append(owner); };
    }
    void TearDown() override
    {
        driver.reset();
        server.reset();
        for (const QString &name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        if (m_clientBus)
            QDBusConnection::disconnectFromBus(m_clientBus->name());
        if (m_daemon)
            m_daemon->stop();
    }
    std::unique_ptr<NotificationServerStandIn> startServer(const QString &name)
    {
        m_connections.append(name);
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
        auto standIn = std::make_unique<NotificationServerStandIn>(bus);
        if (!bus.isConnected() || !standIn->publish())
            return nullptr;
        return standIn;
    }
    // Takes the first name in the list, so call it while the running server's connection is the
    // oldest one listed. Closing that connection releases the service name on the bus, as a
    // server's exit would.
    void endServer()
    {
        server.reset();
        QDBusConnection::disconnectFromBus(m_connections.takeFirst());
    }

    QTemporaryDir m_folder;
    std::unique_ptr<ChildProcess> m_daemon;
    QString m_address;
    QStringList m_connections;
    std::unique_ptr<QDBusConnection> m_clientBus;

    std::unique_ptr<NotificationServerStandIn> server;
    std::unique_ptr<SystemAccountNotifications> driver;
    bool frontmost = false;
    QStringList opened;
};

TEST_F(Notifications, AnAlertIsPostedWithItsActionAndAClickFromItsServerOpensIt)
{
    EXPECT_EQ(settled(driver->permission()), AccountAlertPermission::allowed);
    EXPECT_TRUE(settled(driver->requestPermission()));
    settled(driver->show(alertID, QStringLiteral("owner-identity")));
    ASSERT_EQ(server->shown.size(), 1);
    const auto &shown = server->shown[0];
    EXPECT_EQ(shown.summary, u"Quenmar");
    EXPECT_EQ(shown.body, u"There\u2019s new activity in your team workspace. Open Notifications to review it.");
    // 77 characters, of which the curly apostrophe takes three bytes in UTF-8: 76 + 3 = 79.
    EXPECT_EQ(shown.body.toUtf8().size(), 79);
    EXPECT_EQ(shown.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open Notifications")}));
    EXPECT_EQ(shown.hints.value(QStringLiteral("desktop-entry")).toString(), u"quenmar");
    // The notification protocol defines urgency as a byte, and a plain int would go out under
    // another D-Bus type, so the type is what gets compared.
    EXPECT_EQ(shown.hints.value(QStringLiteral("urgency")).metaType(), QMetaType::fromType<uchar>()) << "a D-Bus byte";

    // Another action, or the same signal from anyone but the server, does nothing.
    server->click(shown.id, QStringLiteral("Open Notifications"));
    {
        // The forged signal has the right path, interface, member and id and differs from a real
        // click in its sender, so the driver can ignore it only by checking who sent it.
        QDBusConnection forger = QDBusConnection::connectToBus(m_address, QStringLiteral("forger"));
        m_connections.append(QStringLiteral("forger"));
        QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        forged << shown.id << QStringLiteral("default");
        ASSERT_TRUE(forger.send(forged));
    }
    drain();
    EXPECT_TRUE(opened.isEmpty());
    server->click(shown.id);
    ASSERT_TRUE(eventually([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{QStringLiteral("owner-identity")});

    driver->remove({});
    drain();
    EXPECT_TRUE(server->closed.isEmpty()) << "an empty list asks nothing";
    driver->remove({alertID});
    ASSERT_TRUE(eventually([&] { return server->closed == QList<uint>{shown.id}; }));
    EXPECT_TRUE(driver->shown().isEmpty());
}

TEST_F(Notifications, NothingIsPostedWhileTheWindowIsActive)
{
    frontmost = true;
    settled(driver->show(alertID, QStringLiteral("owner")));
    drain();
    EXPECT_TRUE(server->shown.isEmpty());
}

TEST_F(Notifications, ASilentOrEndedServerGoesQuietAndANewOnePostsAgain)
{
    settled(driver->show(alertID, QStringLiteral("owner")));
    ASSERT_EQ(driver->shown(), QStringList{alertID});

    server->silent = true;
    // A silent server still owns its name, so the call goes out and has to time out. After
    // endServer() below there is no owner at all, and permission() gives the same answer.
    EXPECT_EQ(settled(driver->permission()), AccountAlertPermission::unknown) << "no answer within 3 s";

    endServer();
    ASSERT_TRUE(eventually([&] { return driver->shown().isEmpty(); })) << "its notifications went with it";
    EXPECT_EQ(settled(driver->permission()), AccountAlertPermission::unknown);
    EXPECT_THROW(settled(driver->requestPermission()), quenmar::NativeIssue);
    EXPECT_THROW(settled(driver->show(alertID, QStringLiteral("owner"))), quenmar::NativeIssue);

    // The new server has another connection and so another unique bus name; the click below counts
    // only if the driver follows the current owner of the service.
    server = startServer(QStringLiteral("restarted"));
    ASSERT_TRUE(server);
    settled(driver->show(alertID, QStringLiteral("owner")));
    EXPECT_EQ(server->shown.size(), 1);
    server->click(server->shown[0].id);
    ASSERT_TRUE(eventually([&] { return opened.size() == 1; }));
}

// The real notification server of many desktops, on its own X server and the private bus.
TEST_F(Notifications, DunstShowsTheAlertAndClosesItOnRemoval)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty() || QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "dunst or Xvfb is not installed";
    endServer();
    int display[2];
    ASSERT_EQ(::pipe(display), 0);
    // Xvfb picks a free display and writes its number and a newline to descriptor 3, for which the
    // pipe's write end is passed in.
    ChildProcess xvfb(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("800x600x24")},
                      display[1]);
    ::close(display[1]);
    QByteArray number;
    pollfd readable{display[0], POLLIN, 0};
    // Reads up to the newline, waiting at most 10 s for each byte. This process has closed its own
    // write end, so an Xvfb that exits early gives end of file and the loop ends with number
    // empty.
    while (::poll(&readable, 1, 10000) == 1) {
        char c = 0;
        if (::read(display[0], &c, 1) != 1 || c == '\n')
            break;
        number.append(c);
    }
    ::close(display[0]);
    ASSERT_FALSE(number.isEmpty()) << "the X server did not start";
    const QByteArray displayBefore = qgetenv("DISPLAY"), busBefore = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // A child takes its environment when it starts, so both variables are changed only around the
    // launch of dunst.
    qputenv("DISPLAY", ":" + number);
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    ChildProcess dunst(QStringLiteral("dunst"), {});
    qputenv("DISPLAY", displayBefore);
    qputenv("DBUS_SESSION_BUS_ADDRESS", busBefore);
    ASSERT_TRUE(eventually([&] {
        return m_clientBus->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
    })) << "dunst did not take the notification service";

    EXPECT_EQ(settled(driver->permission()), AccountAlertPermission::allowed);
    settled(driver->show(alertID, QStringLiteral("owner")));
    EXPECT_EQ(driver->shown(), QStringList{alertID}) << "dunst numbered the alert";
    driver->remove({alertID});
    // Checked without waiting: remove() takes the alert off the driver's own list and does not
    // depend on the server's answer.
    EXPECT_TRUE(driver->shown().isEmpty());
    dunst.stop();
    xvfb.stop();
}

} // namespace
