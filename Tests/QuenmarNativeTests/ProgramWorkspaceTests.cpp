// The real program's workspace on its private desktop, driven through its accessibility tree.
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

TEST_F(RealProgram, WorkspaceNavigatesItsSidebarAndAccountMenu)
{
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }));
    const auto opens = [&](const QString &button, const QString &subtitle) {
        return eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, button); })
            && eventually([&] { return Accessibility::shows(quenmar.pid(), subtitle); });
    };
    EXPECT_TRUE(opens(QStringLiteral("Team"), QStringLiteral("Shared meetings. Clear collaboration.")));
    EXPECT_TRUE(opens(QStringLiteral("Writing style"), QStringLiteral("The right tone for every app.")));
    // The account menu's pages: the menu opens from the foot of the sidebar and closes on a choice.
    EXPECT_TRUE(opens(QStringLiteral("Sign in, account and app menu"), QStringLiteral("Mobile app (Planned)")));
    shoot(QStringLiteral("workspace-program-account-menu"));
    EXPECT_TRUE(opens(QStringLiteral("Mobile app (Planned)"), QStringLiteral("A look at what\u2019s next for Quenmar.")));
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), QStringLiteral("This workspace isn\u2019t available in this version."));
    }));
    shoot(QStringLiteral("workspace-program-placeholder"));
    EXPECT_TRUE(opens(QStringLiteral("Back to dictation"), QStringLiteral("Speak naturally. Keep your train of thought.")));
    EXPECT_TRUE(opens(QStringLiteral("Sign in, account and app menu"), QStringLiteral("Notifications")));
    EXPECT_TRUE(opens(QStringLiteral("Settings"), QStringLiteral("Make Quenmar work the way you do.")));
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("App updates")); }));
    shoot(QStringLiteral("workspace-program-settings"));
}

} // namespace
