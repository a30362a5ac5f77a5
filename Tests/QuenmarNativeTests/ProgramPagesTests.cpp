// The real program's secondary workspace pages on its private desktop: what the Integrations page
// copies starts the real quenmar-mcp of this build.
#include "ProgramFixture.h"

#include "../QuenmarMCPTests/MCPTesting.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>


using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

void shoot(const QString &name)
{
    desktopScreenshot(name + u".png"_s);
}

// The folder as the build spelled it, made absolute without resolving symbolic links. The first
// test needs it for three things: the working folder of the relative start, the PATH entry of the
// other, and the place where the copied configuration must find quenmar-mcp.
QString binFolder()
{
    return QFileInfo(QStringLiteral(QUENMAR_PROGRAM)).absolutePath();
}

// The program started as a user's shell starts it: by a relative path, or by its name through PATH.
class ShellStart
{
public:
    // Nothing here reports a failed start. waitForStarted sees only the shell begin, so a command
    // that the shell can't find shows up later, when the test waits for a window that never comes.
    ShellStart(const QString &profile, const QString &command, const QString &folder, const QString &path)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QUENMAR_NATIVE_DATA_DIR"_s, profile);
        // Put in front, so that this build's quenmar is found before an installed one, with the
        // system's own entries kept behind it. An empty path leaves PATH as it was.
        if (!path.isEmpty())
            env.insert(u"PATH"_s, path + u':' + env.value(u"PATH"_s));
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(folder);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // exec keeps the shell's process and hands the program the command as its argv[0].
        m_process.start(u"/bin/sh"_s, {u"-c"_s, u"exec "_s + command});
        m_process.waitForStarted(5000);
    }
    ~ShellStart()
    {
        // Thanks to exec the signal reaches the program itself and not a shell around it. It gets
        // three seconds to end on its own before it is killed, so no instance outlives its round
        // of the loop.
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// Three answers: nullopt while store.json can't be opened, the stored value when it is a boolean,
// and false when the key is absent or holds something else. A profile without a file therefore
// equals neither true nor false in a comparison.
std::optional<bool> storedAccess(const QString &profile)
{
    QFile file(profile + u"/store.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonValue value = QJsonDocument::fromJson(file.readAll()).object().value(u"assistantAccess"_s);
    return value.isBool() ? std::optional(value.toBool()) : std::optional(false);
}

// Read by a separate process, so the text has really been handed over by the clipboard's owner. A
// failed read gives an empty array, which matches none of the expected texts, and the callers
// simply try again.
QByteArray clipboard()
{
    QProcess xclip;
    xclip.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-o"_s});
    xclip.waitForFinished(3000);
    return xclip.exitCode() == 0 ? xclip.readAllStandardOutput() : QByteArray();
}

// A page of the sidebar, or of the account menu at the sidebar's foot.
bool openPage(qint64 pid, const QString &page, const QString &subtitle)
{
    const auto press = [&](const QString &name) {
        return eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, name); }, 20s);
    };
    // The direct press is tried once, without waiting: a page that is not a sidebar button would
    // otherwise cost the full 20 seconds. Only then is the account menu opened, and its entry is
    // pressed only if the menu's button could be.
    if (!Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, page)
        && !(press(u"Sign in, account and app menu"_s) && press(page)))
        return false;
    // A press that was accepted does not prove that the page changed; the subtitle does.
    return eventually([&] { return Accessibility::shows(pid, subtitle); });
}

// The copied JSON writes each slash escaped: /opt/bin becomes \/opt\/bin. Parsing turns it back
// into the plain path, so this form matters only for comparing the raw text.
QByteArray escapedSlashes(const QString &path)
{
    return path.toUtf8().replace("/", "\\/");
}

// One line of the stdio server's answers.
QJsonObject answer(QProcess &server)
{
    // A line already buffered is taken first, as waiting for new data would then only lose time.
    // After ten seconds without a line the result is an empty object, in which isError reads as
    // false; callers therefore also check for text that a real answer holds.
    eventually([&] { return server.canReadLine() || (server.waitForReadyRead(50) && server.canReadLine()); }, 10s);
    return QJsonDocument::fromJson(server.readLine()).object();
}

// The query goes into the JSON as it is, so it must hold no quotes or backslashes. The newline
// ends the message for the server. Answers are taken in order and their id is not compared, so
// each request's answer must be read before the next is sent.
QJsonObject call(QProcess &server, int id, const QByteArray &query)
{
    server.write(R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id)
                 + R"(,"method":"tools/call","params":{"name":"quenmar_search_history","arguments":{"query":")" + query
                 + R"("}}})" "\n");
    return answer(server);
}

