// How the shortcuts reach each kind of portal backend through the real xdg-desktop-portal frontend
// (Debian's 1.16): the documented one that binds with BindShortcuts, one that binds them with the
// session as KDE Plasma 5.27's does, and one that refuses options it does not know.
#include "QuenmarDesktop/Portal/DesktopWays.h"
#include "QuenmarDesktop/Portal/PortalDictationKeys.h"
#include "QuenmarDesktop/Portal/PortalShortcuts.h"

#include "QuenmarCore/Support/Errors.h"

#include "TestSupport/Eventually.h"
#include "TestSupport/PortalDesktop.h"
#include "TestSupport/RunUntilDone.h"


#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

class PortalShortcutsTest : public ::testing::Test
{
protected:
    void startPortal(QStringList backendArguments)
    {
        PortalDesktop::Options options;
        options.backendArguments = std::move(backendArguments);
        if (const auto failure = PortalDesktop::start(options, desktop))
            GTEST_SKIP() << failure->toStdString();
    }
    // A connection of its own: each is one start of the program as the portal sees it.
    QDBusConnection connect()
    {
        static int connections = 0;
        const QString name = QStringLiteral("portal-shortcuts-client-%1").arg(++connections);
        names.append(name);
        return QDBusConnection::connectToBus(QString::fromLocal8Bit(desktop->busAddress()), name);
    }
    void TearDown() override
    {
        for (const QString &name : names)
            QDBusConnection::disconnectFromBus(name);
        desktop.reset();
    }
    // The reports of the sessions the backend was asked for, read up to the last bind or session.
    QList<QByteArray> sessions() const { return desktop->reports("shortcuts-session"); }

    std::unique_ptr<PortalDesktop> desktop;
    QStringList names;
};

const QList<PortalShortcut> wanted{
    {QStringLiteral("dictate"), QStringLiteral("Hold to dictate, tap for hands-free"), QStringLiteral("Control_R")},
    {QStringLiteral("toggle"), QStringLiteral("Start or finish dictation"), QStringLiteral("CTRL+SHIFT+space")},
};
const QList<PortalShortcut> atCreate{
    {QStringLiteral("dictate"), QStringLiteral("Hold to dictate, tap for hands-free"), QStringLiteral("CTRL+ALT+space")},
    {QStringLiteral("toggle"), QStringLiteral("Start or finish dictation"), QStringLiteral("CTRL+SHIFT+space")},
};

} // namespace

// What is asked of the portal for each choice in Settings: the hide key always, the voice rewrite
// key only while it is on and as chosen; the session's list differs only in the dictation key.
TEST(PortalKeysAskedFor, FollowTheDictationAndRewriteChoices)
{
    using Wish = PortalDictationKeys::Wish;
    const auto ids = [](const QList<PortalShortcut> &shortcuts) {
        QStringList words;
        for (const PortalShortcut &shortcut : shortcuts)
            words << shortcut.id + u'=' + shortcut.trigger;
        return words.join(u' ');
    };
    const struct
    {
        Wish wish;
        const char *asked;
        const char *atCreate;
    } cases[] = {
        {{DictationModifier::disabled, RewriteShortcut::off}, "toggle=CTRL+SHIFT+space cancel= hide=CTRL+SHIFT+h",
         "toggle=CTRL+SHIFT+space cancel= hide=CTRL+SHIFT+h"},
        {{DictationModifier::fn, RewriteShortcut::commandShiftR},
         "dictate=Control_R toggle=CTRL+SHIFT+space cancel= hide=CTRL+SHIFT+h rewrite=CTRL+SHIFT+r",
         "dictate=CTRL+ALT+space toggle=CTRL+SHIFT+space cancel= hide=CTRL+SHIFT+h rewrite=CTRL+SHIFT+r"},
        {{DictationModifier::rightOption, RewriteShortcut::controlOptionR},
         "dictate=Alt_R toggle=CTRL+SHIFT+space cancel= hide=CTRL+SHIFT+h rewrite=CTRL+ALT+r",
         "dictate=CTRL+ALT+space toggle=CTRL+SHIFT+space cancel= hide=CTRL+SHIFT+h rewrite=CTRL+ALT+r"},
        {{DictationModifier::rightOption, RewriteShortcut::off},
         "dictate=Alt_R toggle=CTRL+SHIFT+space cancel= hide=CTRL+SHIFT+h",
         "dictate=CTRL+ALT+space toggle=CTRL+SHIFT+space cancel= hide=CTRL+SHIFT+h"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ids(portalShortcutsFor(c.wish)), QString::fromLatin1(c.asked));
        EXPECT_EQ(ids(portalSessionShortcutsFor(c.wish)), QString::fromLatin1(c.atCreate));
    }
}

