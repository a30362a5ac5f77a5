// The real program native on a headless sway (run unprivileged, with its own buses and sound
// server), driven as a compositor's key binding drives it: `quenmar --dictation start` and `stop`
// around a sentence played into the virtual microphone, into a native GTK 3 entry and into foot.
#include "ProgramFixture.h"

#include <QLocalSocket>
#include <QProcess>

#include <algorithm>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

QByteArray run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(10000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAll();
}

// `quenmar --dictation <word>`: its exit status and what it said.
std::pair<int, QByteArray> dictationCommand(const QString &word)
{
    int code = -1;
    const QByteArray said = run(QStringLiteral(QUENMAR_PROGRAM), {u"--dictation"_s, word}, &code);
    return {code, said};
}

// The app id of the window with the keyboard, as sway tells it.
QByteArray focusedAppId()
{
    const QByteArray tree = run(u"swaymsg"_s, {u"-t"_s, u"get_tree"_s});
    const qsizetype focused = tree.indexOf("\"focused\": true");
    const qsizetype id = focused < 0 ? -1 : tree.indexOf("\"app_id\": ", focused);
    if (id < 0)
        return {};
    const qsizetype start = tree.indexOf('"', id + 10) + 1;
    return tree.mid(start, tree.indexOf('"', start) - start);
}

QByteArray clipboard()
{
    return run(u"wl-paste"_s, {u"--no-newline"_s});
}

// Every name in the program's accessible tree, for a failure's message.
std::string shownNames(qint64 pid)
{
    QStringList names;
    Accessibility::showing(pid, [&](const QString &name) {
        if (!name.isEmpty())
            names.append(name);
        return false;
    });
    return names.join(u" | "_s).toStdString();
}

// The GTK 3 target, native on the compositor.
class GtkEntry
{
public:
    GtkEntry() : process(u"/usr/bin/python3"_s, {helperProgram("desktop_gtk_target.py")})
    {
        ready = process.readLine(10s) == QByteArray("ready");
    }
    bool focus()
    {
        run(u"swaymsg"_s, {u"[pid=%1] focus"_s.arg(process.pid())});
        process.write("focus entry\n");
        return process.readLine(5s) == QByteArray("ok");
    }
    QString text()
    {
        process.write("get entry\n");
        const auto line = process.readLine(5s);
        return line && line->startsWith("text ") ? QString::fromUtf8(QByteArray::fromBase64(line->mid(5))) : u"<no answer>"_s;
    }
    ChildProcess process;
    bool ready = false;
};

class SwayProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (g_unavailable)
            GTEST_SKIP() << g_unavailable->toStdString();
        ASSERT_TRUE(m_folder.isValid());
        QSettings(qEnvironmentVariable("XDG_CONFIG_HOME") + u"/Quenmar/Quenmar.conf"_s, QSettings::IniFormat)
            .setValue(u"quenmar.firstRunTryout"_s, u"skipped"_s);
        ASSERT_TRUE(Accessibility::enable());
    }

    std::unique_ptr<Program> ready()
    {
        auto program = std::make_unique<Program>(m_folder.path() + u"/profile"_s);
        if (!eventually([&] { return Accessibility::shows(program->pid(), u"Ready · on-device recognition"_s); }, 60s))
            return nullptr;
        return program;
    }

    QString sentence() const
    {
        return PulseAudioTestServer::spokenSentence(m_folder.path(), u"please open the window in the kitchen"_s, 2.5);
    }

    static bool listening(const Program &quenmar)
    {
        return Accessibility::showing(quenmar.pid(), [](const QString &name) {
                   return name.startsWith(QLatin1StringView("Dictating for "));
               }).has_value();
    }

    // One dictation as the binding makes it: start, the sentence, stop; the time from stop to
    // `landed`, none when it never held.
    std::optional<std::chrono::milliseconds> dictate(const Program &quenmar, const std::function<bool()> &landed)
    {
        const auto [started, said] = dictationCommand(u"start"_s);
        EXPECT_EQ(started, 0) << said.toStdString();
        EXPECT_TRUE(eventually([&] { return listening(quenmar); }, 30s));
        std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(sentence());
        if (static bool pictured = false; !pictured && !qgetenv("QUENMAR_SCREENSHOT_DIR").isEmpty()) {
            pictured = true;
            eventually([] { return false; }, 3s); // into the sentence, the bubble listening
            run(u"grim"_s, {qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR") + u"/sway-dictation-listening.png"_s});
        }
        EXPECT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
        const auto stopped = std::chrono::steady_clock::now();
        const auto [code, stopSaid] = dictationCommand(u"stop"_s);
        EXPECT_EQ(code, 0) << stopSaid.toStdString();
        if (!eventually(landed, 30s))
            return std::nullopt;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
        // The next start waits for this dictation to have ended.
        EXPECT_TRUE(eventually([&] { return !listening(quenmar); }, 30s));
        return took;
    }

    QTemporaryDir m_folder;
};

TEST_F(SwayProgram, TheDictationCommandLandsTheSpokenWordsInAGtkEntryEachTimeAndGivesTheClipboardBack)
{
    GtkEntry entry;
    ASSERT_TRUE(entry.ready);
    std::unique_ptr<Program> quenmar = ready();
    ASSERT_TRUE(quenmar);
    ASSERT_TRUE(entry.focus());
    run(u"wl-copy"_s, {u"the user's own words"_s});
    ASSERT_TRUE(eventually([] { return clipboard() == "the user's own words"; }));

    QList<qint64> times;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // Each dictation's words after the last ones (the recogniser may hear the sentence a
        // little differently each time).
        const QString before = entry.text();
        const auto took = dictate(*quenmar, [&] {
            const QString now = entry.text();
            return now.size() > before.size() + 8 && now.startsWith(before);
        });
        ASSERT_TRUE(took) << entry.text().toStdString() << " | " << shownNames(quenmar->pid()) << " | "
                          << focusedAppId().toStdString();
        times.append(took->count());
        EXPECT_TRUE(eventually([] { return clipboard() == "the user's own words"; }, 10s)) << clipboard().toStdString();
    }
    std::sort(times.begin(), times.end());
    std::cout << "stop to text in the entry, median of 3: " << times.at(1) << " ms\n";
    if (!qgetenv("QUENMAR_SCREENSHOT_DIR").isEmpty())
        run(u"grim"_s, {qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR") + u"/sway-dictation-into-gtk.png"_s});
}

TEST_F(SwayProgram, ADictationIntoFootLandsNothingAndSaysTheTerminalRule)
{
    std::unique_ptr<Program> quenmar = ready();
    ASSERT_TRUE(quenmar);
    ChildProcess foot(u"foot"_s, {u"--app-id=foot"_s, u"sh"_s});
    ASSERT_TRUE(eventually([] { return run(u"swaymsg"_s, {u"-t"_s, u"get_tree"_s}).contains("\"app_id\": \"foot\""); }, 10s));
    run(u"swaymsg"_s, {u"[app_id=foot] focus"_s});
    run(u"wl-copy"_s, {u"kept"_s});
    const auto terminalRule = [&] {
        return Accessibility::showing(quenmar->pid(), [](const QString &name) {
                   return name.contains(u"requires deliberate copy and paste"_s);
               }).has_value();
    };
    EXPECT_TRUE(dictate(*quenmar, terminalRule));
    EXPECT_EQ(clipboard(), "kept");
    foot.stop();
}

TEST_F(SwayProgram, TheCommandSocketTakesOnlyItsGrammarAndStaysUp)
{
    EXPECT_EQ(dictationCommand(u"cancel"_s).first, 1); // no instance yet
    std::unique_ptr<Program> quenmar = ready();
    ASSERT_TRUE(quenmar);
    const QString path = qEnvironmentVariable("XDG_RUNTIME_DIR") + u"/quenmar-dictation"_s;
    const QByteArray huge = QByteArray("dictation start") + QByteArray(1 << 20, 'x') + QByteArray("\n");
    for (const QByteArray &line : QByteArrayList{QByteArray("\x01\x02 not a command\n"), huge}) {
        QLocalSocket socket;
        socket.connectToServer(path);
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(line);
        socket.flush();
        EXPECT_TRUE(eventually([&] {
            socket.waitForReadyRead(10);
            return socket.state() != QLocalSocket::ConnectedState;
        }, 5s));
        EXPECT_FALSE(socket.readAll().contains("ok"));
    }
    const auto [code, said] = dictationCommand(u"cancel"_s);
    EXPECT_EQ(code, 0) << said.toStdString();
    EXPECT_FALSE(listening(*quenmar));
    EXPECT_TRUE(quenmar->running());
}

class SwaySession : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (g_unavailable)
            return;
        g_unavailable = DesktopSession::startSway();
        if (g_unavailable)
            return;
        const QString home = DesktopSession::instance()->directory();
        ::setenv("XDG_CONFIG_HOME", QByteArray(home.toLocal8Bit() + "/config").constData(), 1);
        ::setenv("XDG_DATA_HOME", QByteArray(home.toLocal8Bit() + "/data").constData(), 1);
        atspi_init();
    }
    void TearDown() override { DesktopSession::stop(); }
};

} // namespace

int main(int argc, char **argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (!listing)
        g_unavailable = runUnprivileged(argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!listing)
        ::testing::AddGlobalTestEnvironment(new SwaySession);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
