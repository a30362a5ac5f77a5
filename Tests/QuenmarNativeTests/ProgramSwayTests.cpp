// The real program native on a headless sway (run unprivileged, with its own buses and sound
// server), driven as a compositor's key binding drives it: `quenmar --dictation start` and `stop`
// around a sentence played into the virtual microphone, into a native GTK 3 entry and into foot.
#include "ProgramFixture.h"

#include <QLocalSocket>
#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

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

// How sway holds the window whose title starts so: "con" for a tile, "floating_con" above them.
QString swayNodeType(const QByteArray &tree, const QString &title)
{
    std::function<QString(const QJsonObject &)> find = [&](const QJsonObject &node) -> QString {
        if (node.value(u"name"_s).toString().startsWith(title))
            return node.value(u"type"_s).toString();
        for (const char *children : {"nodes", "floating_nodes"})
            for (const QJsonValue &child : node.value(QLatin1StringView(children)).toArray())
                if (const QString found = find(child.toObject()); !found.isEmpty())
                    return found;
        return {};
    };
    return find(QJsonDocument::fromJson(tree).object());
}

QByteArray clipboard()
{
    return run(u"wl-paste"_s, {u"--no-newline"_s});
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


// A compositor of the test's own beside the session's sway, on its own display: one the test may
// take away, or weston, which offers no client the clipboard of others, a virtual keyboard or the
// list of windows.
class OwnCompositor
{
public:
    enum class Kind { sway, weston };
    OwnCompositor(Kind kind, const QString &folder, const QByteArray &extraConfig = {})
    {
        if (kind == Kind::weston) {
            display = u"wayland-weston"_s;
            process = std::make_unique<ChildProcess>(u"weston"_s, QStringList{u"--backend=headless-backend.so"_s,
                                                                              u"--socket="_s + display, u"--idle-time=0"_s});
        } else {
            QFile config(folder + u"/own-sway.conf"_s);
            if (!config.open(QIODevice::WriteOnly) || config.write("xwayland disable\ndefault_border none\n" + extraConfig) < 0)
                return;
            config.close();
            // Its socket is the one made after it started: a killed sway's name may be taken again.
            const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
            process = std::make_unique<ChildProcess>(u"sway"_s, QStringList{u"-c"_s, config.fileName()});
            const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
            eventually([&] {
                for (const QString &name : displays())
                    if (name != qEnvironmentVariable("WAYLAND_DISPLAY") && QFileInfo(runtime + u'/' + name).lastModified() >= started)
                        display = name;
                return !display.isEmpty();
            }, 20s);
        }
        up = !display.isEmpty() && eventually([&] { return displays().contains(display); }, 20s);
        if (kind == Kind::sway && process) {
            const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
            for (const QString &name : QDir(runtime).entryList({u"sway-ipc.*.%1.sock"_s.arg(process->pid())}, QDir::System))
                ipc = runtime + u'/' + name;
        }
    }
    // swaymsg to this sway.
    QByteArray message(const QStringList &words) const { return run(u"swaymsg"_s, QStringList{u"-s"_s, ipc} + words); }
    static QStringList displays()
    {
        static const QRegularExpression name(u"^wayland-[a-z0-9]+$"_s);
        return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).entryList(QDir::System).filter(name);
    }
    // What a program started on it needs.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env;
        env.insert(u"WAYLAND_DISPLAY"_s, display);
        return env;
    }
    std::unique_ptr<ChildProcess> process;
    QString display;
    QString ipc;
    bool up = false;
};

// A method call on the session bus, as gdbus prints its answer.
QByteArray busCall(const QString &destination, const QString &path, const QString &method, const QStringList &arguments = {})
{
    return run(u"gdbus"_s, QStringList{u"call"_s, u"--session"_s, u"--dest"_s, destination, u"--object-path"_s, path,
                                       u"--method"_s, method} + arguments);
}

