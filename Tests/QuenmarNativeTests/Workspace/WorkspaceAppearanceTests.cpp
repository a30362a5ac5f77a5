#include "Eventually.h"
#include "PortalStandIn.h"

#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"

#include "TestSupport/DesktopSession.h"

#include <QTemporaryDir>

#include <QApplication>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString interface = QStringLiteral("org.gnome.desktop.interface");

TEST(WorkspaceColor, AdaptiveColorsResolvePerSchemeAndFixedOnesNever)
{
    namespace C = WorkspaceColor;
    EXPECT_EQ(C::surface.resolve(WorkspaceScheme::dark), QColor(0x30, 0x35, 0x2D));
    EXPECT_EQ(C::line.resolve(WorkspaceScheme::dark), QColor(0x4A, 0x4F, 0x45));
    EXPECT_EQ(C::surface.resolve(WorkspaceScheme::light), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(C::line.resolve(WorkspaceScheme::light), QColor(0xDB, 0xDC, 0xD2));
    // Ink and canvas trade places between the schemes, so changing one of them means changing the
    // other.
    EXPECT_EQ(C::ink.light, C::canvas.dark);
    EXPECT_EQ(C::ink.dark, C::canvas.light);
    for (const auto &fixed : {C::accentOnDark, C::background, C::charcoal}) {
        EXPECT_TRUE(fixed.isFixed());
        EXPECT_EQ(fixed.resolve(WorkspaceScheme::light), fixed.resolve(WorkspaceScheme::dark));
    }
    // The number reads alpha, red, green, blue: the leading FF is full opacity and E8A17D the
    // colour itself.
    EXPECT_EQ(C::accentOnDark.resolve(WorkspaceScheme::light).rgba(), 0xFFE8A17Du) << "opaque sRGB";
    // A value out of the palette's 24 bits never reaches the alpha channel.
    EXPECT_EQ(C::fixed(0x7F123456).resolve(WorkspaceScheme::light).alpha(), 255);
}

TEST(WorkspaceAppearance, PortalValuesAndThePaletteFallback)
{
    // Only an integer of exactly 1 or 2 names a scheme, wrapped in a D-Bus variant or not. Cut to
    // 32 bits, 0x100000001 would become 1, and 257 cut to 8 bits would too. The double 1.0 and the
    // boolean true also convert to 1, so the type has to be checked before the value.
    const struct
    {
        QVariant value;
        std::optional<WorkspaceScheme> scheme;
    } rows[] = {
        {QVariant::fromValue(1u), WorkspaceScheme::dark},
        {QVariant::fromValue(2u), WorkspaceScheme::light},
        {QVariant::fromValue(QDBusVariant(1u)), WorkspaceScheme::dark},
        {QVariant::fromValue(0u), std::nullopt},
        {QVariant::fromValue(3u), std::nullopt},
        // Out of range: no wrap-around may turn these into 1 or 2.
        {QVariant::fromValue(qulonglong(0x100000001ULL)), std::nullopt},
        {QVariant::fromValue(qulonglong(0x100000002ULL)), std::nullopt},
        {QVariant::fromValue(~qulonglong(0)), std::nullopt},
        {QVariant::fromValue(qint64(-1)), std::nullopt},
        {QVariant::fromValue(int(-2147483647)), std::nullopt},
        {QVariant::fromValue(QDBusVariant(qint64(257))), std::nullopt},
        {QVariant(QStringLiteral("dark")), std::nullopt},
        {QVariant(1.0), std::nullopt},
        {QVariant(true), std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const auto &row : rows)
        EXPECT_EQ(WorkspaceAppearance::schemeFromPortal(row.value), row.scheme) << row.value.typeName();

    // The two greys sit on either side of the threshold: 127 still counts as dark, 128 is already
    // light.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(127, 127, 127));
    EXPECT_EQ(WorkspaceAppearance::schemeFromPalette(palette), WorkspaceScheme::dark);
    palette.setColor(QPalette::Window, QColor(128, 128, 128));
    EXPECT_EQ(WorkspaceAppearance::schemeFromPalette(palette), WorkspaceScheme::light);
    EXPECT_EQ(WorkspaceAppearance::palette(WorkspaceScheme::dark).color(QPalette::Window),
              WorkspaceColor::canvas.resolve(WorkspaceScheme::dark));
    EXPECT_EQ(WorkspaceAppearance::palette(WorkspaceScheme::light).color(QPalette::Base), QColor(Qt::white));
}

class Portal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        // A portal installed on this machine must not answer in place of the stand-in.
        ASSERT_TRUE(m_folder.isValid());
        const std::optional<QString> config = writeBusConfiguration(m_folder.path());
        ASSERT_TRUE(config);
        // Without forking, the daemon stays the child process that TearDown stops. It prints its
        // address on a line of its own, which is the only way the test learns where to connect.
        m_daemon = std::make_unique<ChildProcess>(
            QStringLiteral("dbus-daemon"),
            QStringList{QStringLiteral("--config-file=") + *config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        const auto line = m_daemon->readLine(10s);
        ASSERT_TRUE(line);
        const QString address = QString::fromUtf8(line->trimmed());
        // Two connections make calls and signals travel through the daemon, as they would between
        // two processes. Qt keeps connections under these names, and TearDown closes them by name.
        m_portalBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("portal")));
        m_readerBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("reader")));
        ASSERT_TRUE(m_portalBus->isConnected() && m_readerBus->isConnected());
        portal = std::make_unique<PortalStandIn>(*m_portalBus);
        // Light by the palette, so that any dark answer is the portal's own.
        QPalette light;
        light.setColor(QPalette::Window, Qt::white);
        QApplication::setPalette(light);
    }
    void TearDown() override
    {
        reader.reset();
        portal.reset();
        for (auto *bus : {m_portalBus.get(), m_readerBus.get()})
            if (bus)
                QDBusConnection::disconnectFromBus(bus->name());
        if (m_daemon)
            m_daemon->stop();
        QApplication::setPalette(QPalette());
    }
    void publish() { ASSERT_TRUE(portal->publish(service)); }
    // The spy is attached after the reader is built, so it counts only later changes. None are
    // lost, because the portal's replies are handled once events are served.
    void read()
    {
        reader = std::make_unique<WorkspaceAppearance>(*m_readerBus, service);
        spy = std::make_unique<QSignalSpy>(reader.get(), &WorkspaceAppearance::changed);
    }

    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    std::unique_ptr<PortalStandIn> portal;
    std::unique_ptr<WorkspaceAppearance> reader;
    std::unique_ptr<QSignalSpy> spy;

