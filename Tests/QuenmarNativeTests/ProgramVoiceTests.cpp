// The real program's Voice controls page on the private desktop: a typed command names a program
// of a private desktop entry and opens it only once the user confirms.
#include "ProgramFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace quenmar::testing {
namespace {

using namespace std::chrono_literals;

void shoot(const QString &name)
{
    if (const QByteArray shots = qgetenv("QUENMAR_SCREENSHOT_DIR"); !shots.isEmpty())
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     QString::fromLocal8Bit(shots) + u'/' + name + QStringLiteral(".png")});
}

TEST_F(RealProgram, ATypedCommandOpensItsProgramOnlyAfterConfirmation)
{
    // A well-known program's entry in the user's own applications folder, whose program leaves a mark.
    const QString data = profile(QStringLiteral("xdg-data"));
    const QString marker = profile(QStringLiteral("opened"));
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/applications")));
    QFile script(profile(QStringLiteral("open.sh")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho opened > '" + marker.toUtf8() + "'\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile entry(data + QStringLiteral("/applications/firefox.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Firefox\nExec=" + script.fileName().toUtf8() + "\n");
    entry.close();
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("XDG_DATA_HOME"), data);

    Program quenmar(profile(), QString(), {}, extra);
    ASSERT_TRUE(waitForWindow(quenmar));
    // The page is in the sidebar or, on a short window, in the account menu.
    const auto press = [&](const QString &name) {
        return eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, name); }, 20s);
    };
    ASSERT_TRUE(Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Voice controls"))
                || (press(QStringLiteral("Sign in, account and app menu")) && press(QStringLiteral("Voice controls"))));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Open an app with your voice")); }));
    shoot(QStringLiteral("voice-controls-program-empty"));

    // The command is written as an assistive tool writes it, then previewed.
    ASSERT_TRUE(eventually([&] {
        AtspiAccessible *app = Accessibility::application(quenmar.pid());
        if (!app)
            return false;
        atspi_accessible_clear_cache(app);
        AtspiAccessible *field = Accessibility::find(app, [](AtspiRole, const QString &name) { return name == QStringLiteral("Command"); });
        g_object_unref(app);
        if (!field)
            return false;
        bool written = false;
        if (AtspiEditableText *text = atspi_accessible_get_editable_text_iface(field)) {
            written = atspi_editable_text_set_text_contents(text, "open firefox", nullptr);
            g_object_unref(text);
        }
        g_object_unref(field);
        return written;
    }));
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Preview action")); }));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Open Firefox")); }));
    shoot(QStringLiteral("voice-controls-program-candidate"));
    EXPECT_FALSE(QFile::exists(marker)) << "opened before the user confirmed";

    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Open Firefox")); }));
    EXPECT_TRUE(eventually([&] { return QFile::exists(marker); }, 10s)) << "the program never ran";
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Opened Firefox.")); }));
    shoot(QStringLiteral("voice-controls-program-opened"));
}

} // namespace
} // namespace quenmar::testing
