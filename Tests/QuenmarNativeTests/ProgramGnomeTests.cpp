// The real program native on a headless mutter, GNOME's compositor, which gives clients neither
// the clipboard of others nor a keyboard of their own: the dictation key comes from the real
// xdg-desktop-portal frontend over the tests' own backend, whose remote desktop hands the keysyms
// on to mutter's own, and the words are typed into a native GTK 3 entry.
#include "ProgramFixture.h"

#include "TestSupport/PortalDesktop.h"

#include <QProcess>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<PortalDesktop> g_portal;

// The GTK 3 target, native on the compositor.
class GtkEntry
{
public:
    GtkEntry() : process(u"/usr/bin/python3"_s, {helperProgram("desktop_gtk_target.py")})
    {
        ready = process.readLine(30s) == QByteArray("ready");
    }
    // The user switches to the entry's window as GNOME's users do, with Alt+Tab (mutter's own
    // binding): a window the compositor did not activate when it showed gets the keyboard so.
    bool focus()
    {
        process.write("focus entry\n");
        if (process.readLine(5s) != QByteArray("ok"))
            return false;
        return eventually([&] {
            return active() || (g_portal->command("chord ffe9 ff09") && eventually([&] { return active(); }, 1s));
        }, 20s);
    }
    QString text()
    {
        process.write("get entry\n");
        const auto line = process.readLine(5s);
        return line && line->startsWith("text ") ? QString::fromUtf8(QByteArray::fromBase64(line->mid(5))) : u"<no answer>"_s;
    }
    bool active()
    {
        process.write("active\n");
        return process.readLine(5s) == QByteArray("active yes");
    }
    // Its window as GTK drew it, under QUENMAR_SCREENSHOT_DIR: mutter has no screen grab for grim.
    void picture(const QString &name)
    {
        if (const QString shots = qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR"); !shots.isEmpty()) {
            process.write("shot " + (shots + u'/' + name).toLocal8Bit() + '\n');
            process.readLine(5s);
        }
    }
    ChildProcess process;
    bool ready = false;
};

class GnomeProgram : public CompositorProgram
{
protected:
    static bool listening(const Program &quenmar)
    {
        return Accessibility::showing(quenmar.pid(), [](const QString &name) {
                   return name.startsWith(QLatin1StringView("Dictating for "));
               }).has_value();
    }

    // One hold of the portal's dictation key around a spoken sentence.
    void holdAroundSentence(const Program &quenmar)
    {
        // A sentence, voice and speed the recogniser reads alike wherever the key press falls
        // against the sound.
        const QString spoken = PulseAudioTestServer::spokenSentence(m_folder.path(), u"open the door and turn on the light"_s,
                                                                    2.5, {u"-v"_s, u"en-us"_s, u"-s"_s, u"140"_s});
        ASSERT_FALSE(spoken.isEmpty());
        ASSERT_TRUE(g_portal->command("activate dictate"));
        ASSERT_TRUE(eventually([&] { return listening(quenmar); }, 30s)) << shownNames(quenmar.pid());
        // mutter gives the bubble the keyboard as it shows: the road the delivery waits on.
        EXPECT_TRUE(eventually([&] { return !m_entry->active(); }, 10s));
        std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(spoken);
        EXPECT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
        ASSERT_TRUE(g_portal->command("deactivate dictate"));
    }

    GtkEntry *m_entry = nullptr;
};

TEST_F(GnomeProgram, TwoHeldDictationsTypeTheSpokenWordsIntoAGtkEntryAfterOneConsent)
{
    Program quenmar(profile());
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Ready · on-device recognition"_s); }, 60s));
    ASSERT_TRUE(g_portal->expect("bind dictate", 30s)) << "the program bound no dictation key";
    // The desktop's shortcut is the key: the window says it is ready, never that a switch is off.
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"to dictate"_s); }, 20s))
        << shownNames(quenmar.pid());
    EXPECT_FALSE(Accessibility::shows(quenmar.pid(), u"needs the accessibility switch"_s));
    GtkEntry entry;
    m_entry = &entry;
    ASSERT_TRUE(entry.ready);
    ASSERT_TRUE(entry.focus());

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const QString before = entry.text();
        holdAroundSentence(quenmar);
        // The words after the ones before (the recogniser may hear the sentence a little
        // differently each time).
        EXPECT_TRUE(eventually([&] {
            const QString now = entry.text();
            return now.size() > before.size() + 8 && now.startsWith(before);
        }, 30s)) << entry.text().toStdString() << " | " << shownNames(quenmar.pid());
        EXPECT_TRUE(eventually([&] { return !listening(quenmar); }, 30s));
    }
    EXPECT_TRUE(entry.text().contains(u"door"_s, Qt::CaseInsensitive)) << entry.text().toStdString();
    EXPECT_EQ(g_portal->reports("start consent").size(), 1);
    entry.picture(u"gnome-dictation-into-gtk.png"_s);
}

// On mutter the words are typed through the portal's remote desktop, and the capture page says so
// rather than that they are pasted.
TEST_F(GnomeProgram, TheCapturePageSaysTheWordsAreTyped)
{
    Program quenmar(profile());
    const qint64 pid = quenmar.pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Ready · on-device recognition"_s); }, 60s)) << shownNames(pid);
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(pid, u"Dictation is typed into the focused app. Keep your cursor in its text field."_s);
    }, 20s)) << shownNames(pid);
    EXPECT_FALSE(Accessibility::shows(pid, u"Dictation is pasted into the focused app. Keep your cursor in its text field."_s));
}

class GnomeSession : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (g_unavailable)
            return;
        g_unavailable = DesktopSession::startMutter();
        if (g_unavailable)
            return;
        useDesktopSession();
        // The portal on the session's own bus: its backend reaches mutter there.
        PortalDesktop::Options options;
        options.privateBus = false;
        options.backendArguments = {u"--mutter"_s};
        if (auto failure = PortalDesktop::start(options, g_portal))
            g_unavailable = failure;
    }
    void TearDown() override
    {
        g_portal.reset();
        DesktopSession::stop();
    }
};

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (!listing)
        ::testing::AddGlobalTestEnvironment(new GnomeSession);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
