// The real program native on a headless mutter under GNOME's own desktop portal backend
// (xdg-desktop-portal-gnome beneath the real xdg-desktop-portal frontend, XDG_CURRENT_DESKTOP
// GNOME), as a GNOME user on Wayland meets it: the dictation command around a spoken sentence,
// GNOME's "Remote desktop" question answered with the user's keyboard, the words typed into a
// native GTK 3 entry. Headless mutter has no keyboard of its own: the user's is a session of
// mutter's remote desktop (desktop_gnome_user.py), which also watches what the frontend asks GNOME's
// backend, the question and the keys the program types.
#include "ProgramFixture.h"
#include "ProgramGtkEntry.h"
#include "ProgramSessionStandIn.h"

#include "TestSupport/PortalDesktop.h"

#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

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
// The desktop was there to start and did not come up: a failure, not a skip.
std::optional<QString> g_broken;

// `quenmar --dictation <word>`, as GNOME's custom shortcut runs it: its exit status and what it said.
std::pair<int, QByteArray> dictationCommand(const QString &word)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(QUENMAR_PROGRAM), {u"--dictation"_s, word});
    process.waitForFinished(20000);
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {code, process.readAll()};
}

class GnomeBackendProgram : public CompositorProgram
{
protected:
    void SetUp() override
    {
        if (g_broken)
            FAIL() << g_broken->toStdString();
        CompositorProgram::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_seen = g_portal->reports().size();
    }

    std::unique_ptr<Program> ready()
    {
        auto program = std::make_unique<Program>(profile());
        if (!eventually([&] { return Accessibility::shows(program->pid(), u"Ready · on-device recognition"_s); }, 60s))
            return nullptr;
        return program;
    }

    static bool listening(const Program &quenmar)
    {
        return Accessibility::showing(quenmar.pid(), [](const QString &name) {
                   return name.startsWith(QLatin1StringView("Dictating for "));
               }).has_value();
    }

    static bool showsStart(const Program &quenmar, const QString &start)
    {
        return Accessibility::showing(quenmar.pid(), [&](const QString &name) { return name.startsWith(start); }).has_value();
    }

    // The user's reports of this test only (the session's helper outlives the tests).
    QList<QByteArray> reports(const QByteArray &prefix)
    {
        QList<QByteArray> all = g_portal->reports();
        all.remove(0, std::min<qsizetype>(m_seen, all.size()));
        all.removeIf([&](const QByteArray &line) { return !line.startsWith(prefix); });
        return all;
    }
    // Waits for the user's next report of this test that starts so.
    bool expect(const QByteArray &prefix, std::chrono::milliseconds limit)
    {
        return !reports(prefix).isEmpty() || g_portal->expect(prefix, limit).has_value();
    }

    // One dictation as GNOME's custom shortcut makes it: start, the sentence, stop. Answers when
    // the stop was made.
    std::chrono::steady_clock::time_point dictate(const Program &quenmar, const QString &sentence)
    {
        const QString spoken = PulseAudioTestServer::spokenSentence(m_folder.path(), sentence, 2.5,
                                                                    {u"-v"_s, u"en-us"_s, u"-s"_s, u"140"_s});
        EXPECT_FALSE(spoken.isEmpty());
        EXPECT_TRUE(command(quenmar, u"start"_s, true));
        std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(spoken);
        EXPECT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
        const auto stopped = std::chrono::steady_clock::now();
        EXPECT_TRUE(command(quenmar, u"stop"_s, false));
        return stopped;
    }

    // The shortcut's command until the program is listening or not, as `listening` says. A busy
    // program may leave the command unanswered and take it late; the user, told to try again,
    // presses again only while the bubble still shows the old state.
    static bool command(const Program &quenmar, const QString &word, bool listens)
    {
        for (int press = 0; press < 3; ++press) {
            const auto [code, said] = dictationCommand(word);
            if (code != 0 && !said.contains("did not take the dictation command")) {
                ADD_FAILURE() << word.toStdString() << ": " << said.toStdString();
                return false;
            }
            if (eventually([&] { return listening(quenmar) == listens; }, 30s))
                return true;
        }
        ADD_FAILURE() << word.toStdString() << " was never taken | " << shownNames(quenmar.pid());
        return false;
    }

    // The program's last sentence about a dictation whose words it did not type: the words kept
    // for the user to copy.
    static std::optional<QString> untypedSentence(const Program &quenmar)
    {
        return Accessibility::showing(quenmar.pid(), [](const QString &name) {
            return name.startsWith(QLatin1StringView("Text ready")) || name.contains(QLatin1StringView("Choose Copy"))
                || name.contains(QLatin1StringView("nothing was typed")) || name.endsWith(QLatin1StringView(" in History."));
        });
    }