TEST_F(RealProgram, IntegrationsCopiesAConfigurationThatStartsTheRealHelperWhileAccessIsOn)
{
    // An empty path means that PATH is left alone. The second start runs in the temporary folder,
    // where the program is not, so only PATH can lead to it. In both cases the copied command must
    // still be the helper's absolute path.
    struct Start
    {
        const char *name;
        QString command;
        QString folder;
        QString path;
    };
    const QString bin = binFolder();
    const QList<Start> starts{
        {"relative path", u"./quenmar"_s, bin, {}},
        {"through PATH", u"quenmar"_s, m_folder.path(), bin},
    };
    int n = 0;
    for (const Start &start : starts) {
        SCOPED_TRACE(start.name);
        const QString data = profile(u"profile %1 \u00E9"_s.arg(++n)); // a space and a non-ASCII letter
        ASSERT_TRUE(MCPTesting::writeProfile(data, MCPTesting::fixtureHistory(), false));
        ShellStart quenmar(data, start.command, start.folder, start.path);
        ASSERT_TRUE(eventually([&] { return x.workspace(quenmar.pid()).has_value(); }, 30s));
        const qint64 pid = quenmar.pid();
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Dictation"_s); }, 20s));
        ASSERT_TRUE(openPage(pid, u"Integrations"_s, u"Connect your coding assistant"_s));
        // Found by role and name, as an assistive tool finds it.
        ASSERT_TRUE(eventually([&] { return Accessibility::center(pid, ATSPI_ROLE_PUSH_BUTTON, u"Copy MCP configuration"_s).has_value(); }));

        const QString access = u"Allow assistants to read saved history"_s;
        // The switch takes a press once it has read the stored value.
        const auto turn = [&](bool on) {
            // The inner wait gives each press a second to reach store.json before another is
            // tried, since pressing a check box again would turn it back.
            return eventually([&] {
                return Accessibility::press(pid, ATSPI_ROLE_CHECK_BOX, access)
                       && eventually([&] { return storedAccess(data) == on; }, 1s);
            }, 15s);
        };
        ASSERT_TRUE(turn(true)) << "the switch is written to store.json";
        ASSERT_TRUE(eventually([&] {
            return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Copy MCP configuration"_s)
                   && Accessibility::shows(pid, u"MCP configuration copied."_s);
        }));
        if (n == 1)
            shoot(u"integrations"_s);
        const QString helper = bin + u"/quenmar-mcp"_s;
        const QByteArray golden = "{\n"
                                  "  \"mcpServers\" : {\n"
                                  "    \"quenmar\" : {\n"
                                  "      \"args\" : [],\n"
                                  "      \"command\" : \"" + escapedSlashes(helper) + "\",\n"
                                  "      \"env\" : {\n"
                                  "        \"QUENMAR_NATIVE_DATA_DIR\" : \"" + escapedSlashes(data) + "\"\n"
                                  "      }\n"
                                  "    }\n"
                                  "  }\n"
                                  "}";
        QByteArray copied;
        // Assigned inside the condition, so a failure prints the last text read.
        ASSERT_TRUE(eventually([&] { return (copied = clipboard()) == golden; })) << copied.toStdString();

        // The assistant's start: exactly the command, arguments and environment of the copied text.
        const QJsonObject server = QJsonDocument::fromJson(copied).object()[u"mcpServers"_s][u"quenmar"_s].toObject();
        QProcess mcp;
        // Starts empty and not as a copy of the test's environment, so a variable that the helper
        // needs but the configuration lacks would be noticed.
        QProcessEnvironment env;
        const QJsonObject variables = server[u"env"_s].toObject();
        for (auto it = variables.begin(); it != variables.end(); ++it)
            env.insert(it.key(), it.value().toString());
        mcp.setProcessEnvironment(env);
        // Away from the build's folder, a relative command or data path in the configuration would
        // not resolve.
        mcp.setWorkingDirectory(QDir::rootPath());
        QStringList arguments;
        for (const QJsonValue &a : server[u"args"_s].toArray())
            arguments.append(a.toString());
        mcp.start(server[u"command"_s].toString(), arguments);
        ASSERT_TRUE(mcp.waitForStarted(5000));
        // Two messages in one write but only one answer to read: the second has no id, which makes
        // it a notification, and those get no reply.
        mcp.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})" "\n"
                  R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
        EXPECT_TRUE(answer(mcp).contains(u"result"_s));
        const QJsonObject found = call(mcp, 2, "weekly sync");
        EXPECT_FALSE(found[u"result"_s][u"isError"_s].toBool()) << QJsonDocument(found).toJson().toStdString();
        EXPECT_TRUE(QJsonDocument(found).toJson().contains("Dictated note number 11 about the weekly sync."));

        // Off in the page: the running helper refuses the very next request.
        ASSERT_TRUE(turn(false));
        // Same process, same query: only the switch has changed since the answer above.
        const QJsonObject refused = call(mcp, 3, "weekly sync");
        EXPECT_TRUE(refused[u"result"_s][u"isError"_s].toBool() || refused.contains(u"error"_s))
            << QJsonDocument(refused).toJson().toStdString();
        EXPECT_TRUE(QJsonDocument(refused).toJson().contains("Assistant access is off."));
        // The full stop matters. It belongs to the saved note and not to the query, so a refusal
        // may repeat "weekly sync" but must not contain the note's "weekly sync."
        EXPECT_FALSE(QJsonDocument(refused).toJson().contains("weekly sync."));
        // End of input tells a stdio server to finish, so it has to come before the wait.
        mcp.closeWriteChannel();
        mcp.waitForFinished(3000);
    }
}

} // namespace