private:
    QTemporaryDir m_folder;
    std::unique_ptr<ChildProcess> m_daemon;
    std::unique_ptr<QDBusConnection> m_portalBus;
    std::unique_ptr<QDBusConnection> m_readerBus;
};

TEST_F(Portal, DarkAndReducedMotionFromThePortalThenLiveChanges)
{
    portal->values.insert(appearance + u"/color-scheme", 1u);
    portal->values.insert(interface + u"/enable-animations", false);
    publish();
    read();
    EXPECT_FALSE(reader->isDark()) << "the palette answers until the portal does";
    ASSERT_TRUE(eventually([&] { return spy->count() > 0; }));
    // The two settings are read by separate calls, so the first change may carry only one of them;
    // this waits for both.
    ASSERT_TRUE(eventually([&] { return reader->isDark() && reader->reduceMotion(); }));

    // Clearing the spy makes the next wait answer to the next change and not to an earlier one.
    spy->clear();
    portal->change(appearance, QStringLiteral("color-scheme"), 2u);
    ASSERT_TRUE(eventually([&] { return spy->count() > 0; }));
    EXPECT_FALSE(reader->isDark());
    EXPECT_EQ(reader->color(WorkspaceColor::surface), QColor(Qt::white));

    spy->clear();
    portal->change(interface, QStringLiteral("enable-animations"), true);
    ASSERT_TRUE(eventually([&] { return spy->count() > 0; }));
    EXPECT_FALSE(reader->reduceMotion());

    // No preference hands the choice back to the palette, which follows its own changes.
    portal->change(appearance, QStringLiteral("color-scheme"), 0u);
    // The portal last said light and the palette is light as well, so handing over changes nothing
    // visible. Only a palette turned dark shows which of them is answering now.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QApplication::setPalette(dark);
    ASSERT_TRUE(eventually([&] { return reader->isDark(); }));
}

TEST_F(Portal, GarbageAndUnrelatedKeysLeaveThePaletteAnswer)
{
    portal->values.insert(appearance + u"/color-scheme", QStringLiteral("dark"));
    // A number where a boolean belongs must not be taken for "animations off", so reduced motion
    // stays false below.
    portal->values.insert(interface + u"/enable-animations", 0u);
    publish();
    read();
    ASSERT_TRUE(eventually([&] { return portal->reads == 2; }));
    // The value 1 would mean dark if the reader looked at the group alone and ignored the key.
    portal->change(appearance, QStringLiteral("accent-color"), 1u);
    portal->change(appearance, QStringLiteral("color-scheme"), 7u);
    // A known good change after the garbage shows that the garbage was read and passed over.
    portal->change(appearance, QStringLiteral("color-scheme"), 1u);
    ASSERT_TRUE(eventually([&] { return spy->count() > 0; }));
    // D-Bus keeps the order of one sender's messages, so both earlier changes had arrived by now;
    // a count of one shows that neither was announced.
    EXPECT_EQ(spy->count(), 1);
    EXPECT_TRUE(reader->isDark());
    EXPECT_FALSE(reader->reduceMotion());
}

TEST_F(Portal, AbsentOrSilentPortalFallsBackToThePaletteWithinASecond)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QApplication::setPalette(dark);
    read(); // nobody owns the name yet
    EXPECT_TRUE(reader->isDark());

    portal->silent = true;
    publish();
    // The first reader is dropped before the clock starts, so only the new one is timed.
    reader.reset();
    QElapsedTimer clock;
    clock.start();
    read();
    EXPECT_TRUE(reader->isDark()) << "the palette's answer stands at once";
    ASSERT_TRUE(eventually([&] { return portal->reads == 2; }));
    // The time covers building the reader and sending both reads. A reader that waited for the
    // silent portal's reply would hold up this thread, which is also the one serving the portal.
    EXPECT_LT(clock.elapsed(), 1000);
    // A late change still arrives: the silent read does not block the signal.
    portal->change(appearance, QStringLiteral("color-scheme"), 2u);
    // The palette is still dark, so a light answer can only come from the portal's signal.
    ASSERT_TRUE(eventually([&] { return spy->count() > 0; }));
    EXPECT_FALSE(reader->isDark());
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform while the application object is built, so this must come first; the
    // tests then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // Lives until the tests have finished, since palettes, signals and event handling depend on
    // it.
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