// Commands run as root while the tests run as nobody: the other user of the machine. Started
// before the tests start themselves again as nobody, over a pair of pipes the tests inherit.
class OtherUser
{
public:
    // In the root process: forks the helper and leaves its pipes' numbers for the tests.
    static void startAsRoot()
    {
        int requests[2], replies[2];
        if (::getuid() != 0 || ::pipe(requests) != 0 || ::pipe(replies) != 0)
            return;
        const pid_t helper = ::fork();
        if (helper == 0) {
            ::close(requests[1]);
            ::close(replies[0]);
            serve(requests[0], replies[1]);
            ::_exit(0);
        }
        ::close(requests[0]);
        ::close(replies[1]);
        const QByteArray fds = QByteArray::number(requests[1]) + ',' + QByteArray::number(replies[0]);
        ::setenv("QUENMAR_TEST_OTHER_USER", fds.constData(), 1);
    }
    // In the tests: the helper, when the tests were started as root.
    static OtherUser *instance()
    {
        static std::optional<OtherUser> user = []() -> std::optional<OtherUser> {
            const QList<QByteArray> fds = qgetenv("QUENMAR_TEST_OTHER_USER").split(',');
            if (fds.size() != 2)
                return std::nullopt;
            return OtherUser{fds[0].toInt(), fds[1].toInt()};
        }();
        return user ? &*user : nullptr;
    }
    // A shell command run as root: its exit status and everything it printed.
    std::pair<int, QByteArray> run(const QString &command)
    {
        const QByteArray line = command.toUtf8().toBase64() + '\n';
        if (::write(m_requests, line.constData(), size_t(line.size())) != line.size())
            return {-1, {}};
        QByteArray reply;
        char c = 0;
        while (::read(m_replies, &c, 1) == 1 && c != '\n')
            reply += c;
        const QList<QByteArray> words = reply.split(' ');
        return {words.value(0).toInt(), QByteArray::fromBase64(words.value(1))};
    }

private:
    OtherUser(int requests, int replies) : m_requests(requests), m_replies(replies) {}
    static void serve(int requests, int replies)
    {
        QByteArray line;
        char c = 0;
        while (::read(requests, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            // Its output with its errors, then its status.
            const QByteArray command = "(" + QByteArray::fromBase64(line) + ") 2>&1";
            QByteArray output;
            int status = -1;
            if (FILE *shell = ::popen(command.constData(), "r")) {
                char buffer[4096];
                for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;)
                    output.append(buffer, qsizetype(n));
                const int ended = ::pclose(shell);
                status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
            }
            const QByteArray reply = QByteArray::number(status) + ' ' + output.toBase64() + '\n';
            [[maybe_unused]] const ssize_t written = ::write(replies, reply.constData(), size_t(reply.size()));
            line.clear();
        }
    }
    int m_requests, m_replies;
};

