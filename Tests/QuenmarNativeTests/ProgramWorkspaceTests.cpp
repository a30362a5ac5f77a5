// The real program's workspace on its private desktop, driven through its accessibility tree.
#include "ProgramFixture.h"

#include "QuenmarCore/BuildInfo.h"
#include "TestSupport/OtherPlatformWords.h"

#include <QProcess>
#include <QSettings>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

void shoot(const QString &name)
{
    desktopScreenshot(name + QStringLiteral(".png"));
}

TEST_F(RealProgram, WorkspaceNavigatesItsSidebarAndAccountMenu)
{
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }));
    // No notice is on screen, so none is in the tree for assistive tools to read.
    for (const char16_t *name : {u"Settings have unsaved changes", u"Dismiss error", u"Stop processing"})
        EXPECT_FALSE(Accessibility::shows(quenmar.pid(), QString::fromUtf16(name))) << QString::fromUtf16(name).toStdString();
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

// The workspace's canvas behind the pages, light and dark.
constexpr unsigned long lightCanvas = 0xF7F5EF;
constexpr unsigned long darkCanvas = 0x252923;

TEST_F(RealProgram, WorkspaceShowsWhatsNewOpensEveryPageAndFollowsTheDesktopScheme)
{
    // The desktop asks for dark; the program reads it from the portal at start.
    ChildProcess portal(QStringLiteral("/usr/bin/python3"), {helperProgram("desktop_portal_settings.py"), QStringLiteral("1")});
    ASSERT_EQ(portal.readLine(10s).value_or(QByteArray()).trimmed(), QByteArray("ready"));

    // An upgraded install: launched before, last shown an older version's notes.
    const QString config = profile(QStringLiteral("config"));
    {
        QSettings defaults(config + QStringLiteral("/Quenmar/Quenmar.conf"), QSettings::IniFormat);
        defaults.setValue(QStringLiteral("quenmar.hasLaunchedBefore"), true);
        defaults.setValue(QStringLiteral("quenmar.whatsNewSeenVersion"), QStringLiteral("0.0.1"));
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    Program quenmar(profile(), QString(), {}, env);
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    const auto sheetShown = [&] {
        for (const auto &[w, parent] : x.windowsOf(quenmar.pid()))
            if (x.nameOf(w) == QStringLiteral("What's new in Quenmar") && x.viewable(w))
                return true;
        return false;
    };
    const QString heading = QStringLiteral("What's new in Quenmar ") + QString::fromLatin1(BuildInfo::version);
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), heading); }, 20s));
    EXPECT_TRUE(Accessibility::shows(quenmar.pid(), QStringLiteral("Quenmar on Linux")));
    EXPECT_TRUE(sheetShown());
    shoot(QStringLiteral("whats-new-program"));
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Done")); }));
    ASSERT_TRUE(eventually([&] { return !sheetShown(); }));
    {
        QSettings defaults(config + QStringLiteral("/Quenmar/Quenmar.conf"), QSettings::IniFormat);
        EXPECT_EQ(defaults.value(QStringLiteral("quenmar.whatsNewSeenVersion")).toString(), QString::fromLatin1(BuildInfo::version));
    }
    // The sidebar is charcoal, the dark canvas's colour, in both schemes; the light canvas shows
    // only in the light one.
    EXPECT_TRUE(eventually([&] { return x.shareOf(*window, darkCanvas) > 0.3 && x.shareOf(*window, lightCanvas) < 0.02; }))
        << "dark canvas " << x.shareOf(*window, darkCanvas) << ", light " << x.shareOf(*window, lightCanvas);

    // Every page, from the sidebar or from the account menu, shows its own header.
    const struct
    {
        const char16_t *button;
        const char16_t *subtitle;
        bool inMenu;
    } pages[] = {
        {u"Meeting notes", u"Every conversation, clearly captured.", false},
        {u"Notepad", u"Capture an idea. Give it room to grow.", false},
        {u"Analytics", u"A clear view of your voice activity.", false},
        {u"Dictionary", u"Names and terms, written your way.", false},
        {u"Snippets", u"Say less. Insert exactly what you need.", false},
        {u"Writing style", u"The right tone for every app.", false},
        {u"Text actions", u"Clearer writing, with your original kept.", false},
        {u"Team", u"Shared meetings. Clear collaboration.", false},
        {u"Dictation", u"Speak naturally. Keep your train of thought.", false},
        {u"Account", u"Your profile, saved work and backup.", true},
        {u"Settings", u"Make Quenmar work the way you do.", true},
        {u"Notifications", u"Useful prompts. Clear next steps.", true},
        {u"Integrations", u"Bring your words into the tools you use.", true},
        {u"Voice controls", u"Your voice. A clear next action.", true},
        {u"Mobile app (Planned)", u"A look at what\u2019s next for Quenmar.", true},
        {u"Invite friends", u"Good ideas are worth sharing.", true},
        {u"Help", u"Get comfortable with Quenmar.", true},
    };
    for (const auto &page : pages) {
        const QString button = QString::fromUtf16(page.button);
        if (page.inMenu) {
            ASSERT_TRUE(eventually([&] {
                return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Sign in, account and app menu"));
            })) << "the account menu, for " << button.toStdString();
        }
        // The workspace's own button: the recording bubble has a "Meeting notes" that starts one.
        EXPECT_TRUE(eventually([&] {
            return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, button, page.inMenu ? QString() : QStringLiteral("Quenmar"));
        })) << button.toStdString();
        EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QString::fromUtf16(page.subtitle)); }))
            << button.toStdString();
        // What the page says, and what the rest of the window says beside it, in Linux's words.
        const std::optional<QStringList> texts = Accessibility::shownTexts(quenmar.pid());
        ASSERT_TRUE(texts) << "the tree of " << button.toStdString() << " did not answer";
        EXPECT_GT(texts->size(), 10) << button.toStdString();
        for (const QString &text : *texts)
            EXPECT_EQ(otherPlatformWord(text).value_or(QString()).toStdString(), "") << button.toStdString() << ": " << text.toStdString();
    }
    shoot(QStringLiteral("workspace-program-help-dark"));

    // The desktop turns light: the open window follows without a restart.
    portal.write("scheme 2\n");
    EXPECT_EQ(portal.readLine(5s).value_or(QByteArray()).trimmed(), QByteArray("ok"));
    EXPECT_TRUE(eventually([&] { return x.shareOf(*window, lightCanvas) > 0.1; }))
        << "dark canvas " << x.shareOf(*window, darkCanvas) << ", light " << x.shareOf(*window, lightCanvas);
    shoot(QStringLiteral("workspace-program-help-light"));
    portal.closeInput();
}

} // namespace

