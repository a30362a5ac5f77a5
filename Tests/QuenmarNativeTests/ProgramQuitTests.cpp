// The real program on its private desktop: quitting by Ctrl+Q and by signal, a quit that saves a
// dictation and one the store refuses, and the update item of the tray's menu.
#include "ProgramFixture.h"

#include "QuenmarCore/Store/NativeStore.h"
#include "TestSupport/RunUntilDone.h"

#include <iostream>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

TEST_F(RealProgram, CtrlQQuitsCleanly)
{
    Program quenmar(profile());
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }));
    XSetInputFocus(x.display(), *window, RevertToParent, CurrentTime);
    const auto pressed = std::chrono::steady_clock::now();
    x.chord({XK_Control_L, XK_q});
    EXPECT_EQ(quenmar.exitCode(20s), 0) << "Ctrl+Q did not quit";
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    RecordProperty("ctrlQToExitMs", int(ms.count()));
    std::cout << "Ctrl+Q to exit: " << ms.count() << " ms\n";
}

// Each request, and requests that arrive while a quit runs, end in one clean exit.
TEST_F(RealProgram, QuitSignalsEndInOneCleanExit)
{
    const QList<QList<int>> sequences{{SIGTERM}, {SIGINT}, {SIGHUP}, {SIGTERM, SIGTERM, SIGINT, SIGHUP}};
    for (const QList<int> &signals : sequences) {
        SCOPED_TRACE(signals.size() == 1 ? strsignal(signals.first()) : "several");
        Program quenmar(profile());
        ASSERT_TRUE(waitForWindow(quenmar));
        for (const int number : signals)
            quenmar.signal(number);
        EXPECT_EQ(quenmar.exitCode(20s), 0);
    }
}

TEST_F(RealProgram, SigtermWhileTheHideReminderIsUpQuits)
{
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Hide Quenmar")); }));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Bring Quenmar back anytime")); }));
    quenmar.signal(SIGTERM);
    EXPECT_EQ(quenmar.exitCode(20s), 0);
}

TEST_F(RealProgram, AKillDuringAQuitLeavesAStoreTheNextStartOpens)
{
    {
        Program quenmar(profile());
        ASSERT_TRUE(waitForWindow(quenmar));
        quenmar.signal(SIGTERM);
        quenmar.signal(SIGKILL);
        ASSERT_TRUE(quenmar.exitCode(10s).has_value());
    }
    EXPECT_TRUE(runUntilDone(NativeStore::open(profile()), 5s)) << "the store did not survive the kill";
    Program after(profile());
    EXPECT_TRUE(waitForWindow(after)) << "the killed owner's lock kept the profile";
}

// Whether the named menu item of the program is enabled; none while it is not on screen.
std::optional<bool> menuItemEnabled(qint64 pid, const QString &name)
{
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return std::nullopt;
    atspi_accessible_clear_cache(app);
    AtspiAccessible *item = Accessibility::find(
        app, [&](AtspiRole role, const QString &text) { return role == ATSPI_ROLE_MENU_ITEM && text == name; });
    g_object_unref(app);
    if (!item)
        return std::nullopt;
    AtspiStateSet *states = atspi_accessible_get_state_set(item);
    const bool enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
    g_object_unref(states);
    g_object_unref(item);
    return enabled;
}

// The tray's "Check for Updates…" is there and off: this build has no update engine.
TEST_F(RealProgram, TheTrayMenusUpdateItemIsOff)
{
    const WindowManagerScope openbox;
    ASSERT_EQ(openbox.failure, std::nullopt);
    ASSERT_EQ(DesktopSession::instance()->startTrayHost(), std::nullopt);
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    const qint64 tray = DesktopSession::instance()->trayHost()->pid();
    ASSERT_TRUE(eventually([&] { return x.embeddedInTray(quenmar.pid(), tray); }));
    const std::optional<QPoint> icon = x.trayIcon(quenmar.pid(), tray);
    ASSERT_TRUE(icon);
    std::optional<bool> updates;
    EXPECT_TRUE(x.holdClick(*icon, 3, [&] {
        return (updates = menuItemEnabled(quenmar.pid(), u"Check for Updates…"_s)).has_value();
    }, 10s)) << "no update item in the tray's menu";
    EXPECT_EQ(updates, false);
    EXPECT_EQ(menuItemEnabled(quenmar.pid(), u"Show Quenmar"_s), true);
    x.key(XK_Escape, true);
    x.key(XK_Escape, false);
    quenmar.stop();
    DesktopSession::instance()->stopTrayHost();
}