namespace {

TEST_F(RealProgram, AnalyticsShowsThisComputersFiguresAndNamesEveryBar)
{
    const QString data = profile();
    const double now = Date::now().secondsSinceReferenceDate;
    QList<SavedTranscript> history;
    const QStringList texts{u"Call Dana about the Q3 budget \u2014 it's 12% over."_s, u"Gate B-32, boarding at 09:30."_s,
                            u"Order 24 chairs and 6 tables."_s};
    // Nine dictations over five days, the oldest four days and an hour ago and so within the
    // page's seven: n % 5 gives days 0 to 3 two each and day 4 one, while n % 3 uses each text
    // three times.
    for (int n = 0; n < 9; ++n)
        history.append(MCPTesting::dictation(n, now - 3600 - (n % 5) * 86400, texts[n % 3]));
    ASSERT_TRUE(MCPTesting::writeProfile(data, history, false));
    Program quenmar(data);
    ASSERT_TRUE(waitForWindow(quenmar));
    const qint64 pid = quenmar.pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Dictation"_s); }, 20s));
    ASSERT_TRUE(openPage(pid, u"Analytics"_s, u"The last seven days"_s));
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Showing activity saved on this computer."_s); }));
    // 3 × (9 + 7 + 6) words over nine dictations: "12%" is one word, "B-32" and "09:30" two each.
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Dictated words: 66"_s); }));
    EXPECT_TRUE(Accessibility::shows(pid, u"Dictations: 9"_s));
    // Today's bar, named by its date for assistive tools.
    const QString today = QLocale(QLocale::English, QLocale::UnitedStates).toString(QDate::currentDate(), u"MMM d, yyyy"_s);
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, today); })) << today.toStdString();
    // Only the unit is checked, not the number. A bar without a description becomes an empty
    // string and fails here.
    EXPECT_TRUE(Accessibility::description(pid, today).value_or(QString()).endsWith(u" words"_s));
    shoot(u"analytics-local"_s);
    // Leaving a page taller than the window hides the scroll bar: assistive tools must not take
    // the program down on the way back (Qt 6.4's bridge did, until the bar stayed).
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(openPage(pid, u"Integrations"_s, u"Connect your coding assistant"_s));
        ASSERT_TRUE(openPage(pid, u"Voice controls"_s, u"Your voice. A clear next action."_s)) << round;
        // Asked in each round, so a crash is reported in the round where it happened.
        ASSERT_TRUE(quenmar.running());
    }
    ASSERT_TRUE(openPage(pid, u"Help"_s, u"Find Quenmar when it\u2019s hidden"_s));
    EXPECT_TRUE(Accessibility::shows(pid, u"Reveal diagnostics file"_s));
    shoot(u"help"_s);
    ASSERT_TRUE(openPage(pid, u"Notifications"_s, u"Needs attention"_s));
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, u"No current warnings"_s); }));
    EXPECT_TRUE(Accessibility::shows(pid, u"Suggest recording when a call is detected"_s));
    shoot(u"notifications"_s);
    ASSERT_TRUE(openPage(pid, u"Invite friends"_s, u"Share Quenmar"_s));
    EXPECT_TRUE(Accessibility::pressWhenShown(pid, ATSPI_ROLE_PUSH_BUTTON, u"Copy invitation"_s));
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Invitation copied. Paste it wherever you want to share."_s); }));
    EXPECT_TRUE(eventually([&] { return clipboard() == "Try Quenmar for dictation and meeting notes: https://quenmar.app"; }));
    shoot(u"invite-friends"_s);
}

} // namespace
