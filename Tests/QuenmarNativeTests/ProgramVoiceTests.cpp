// The real program's Voice controls page on the private desktop: a typed or a spoken command names
// a program of a private desktop entry and opens it only once the user confirms.
#include "ProgramOnlineSpeech.h"

#include "TestSupport/PulseAudioTestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace quenmar::testing {
namespace {

using namespace std::chrono_literals;

void shoot(const QString &name)
{
    desktopScreenshot(name + QStringLiteral(".png"));
}

// An entry in the user's own applications folder whose program leaves a mark when it runs.
struct MarkingEntry
{
    QString marker;
    QProcessEnvironment environment;
};

std::optional<MarkingEntry> markingEntry(const QString &folder, const QByteArray &fileName, const QByteArray &name)
{
    const QString data = folder + QStringLiteral("/xdg-data");
    const QString marker = folder + QStringLiteral("/opened");
    if (!QDir().mkpath(data + QStringLiteral("/applications")))
        return std::nullopt;
    QFile script(folder + QStringLiteral("/open.sh"));
    if (!script.open(QIODevice::WriteOnly))
        return std::nullopt;
    script.write("#!/bin/sh\necho opened > '" + marker.toUtf8() + "'\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile entry(data + QStringLiteral("/applications/") + QString::fromLatin1(fileName));
    if (!entry.open(QIODevice::WriteOnly))
        return std::nullopt;
    entry.write("[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + script.fileName().toUtf8() + "\n");
    entry.close();
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("XDG_DATA_HOME"), data);
    return MarkingEntry{marker, extra};
}

// What the page's command field holds.
QString commandText(qint64 pid)
{
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return {};
    atspi_accessible_clear_cache(app);
    AtspiAccessible *field = Accessibility::find(app, [](AtspiRole, const QString &name) { return name == QStringLiteral("Command"); });
    g_object_unref(app);
    if (!field)
        return {};
    QString value;
    if (AtspiText *text = atspi_accessible_get_text_iface(field)) {
        if (gchar *contents = atspi_text_get_text(text, 0, -1, nullptr)) {
            value = QString::fromUtf8(contents);
            g_free(contents);
        }
        g_object_unref(text);
    }
    g_object_unref(field);
    return value;
}

// The page is in the sidebar or, on a short window, in the account menu, which is named after
// the signed-in user or "Sign in".
bool openVoiceControls(Program &quenmar)
{
    const auto press = [&](const QString &name) {
        return eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, name); }, 20s);
    };
    const auto pressMenu = [&] {
        return eventually([&] {
            const std::optional<QString> menu = Accessibility::showing(quenmar.pid(), [](const QString &name) {
                return name.endsWith(QStringLiteral(", account and app menu"));
            });
            return menu && Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, *menu);
        }, 20s);
    };
    return (Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Voice controls"))
            || (pressMenu() && press(QStringLiteral("Voice controls"))))
           && eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Open an app with your voice")); });
}

TEST_F(RealProgram, ATypedCommandOpensItsProgramOnlyAfterConfirmation)
{
    // A well-known program's entry.
    const std::optional<MarkingEntry> firefox = markingEntry(m_folder.path(), "firefox.desktop", "Firefox");
    ASSERT_TRUE(firefox);
    const QString &marker = firefox->marker;

    Program quenmar(profile(), QString(), {}, firefox->environment);
    ASSERT_TRUE(waitForWindow(quenmar));
    ASSERT_TRUE(openVoiceControls(quenmar));
    shoot(QStringLiteral("voice-controls-program-empty"));

    // The command is written as an assistive tool writes it, then previewed.
    ASSERT_TRUE(eventually([&] {
        AtspiAccessible *app = Accessibility::application(quenmar.pid());
        if (!app)
            return false;
        atspi_accessible_clear_cache(app);
        AtspiAccessible *field = Accessibility::find(app, [](AtspiRole, const QString &name) { return name == QStringLiteral("Command"); });
        g_object_unref(app);
        if (!field)
            return false;
        bool written = false;
        if (AtspiEditableText *text = atspi_accessible_get_editable_text_iface(field)) {
            written = atspi_editable_text_set_text_contents(text, "open firefox", nullptr);
            g_object_unref(text);
        }
        g_object_unref(field);
        return written;
    }));
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Preview action")); }));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Open Firefox")); }));
    shoot(QStringLiteral("voice-controls-program-candidate"));
    EXPECT_FALSE(QFile::exists(marker)) << "opened before the user confirmed";

    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Open Firefox")); }));
    EXPECT_TRUE(eventually([&] { return QFile::exists(marker); }, 10s)) << "the program never ran";
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Opened Firefox.")); }));
    shoot(QStringLiteral("voice-controls-program-opened"));
}