// A dictation started with the default key and listening through a spoken sentence, the key
// still held: what a quit finds when the user quits in the middle of dictating.
class ListeningProgram : public RealProgram
{
protected:
    void SetUp() override
    {
        RealProgram::SetUp();
        if (IsSkipped())
            return;
        m_sound = DesktopSession::instance()->soundServer();
        ASSERT_NE(m_sound, nullptr);
        // A fresh monitor stream may lose its first two seconds: the sentence starts later than that.
        m_sentence = PulseAudioTestServer::spokenSentence(m_folder.path(),
                                                          QStringLiteral("please open the window in the kitchen"), 2.5);
        ASSERT_FALSE(m_sentence.isEmpty());
        ASSERT_TRUE(Accessibility::enable());
    }
    void TearDown() override
    {
        if (m_held)
            x.key(XK_Control_R, false);
    }

    // Holds the key until the sentence has played; false when the dictation never listened.
    bool dictate(Program &quenmar)
    {
        if (!waitForWindow(quenmar)
            || !eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); },
                           30s))
            return false;
        x.key(XK_Control_R, true);
        m_held = true;
        const bool listening = eventually([&] {
            return Accessibility::showing(quenmar.pid(), [](const QString &name) { return name.startsWith(u"Dictating for "); })
                .has_value();
        }, 30s);
        if (!listening)
            return false;
        std::unique_ptr<ChildProcess> playing = m_sound->play(m_sentence);
        return eventually([&] { return playing->waitForExit(0ms); }, 30s);
    }
    QList<SavedTranscript> stored() const
    {
        const std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        return runUntilDone(store->snapshot(), 5s).history;
    }

    PulseAudioTestServer *m_sound = nullptr;
    QString m_sentence;
    bool m_held = false;
};

TEST_F(ListeningProgram, SigtermWhileListeningSavesTheDictation)
{
    Program quenmar(profile());
    ASSERT_TRUE(dictate(quenmar));
    quenmar.signal(SIGTERM);
    EXPECT_EQ(quenmar.exitCode(30s), 0);
    const QList<SavedTranscript> history = stored();
    ASSERT_EQ(history.size(), 1) << "the dictation was lost with the quit";
    EXPECT_EQ(history.first().mode, CaptureMode::dictation);
    EXPECT_FALSE(history.first().rawText.trimmed().isEmpty());
    EXPECT_GT(history.first().duration, 2.5);
    std::cout << "saved at quit: \"" << history.first().rawText.toStdString() << "\"\n";
}

// The store cannot replace its file while the program runs: the quit is refused with the
// transcript's sentence in the window and the program keeps the words. It stays refused while
// they exist only in memory, even once the store can write again.
TEST_F(ListeningProgram, AQuitTheStoreRefusesStaysWithItsSentence)
{
    const QString sentence = QStringLiteral("This transcript could not be saved. Copy or export it before quitting; "
                                            "restore Quenmar with Ctrl+Shift+H if hidden.");
    Program quenmar(profile());
    ASSERT_TRUE(dictate(quenmar));
    const QString file = profile() + u"/store.json"_s;
    const bool existed = QFile::exists(file);
    ASSERT_TRUE(!existed || QFile::rename(file, file + u".aside"_s));
    ASSERT_TRUE(QDir().mkpath(file + u"/held"_s));

    quenmar.signal(SIGTERM);
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), sentence); }, 30s))
        << "no refusal on the window";
    EXPECT_FALSE(quenmar.exitCode(2s)) << "the program quit with the words unsaved";
    desktopScreenshot(QStringLiteral("quit-refused-program.png"));

    ASSERT_TRUE(QDir(file).removeRecursively());
    ASSERT_TRUE(!existed || QFile::rename(file + u".aside"_s, file));
    quenmar.signal(SIGTERM);
    quenmar.signal(SIGTERM); // merged into the first
    EXPECT_FALSE(quenmar.exitCode(3s));
    EXPECT_TRUE(Accessibility::shows(quenmar.pid(), sentence));

    // Copied from the bubble, the words are the user's, and the next quit goes ahead.
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Copy"_s); }))
        << "no Copy on the bubble's offer";
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Transcript copied"_s); }));
    quenmar.signal(SIGTERM);
    EXPECT_EQ(quenmar.exitCode(20s), 0);
    EXPECT_TRUE(stored().isEmpty()) << "the refused record reached the store";
}

} // namespace
