// `quenmar --dictation …`: the commands as the dictation key's press and release, and the user's
// private socket that carries them to the running instance.

#include "QuenmarNative/App/DictationCommandLine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

namespace quenmar {
namespace {

using Command = DictationCommands::Command;

// The session's calls in order, on a clock the test moves.
struct RecordingSession
{
    QByteArrayList calls;
    double now = 100;
    std::optional<QString> refusal;

    DictationCommands::Session session()
    {
        DictationCommands::Session s;
        s.press = [this] { calls.append("press"); };
        s.release = [this](bool tap) { calls.append(tap ? "tap" : "release"); };
        s.pressCancelled = [this] { calls.append("press cancelled"); };
        s.toggle = [this] { calls.append("toggle"); };
        s.cancel = [this] { calls.append("cancel"); };
        s.refusal = [this](Command) { return refusal; };
        s.now = [this] { return now; };
        return s;
    }
};

TEST(DictationCommands, DriveTheSessionAsTheDictationKeyWould)
{
    struct Step
    {
        Command command;
        double after = 0; // seconds since the previous step
    };
    const struct
    {
        const char *name;
        QList<Step> steps;
        QByteArrayList calls;
    } cases[] = {
        {"a hold around the words", {{Command::start}, {Command::stop, 2.5}}, {"press", "release"}},
        {"a stop in the same instant as its start", {{Command::start}, {Command::stop, 0}}, {"press", "tap"}},
        {"a binding's repeated start is one press", {{Command::start}, {Command::start, 0.5}, {Command::stop, 1}},
         {"press", "release"}},
        {"a stop with no press", {{Command::stop}}, {}},
        {"a second stop", {{Command::start}, {Command::stop, 1}, {Command::stop, 0}}, {"press", "release"}},
        {"toggle", {{Command::toggle}, {Command::toggle, 0}}, {"toggle", "toggle"}},
        {"toggle ends a press", {{Command::start}, {Command::toggle, 1}}, {"press", "press cancelled", "toggle"}},
        {"cancel of a press", {{Command::start}, {Command::cancel, 1}, {Command::stop, 0}},
         {"press", "press cancelled"}},
        {"cancel of a toggled dictation", {{Command::toggle}, {Command::cancel, 1}}, {"toggle", "cancel"}},
    };
    for (const auto &c : cases) {
        RecordingSession recorder;
        DictationCommands commands(recorder.session());
        for (const Step &step : c.steps) {
            recorder.now += step.after;
            EXPECT_EQ(commands.perform(step.command), std::nullopt) << c.name;
        }
        EXPECT_EQ(recorder.calls, c.calls) << c.name;
    }
}

TEST(DictationCommands, ARefusedStartLeavesNoPressBehind)
{
    RecordingSession recorder;
    recorder.refusal = QStringLiteral("Finish the meeting before starting dictation.");
    DictationCommands commands(recorder.session());
    EXPECT_EQ(commands.perform(Command::start), recorder.refusal);
    EXPECT_EQ(commands.perform(Command::toggle), recorder.refusal);
    EXPECT_FALSE(commands.held());
    recorder.refusal.reset();
    EXPECT_EQ(commands.perform(Command::stop), std::nullopt);
    EXPECT_TRUE(recorder.calls.isEmpty());
}

// The command line as a compositor's binding runs it, from another thread while this one listens.
int runWhileListening(const char *word, const QString &path)
{
    auto exit = std::async(std::launch::async, [&] { return DictationCommandLine::run(QString::fromUtf8(word), path); });
    while (exit.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return exit.get();
}

// Sends raw bytes and answers what came back before the listener hung up.
QByteArray answerTo(const QString &path, const QByteArray &bytes)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(1000))
        return "not connected";
    socket.write(bytes);
    socket.flush();
    QByteArray answer;
    QDeadlineTimer deadline(3000);
    while (socket.state() == QLocalSocket::ConnectedState && !answer.endsWith('\n') && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        socket.waitForReadyRead(10);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

struct DictationSocket : ::testing::Test
{
    QTemporaryDir folder;
    QString path = DictationCommandLine::socketPath(folder.path());
    RecordingSession recorder;
    DictationCommands commands{recorder.session()};
};

TEST_F(DictationSocket, CarriesEachCommandAndItsExitStatus)
{
    EXPECT_EQ(runWhileListening("start", path), DictationCommandLine::notTaken);
    DictationCommandListener listener(path, commands);
    ASSERT_TRUE(listener.listen());
    struct stat info;
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(runWhileListening("start", path), DictationCommandLine::taken);
    recorder.now += 2;
    EXPECT_EQ(runWhileListening("stop", path), DictationCommandLine::taken);
    EXPECT_EQ(recorder.calls, (QByteArrayList{"press", "release"}));

    recorder.refusal = QStringLiteral("Quenmar is quitting.");
    EXPECT_EQ(runWhileListening("toggle", path), DictationCommandLine::notTaken);
    for (const char *usage : {"", "begin", "START", "start now"})
        EXPECT_EQ(runWhileListening(usage, path), DictationCommandLine::badUsage) << usage;
    EXPECT_EQ(recorder.calls.size(), 2);
}

TEST_F(DictationSocket, HangsUpOnAnythingOutsideTheGrammarAndKeepsListening)
{
    DictationCommandListener listener(path, commands);
    ASSERT_TRUE(listener.listen());
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"another request", "signin quenmar:/x\n"},
        {"an unknown word", "dictation begin\n"},
        {"garbage", QByteArray("\x01\xff\xfe dictation start\n", 21)},
        {"a trailing word", "dictation start now\n"},
        {"a line of 1 MB", "dictation start" + QByteArray(1 << 20, ' ') + "\n"},
        {"a line without end", QByteArray(4096, 'x')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(answerTo(path, c.bytes), QByteArray()) << c.name;
    EXPECT_TRUE(recorder.calls.isEmpty());
    EXPECT_EQ(answerTo(path, "dictation toggle\n"), "ok\n");
    EXPECT_EQ(recorder.calls, QByteArrayList{"toggle"});
}

TEST_F(DictationSocket, ReplacesALeftOverSocketButNeverALinkOrAFile)
{
    {
        // An instance that ended without removing its socket.
        const int ended = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        ASSERT_EQ(::bind(ended, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(ended);
    }
    DictationCommandListener first(path, commands);
    ASSERT_TRUE(first.listen());
    DictationCommandListener second(path, commands);
    EXPECT_FALSE(second.listen());
    EXPECT_TRUE(first.listening());
    first.close();

    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("kept");
    target.close();
    for (const bool link : {true, false}) {
        ::unlink(QFile::encodeName(path).constData());
        if (link)
            ASSERT_TRUE(QFile::link(elsewhere, path));
        else
            ASSERT_TRUE(QFile::copy(elsewhere, path));
        DictationCommandListener listener(path, commands);
        EXPECT_FALSE(listener.listen()) << link;
        EXPECT_EQ(runWhileListening("start", path), DictationCommandLine::notTaken) << link;
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << link;
        EXPECT_EQ(kept.readAll(), "kept") << link;
    }
    EXPECT_TRUE(recorder.calls.isEmpty());
}

TEST_F(DictationSocket, ListensOnlyInAFolderOfThisUserAlone)
{
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    DictationCommandListener listener(path, commands);
    EXPECT_FALSE(listener.listen());
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0700), 0);
    EXPECT_TRUE(listener.listen());
}

} // namespace
} // namespace quenmar