// The command said aloud into the microphone: the on-device recogniser's words become the page's
// command and nothing runs by itself. (Which words it hears in synthetic speech varies, so the
// confirmation of a spoken command is shown with online speech below.)
TEST_F(RealProgram, ASpokenCommandBecomesThePagesCommandAndOpensNothingByItself)
{
    const QString spoken = PulseAudioTestServer::spokenSentence(m_folder.path(), QStringLiteral("open calendar"), 2.5);
    ASSERT_FALSE(spoken.isEmpty());
    const std::optional<MarkingEntry> calendar = markingEntry(m_folder.path(), "quenmar-test-calendar.desktop", "Calendar");
    ASSERT_TRUE(calendar);

    Program quenmar(profile(), QString(), {}, calendar->environment);
    ASSERT_TRUE(waitForWindow(quenmar));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }, 30s));
    ASSERT_TRUE(openVoiceControls(quenmar));
    ASSERT_TRUE(commandText(quenmar.pid()).isEmpty());
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Say a command")); }));
    // Played only once the microphone listens: while preparing, the sentence would be lost.
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Listening…")); }, 20s));
    std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(spoken);
    EXPECT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 20s));
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Stop recording")); }));
    static const QRegularExpression words(QStringLiteral("[A-Za-z']+"));
    ASSERT_TRUE(eventually([&] { return words.match(commandText(quenmar.pid())).hasMatch(); }, 20s))
        << "heard: " << commandText(quenmar.pid()).toStdString();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Say a command")); }))
        << "the recording did not end";
    shoot(QStringLiteral("voice-controls-program-spoken"));
    EXPECT_FALSE(QFile::exists(calendar->marker)) << "a spoken command opened a program unconfirmed";
}

// The command said aloud with online speech: the microphone's audio goes to the account's speech
// relay, whose words become the page's command; the program runs only once the user confirms.
class ProgramVoice : public OnlineSpeechProgram
{};

TEST_F(ProgramVoice, ASpokenCommandOpensItsProgramOnlyAfterConfirmation)
{
    m_relayScript.hear(QStringLiteral("Open Calendar."));
    const QString spoken = PulseAudioTestServer::spokenSentence(m_folder.path(), QStringLiteral("open calendar"), 2.5);
    ASSERT_FALSE(spoken.isEmpty());
    // The calendar the page knows by name.
    const std::optional<MarkingEntry> calendar = markingEntry(m_folder.path(), "org.gnome.Calendar.desktop", "Calendar");
    ASSERT_TRUE(calendar);

    Program quenmar(profile(), m_origin, {}, calendar->environment);
    ASSERT_TRUE(waitForWindow(quenmar));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · Quenmar online transcription")); }, 30s))
        << says(quenmar.pid());
    ASSERT_TRUE(openVoiceControls(quenmar));
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Say a command")); }));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Listening…")); }, 20s))
        << says(quenmar.pid());
    std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(spoken);
    EXPECT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 20s));
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Stop recording")); }));

    // The relay's words are the command, and its candidate waits for the user.
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Open Calendar")); }, 20s))
        << "heard: " << commandText(quenmar.pid()).toStdString() << "; " << says(quenmar.pid());
    EXPECT_EQ(commandText(quenmar.pid()), QStringLiteral("Open Calendar."));
    const RelayPeerScript::Record relayed = m_relayScript.record();
    EXPECT_EQ(relayed.ids.size(), 1);
    // The spoken sentence, not only the faint noise under it, reached the speech service.
    EXPECT_GT(relayed.loudest, 3000) << "the loudest sample the relay took";
    shoot(QStringLiteral("voice-controls-program-spoken-candidate"));
    EXPECT_FALSE(QFile::exists(calendar->marker)) << "a spoken command opened a program unconfirmed";

    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Open Calendar")); }));
    EXPECT_TRUE(eventually([&] { return QFile::exists(calendar->marker); }, 10s)) << "the program never ran";
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Opened Calendar.")); }))
        << says(quenmar.pid());
    shoot(QStringLiteral("voice-controls-program-spoken-opened"));
}

} // namespace
} // namespace quenmar::testing
