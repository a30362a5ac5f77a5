// The Wayland backend against a real compositor: a headless sway run as an unprivileged user, its
// own session and accessibility buses, a native GTK 3 entry and the foot terminal.
#include "QuenmarDesktop/DesktopIntegration.h"
#include "QuenmarDesktop/Linux/AtSpiAccessibility.h"
#include "QuenmarDesktop/Wayland/WaylandConnection.h"
#include "QuenmarDesktop/Wayland/WaylandKeyboard.h"
#include "QuenmarDesktop/Wayland/WaylandPasteboard.h"
#include "QuenmarDesktop/Wayland/WaylandPlatform.h"

#include "TestSupport/DesktopSession.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/RunUntilDone.h"

#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

std::optional<QString> g_unavailable;

// The compositor is given 5 s unless a wait says otherwise.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 5s)
{
    return eventually(done, limit);
}

QByteArray run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    process.waitForFinished(5000);
    return process.readAllStandardOutput();
}

// The clipboard as another client reads it: wl-paste through data-control.
QByteArray clipboard()
{
    return run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
}

// The toplevel with the keyboard, as sway tells it.
QByteArray focusedAppId()
{
    const QByteArray tree = run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")});
    const qsizetype focused = tree.indexOf("\"focused\": true");
    const qsizetype id = focused < 0 ? -1 : tree.indexOf("\"app_id\": ", focused);
    if (id < 0)
        return {};
    const qsizetype start = tree.indexOf('"', id + 10) + 1;
    return tree.mid(start, tree.indexOf('"', start) - start);
}

class GtkEntry
{
public:
    GtkEntry() : process(QStringLiteral("/usr/bin/python3"), {helperProgram("desktop_gtk_target.py")})
    {
        ready = process.readLine(10s) == QByteArray("ready")
                && waitUntil([this] { return !AtSpiAccessibility::instance().applicationElement(process.pid()).isNull(); });
    }
    bool command(const QByteArray &line)
    {
        process.write(line + '\n');
        return process.readLine(5s) == QByteArray("ok");
    }
    // In front for the compositor, and its entry focused for the accessibility bus.
    bool focus()
    {
        run(QStringLiteral("swaymsg"), {QStringLiteral("[pid=%1] focus").arg(process.pid())});
        return command("focus entry") && waitUntil([this] {
                   return AtSpiAccessibility::instance().activeWindowPid() == process.pid();
               });
    }
    QString text()
    {
        process.write("get entry\n");
        const auto line = process.readLine(5s);
        return line && line->startsWith("text ") ? QString::fromUtf8(QByteArray::fromBase64(line->mid(5)))
                                                 : QStringLiteral("<no answer>");
    }
    ChildProcess process;
    bool ready = false;
};

struct WaylandDesktop : ::testing::Test
{
    void SetUp() override
    {
        if (g_unavailable)
            GTEST_SKIP() << g_unavailable->toStdString();
        AtSpiAccessibility::instance().setEnabled(true);
    }
};

TEST_F(WaylandDesktop, ThePasteLandsInAGtkEntryAndTheClipboardComesBackEachTime)
{
    ASSERT_TRUE(WaylandPasteboard::shared());
    ASSERT_TRUE(WaylandKeyboard::shared());
    GtkEntry entry;
    ASSERT_TRUE(entry.ready);
    ASSERT_TRUE(entry.focus());
    run(QStringLiteral("wl-copy"), {QStringLiteral("the user's own words")});
    ASSERT_TRUE(waitUntil([] { return clipboard() == "the user's own words"; }));

    DesktopIntegration desktop(waylandDesktopOperations());
    QString expected;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const QString name = desktop.captureTarget(false, false);
        ASSERT_FALSE(desktop.captureRefusal()) << desktop.captureRefusal()->toStdString();
        const QString words = QStringLiteral("Wayland words %1").arg(round);
        const QString outcome = runUntilDone(desktop.paste(words));
        expected += (round > 1 ? QStringLiteral(" ") : QString()) + words;
        EXPECT_TRUE(waitUntil([&] { return entry.text() == expected; })) << entry.text().toStdString();
        EXPECT_EQ(desktop.pasteConfirmed(), std::optional<bool>(true)) << outcome.toStdString();
        runUntilDone(desktop.settlePasteRestore());
        EXPECT_TRUE(waitUntil([] { return clipboard() == "the user's own words"; })) << clipboard().toStdString();
        Q_UNUSED(name);
    }
}

