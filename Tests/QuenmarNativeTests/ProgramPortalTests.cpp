// The real program natively on a headless sway, its dictation key given by the real
// xdg-desktop-portal frontend over the tests' own backend, a spoken sentence on the private sound
// server's microphone. sway refuses to run as root: it and the program run as nobody.
#include "TestSupport/Eventually.h"
#include "TestSupport/PortalDesktop.h"
#include "TestSupport/PulseAudioTestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

QStringList savedDictations(const QString &profile)
{
    QFile file(profile + QStringLiteral("/store.json"));
    QStringList texts;
    if (!file.open(QIODevice::ReadOnly))
        return texts;
    for (const QJsonValue &t : QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("history")).toArray())
        texts.append(t.toObject().value(QStringLiteral("text")).toString());
    return texts;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ProgramPortal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *program : {"sway", "setpriv", "pulseaudio", "espeak-ng"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed";
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody || ::geteuid() != 0)
            GTEST_SKIP() << "needs root to run sway and the program as nobody";
        char pattern[] = "/tmp/quenmar-wayland-portal-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        m_root = QString::fromLocal8Bit(pattern);
        ::chmod(pattern, 0755);
        const auto own = [&](const QString &path, mode_t mode) {
            QDir().mkpath(path);
            return ::chown(path.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) == 0
                   && ::chmod(path.toLocal8Bit().constData(), mode) == 0;
        };
        ASSERT_TRUE(own(runtime(), 0700) && own(m_root + QStringLiteral("/home"), 0700) && own(profile(), 0700));

        // The desktop's threads run already: every process here gets its variables on its own, the
        // test's environment stays as it is.
        ASSERT_FALSE(PulseAudioTestServer::start(m_pulse, m_root + QStringLiteral("/pulse"), {.exportEnvironment = false}).has_value());
        // The program reaches the sound server as nobody: its folder and client file are readable.
        ::chmod(QFile::encodeName(m_pulse->directory()).constData(), 0755);
        const QString socket = m_pulse->address().mid(5);
        ::chmod(socket.toLocal8Bit().constData(), 0777);

        if (const auto failure = PortalDesktop::start({}, m_portal))
            GTEST_SKIP() << failure->toStdString();

        QFile config(m_root + QStringLiteral("/sway.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("xwayland disable\noutput HEADLESS-1 resolution 1280x800\n");
        config.close();
        m_sway = std::make_unique<ChildProcess>(QStringLiteral("setpriv"), asNobody({QStringLiteral("sway"), QStringLiteral("-c"), config.fileName()}), -1,
                                                waylandSession() + QStringList{QStringLiteral("WLR_BACKENDS=headless"),
                                                                               QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
                                                                               QStringLiteral("WLR_RENDERER=pixman")});
        ASSERT_TRUE(eventually([&] { return QFileInfo::exists(runtime() + QStringLiteral("/wayland-1")); }, 15s))
            << "sway did not start";
    }

    void TearDown() override
    {
        m_program.reset();
        m_sway.reset();
        m_portal.reset();
        m_pulse.reset();
        if (!m_root.isEmpty() && qEnvironmentVariableIsEmpty("DEBUGKEEP"))
            QDir(m_root).removeRecursively();
    }

    QString runtime() const { return m_root + QStringLiteral("/run"); }
    // What sway and the program share: the runtime folder, no X display.
    QStringList waylandSession() const { return {QStringLiteral("XDG_RUNTIME_DIR=") + runtime(), QStringLiteral("DISPLAY")}; }
    QString profile() const { return m_root + QStringLiteral("/profile"); }
    QString presentations() const { return m_root + QStringLiteral("/home/presentations"); } // written as nobody

    static QStringList asNobody(const QStringList &command)
    {
        return QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")} + command;
    }

    void startProgram()
    {
        m_program = std::make_unique<ChildProcess>(
            QStringLiteral("setpriv"),
            // Not the test's own offscreen platform: the program runs natively on the compositor.
            asNobody({QStringLiteral("env"), QStringLiteral("-u"), QStringLiteral("QT_QPA_PLATFORM"),
                      QStringLiteral("HOME=") + m_root + QStringLiteral("/home"),
                      QStringLiteral("WAYLAND_DISPLAY=wayland-1"), QStringLiteral("QUENMAR_NATIVE_DATA_DIR=") + profile(),
                      QStringLiteral("QUENMAR_PRESENTATION_LOG=") + presentations(), QStringLiteral(QUENMAR_PROGRAM)}),
            -1, waylandSession() + m_pulse->environment() + m_portal->environment());
    }

    // One hold of the dictation key around a spoken sentence; true once the dictation is saved.
    bool holdAroundSentence(const QString &sentence, int saved)
    {
        const QString spoken = PulseAudioTestServer::spokenSentence(m_root, sentence, 2.5);
        if (spoken.isEmpty())
            return false;
        // The on-device speech model loads after the start: until then a press is refused (no
        // listening, or a failed dictation) and the key is let go and pressed again, as a user would.
        QDeadlineTimer ready(90s);
        for (;;) {
            const qsizetype before = readAll(presentations()).size();
            if (!m_portal->command("activate dictate"))
                return false;
            if (eventually([&] { return readAll(presentations()).mid(before).contains('G'); }, 3s))
                break;
            if (!m_portal->command("deactivate dictate") || ready.hasExpired()) {
                ADD_FAILURE() << "the dictation never began: " << readAll(presentations()).toStdString();
                return false;
            }
            eventually([&] { return readAll(presentations()).endsWith('-'); }, 5s);
        }
        auto playing = m_pulse->play(spoken);
        playing->waitForExit(20s);
        if (!m_portal->command("deactivate dictate"))
            return false;
        if (eventually([&] { return savedDictations(profile()).size() == saved; }, 30s))
            return true;
        ADD_FAILURE() << "nothing saved after the release: " << readAll(presentations()).toStdString();
        return false;
    }

    std::unique_ptr<PulseAudioTestServer> m_pulse;
    std::unique_ptr<PortalDesktop> m_portal;
    std::unique_ptr<ChildProcess> m_sway;
    std::unique_ptr<ChildProcess> m_program;
    QString m_root;
};

} // namespace

