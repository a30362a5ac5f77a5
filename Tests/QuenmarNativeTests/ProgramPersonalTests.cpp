// The real program's personalisation: the first-run try-out on a first launch.
#include "ProgramFixture.h"

#include <QProcess>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

void shoot(const QString &name)
{
    if (const QByteArray shots = qgetenv("QUENMAR_SCREENSHOT_DIR"); !shots.isEmpty())
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     QString::fromLocal8Bit(shots) + u'/' + name + QStringLiteral(".png")});
}

} // namespace

TEST_F(RealProgram, AFirstLaunchOffersTheTryOutOnceAndSkipClosesIt)
{
    programDefaults().remove(QStringLiteral("quenmar.firstRunTryout"));
    {
        Program quenmar(profile());
        ASSERT_TRUE(waitForWindow(quenmar));
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Try dictation")); }, 30s));
        EXPECT_TRUE(Accessibility::shows(quenmar.pid(), QStringLiteral("Your words appear here. Nothing is saved or sent.")));
        EXPECT_TRUE(Accessibility::shows(quenmar.pid(), QStringLiteral("Press Start and say a sentence.")));
        shoot(QStringLiteral("tryout-sheet"));
        EXPECT_EQ(programDefaults().value(QStringLiteral("quenmar.firstRunTryout")).toString(), QStringLiteral("shown"))
            << "the try-out is marked the moment it shows";
        EXPECT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Skip")); }));
        EXPECT_TRUE(eventually([&] { return !Accessibility::shows(quenmar.pid(), QStringLiteral("Press Start and say a sentence.")); }));
    }
    // The next start of the same user offers nothing.
    Program again(profile());
    ASSERT_TRUE(waitForWindow(again));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(again.pid(), QStringLiteral("Ready · on-device recognition")); }));
    EXPECT_FALSE(Accessibility::shows(again.pid(), QStringLiteral("Try dictation")));
}