class SwayProgram : public CompositorProgram
{
protected:
    std::unique_ptr<Program> ready(const QProcessEnvironment &environment = {})
    {
        auto program = std::make_unique<Program>(profile(), QString(), QStringList(), environment);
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
    std::optional<std::chrono::milliseconds> dictate(const Program &quenmar, const std::function<bool()> &landed,
                                                     bool onSessionSway = true)
    {
        const auto [started, said] = dictationCommand(u"start"_s);
        EXPECT_EQ(started, 0) << said.toStdString();
        EXPECT_TRUE(eventually([&] { return listening(quenmar); }, 30s));
        std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(sentence());
        // Above the user's windows, never in a tile of its own.
        if (onSessionSway) {
            EXPECT_EQ(swayNodeType(run(u"swaymsg"_s, {u"-t"_s, u"get_tree"_s}), u"Quenmar recording bubble"_s).toStdString(),
                      "floating_con");
        }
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

    static bool shows(const Program &quenmar, const QString &start)
    {
        return Accessibility::showing(quenmar.pid(), [&](const QString &name) { return name.startsWith(start); }).has_value();
    }

    // The saved transcripts, oldest first, read once the program has ended.
    QStringList history() { return savedTexts(profile()); }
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

// The desktop's accessibility switch, set on the session's accessibility bus as a user's settings set it.
bool setAccessibilitySwitch(bool on)
{
    int code = -1;
    run(u"gdbus"_s, {u"call"_s, u"--session"_s, u"--dest"_s, u"org.a11y.Bus"_s, u"--object-path"_s, u"/org/a11y/bus"_s,
                     u"--method"_s, u"org.freedesktop.DBus.Properties.Set"_s, u"org.a11y.Status"_s, u"IsEnabled"_s,
                     on ? u"<true>"_s : u"<false>"_s},
        &code);
    return code == 0;
}

bool accessibilitySwitchOn()
{
    return run(u"gdbus"_s, {u"call"_s, u"--session"_s, u"--dest"_s, u"org.a11y.Bus"_s, u"--object-path"_s, u"/org/a11y/bus"_s,
                            u"--method"_s, u"org.freedesktop.DBus.Properties.Get"_s, u"org.a11y.Status"_s, u"IsEnabled"_s})
        .contains("true");
}

// A first start on Wayland with the switch off (the program's own window still readable, as
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON makes it): the try-out's switch row says the switch is off and
// offers it, the window's notice offers it, its button turns it on; no line names a key that
// sway never lets the program hear, and the capture page says the words are pasted.
TEST_F(SwayProgram, WithTheSwitchOffTheWindowOffersItAndNamesNoKeyItNeverHears)
{
    ASSERT_TRUE(setAccessibilitySwitch(false));
    const auto restore = qScopeGuard([] { setAccessibilitySwitch(true); });
    ASSERT_FALSE(accessibilitySwitchOn());
    QSettings defaults(qEnvironmentVariable("XDG_CONFIG_HOME") + u"/Quenmar/Quenmar.conf"_s, QSettings::IniFormat);
    defaults.remove(u"quenmar.firstRunTryout"_s);
    defaults.remove(u"quenmar.hasLaunchedBefore"_s);
    defaults.sync();
    const auto shoot = [](const QString &name) {
        if (!qgetenv("QUENMAR_SCREENSHOT_DIR").isEmpty())
            run(u"grim"_s, {qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR") + u'/' + name + u".png"_s});
    };
    const auto namesNoUnheardKey = [](const Program &quenmar) {
        const std::optional<QStringList> texts = Accessibility::shownTexts(quenmar.pid());
        if (!texts)
            return false;
        for (const QString &text : *texts)
            if (text.contains(u"Right Ctrl"_s) || text.contains(u"Right Alt"_s) || text.contains(u"Ctrl+Shift+Space"_s)) {
                ADD_FAILURE() << "a key never heard on sway: " << text.toStdString();
                return false;
            }
        return true;
    };

    std::unique_ptr<Program> quenmar = ready();
    ASSERT_TRUE(quenmar);
    const qint64 pid = quenmar->pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Try dictation"_s); }, 30s)) << shownNames(pid);
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(pid, u"Accessibility switch, The desktop's accessibility switch is off"_s);
    }, 10s)) << shownNames(pid);
    EXPECT_TRUE(Accessibility::shows(pid, u"Say a sentence to check the microphone, the accessibility switch and the dictation "
                                          u"key before your first real dictation."_s))
        << shownNames(pid);
    EXPECT_TRUE(namesNoUnheardKey(*quenmar));
    eventually([] { return false; }, 1s); // drawn
    shoot(u"sway-tryout-switch-off"_s);
    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Skip"_s); }));
    ASSERT_TRUE(eventually([&] { return !Accessibility::shows(pid, u"Try dictation"_s); }));

    const QString notice = u"Insertion into other apps needs the desktop's accessibility switch. Turn it on?"_s;
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, notice); }, 10s)) << shownNames(pid);
    EXPECT_TRUE(Accessibility::shows(pid, u"Dictation is pasted into the focused app. Keep your cursor in its text field."_s))
        << shownNames(pid);
    EXPECT_TRUE(namesNoUnheardKey(*quenmar));
    eventually([] { return false; }, 1s);
    shoot(u"sway-capture-switch-off"_s);
    EXPECT_FALSE(accessibilitySwitchOn()) << "the switch moved without the button";

    ASSERT_TRUE(Accessibility::pressWhenShown(pid, ATSPI_ROLE_PUSH_BUTTON, u"Turn on accessibility"_s));
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(pid, u"The desktop's accessibility switch is on. Apps that were already open may need a "
                                         u"restart before Quenmar can insert into them."_s);
    })) << shownNames(pid);
    EXPECT_TRUE(accessibilitySwitchOn());
    EXPECT_FALSE(Accessibility::shows(pid, notice));

    // Settings → Shortcuts: sway takes no shortcut from a program, so the line to bind, and no key to choose.
    const auto opens = [&](const QString &button, const QString &shown) {
        return eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, button); })
            && eventually([&] { return Accessibility::shows(pid, shown); });
    };
    ASSERT_TRUE(opens(u"Sign in, account and app menu"_s, u"Notifications"_s)) << shownNames(pid);
    ASSERT_TRUE(opens(u"Settings"_s, u"Make Quenmar work the way you do."_s)) << shownNames(pid);
    EXPECT_TRUE(eventually([&] {
        return Accessibility::showing(pid, [](const QString &name) {
            return name.startsWith(QLatin1StringView("Your desktop gives Quenmar no global shortcut."))
                && name.endsWith(QLatin1StringView("Bind a key to this command in your desktop's keyboard settings:"));
        }).has_value();
    }, 10s)) << shownNames(pid);
    EXPECT_TRUE(Accessibility::shows(pid, u"quenmar --dictation toggle"_s));
    EXPECT_TRUE(namesNoUnheardKey(*quenmar));
    eventually([] { return false; }, 1s);
    shoot(u"sway-settings-shortcuts"_s);
}

