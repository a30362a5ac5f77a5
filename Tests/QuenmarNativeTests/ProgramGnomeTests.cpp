// The real program native on a headless mutter, GNOME's compositor, which gives clients neither
// the clipboard of others nor a keyboard of their own: the dictation key comes from the real
// xdg-desktop-portal frontend over the tests' own backend, whose remote desktop hands the keysyms
// on to mutter's own, and the words are typed into a native GTK 3 entry.
#include "ProgramFixture.h"
#include "ProgramGtkEntry.h"

#include "TestSupport/PortalDesktop.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<PortalDesktop> g_portal;

// The user's Alt+Tab (mutter's own binding), through the portal's remote desktop.
bool altTab()
{
    return g_portal->command("chord ffe9 ff09");
}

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
    Program quenmar(profile(), QString(), {}, g_portal->processEnvironment());
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Ready · on-device recognition"_s); }, 60s));
    ASSERT_TRUE(g_portal->expect("bind dictate", 30s)) << "the program bound no dictation key";
    // The desktop's shortcut is the key: the window says it is ready, never that a switch is off.
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"to dictate"_s); }, 20s))
        << shownNames(quenmar.pid());
    EXPECT_FALSE(Accessibility::shows(quenmar.pid(), u"needs the accessibility switch"_s));
    GtkEntry entry;
    m_entry = &entry;
    ASSERT_TRUE(entry.ready);
    ASSERT_TRUE(entry.focus(altTab));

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
    EXPECT_EQ(g_portal->reports("start consent").size(), 1);
    entry.picture(u"gnome-dictation-into-gtk.png"_s);
    // The words typed are the ones the recogniser read, as History keeps them: how well it reads a
    // synthetic voice on a busy computer is the benchmarks' question.
    const QString typed = entry.text();
    quenmar.stop();
    const QStringList history = savedTexts(profile());
    ASSERT_EQ(history.size(), 2) << history.join(u" | "_s).toStdString();
    EXPECT_EQ(words(typed), words(history.join(u' '))) << typed.toStdString() << " | " << history.join(u" | "_s).toStdString();
    for (const QString &text : history)
        EXPECT_GE(words(text).size(), 4) << text.toStdString();
}

// On mutter the words are typed through the portal's remote desktop, and the capture page says so
// rather than that they are pasted.
TEST_F(GnomeProgram, TheCapturePageSaysTheWordsAreTyped)
{
    Program quenmar(profile(), QString(), {}, g_portal->processEnvironment());
    const qint64 pid = quenmar.pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Ready · on-device recognition"_s); }, 60s)) << shownNames(pid);
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(pid, u"Dictation is typed into the focused app. Keep your cursor in its text field."_s);
    }, 20s)) << shownNames(pid);
    EXPECT_FALSE(Accessibility::shows(pid, u"Dictation is pasted into the focused app. Keep your cursor in its text field."_s));
}

// An assistive tool that reads everything it can of every node, over and over, from the moment the
// program shows on the accessibility bus: what a screen reader and the tests do while it starts.
class HardWalk
{
public:
    explicit HardWalk(qint64 pid) : m_pid(pid) {}
    // One pass over the whole tree; the nodes it read.
    int pass()
    {
        AtspiAccessible *app = Accessibility::application(m_pid);
        if (!app)
            return 0;
        atspi_accessible_clear_cache(app);
        int nodes = 0;
        visit(app, 0, nodes);
        g_object_unref(app);
        return nodes;
    }

private:
    void visit(AtspiAccessible *node, int depth, int &nodes)
    {
        if (depth > 40)
            return;
        ++nodes;
        g_free(atspi_accessible_get_name(node, nullptr));
        g_free(atspi_accessible_get_description(node, nullptr));
        atspi_accessible_get_role(node, nullptr);
        atspi_accessible_get_index_in_parent(node, nullptr);
        if (AtspiStateSet *states = atspi_accessible_get_state_set(node))
            g_object_unref(states);
        if (AtspiAccessible *parent = atspi_accessible_get_parent(node, nullptr))
            g_object_unref(parent);
        if (GArray *relations = atspi_accessible_get_relation_set(node, nullptr)) {
            for (guint i = 0; i < relations->len; ++i) {
                AtspiRelation *relation = g_array_index(relations, AtspiRelation *, i);
                for (gint t = 0; t < atspi_relation_get_n_targets(relation); ++t)
                    if (AtspiAccessible *target = atspi_relation_get_target(relation, t)) {
                        g_free(atspi_accessible_get_name(target, nullptr));
                        g_object_unref(target);
                    }
                g_object_unref(relation);
            }
            g_array_free(relations, TRUE);
        }
        if (GHashTable *attributes = atspi_accessible_get_attributes(node, nullptr))
            g_hash_table_unref(attributes);
        if (AtspiText *text = atspi_accessible_get_text_iface(node)) {
            g_free(atspi_text_get_text(text, 0, -1, nullptr));
            atspi_text_get_caret_offset(text, nullptr);
            g_object_unref(text);
        }
        if (AtspiComponent *component = atspi_accessible_get_component_iface(node)) {
            g_free(atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr));
            g_object_unref(component);
        }
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count; ++i) {
            if (AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
                visit(child, depth + 1, nodes);
                g_object_unref(child);
            }
        }
    }

    qint64 m_pid;
};

// The program outlives an assistive tool reading all of its tree while it starts, the first-run
// try-out's window included, and comes up ready.
TEST_F(GnomeProgram, AStartReadHardByAnAssistiveToolComesUpReady)
{
    for (const bool tryout : {true, false}) {
        SCOPED_TRACE(tryout ? "with the first-run try-out" : "without the try-out");
        QSettings defaults(qEnvironmentVariable("XDG_CONFIG_HOME") + u"/Quenmar/Quenmar.conf"_s, QSettings::IniFormat);
        if (tryout)
            defaults.remove(u"quenmar.firstRunTryout"_s);
        else
            defaults.setValue(u"quenmar.firstRunTryout"_s, u"skipped"_s);
        defaults.sync();
        QTemporaryDir folder;
        Program quenmar(folder.path() + u"/profile"_s, QString(), {}, g_portal->processEnvironment());
        HardWalk walk(quenmar.pid());
        QElapsedTimer clock;
        clock.start();
        int passes = 0;
        while (clock.elapsed() < 40'000 && quenmar.running()) {
            if (walk.pass() > 0)
                ++passes;
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(quenmar.running()) << "the program ended while it was read, after " << passes << " passes";
        EXPECT_GT(passes, 0);
        EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Ready · on-device recognition"_s); }, 60s))
            << shownNames(quenmar.pid());
    }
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
    return runOnDesktop<GnomeSession>(argc, argv);
}
