// The real program native on a virtual KWin, KDE Plasma's compositor, with KDE's own desktop
// portal backend under the real xdg-desktop-portal frontend: the dictation key is the one Plasma
// gave through its global shortcuts, held on a keyboard of the test's own (the portal's remote
// desktop), and the words are typed into a native GTK 3 entry.
#include "ProgramFixture.h"
#include "ProgramGtkEntry.h"
#include "ProgramSessionStandIn.h"

#include "TestSupport/KdePortal.h"

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<KdePortal> g_portal;

class KdeProgram : public CompositorProgram
{
protected:
    static bool listening(const Program &quenmar)
    {
        return Accessibility::showing(quenmar.pid(), [](const QString &name) {
                   return name.startsWith(QLatin1StringView("Dictating for "));
               }).has_value();
    }

    // The dictation key as Plasma gave it to this start's session, once it has.
    static QString dictationKey(const Program &quenmar, QString &listed)
    {
        QString key;
        eventually([&] {
            listed.clear();
            for (const auto &[id, trigger] : g_portal->shortcutsOf(quenmar.pid(), u"quenmar"_s)) {
                listed += id + u'=' + trigger + u' ';
                if (id == u"dictate"_s)
                    key = trigger;
            }
            return !key.isEmpty();
        }, 30s);
        return key;
    }

    // The components of Quenmar's in kglobalaccel: the shortcut sets Plasma keeps for it.
    static QStringList quenmarComponents()
    {
        return KdePortal::globalShortcutComponents().filter(u"quenmar"_s);
    }

    // One hold of the key around a spoken sentence; the words land after those the entry had.
    void holdAroundSentence(const Program &quenmar, const QList<int> &key, GtkEntry &entry)
    {
        const QString before = entry.text();
        const QString spoken = PulseAudioTestServer::spokenSentence(m_folder.path(), u"open the door and turn on the light"_s,
                                                                    2.5, {u"-v"_s, u"en-us"_s, u"-s"_s, u"140"_s});
        ASSERT_FALSE(spoken.isEmpty());
        ASSERT_TRUE(g_portal->down(key));
        ASSERT_TRUE(eventually([&] { return listening(quenmar); }, 30s)) << shownNames(quenmar.pid());
        std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(spoken);
        EXPECT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
        ASSERT_TRUE(g_portal->up(key));
        EXPECT_TRUE(eventually([&] {
            const QString now = entry.text();
            return now.size() > before.size() + 8 && now.startsWith(before);
        }, 30s)) << entry.text().toStdString() << " | " << shownNames(quenmar.pid());
        EXPECT_TRUE(eventually([&] { return !listening(quenmar); }, 30s));
    }
};

// The key Plasma gave at the first start dictates; after a restart the same key is still
// Quenmar's, in the same shortcut set, and System Settings was never asked to open.
TEST_F(KdeProgram, TheKeyPlasmaGaveDictatesIntoAGtkEntryAndStaysQuenmarsAfterARestart)
{
    QString firstKey;
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        Program quenmar(profile());
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Ready · on-device recognition"_s); }, 60s))
            << shownNames(quenmar.pid());
        QString listed;
        const QString key = dictationKey(quenmar, listed);
        ASSERT_FALSE(key.isEmpty()) << "Plasma gave the dictation no key; its shortcuts: " << listed.toStdString();
        if (start == 1) {
            firstKey = key;
            std::cout << "the key Plasma gave the dictation: " << key.toStdString() << "\n";
        }
        EXPECT_EQ(key, firstKey);
        const auto codes = evdevCodes(key);
        ASSERT_TRUE(codes) << "no key codes for " << key.toStdString();
        EXPECT_EQ(quenmarComponents(), QStringList{u"quenmar"_s});

        GtkEntry entry;
        ASSERT_TRUE(entry.ready);
        ASSERT_TRUE(entry.focus());
        const int dictations = start == 1 ? 1 : 2;
        for (int round = 1; round <= dictations; ++round) {
            SCOPED_TRACE(round);
            holdAroundSentence(quenmar, *codes, entry);
        }
        const QString typed = entry.text();
        quenmar.signal(SIGTERM);
        EXPECT_EQ(quenmar.exitCode(20s), 0);
        // The words typed are this start's, as the recogniser read them and History keeps them: how
        // well it reads a synthetic voice on a busy computer is the benchmarks' question.
        const QStringList history = savedTexts(profile());
        ASSERT_EQ(history.size(), start == 1 ? 1 : 3) << history.join(u" | "_s).toStdString();
        const QStringList these = history.mid(history.size() - dictations);
        EXPECT_EQ(words(typed), words(these.join(u' '))) << typed.toStdString() << " | " << these.join(u" | "_s).toStdString();
        for (const QString &text : these)
            EXPECT_GE(words(text).size(), 4) << text.toStdString();
    }
    EXPECT_EQ(quenmarComponents(), QStringList{u"quenmar"_s});
    EXPECT_EQ(g_portal->opened(), QStringList{}) << "the desktop was asked to open its settings";
}