// A binding's start while the last dictation is still being saved (its reader slowed so that the
// saving lasts) is answered 1 with the reason, and once it is saved a start listens again.
TEST_F(SwayProgram, AStartWhileTheLastDictationIsSavedSaysSoAndTheNextOneListens)
{
    QProcessEnvironment slowed;
    slowed.insert(u"QUENMAR_SPEECH_PACKET_DELAY_MS"_s, u"15"_s); // a 10 ms packet every 15 ms
    std::unique_ptr<Program> quenmar = ready(slowed);
    ASSERT_TRUE(quenmar);
    ASSERT_EQ(dictationCommand(u"start"_s).first, 0);
    ASSERT_TRUE(eventually([&] { return listening(*quenmar); }, 30s));
    std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(sentence());
    ASSERT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
    ASSERT_EQ(dictationCommand(u"stop"_s).first, 0);
    const auto [code, said] = dictationCommand(u"start"_s);
    EXPECT_EQ(code, 1) << said.toStdString();
    EXPECT_TRUE(said.contains("Still finishing your last dictation. Press again once it is done.")) << said.toStdString();
    EXPECT_TRUE(eventually([&] {
        const int started = dictationCommand(u"start"_s).first;
        return started == 0 && eventually([&] { return listening(*quenmar); }, 10s);
    }, 90s)) << shownNames(quenmar->pid());
    EXPECT_EQ(dictationCommand(u"cancel"_s).first, 0);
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


// Ctrl+V reaches the entry, which never asks for the words: the paste is not told as sent, the
// words stay in History and the user's clipboard comes back.
TEST_F(SwayProgram, ATargetThatNeverReadsTheOfferIsNotConfirmedAndGetsTheClipboardBack)
{
    GtkEntry entry;
    ASSERT_TRUE(entry.ready);
    std::unique_ptr<Program> quenmar = ready();
    ASSERT_TRUE(quenmar);
    ASSERT_TRUE(entry.focus());
    entry.process.write("paste never 1\n");
    ASSERT_EQ(entry.process.readLine(5s), QByteArray("ok"));
    run(u"wl-copy"_s, {u"the user's own words"_s});
    ASSERT_TRUE(eventually([] { return clipboard() == "the user's own words"; }));
    EXPECT_TRUE(dictate(*quenmar, [&] { return shows(*quenmar, u"Paste not confirmed"_s); }))
        << shownNames(quenmar->pid());
    EXPECT_FALSE(shows(*quenmar, u"Paste shortcut sent"_s));
    EXPECT_EQ(entry.text(), QString());
    EXPECT_TRUE(eventually([] { return clipboard() == "the user's own words"; }, 10s)) << clipboard().toStdString();
    quenmar->signal(SIGTERM);
    EXPECT_EQ(quenmar->exitCode(20s), 0);
    const QStringList saved = history();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_GT(saved.first().size(), 8) << saved.first().toStdString();
}

// weston lets no client set another's clipboard or type: the words are kept, the sentence says how
// to paste them.
TEST_F(SwayProgram, ACompositorWithoutClipboardOrKeyboardForClientsKeepsTheWordsAndSaysHowToPaste)
{
    OwnCompositor weston(OwnCompositor::Kind::weston, m_folder.path());
    ASSERT_TRUE(weston.up) << "weston did not start";
    std::unique_ptr<Program> quenmar = ready(weston.environment());
    ASSERT_TRUE(quenmar);
    EXPECT_TRUE(dictate(*quenmar, [&] {
        return Accessibility::showing(quenmar->pid(), [](const QString &name) {
                   return name.contains(u"Automatic paste was skipped"_s) && name.contains(u"paste with Ctrl+V"_s);
               }).has_value();
    }, false)) << shownNames(quenmar->pid());
    quenmar->signal(SIGTERM);
    EXPECT_EQ(quenmar->exitCode(20s), 0);
    const QStringList saved = history();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_GT(saved.first().size(), 8) << saved.first().toStdString();
}

// The compositor killed while the user speaks: the toolkit ends the program at once with its one
// sentence and status 1 (no abort, no core), and the next start replaces the socket the ended
// instance left behind.
TEST_F(SwayProgram, ACompositorGoingAwayMidDictationEndsTheProgramCleanlyAndTheNextStartTakesCommands)
{
    OwnCompositor own(OwnCompositor::Kind::sway, m_folder.path());
    ASSERT_TRUE(own.up) << "the second sway did not start";
    QProcess quenmar;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(own.environment());
    environment.insert(u"QUENMAR_NATIVE_DATA_DIR"_s, profile());
    quenmar.setProcessEnvironment(environment);
    quenmar.start(QStringLiteral(QUENMAR_PROGRAM), {});
    ASSERT_TRUE(quenmar.waitForStarted(5000));
    const auto ended = qScopeGuard([&] {
        quenmar.kill();
        quenmar.waitForFinished(5000);
    });
    const auto readyOn = [&] { return Accessibility::shows(quenmar.processId(), u"Ready · on-device recognition"_s); };
    ASSERT_TRUE(eventually(readyOn, 60s));
    const auto listeningOn = [&] {
        return Accessibility::showing(quenmar.processId(), [](const QString &name) {
                   return name.startsWith(QLatin1StringView("Dictating for "));
               }).has_value();
    };
    EXPECT_EQ(dictationCommand(u"start"_s).first, 0);
    ASSERT_TRUE(eventually(listeningOn, 30s)) << shownNames(quenmar.processId());
    std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(sentence());
    eventually([] { return false; }, 2s); // into the sentence
    own.process->signal(SIGKILL);
    ASSERT_TRUE(quenmar.waitForFinished(30000));
    EXPECT_EQ(quenmar.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quenmar.exitCode(), 1);
    EXPECT_TRUE(quenmar.readAllStandardError().contains("compositor"));
    // The dead instance's socket is still there: the next start on the session's sway replaces it.
    ASSERT_TRUE(QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + u"/quenmar-dictation"_s));
    std::unique_ptr<Program> next = ready();
    ASSERT_TRUE(next);
    const auto [code, said] = dictationCommand(u"cancel"_s);
    EXPECT_EQ(code, 0) << said.toStdString();
}