namespace {

// The account menu: a window of ours 280 pixels wide.
bool accountMenuShown(const X11 &x, qint64 pid)
{
    for (const auto &[w, parent] : x.windowsOf(pid))
        if (x.viewable(w) && x.size(w).width() == 280)
            return true;
    return false;
}

// The account menu closes on every choice: a row pressed, a row chosen with the keys, a page of
// the sidebar, Escape in the workspace.
TEST_F(RealProgram, TheAccountMenuClosesOnEveryChoice)
{
    Program quenmar(profile());
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    const qint64 pid = quenmar.pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, QStringLiteral("Ready · on-device recognition")); }, 30s));
    const auto open = [&] {
        return eventually([&] {
                   return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Sign in, account and app menu"));
               })
            && eventually([&] { return accountMenuShown(x, pid); });
    };
    const auto closed = [&] { return eventually([&] { return !accountMenuShown(x, pid); }, 5s); };
    const auto key = [&](KeySym k) {
        x.key(k, true);
        x.key(k, false);
    };

    ASSERT_TRUE(open());
    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Settings")); }));
    EXPECT_TRUE(closed()) << "a row pressed";
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, QStringLiteral("Make Quenmar work the way you do.")); }));

    ASSERT_TRUE(open());
    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Notepad")); }));
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, QStringLiteral("Capture an idea. Give it room to grow.")); }));
    EXPECT_TRUE(closed()) << "a page of the sidebar";
    shoot(QStringLiteral("workspace-program-account-menu-closed"));

    ASSERT_TRUE(open());
    // Keys that come before the shown menu has the keyboard on a busy machine go elsewhere.
    EXPECT_TRUE(eventually([&] {
        key(XK_Tab);
        key(XK_Return);
        return closed();
    }, 20s)) << "a row chosen with Return";

    ASSERT_TRUE(open());
    XSetInputFocus(x.display(), *window, RevertToParent, CurrentTime);
    XSync(x.display(), False);
    key(XK_Escape);
    EXPECT_TRUE(closed()) << "Escape in the workspace";
}

// The Writing style page leads with the "Writing" card, above the writing styles.
TEST_F(RealProgram, TheWritingStylePageLeadsWithTheWritingCard)
{
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    const qint64 pid = quenmar.pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, QStringLiteral("Ready · on-device recognition")); }, 30s));
    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Writing style")); }));
    std::optional<QPoint> improve, punctuation;
    ASSERT_TRUE(eventually([&] {
        improve = Accessibility::center(pid, ATSPI_ROLE_CHECK_BOX, QStringLiteral("Improve sentences"));
        punctuation = Accessibility::center(pid, ATSPI_ROLE_CHECK_BOX, QStringLiteral("Spoken punctuation"));
        return improve && punctuation;
    }, 20s));
    EXPECT_LT(improve->y(), punctuation->y()) << "the writing card comes first";
    EXPECT_TRUE(Accessibility::shows(pid, QStringLiteral("Writing styles")));
    shoot(QStringLiteral("workspace-program-writing-style"));
}

} // namespace