// Plasma's screen locker, first while nothing records: the window says it waits for the unlock
// and says again what it said before once the screen unlocks. Then while a hands-free dictation
// (a tap of the key Plasma gave) listens: it is cancelled, nothing is pasted then or after the
// unlock, and its words are kept in History as a cancelled dictation's are; while the lock lasts
// the dictation command is refused with the lock's sentence. After the unlock the next hold lands.
// The key held down before a lock and let go after it starts and stops nothing. The program hears
// only Plasma's announcement on the session bus (it is given no system bus).
TEST_F(KdeProgram, PlasmasLockCancelsTheDictationPastesNothingAndTheNextOneLands)
{
    SessionStandIn locker(SessionStandIn::Role::plasma, m_folder.path());
    ASSERT_FALSE(locker.failure) << locker.failure->toStdString();
    Program quenmar(profile());
    const qint64 pid = quenmar.pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Ready · on-device recognition"_s); }, 60s)) << shownNames(pid);
    QString listed;
    const QString key = dictationKey(quenmar, listed);
    ASSERT_FALSE(key.isEmpty()) << "Plasma gave the dictation no key; its shortcuts: " << listed.toStdString();
    const auto codes = evdevCodes(key);
    ASSERT_TRUE(codes) << "no key codes for " << key.toStdString();
    GtkEntry entry;
    ASSERT_TRUE(entry.ready && entry.focus());
    const auto lock = [&](bool locked) { ASSERT_TRUE(locker.say(locked ? "lock" : "unlock")); };
    const auto refusedWhileLocked = [&] {
        for (const QString &word : {u"start"_s, u"toggle"_s}) {
            const DictationAnswer answer = askDictation(word);
            EXPECT_EQ(answer.code, 1) << word.toStdString() << ": " << answer.error.toStdString();
            EXPECT_TRUE(QString::fromUtf8(answer.error).contains(screenLockedRefusal())) << answer.error.toStdString();
        }
        EXPECT_FALSE(eventually([&] { return listening(quenmar); }, 2s)) << "a start behind the lock listened";
    };

    const QStringList beforeTheLock = Accessibility::shownTexts(pid).value_or(QStringList());
    lock(true);
    EXPECT_TRUE(eventually([&] { return showsWaitingForUnlock(pid); }, 20s)) << shownNames(pid);
    const QStringList replaced = replacedByTheLock(beforeTheLock, pid);
    refusedWhileLocked();
    lock(false);
    EXPECT_TRUE(eventually([&] { return !showsWaitingForUnlock(pid) && showsAll(pid, replaced); }, 20s))
        << replaced.join(u" | "_s).toStdString() << " || " << shownNames(pid);

    const QString spoken = PulseAudioTestServer::spokenSentence(m_folder.path(), u"please open the window in the kitchen"_s, 2.5,
                                                                {u"-v"_s, u"en-us"_s, u"-s"_s, u"140"_s});
    ASSERT_FALSE(spoken.isEmpty());
    ASSERT_TRUE(entry.focus());
    ASSERT_TRUE(g_portal->down(*codes) && g_portal->up(*codes));
    ASSERT_TRUE(eventually([&] { return listening(quenmar); }, 30s)) << shownNames(pid);
    std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(spoken);
    EXPECT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
    ASSERT_TRUE(eventually([&] { return captionedWords(pid); }, 30s)) << shownNames(pid);
    ASSERT_TRUE(listening(quenmar)) << "the tap did not leave the dictation hands-free | " << shownNames(pid);
    const QString heard = firstWords(Accessibility::description(pid, u"Dictation so far"_s).value_or(QString()), 3);
    lock(true);
    EXPECT_TRUE(eventually([&] { return !listening(quenmar); }, 20s)) << shownNames(pid);
    EXPECT_TRUE(eventually([&] { return showsWaitingForUnlock(pid); }, 20s)) << shownNames(pid);
    refusedWhileLocked();
    lock(false);
    EXPECT_TRUE(eventually([&] { return !showsWaitingForUnlock(pid); }, 20s)) << shownNames(pid);
    EXPECT_TRUE(showsWords(pid, heard)) << heard.toStdString() << " || " << shownNames(pid);
    EXPECT_FALSE(eventually([&] { return !entry.text().isEmpty(); }, 3s)) << entry.text().toStdString();

    // The next hold after the unlock lands.
    ASSERT_TRUE(entry.focus());
    holdAroundSentence(quenmar, *codes, entry);
    const QString typed = entry.text();

    // Held across a lock: the press dictates, the lock cancels, the release after the unlock is
    // nobody's, and nothing more is pasted.
    ASSERT_TRUE(g_portal->down(*codes));
    ASSERT_TRUE(eventually([&] { return listening(quenmar); }, 30s)) << shownNames(pid);
    lock(true);
    EXPECT_TRUE(eventually([&] { return !listening(quenmar); }, 20s)) << shownNames(pid);
    lock(false);
    ASSERT_TRUE(g_portal->up(*codes));
    EXPECT_FALSE(eventually([&] { return listening(quenmar) || entry.text() != typed; }, 3s))
        << entry.text().toStdString() << " | " << shownNames(pid);

    quenmar.signal(SIGTERM);
    EXPECT_EQ(quenmar.exitCode(20s), 0);
    // The cancelled dictation's draft lasts only while the program runs: the one saved is the last
    // dictation's, and the entry holds its words and none of the cancelled one's.
    const QStringList history = savedTexts(profile());
    ASSERT_EQ(history.size(), 1) << history.join(u" | "_s).toStdString();
    EXPECT_EQ(words(typed), words(history.first())) << typed.toStdString() << " | " << history.first().toStdString();
}