// Another user of the machine, here root, which the socket's folder does not keep out: its own
// `quenmar --dictation` finds no instance of its own, and a line it writes straight onto this
// user's socket is closed unanswered by the peer's uid and starts nothing.
TEST_F(SwayProgram, ADictationCommandFromAnotherUserIsRefused)
{
    OtherUser *root = OtherUser::instance();
    if (!root)
        GTEST_SKIP() << "another user is needed: run the tests as root, and they run themselves as nobody beside it";
    std::unique_ptr<Program> quenmar = ready();
    ASSERT_TRUE(quenmar);
    const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + u"/quenmar-dictation"_s;
    const auto [code, said] = root->run(u"XDG_RUNTIME_DIR='%1' '%2' --dictation start"_s
                                            .arg(qEnvironmentVariable("XDG_RUNTIME_DIR"), QStringLiteral(QUENMAR_PROGRAM)));
    EXPECT_EQ(code, 1) << said.toStdString();
    EXPECT_TRUE(said.contains("not running")) << said.toStdString();
    const auto [sent, answer] = root->run(
        u"python3 -c 'import socket, sys\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "s.connect(sys.argv[1])\n"
        "s.settimeout(10)\n"
        "try:\n"
        "    s.sendall(b\"dictation start\\n\")\n"
        "    print(\"answer\", s.recv(100))\n"
        "except OSError as e:\n"
        "    print(\"closed\", e)\n"
        "' '%1'"_s.arg(socket));
    EXPECT_EQ(sent, 0) << answer.toStdString();
    // Closed before or after the line, never answered.
    EXPECT_TRUE(answer.startsWith("closed") || answer.startsWith("answer b''")) << answer.toStdString();
    EXPECT_FALSE(listening(*quenmar));
    const auto [own, ownSaid] = dictationCommand(u"cancel"_s);
    EXPECT_EQ(own, 0) << ownSaid.toStdString();
    EXPECT_FALSE(listening(*quenmar));
}