    // The keys the program typed through the portal so far, as the user's helper heard them
    // (each character one keysym pressed).
    qsizetype typedKeys()
    {
        g_portal->expect("\n", 50ms); // reads every report waiting
        const QList<QByteArray> keys = reports("keysym ");
        return std::count_if(keys.begin(), keys.end(), [](const QByteArray &line) { return line.endsWith(" 1"); });
    }

    qsizetype m_seen = 0;
};

// Three dictations of different sentences on one start of the program, the first included, land
// in the GTK entry word for word as the recogniser read them (History keeps what it read), and
// GNOME asks its question once.
TEST_F(GnomeBackendProgram, ThreeDictationsOnOneStartTypeTheirWordsIntoAGtkEntryAfterOneQuestion)
{
    ASSERT_TRUE(g_portal->command("consent share"));
    std::unique_ptr<Program> quenmar = ready();
    ASSERT_TRUE(quenmar) << "the program never said it was ready";
    // Typing goes through the portal and no session is open: the program asks at its start, and
    // the user allows it there.
    ASSERT_TRUE(expect("answered", 60s)) << "GNOME's question never came at the start | " << shownNames(quenmar->pid());
    EXPECT_EQ(reports("answered"), QList<QByteArray>{"answered share"});
    GtkEntry entry;
    ASSERT_TRUE(entry.ready && entry.resize(420, 40));
    ASSERT_TRUE(entry.focus(altTab, 60s)) << "the entry's window never had the keyboard | " << g_portal->reports().join(" | ").toStdString();

    const QStringList sentences{u"open the door and turn on the light"_s, u"please open the window in the kitchen"_s,
                                u"thanks i will send the drawings tomorrow"_s};
    QList<qint64> times;
    for (const QString &sentence : sentences) {
        SCOPED_TRACE(sentence.toStdString());
        const QString before = entry.text();
        const qsizetype keysBefore = typedKeys();
        const auto stopped = dictate(*quenmar, sentence);
        // The words after the ones before, all of them: the program says it typed them, and the
        // entry holds every key it typed through the portal.
        const bool landed = eventually([&] {
            const QString now = entry.text();
            const qsizetype keys = typedKeys() - keysBefore;
            return keys > 8 && now.size() == before.size() + keys && now.startsWith(before)
                && showsStart(*quenmar, u"Words typed"_s);
        }, 30s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
        ASSERT_TRUE(landed) << entry.text().toStdString() << " | " << shownNames(quenmar->pid());
        times.append(took.count());
        if (times.size() == 1)
            entry.picture(u"gnome-backend-first-dictation-typed.png"_s);
        // The next start waits for this dictation to have ended.
        EXPECT_TRUE(eventually([&] { return !listening(*quenmar); }, 30s));
        // The program's sentence once the words are in: none that they were not typed.
        EXPECT_FALSE(untypedSentence(*quenmar).has_value()) << untypedSentence(*quenmar).value_or(QString()).toStdString();
    }
    std::cout << "stop to words in the entry:";
    for (qint64 t : times)
        std::cout << ' ' << t << " ms";
    std::cout << '\n';
    EXPECT_EQ(reports("asked").size(), 1) << "GNOME asked again";
    EXPECT_EQ(reports("dialog shown").size(), 1);

    const QString typed = entry.text();
    quenmar->stop();
    const QStringList history = savedTexts(profile());
    ASSERT_EQ(history.size(), 3) << history.join(u" | "_s).toStdString();
    // What the recogniser read, word for word, and each sentence's own words among them.
    EXPECT_EQ(words(typed), words(history.join(u' '))) << typed.toStdString() << " | " << history.join(u" | "_s).toStdString();
    for (qsizetype i = 0; i < history.size(); ++i)
        EXPECT_GE(words(history.at(i)).size(), 4) << history.at(i).toStdString();
}

// GNOME Shell's lock screen, first while nothing records: the window says it waits for the unlock
// and says again what it said before once the screen unlocks. Then while a hands-free dictation
// (the command Settings gives to bind, `quenmar --dictation toggle`) listens: it is cancelled,
// nothing is typed then or after the unlock, and its words are kept in History as a cancelled
// dictation's are; while the lock lasts the command is refused with the lock's sentence. The
// shortcut held down before a lock and let go after it (start, lock, unlock, stop) starts and stops
// nothing. After the unlock the next dictation lands in the entry.
TEST_F(GnomeBackendProgram, GnomeShellsLockCancelsTheDictationTypesNothingAndTheNextOneLands)
{
    SessionStandIn shell(SessionStandIn::Role::gnomeShell, m_folder.path());
    ASSERT_FALSE(shell.failure) << shell.failure->toStdString();
    ASSERT_TRUE(g_portal->command("consent share"));
    std::unique_ptr<Program> quenmar = ready();
    ASSERT_TRUE(quenmar) << "the program never said it was ready";
    const qint64 pid = quenmar->pid();
    ASSERT_TRUE(expect("answered", 60s)) << "GNOME's question never came at the start | " << shownNames(pid);
    GtkEntry entry;
    ASSERT_TRUE(entry.ready && entry.resize(420, 40));
    ASSERT_TRUE(entry.focus(altTab, 60s)) << "the entry's window never had the keyboard | " << g_portal->reports().join(" | ").toStdString();
    const auto refusedWhileLocked = [&] {
        for (const QString &word : {u"start"_s, u"toggle"_s}) {
            const DictationAnswer answer = askDictation(word);
            EXPECT_EQ(answer.code, 1) << word.toStdString() << ": " << answer.error.toStdString();
            EXPECT_TRUE(QString::fromUtf8(answer.error).contains(screenLockedRefusal())) << answer.error.toStdString();
        }
        EXPECT_FALSE(eventually([&] { return listening(*quenmar); }, 2s)) << "a start behind the lock listened";
    };

    const QStringList beforeTheLock = Accessibility::shownTexts(pid).value_or(QStringList());
    ASSERT_TRUE(shell.say("lock"));
    EXPECT_TRUE(eventually([&] { return showsWaitingForUnlock(pid); }, 20s)) << shownNames(pid);
    const QStringList replaced = replacedByTheLock(beforeTheLock, pid);
    refusedWhileLocked();
    ASSERT_TRUE(shell.say("unlock"));
    EXPECT_TRUE(eventually([&] { return !showsWaitingForUnlock(pid) && showsAll(pid, replaced); }, 20s))
        << replaced.join(u" | "_s).toStdString() << " || " << shownNames(pid);

    const QString spoken = PulseAudioTestServer::spokenSentence(m_folder.path(), u"please open the window in the kitchen"_s, 2.5,
                                                                {u"-v"_s, u"en-us"_s, u"-s"_s, u"140"_s});
    ASSERT_FALSE(spoken.isEmpty());
    ASSERT_TRUE(command(*quenmar, u"toggle"_s, true));
    std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(spoken);
    EXPECT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
    ASSERT_TRUE(eventually([&] { return captionedWords(pid); }, 30s)) << shownNames(pid);
    ASSERT_TRUE(listening(*quenmar)) << shownNames(pid);
    const QString heard = firstWords(Accessibility::description(pid, u"Dictation so far"_s).value_or(QString()), 3);
    ASSERT_TRUE(shell.say("lock"));
    EXPECT_TRUE(eventually([&] { return !listening(*quenmar); }, 20s)) << shownNames(pid);
    ASSERT_TRUE(eventually([&] { return showsWaitingForUnlock(pid); }, 20s)) << shownNames(pid);
    refusedWhileLocked();
    ASSERT_TRUE(shell.say("unlock"));
    EXPECT_TRUE(eventually([&] { return !showsWaitingForUnlock(pid); }, 20s)) << shownNames(pid);
    EXPECT_TRUE(showsWords(pid, heard)) << heard.toStdString() << " || " << shownNames(pid);
    // Nothing of the cancelled dictation reaches the entry once the keyboard is the user's again.
    EXPECT_FALSE(eventually([&] { return !entry.text().isEmpty() || typedKeys() > 0; }, 3s))
        << entry.text().toStdString();

    // Held across a lock: the press dictates, the lock cancels, the release after the unlock is
    // nobody's.
    ASSERT_TRUE(command(*quenmar, u"start"_s, true));
    ASSERT_TRUE(shell.say("lock"));
    EXPECT_TRUE(eventually([&] { return !listening(*quenmar); }, 20s)) << shownNames(pid);
    ASSERT_TRUE(shell.say("unlock"));
    EXPECT_TRUE(eventually([&] { return !showsWaitingForUnlock(pid); }, 20s)) << shownNames(pid);
    EXPECT_EQ(dictationCommand(u"stop"_s).first, 0);
    EXPECT_FALSE(eventually([&] { return listening(*quenmar) || !entry.text().isEmpty(); }, 3s))
        << entry.text().toStdString() << " | " << shownNames(pid);

    // Every key the program types through the portal from here on is the next dictation's, and
    // the entry holds each of them.
    const qsizetype keysBefore = typedKeys();
    dictate(*quenmar, u"open the door and turn on the light"_s);
    EXPECT_TRUE(eventually([&] {
        const qsizetype keys = typedKeys() - keysBefore;
        return keys > 8 && entry.text().size() == keys && showsStart(*quenmar, u"Words typed"_s);
    }, 30s)) << entry.text().toStdString() << " | " << shownNames(pid);
    EXPECT_TRUE(eventually([&] { return !listening(*quenmar); }, 30s));
    const QString typed = entry.text();

    quenmar->stop();
    // The cancelled dictation's draft lasts only while the program runs: the one saved is the last
    // dictation's, and the entry holds its words and none of the cancelled one's.
    const QStringList history = savedTexts(profile());
    ASSERT_EQ(history.size(), 1) << history.join(u" | "_s).toStdString();
    EXPECT_EQ(words(typed), words(history.first())) << typed.toStdString() << " | " << history.first().toStdString();
}

// The question refused, or left open past the program's limit: the dictation's words are in
// History and nothing is typed anywhere, neither into the entry nor into the dialog.
struct Unanswered
{
    const char *name;
    QByteArray consent; // how the user answers GNOME's question
};

class GnomeBackendRefusal : public GnomeBackendProgram, public ::testing::WithParamInterface<Unanswered>
{};

TEST_P(GnomeBackendRefusal, ASentenceKeepsItsWordsInHistoryAndTypesNothing)
{
    ASSERT_TRUE(g_portal->command("consent " + GetParam().consent));
    std::unique_ptr<Program> quenmar = ready();
    ASSERT_TRUE(quenmar) << "the program never said it was ready";
    GtkEntry entry;
    ASSERT_TRUE(entry.ready && entry.resize(420, 40));
    ASSERT_TRUE(entry.focus(altTab, 60s)) << "the entry's window never had the keyboard | " << g_portal->reports().join(" | ").toStdString();

    dictate(*quenmar, u"open the door and turn on the light"_s);
    ASSERT_TRUE(expect("dialog shown", 60s)) << "GNOME never asked | " << shownNames(quenmar->pid());
    if (GetParam().consent == "cancel") {
        EXPECT_TRUE(expect("answered cancel", 60s)) << reports("answer").join(" | ").toStdString();
    } else {
        // The words are ready and the question still open: the program says what it waits for.
        EXPECT_TRUE(eventually([&] { return showsStart(*quenmar, u"Waiting for your desktop to allow typing"_s); }, 60s))
            << shownNames(quenmar->pid());
    }
    // The words stay for the user to copy, and the program says so.
    EXPECT_TRUE(eventually([&] { return untypedSentence(*quenmar).has_value(); }, 90s)) << shownNames(quenmar->pid());
    EXPECT_TRUE(eventually([&] { return !listening(*quenmar); }, 30s));
    EXPECT_EQ(entry.text(), QString());
    EXPECT_TRUE(reports("keysym").isEmpty() && reports("keycode").isEmpty()) << reports("key").join(" ").toStdString();
    std::cout << "the program said: " << untypedSentence(*quenmar).value_or(QString()).toStdString() << '\n';
    g_portal->expect("\n", 50ms);
    std::cout << "the user saw: " << reports("").join(" | ").toStdString() << '\n';

    quenmar->stop();
    const QStringList history = savedTexts(profile());
    ASSERT_EQ(history.size(), 1) << history.join(u" | "_s).toStdString();
    EXPECT_GE(words(history.first()).size(), 4) << history.first().toStdString();
}

// Left open, the question outlasts the program's wait for it (60 s).
INSTANTIATE_TEST_SUITE_P(GnomeBackend, GnomeBackendRefusal,
                         ::testing::Values(Unanswered{"Refused", "cancel"}, Unanswered{"LeftOpen", "ignore"}),
                         [](const ::testing::TestParamInfo<Unanswered> &param) { return std::string(param.param.name); });

class GnomeBackendSession : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (g_unavailable)
            return;
        // The desktop the program and the entry run on, set while the test has no thread that
        // reads the environment.
        std::optional<QString> failure;
        if (!setEnvironmentBeforeThreads("XDG_CURRENT_DESKTOP", "GNOME"))
            failure = u"the test process runs threads before its desktop starts"_s;
        else
            failure = DesktopSession::startMutter();
        if (!failure) {
            useDesktopSession();
            PortalDesktop::Options options;
            options.privateBus = false; // GNOME's backend reaches mutter on the session's own bus
            options.gnomeBackend = true;
            failure = PortalDesktop::start(options, g_portal);
        }
        if (failure && failure->endsWith(u" is not installed"_s))
            g_unavailable = failure;
        else if (failure)
            g_broken = failure;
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
    return runOnDesktop<GnomeBackendSession>(argc, argv);
}