// What the window says on Plasma once it gave the key: the key Plasma gave, never one of ours that
// Wayland lets no program hear, and the words pasted.
TEST_F(KdeProgram, TheWindowNamesTheKeyPlasmaGaveAndSaysTheWordsArePasted)
{
    Program quenmar(profile());
    const qint64 pid = quenmar.pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Ready · on-device recognition"_s); }, 60s)) << shownNames(pid);
    QString listed;
    const QString key = dictationKey(quenmar, listed);
    ASSERT_FALSE(key.isEmpty()) << "Plasma gave the dictation no key; its shortcuts: " << listed.toStdString();
    const auto heldLine = [&] {
        return Accessibility::showing(pid, [](const QString &name) {
            return name.startsWith(QLatin1StringView("Hold ")) && name.contains(QLatin1StringView(" while speaking"));
        });
    };
    ASSERT_TRUE(eventually([&] { return heldLine().has_value(); }, 20s)) << shownNames(pid);
    std::cout << "the window's key line: " << heldLine()->toStdString() << "\n";
    EXPECT_TRUE(Accessibility::shows(pid, u"Dictation is pasted into the focused app. Keep your cursor in its text field."_s))
        << shownNames(pid);
    const std::optional<QStringList> texts = Accessibility::shownTexts(pid);
    ASSERT_TRUE(texts);
    for (const QString &text : *texts)
        for (const QString &unheard : {u"Right Ctrl"_s, u"Right Alt"_s, u"Ctrl+Shift+Space"_s, u"Esc cancels"_s})
            EXPECT_FALSE(text.contains(unheard)) << text.toStdString();
    quenmar.signal(SIGTERM);
    EXPECT_EQ(quenmar.exitCode(20s), 0);
}