// Every backend gets the shortcuts with the session under the same token; each binds them the one
// way it knows, and none is asked to bind twice.
TEST_F(PortalShortcutsTest, EachBackendBindsTheShortcutsOnceTheWayItKnows)
{
    struct Case
    {
        const char *name;
        QStringList arguments;
        QList<QByteArray> sessionReports; // what the backend was asked at CreateSession, in order
        bool boundAtCreate;
        QString dictateKey;
    };
    const QList<Case> cases{
        {"documented", {}, {"shortcuts-session app_id= token=quenmar offered=dictate,toggle"}, false, QStringLiteral("Control_R")},
        {"Plasma 5.27", {QStringLiteral("--create-binds")}, {"shortcuts-session app_id= token=quenmar offered=dictate,toggle"}, true,
         QStringLiteral("CTRL+ALT+space")},
        {"refuses options",
         {QStringLiteral("--refuse-create-options")},
         {"shortcuts-session app_id= token=quenmar offered=dictate,toggle", "shortcuts-session app_id= token=quenmar offered=dictate,toggle",
          "shortcuts-session app_id= token=quenmar offered=-"},
         false,
         QStringLiteral("Control_R")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startPortal(c.arguments);
        if (!desktop)
            return;
        PortalShortcuts shortcuts(connect(), {5s, 5s});
        const QList<PortalShortcut> given = runUntilDone(shortcuts.bind(wanted, atCreate));
        EXPECT_EQ(shortcuts.boundAtCreate(), c.boundAtCreate);
        ASSERT_EQ(given.size(), 2);
        EXPECT_EQ(given[0].trigger, c.dictateKey);
        // A later bind (the user chose another key in Settings) on the same session.
        runUntilDone(shortcuts.bind(wanted, atCreate));
        desktop->command("answer nothing"); // reads every report the backend wrote before it
        EXPECT_EQ(sessions(), c.sessionReports);
        // Where the desktop took them with the session, BindShortcuts (which on Plasma only opens
        // its Shortcuts settings) is never called; elsewhere once per bind.
        EXPECT_EQ(desktop->reports("bind dictate").size(), c.boundAtCreate ? 0 : 2);
        EXPECT_EQ(desktop->reports("list").size(), c.boundAtCreate ? 1 : 0);
        shortcuts.close();
        desktop.reset();
    }
}

// Two starts of the program (two connections, one after the other): the same token each time,
// so a desktop that keeps shortcut sets by it keeps one.
TEST_F(PortalShortcutsTest, EveryStartAsksForTheSameSessionToken)
{
    startPortal({QStringLiteral("--create-binds")});
    if (!desktop)
        return;
    for (int start = 1; start <= 2; ++start) {
        PortalShortcuts shortcuts(connect(), {5s, 5s});
        EXPECT_EQ(runUntilDone(shortcuts.bind(wanted, atCreate)).size(), 2);
        shortcuts.close();
    }
    desktop->command("answer nothing");
    const QList<QByteArray> reports = sessions();
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[0], reports[1]);
    EXPECT_TRUE(reports[0].contains("token=quenmar "));
}

// A portal that refuses the session with the option and without it: one sentence, no session.
TEST_F(PortalShortcutsTest, ASessionRefusedWithAndWithoutTheShortcutsIsOneSentence)
{
    startPortal({});
    if (!desktop)
        return;
    ASSERT_TRUE(desktop->command("silent CreateSession"));
    PortalShortcuts shortcuts(connect(), {300ms, 300ms});
    QString failure;
    try {
        runUntilDone(shortcuts.bind(wanted, atCreate));
    } catch (const NativeIssue &issue) {
        failure = issue.message();
    }
    EXPECT_EQ(failure, QStringLiteral("The desktop portal refused Quenmar's shortcuts session, with the shortcuts and without them."));
    EXPECT_FALSE(shortcuts.sessionOpen());
}