TEST_F(WaylandDesktop, AFootTerminalGetsNothingAndItsRuleIsSaid)
{
    ChildProcess foot(QStringLiteral("foot"), {QStringLiteral("--app-id=foot"), QStringLiteral("sh")});
    ASSERT_TRUE(waitUntil([] { return focusedAppId() == "foot"; }, 30s));
    ASSERT_TRUE(waitUntil([] {
        const auto active = WaylandConnection::instance()->activeToplevel();
        return active && active->appId == QStringLiteral("foot");
    }));
    run(QStringLiteral("wl-copy"), {QStringLiteral("kept")});
    DesktopIntegration desktop(waylandDesktopOperations());
    desktop.captureTarget(false, false);
    ASSERT_TRUE(desktop.captureRefusal());
    EXPECT_EQ(desktop.captureFailure(), std::optional(InsertionFailure::manualApplication));
    EXPECT_TRUE(desktop.captureRefusal()->startsWith(QStringLiteral("foot: "))) << desktop.captureRefusal()->toStdString();
    EXPECT_EQ(clipboard(), "kept");
    foot.stop();
}

TEST_F(WaylandDesktop, TypedTextArrivesWholeThroughTheKeymap)
{
    // A seat with no keyboard gives no window the focus: ours is its keyboard.
    ASSERT_TRUE(WaylandKeyboard::shared());
    GtkEntry entry;
    ASSERT_TRUE(entry.ready);
    ASSERT_TRUE(entry.focus());
    const QString text = QStringLiteral("Zoë types 😀 and ünïcode");
    ASSERT_TRUE(WaylandKeyboard::shared()->type(text));
    EXPECT_TRUE(waitUntil([&] { return entry.text() == text; })) << entry.text().toStdString();
}

// The compositor closes the connection that sent a keymap it cannot compile: the keyboard's own,
// so the clipboard still answers with the user's words and the next paste lands through a new
// keyboard.
TEST_F(WaylandDesktop, ARefusedKeymapCostsOnlyTheKeyboardAndTheNextPasteLands)
{
    ASSERT_TRUE(WaylandPasteboard::shared());
    WaylandKeyboard *refused = WaylandKeyboard::shared();
    ASSERT_TRUE(refused);
    GtkEntry entry;
    ASSERT_TRUE(entry.ready);
    ASSERT_TRUE(entry.focus());
    run(QStringLiteral("wl-copy"), {QStringLiteral("the user's own words")});
    ASSERT_TRUE(waitUntil([] { return clipboard() == "the user's own words"; }));
    // Taken by the clipboard first, as a paste does, then the keymap refused.
    ASSERT_TRUE(WaylandPasteboard::shared()->writeText(QStringLiteral("words on their way"), true));
    EXPECT_FALSE(refused->upload(QByteArrayLiteral("xkb_keymap { this is no keymap")));
    EXPECT_TRUE(WaylandPasteboard::shared()->usable());
    EXPECT_EQ(clipboard(), "words on their way");
    ASSERT_TRUE(WaylandPasteboard::shared()->writeText(QStringLiteral("the user's own words"), false));

    // The seat's only keyboard went with its connection, and the focus with it: a new keyboard
    // brings both back (a real seat keeps its own keyboard and the focus).
    WaylandKeyboard *next = WaylandKeyboard::shared();
    ASSERT_TRUE(next);
    ASSERT_TRUE(entry.focus());
    DesktopIntegration desktop(waylandDesktopOperations());
    desktop.captureTarget(false, false);
    ASSERT_FALSE(desktop.captureRefusal()) << desktop.captureRefusal()->toStdString();
    const QString outcome = runUntilDone(desktop.paste(QStringLiteral("after the refusal")));
    EXPECT_TRUE(waitUntil([&] { return entry.text() == QStringLiteral("after the refusal"); })) << entry.text().toStdString();
    EXPECT_EQ(desktop.pasteConfirmed(), std::optional<bool>(true)) << outcome.toStdString();
    runUntilDone(desktop.settlePasteRestore());
    EXPECT_TRUE(waitUntil([] { return clipboard() == "the user's own words"; })) << clipboard().toStdString();
}

TEST(WaylandKeymap, HoldsThePasteKeysAndEachTypedCharacter)
{
    EXPECT_EQ(WaylandKeyboard::keysym(U'a'), 0x61u);
    EXPECT_EQ(WaylandKeyboard::keysym(U'é'), 0xe9u);
    EXPECT_EQ(WaylandKeyboard::keysym(U'😀'), 0x0100'0000u + 0x1F600u);
    EXPECT_EQ(WaylandKeyboard::keysym(U'\n'), 0xff0du);
    const QByteArray keymap = WaylandKeyboard::keymap({0x61, 0x0101F600});
    for (const char *part : {"<LCTL> = 37;", "<AB04> = 55;", "key <T1> { [ 0x101f600 ] };", "modifier_map Control"})
        EXPECT_TRUE(keymap.contains(part)) << part;
}

} // namespace

int main(int argc, char **argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (!listing)
        g_unavailable = runUnprivileged(argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!listing && !g_unavailable)
        g_unavailable = DesktopSession::startSway();
    // The tests' own process reads the desktop like the program but draws nothing.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("quenmar"));
    const int result = RUN_ALL_TESTS();
    DesktopSession::stop();
    return result;
}