// swaybar hosts the tray: the program's item is listed there, and activating it, as a click on the
// icon does, brings back the window its close button hid.
TEST_F(SwayProgram, TheTrayItemShowsInSwaybarAndItsClickBringsTheWindowBack)
{
    OwnCompositor own(OwnCompositor::Kind::sway, m_folder.path(), "bar {\n  position top\n  tray_output *\n}\n");
    ASSERT_TRUE(own.up) << "the second sway did not start";
    ASSERT_TRUE(eventually([] {
        return busCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus.NameHasOwner"_s,
                       {u"org.kde.StatusNotifierWatcher"_s}).contains("true");
    }, 20s)) << "swaybar hosts no tray";
    std::unique_ptr<Program> quenmar = ready(own.environment());
    ASSERT_TRUE(quenmar);
    const auto registered = [] {
        return busCall(u"org.kde.StatusNotifierWatcher"_s, u"/StatusNotifierWatcher"_s, u"org.freedesktop.DBus.Properties.Get"_s,
                       {u"org.kde.StatusNotifierWatcher"_s, u"RegisteredStatusNotifierItems"_s});
    };
    // "(<[':1.23/StatusNotifierItem']>,)": the program's own bus name, by its process.
    QString item;
    ASSERT_TRUE(eventually([&] {
        static const QRegularExpression entry(u"'(:[0-9.]+)(/[^']*)'"_s);
        for (const QRegularExpressionMatch &m : entry.globalMatch(QString::fromUtf8(registered()))) {
            const QByteArray pid = busCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                           u"org.freedesktop.DBus.GetConnectionUnixProcessID"_s, {m.captured(1)});
            if (pid.contains(QByteArray::number(quenmar->pid())))
                item = m.captured(1) + u' ' + m.captured(2);
        }
        return !item.isEmpty();
    }, 20s)) << registered().toStdString();
    if (!qgetenv("QUENMAR_SCREENSHOT_DIR").isEmpty()) {
        eventually([] { return false; }, 1s); // swaybar draws the icon
        QProcess grim;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(own.environment());
        grim.setProcessEnvironment(environment);
        grim.start(u"grim"_s, {qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR") + u"/sway-tray.png"_s});
        grim.waitForFinished(10000);
    }
    // Mapped while the compositor lists it.
    const auto windowShown = [&] { return own.message({u"-t"_s, u"get_tree"_s}).contains("\"name\": \"Quenmar\","); };
    ASSERT_TRUE(windowShown()) << own.message({u"-t"_s, u"get_tree"_s}).toStdString();
    own.message({u"[app_id=quenmar title=\"^Quenmar$\"] kill"_s});
    ASSERT_TRUE(eventually([&] { return !windowShown(); }, 30s)) << "the window did not close";
    const QStringList address = item.split(u' ');
    busCall(address[0], address[1], u"org.kde.StatusNotifierItem.Activate"_s, {u"0"_s, u"0"_s});
    EXPECT_TRUE(eventually(windowShown, 30s)) << "a click on the tray icon did not bring the window back";
    EXPECT_TRUE(quenmar->running());
}

// Where the desktop binds only commands: `quenmar --hide` hides the window and, run again, brings
// it back; `quenmar --rewrite` opens the rewrite, which with on-device speech says why it cannot
// rewrite, and is refused with its sentence while Quenmar is hidden.
TEST_F(SwayProgram, TheHideAndRewriteCommandsReachTheRunningQuenmar)
{
    std::unique_ptr<Program> quenmar = ready();
    ASSERT_TRUE(quenmar);
    const auto windowShown = [] { return run(u"swaymsg"_s, {u"-t"_s, u"get_tree"_s}).contains("\"name\": \"Quenmar\","); };
    const auto command = [](const QString &option) {
        int code = -1;
        const QByteArray said = run(QStringLiteral(QUENMAR_PROGRAM), {option}, &code);
        return std::pair{code, said};
    };
    ASSERT_TRUE(eventually(windowShown, 20s));

    const auto [hid, hideSaid] = command(u"--hide"_s);
    EXPECT_EQ(hid, 0) << hideSaid.toStdString();
    EXPECT_TRUE(eventually([&] { return !windowShown(); }, 20s)) << "the window stayed after quenmar --hide";
    const auto [refused, refusal] = command(u"--rewrite"_s);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(refusal, "Quenmar is hidden. Bring it back with quenmar --hide, then try voice rewrite again.\n");
    const auto [back, backSaid] = command(u"--hide"_s);
    EXPECT_EQ(back, 0) << backSaid.toStdString();
    EXPECT_TRUE(eventually(windowShown, 20s)) << "quenmar --hide run again did not bring the window back";

    const QString offline = u"Voice rewrite works with online speech and a Quenmar account, because the selected text is "
                            u"sent to be rewritten. Turn on online speech in Settings, then try again. Nothing was read "
                            u"from your app."_s;
    const auto [rewrote, rewriteSaid] = command(u"--rewrite"_s);
    EXPECT_EQ(rewrote, 0) << rewriteSaid.toStdString();
    EXPECT_TRUE(eventually([&] {
        const std::optional<QStringList> texts = Accessibility::shownTexts(quenmar->pid());
        return texts && texts->contains(offline);
    }, 20s)) << shownNames(quenmar->pid());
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
        useDesktopSession();
    }
    void TearDown() override { DesktopSession::stop(); }
};

} // namespace

int main(int argc, char **argv)
{
    const bool listing = listingTests(argc, argv);
    if (!listing) {
        OtherUser::startAsRoot();
        g_unavailable = runUnprivileged(argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (!listing)
        ::testing::AddGlobalTestEnvironment(new SwaySession);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
