// The real program's personalisation: the first-run try-out on a first launch and its practice.
#include "ProgramFixture.h"

#include <QProcess>
#include <QRegularExpression>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

void shoot(const QString &name)
{
    desktopScreenshot(name + QStringLiteral(".png"));
}

const QString practicePlaceholder = u"Your words appear here. Nothing is saved or sent."_s;

// A push button of the program that is on screen now.
bool buttonShowing(qint64 pid, const QString &label)
{
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return false;
    atspi_accessible_clear_cache(app);
    bool showing = false;
    if (AtspiAccessible *hit = Accessibility::find(
            app, [&](AtspiRole role, const QString &name) { return role == ATSPI_ROLE_PUSH_BUTTON && name == label; })) {
        if (AtspiStateSet *states = atspi_accessible_get_state_set(hit)) {
            showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
            g_object_unref(states);
        }
        g_object_unref(hit);
    }
    g_object_unref(app);
    return showing;
}

// One node of the program's tree, found by its role and name and then followed as its
// name changes: the practice box's label, and the practice's Start button that becomes Stop.
class Followed
{
public:
    Followed(qint64 pid, AtspiRole role, const QString &name)
    {
        if (AtspiAccessible *app = Accessibility::application(pid)) {
            atspi_accessible_clear_cache(app);
            m_node = Accessibility::find(app, [&](AtspiRole r, const QString &text) { return r == role && text == name; });
            g_object_unref(app);
        }
    }
    ~Followed()
    {
        if (m_node)
            g_object_unref(m_node);
    }
    Followed(const Followed &) = delete;
    Followed &operator=(const Followed &) = delete;

    bool found() const { return m_node != nullptr; }
    QString name() const
    {
        if (!m_node)
            return {};
        atspi_accessible_clear_cache(m_node);
        gchar *name = atspi_accessible_get_name(m_node, nullptr);
        const QString text = QString::fromUtf8(name ? name : "");
        g_free(name);
        return text;
    }
    bool press() const { return m_node && Accessibility::act(m_node); }

private:
    AtspiAccessible *m_node = nullptr;
};

// Recognised words in the practice box, not its placeholder.
bool heardWords(const QString &shown)
{
    static const QRegularExpression words(u"[A-Za-z']+"_s);
    return shown != practicePlaceholder && words.match(shown).hasMatch();
}

} // namespace

TEST_F(RealProgram, AFirstLaunchOffersTheTryOutOnceAndSkipClosesIt)
{
    // A first launch on this computer, whichever program test ran before.
    programDefaults().remove(QStringLiteral("quenmar.firstRunTryout"));
    programDefaults().remove(QStringLiteral("quenmar.hasLaunchedBefore"));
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

// The practice as a new user does it: Start, a sentence into the microphone (the private sound
// server's), the recogniser's words in the practice box, Stop. The words stay, the microphone
// check passes and Done takes Skip's place; nothing of the practice reaches the history.
TEST_F(RealProgram, TheTryOutsPracticeShowsTheWordsOfASpokenSentenceAndSavesNothing)
{
    const QString spoken = PulseAudioTestServer::spokenSentence(m_folder.path(), u"please open the window in the kitchen"_s, 2.5);
    ASSERT_FALSE(spoken.isEmpty());
    // A first launch on this computer, whichever program test ran before.
    programDefaults().remove(QStringLiteral("quenmar.firstRunTryout"));
    programDefaults().remove(QStringLiteral("quenmar.hasLaunchedBefore"));
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    const qint64 pid = quenmar.pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, practicePlaceholder); }, 30s));
    const Followed practice(pid, ATSPI_ROLE_LABEL, practicePlaceholder);
    const Followed toggle(pid, ATSPI_ROLE_PUSH_BUTTON, u"Start"_s);
    ASSERT_TRUE(practice.found() && toggle.found()) << shownNames(pid);

    // A busy machine may still be loading the recogniser: Start again until the practice runs.
    ASSERT_TRUE(eventually([&] {
        if (toggle.name() == u"Start"_s)
            toggle.press();
        return eventually([&] { return toggle.name() == u"Stop"_s; }, 3s);
    }, 40s)) << shownNames(pid);
    std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(spoken);
    EXPECT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
    ASSERT_TRUE(eventually([&] { return heardWords(practice.name()); }, 30s)) << shownNames(pid);

    ASSERT_TRUE(toggle.press());
    ASSERT_TRUE(eventually([&] { return toggle.name() == u"Start"_s; }, 30s));
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Quenmar heard you."_s); })) << shownNames(pid);
    EXPECT_TRUE(heardWords(practice.name())) << "the finished practice keeps its words: " << practice.name().toStdString();
    EXPECT_TRUE(buttonShowing(pid, u"Done"_s));
    EXPECT_FALSE(buttonShowing(pid, u"Skip"_s));
    std::cout << "practice: " << practice.name().toStdString() << "\n";
    shoot(u"tryout-practice-heard"_s);

    ASSERT_TRUE(Accessibility::pressWhenShown(pid, ATSPI_ROLE_PUSH_BUTTON, u"Done"_s));
    EXPECT_TRUE(eventually([&] { return !Accessibility::shows(pid, u"Quenmar heard you."_s); }));
    quenmar.signal(SIGTERM);
    EXPECT_EQ(quenmar.exitCode(20s), 0);
    std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
    ASSERT_TRUE(store);
    EXPECT_TRUE(runUntilDone(store->snapshot(), 5s).history.isEmpty());
}