// The dictation keys on a desktop that binds with the session: the key it gave is the one Settings
// shows, a release the new start never saw pressed (the program restarted while the key was held)
// stops nothing, and the next hold dictates. Turning voice rewrite on is a session of its own too,
// and the keys Plasma gave hide and rewrite press them.
TEST_F(PortalShortcutsTest, KeysGivenWithTheSessionDriveTheDictation)
{
    startPortal({QStringLiteral("--create-binds")});
    if (!desktop)
        return;
    const auto ways = std::make_shared<DesktopWays>();
    QStringList commands;
    const auto record = [&](const char *word) { return [&commands, word] { commands << QString::fromLatin1(word); }; };
    PortalDictationKeys keys(std::make_unique<PortalShortcuts>(connect(), PortalShortcuts::Limits{5s, 5s}), ways,
                             {record("start"), record("stop"), record("toggle"), record("cancel"), record("hide"),
                              record("rewrite")});
    // The settings' key before they are read (none), then the one they hold, then voice rewrite
    // turned on: each set is a session of its own, under the same token, and never a BindShortcuts.
    runUntilDone(keys.bind({DictationModifier::disabled}));
    runUntilDone(keys.bind({DictationModifier::rightOption}));
    runUntilDone(keys.bind({DictationModifier::rightOption, RewriteShortcut::commandShiftR}));
    desktop->command("answer nothing");
    EXPECT_EQ(desktop->reports("shortcuts-session"),
              (QList<QByteArray>{"shortcuts-session app_id= token=quenmar offered=toggle,cancel,hide",
                                 "shortcuts-session app_id= token=quenmar offered=dictate,toggle,cancel,hide",
                                 "shortcuts-session app_id= token=quenmar offered=dictate,toggle,cancel,hide,rewrite"}));
    EXPECT_EQ(desktop->reports("bind ").size(), 0);
    EXPECT_EQ(ways->state().key, DesktopWaysState::Key::portalShortcut);
    EXPECT_TRUE(desktopGaveKey(ways->state()));
    EXPECT_EQ(ways->state().given.value(0).trigger, QStringLiteral("CTRL+ALT+space"));
    EXPECT_EQ(ways->state().given.value(2).trigger, QString()); // the cancel key is the user's to give
    EXPECT_EQ(givenTrigger(ways->state(), PortalDictationKeys::hideID), QStringLiteral("CTRL+SHIFT+h"));
    EXPECT_EQ(givenTrigger(ways->state(), PortalDictationKeys::rewriteID), QStringLiteral("CTRL+SHIFT+r"));

    for (const char *line : {"deactivate dictate", "activate dictate", "deactivate dictate", "activate hide",
                             "deactivate hide", "activate rewrite", "deactivate rewrite"})
        ASSERT_TRUE(desktop->command(line));
    ASSERT_TRUE(eventually([&] { return commands.size() >= 4; }, 5s));
    EXPECT_EQ(commands, (QStringList{QStringLiteral("start"), QStringLiteral("stop"), QStringLiteral("hide"),
                                     QStringLiteral("rewrite")}));

    // The user gives the dictation key to another action in the desktop's settings: the ways
    // hear that it has none now, while the toggle keeps its key.
    ASSERT_TRUE(desktop->command("rename dictate -"));
    ASSERT_TRUE(eventually([&] { return ways->state().given.value(0).trigger.isEmpty(); }, 5s));
    EXPECT_EQ(ways->state().given.value(1).trigger, QStringLiteral("CTRL+SHIFT+space"));
}

// Plasma's backend answers with the keys it was asked for even where its shortcut service is not
// running: the ways say that no key reaches Quenmar and offer the command to bind.
TEST_F(PortalShortcutsTest, KeysGivenWithoutTheDesktopsShortcutServiceAreNotTakenAsGiven)
{
    startPortal({QStringLiteral("--create-binds"), QStringLiteral("--no-kglobalaccel")});
    if (!desktop)
        return;
    const auto ways = std::make_shared<DesktopWays>();
    PortalDictationKeys keys(std::make_unique<PortalShortcuts>(connect(), PortalShortcuts::Limits{5s, 5s}), ways,
                             {[] {}, [] {}, [] {}, [] {}, {}, {}});
    runUntilDone(keys.bind({DictationModifier::fn}));
    EXPECT_EQ(ways->state().key, DesktopWaysState::Key::desktopCommand);
    EXPECT_FALSE(desktopGaveKey(ways->state()));
    EXPECT_EQ(ways->state().keyProblem,
              QStringLiteral("KDE's shortcut service (kglobalaccel) is not running, so the keys Plasma gave do not reach Quenmar."));
}