TEST_F(ProgramPortal, TheDesktopsShortcutMakesTwoDictationsInARow)
{
    startProgram();
    ASSERT_TRUE(m_portal->expect("bind dictate", 30s)) << "the program bound no dictation key";
    ASSERT_TRUE(m_portal->expect("bind cancel"));
    EXPECT_EQ(m_portal->reports("bind dictate").value(0),
              QByteArray("bind dictate trigger=Control_R description=Hold to dictate, tap for hands-free"));

    // The first press, while the speech model may still load: it shows why it cannot start (the
    // failed dictation's sentence, as the X11 key's press does), or it listens; never nothing.
    ASSERT_TRUE(m_portal->command("activate dictate"));
    EXPECT_TRUE(eventually([&] {
        const QByteArray shown = readAll(presentations());
        return shown.contains('I') || shown.contains('G');
    }, 30s)) << readAll(presentations()).toStdString();
    eventually([] { return false; }, 500ms); // held as a hold, not a tap
    ASSERT_TRUE(m_portal->command("deactivate dictate"));
    eventually([&] { return readAll(presentations()).endsWith('-'); }, 5s);

    ASSERT_TRUE(holdAroundSentence(QStringLiteral("please open the window in the kitchen"), 1));
    ASSERT_TRUE(holdAroundSentence(QStringLiteral("please open the window in the kitchen"), 2));
    // Each hold's recognised words are saved: nothing said was dropped with the key's release.
    static const QRegularExpression words(QStringLiteral("[A-Za-z']{2,}"));
    const QStringList texts = savedDictations(profile());
    ASSERT_EQ(texts.size(), 2);
    for (const QString &text : texts)
        EXPECT_TRUE(words.match(text).hasMatch()) << texts.join(u'|').toStdString();
    // One session for the program's life.
    EXPECT_EQ(m_portal->reports("shortcuts-session").size(), 1);
}