// The hide and voice rewrite keys Plasma gave, pressed, reach Quenmar: the hide key hides the
// window and brings it back, and the rewrite key opens the rewrite, which with on-device speech
// says why it cannot rewrite.
TEST_F(KdeProgram, TheHideAndRewriteKeysPlasmaGaveReachQuenmar)
{
    // A user who chose the voice rewrite key in an earlier run.
    QDir().mkpath(profile());
    QFile::setPermissions(profile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        ASSERT_TRUE(store);
        NativeSettings settings;
        settings.rewriteShortcut = RewriteShortcut::commandShiftR;
        runUntilDone(store->saveSettings(settings), 5s);
    }
    Program quenmar(profile());
    const qint64 pid = quenmar.pid();
    const QString ready = u"Ready · on-device recognition"_s;
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, ready); }, 60s)) << shownNames(pid);

    QString hideKey;
    QString rewriteKey;
    QString listed;
    eventually([&] {
        listed.clear();
        for (const auto &[id, trigger] : g_portal->shortcutsOf(pid, u"quenmar"_s)) {
            listed += id + u'=' + trigger + u' ';
            if (id == u"hide"_s)
                hideKey = trigger;
            else if (id == u"rewrite"_s)
                rewriteKey = trigger;
        }
        return !hideKey.isEmpty() && !rewriteKey.isEmpty();
    }, 30s);
    std::cout << "the keys Plasma gave: " << listed.toStdString() << "\n";
    const auto hideCodes = evdevCodes(hideKey);
    const auto rewriteCodes = evdevCodes(rewriteKey);
    ASSERT_TRUE(hideCodes) << "no hide key, or no key codes for it; the shortcuts: " << listed.toStdString();
    ASSERT_TRUE(rewriteCodes) << "no rewrite key, or no key codes for it; the shortcuts: " << listed.toStdString();

    // Whether the text is on screen, read from a tree that answered whole.
    const auto onScreen = [&](const QString &text, bool shown) {
        const std::optional<QStringList> texts = Accessibility::shownTexts(pid);
        return texts && texts->contains(text) == shown;
    };
    const auto press = [&](const QList<int> &codes) { return g_portal->down(codes) && g_portal->up(codes); };
    ASSERT_TRUE(eventually([&] { return onScreen(ready, true); }, 20s)) << shownNames(pid);
    ASSERT_TRUE(press(*hideCodes));
    EXPECT_TRUE(eventually([&] { return onScreen(ready, false); }, 20s)) << "the window stayed after the hide key";
    ASSERT_TRUE(press(*hideCodes));
    EXPECT_TRUE(eventually([&] { return onScreen(ready, true); }, 20s)) << "the window did not come back; " << shownNames(pid);

    const QString offline = u"Voice rewrite works with online speech and a Quenmar account, because the selected text is "
                            u"sent to be rewritten. Turn on online speech in Settings, then try again. Nothing was read "
                            u"from your app."_s;
    ASSERT_TRUE(press(*rewriteCodes));
    EXPECT_TRUE(eventually([&] { return onScreen(offline, true); }, 20s)) << shownNames(pid);
    quenmar.signal(SIGTERM);
    EXPECT_EQ(quenmar.exitCode(20s), 0);
}

class KdeSession : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (g_unavailable)
            return;
        // Plasma's own name for its desktop, set while the test has no other thread to read the
        // environment.
        if (!setEnvironmentBeforeThreads("XDG_CURRENT_DESKTOP", "KDE")) {
            g_unavailable = u"the test process runs threads before its desktop starts"_s;
            return;
        }
        g_unavailable = DesktopSession::startKwin();
        if (g_unavailable)
            return;
        useDesktopSession();
        if (auto failure = KdePortal::start(g_portal))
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
    return runOnDesktop<KdeSession>(argc, argv);
}
