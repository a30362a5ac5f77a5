/*
 * Runs the built helper as a child process and checks its exit status, standard output and
 * standard error, both as a line-based JSON-RPC server and as a command line. Most tests go
 * through Program, which writes a temporary profile, passes its folder in the environment, feeds
 * the input and waits for the end. The memory test drives its own QProcess because it must look at
 * the server while it still runs. The last two tests call MCPCommand inside the test process, one
 * of them with the server on a thread between two pipes.
 */
#include "MCPTesting.h"

#include <QuenmarCore/BuildInfo.h>
#include <QuenmarMCP/MCPCommand.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace quenmar;
using namespace quenmar::MCPTesting;
using namespace Qt::StringLiterals;

namespace {

const QString program = QStringLiteral(QUENMAR_MCP_EXECUTABLE);
const QByteArray initialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
// A notification has no id, so the server sends no reply to it.
const QByteArray initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

struct Finished
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// A temporary profile with the shared fixture, and the means to run the program on it. The
// folder's path is derived from root, so root must stay declared first; its destructor removes the
// profile.
struct Program
{
    QTemporaryDir root;
    QString folder = root.path() + u"/profile"_s;

    Program() { EXPECT_TRUE(writeProfile(folder, fixtureHistory())); }

    // Runs the program to its end and returns all it wrote. setUp is called before the start,
    // since redirected channels take effect only then; withFolder = false leaves the child without
    // a profile.
    Finished run(const QStringList &arguments, const QByteArray &input, const std::function<void(QProcess &)> &setUp = {},
            const QString &executable = program, bool withFolder = true) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A value inherited from the test's own environment would otherwise reach the child when
        // withFolder is false.
        environment.remove(u"QUENMAR_NATIVE_DATA_DIR"_s);
        if (withFolder)
            environment.insert(u"QUENMAR_NATIVE_DATA_DIR"_s, folder);
        process.setProcessEnvironment(environment);
        if (setUp)
            setUp(process);
        process.start(executable, arguments);
        EXPECT_TRUE(process.waitForStarted(10000));
        if (!input.isEmpty())
            process.write(input);
        // The end of input is what lets the server finish; without it the wait below would run
        // into its timeout.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(30000));
        // After a crash the exit code means nothing, so the kind of exit is checked as well.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }
};

TEST(Program, WithoutAProfileTheServerExplainsAndEnds)
{
    Program p;
    // The input holds a valid request, yet standard output must stay empty: the explanation goes
    // to standard error only.
    const Finished run = p.run({}, initialize + '\n', {}, program, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(run.err, "Copy the assistant configuration from Quenmar before starting its MCP helper.\n");
}

TEST(Program, ServesLinesAndDropsAnUnfinishedOne)
{
    Program p;
    const QByteArray ping = R"({"jsonrpc":"2.0","id":9,"method":"ping"})";
    // The ping has no line feed before the input ends, so it must get no reply, and neither does
    // the notification. That leaves the replies to ids 1 and 2.
    const Finished run = p.run({}, initialize + '\n' + initialized + "\n" R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n" + ping);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.isEmpty()) << run.err.constData();
    const QList<QByteArray> lines = run.out.split('\n');
    // Two replies that each end in a line feed split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities")"));
    EXPECT_TRUE(lines[1].startsWith(R"({"id":2,"jsonrpc":"2.0","result":{"tools":[)"));
    EXPECT_TRUE(lines[2].isEmpty());
}

TEST(Program, HostileInputGetsErrorReplies)
{
    Program p;
    // Three lines that are no JSON message: 10 MiB of open braces, bytes that cannot occur in
    // UTF-8, and arrays nested 100000 deep.
    QByteArray input = QByteArray(10 * 1024 * 1024, '{') + '\n';
    input += "\xFF\xFE{}\n";
    input += QByteArray(100000, '[') + '\n';
    // Beyond 64 bits, within a double, a whole number is a number that is no id.
    input += R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})" "\n";
    input += R"({"jsonrpc":"2.0","id":1e308,"method":"ping"})" "\n";
    // A valid request at the end shows that the server goes on after five rejected lines.
    input += R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n";
    const Finished run = p.run({}, input);
    EXPECT_EQ(run.status, 0);
    const QByteArray invalid = R"({"error":{"code":-32700,"message":"Invalid JSON message."},"id":null,"jsonrpc":"2.0"})";
    const QByteArray invalidId = R"({"error":{"code":-32600,"message":"Invalid request ID."},"id":null,"jsonrpc":"2.0"})";
    // Six lines in, six replies out, in the order of the input. A rejected id is answered with a
    // null id.
    EXPECT_EQ(run.out, invalid + '\n' + invalid + '\n' + invalid + '\n' + invalidId + '\n' + invalidId + '\n' + R"({"id":2,"jsonrpc":"2.0","result":{}})" "\n");
}

// However long a line without a line feed, the server keeps no more than one message of it.
TEST(Program, EndlessLineKeepsMemoryBounded)
{
    Program p;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QUENMAR_NATIVE_DATA_DIR"_s, p.folder);
    process.setProcessEnvironment(environment);
    process.start(program, QStringList());
    ASSERT_TRUE(process.waitForStarted(10000));
    const QByteArray chunk(1 << 20, 'x');
    for (int i = 0; i < 160; ++i) {
        process.write(chunk);
        // Waits until the pipe has taken each 1 MiB chunk, so that the 160 MiB do not pile up in
        // this process's write buffer.
        while (process.bytesToWrite() > 0)
            ASSERT_TRUE(process.waitForBytesWritten(30000));
    }
    // The leading line feed ends the long line, which then gets one error reply; the ping after it
    // must be answered as usual.
    process.write("\n" R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
    const QByteArray expected = R"({"error":{"code":-32700,"message":"Invalid JSON message."},"id":null,"jsonrpc":"2.0"})" "\n"
                                R"({"id":2,"jsonrpc":"2.0","result":{}})" "\n";
    QByteArray replies;
    // Replies may arrive in pieces, so it reads until the expected length is there or nothing has
    // come for 30 seconds.
    while (replies.size() < expected.size() && process.waitForReadyRead(30000))
        replies += process.readAllStandardOutput();
    EXPECT_EQ(replies, expected);
    // The server's own peak since it started, in kB (a child's rusage would count the test program
    // it was forked from).
    QFile status(u"/proc/"_s + QString::number(process.processId()) + u"/status"_s);
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QByteArray fields = status.readAll();
    const qsizetype at = fields.indexOf("VmHWM:");
    ASSERT_GE(at, 0);
    // Takes the number from a line such as "VmHWM:   12345 kB": 6 skips the label, the length ends
    // at the line feed, and the first word after trimming is 12345.
    const qint64 peak = fields.mid(at + 6, fields.indexOf('\n', at) - at - 6).trimmed().split(' ').first().toLongLong();
    EXPECT_GT(peak, 0);
    // The limit is 96 MiB, so a server that kept the whole line of 160 MiB would fail here.
    EXPECT_LT(peak, 96 * 1024) << "after 160 MiB on one line";
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(30000));
}

TEST(Program, FailedStreamsAreNoSuccess)
{
    Program p;
    // Each write to /dev/full fails with "no space left", so the reply cannot be delivered.
    const auto toFullDisk = [](QProcess &process) { process.setStandardOutputFile(u"/dev/full"_s); };
    const Finished server = p.run({}, R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n", toFullDisk);
    EXPECT_EQ(server.status, 1);
    EXPECT_EQ(server.err, "Quenmar MCP connection closed.\n");

    // A directory can be opened but not read as a file, so the first read of standard input fails.
    // That must not pass for an ordinary end of input, which gives status 0.
    const Finished unreadable = p.run({}, {}, [&](QProcess &process) { process.setStandardInputFile(p.root.path()); });
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err, "Quenmar MCP connection closed.\n");

    const Finished command = p.run({u"history"_s}, {}, toFullDisk);
    EXPECT_EQ(command.status, 1);
}

TEST(Program, CommandLineMode)
{
    Program p;
    const Finished history = p.run({u"history"_s, u"weekly"_s, u"--limit"_s, u"2"_s}, {});
    EXPECT_EQ(history.status, 0);
    EXPECT_TRUE(history.err.isEmpty());
    // Twelve dictations match and two are returned, so the next page starts at 2.
    EXPECT_TRUE(history.out.endsWith(",\"nextOffset\":2,\"total\":12}\n")) << history.out.constData();

    const Finished missing = p.run({u"read"_s, u"00000099-5EED-4A11-9B00-C0FFEE000000"_s}, {});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.isEmpty());
    EXPECT_EQ(missing.err, "That transcript is not retained in this local history.\n");

    // Replaces the store with one that has access switched off. The commands after this point must
    // work without reading the history.
    ASSERT_TRUE(writeProfile(p.folder, fixtureHistory(), false));
    const Finished off = p.run({u"history"_s}, {});
    EXPECT_EQ(off.status, 1);
    EXPECT_EQ(off.err, "Assistant access is off. Enable saved-history access in Quenmar → Integrations.\n");

    // Its name and version without any profile; a wrong option named before the usage.
    const Finished version = p.run({u"--version"_s}, {}, {}, program, false);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, QByteArray("quenmar-mcp ") + BuildInfo::version + '\n');
    const Finished help = p.run({u"--help"_s}, {});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("QUENMAR_NATIVE_DATA_DIR") && help.out.contains("Exit status")) << help.out.constData();
    // Status 2 stands for wrong arguments, while status 1 above stands for a request that failed.
    const Finished wrong = p.run({u"--serve"_s}, {});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_TRUE(wrong.err.startsWith("quenmar-mcp: unknown option '--serve'\nUsage: ")) << wrong.err.constData();

    // Under the name `quenmar` the program is the command line even without arguments.
    const QString link = p.root.path() + u"/quenmar"_s;
    ASSERT_TRUE(QFile::link(program, link));
    const Finished named = p.run({}, {}, {}, link);
    EXPECT_EQ(named.status, 2);
    EXPECT_TRUE(named.err.startsWith("Usage: quenmar history"));
    const Finished skill = p.run({u"skill"_s}, {}, {}, link);
    EXPECT_TRUE(skill.out.contains(QByteArray("`'" + QFile::encodeName(link) + "' history"))) << "the link's own path";
}

// An assistant may hand over a non-blocking pipe: an empty read then waits for input.
TEST(Program, NonBlockingInputIsWaitedFor)
{
    Program p;
    int input[2];
    int output[2];
    // The server runs on a thread of this process, so the test holds both ends of each pipe. Only
    // the end the server reads from is made non-blocking; the test's own read of the reply still
    // blocks.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(input[0], F_SETFL, O_NONBLOCK), 0);
    // -1 means that serve() has not returned yet.
    std::atomic<int> status = -1;
    std::atomic<pid_t> thread = 0;
    std::thread server([&] {
        thread = ::gettid();
        status = MCPCommand::serve(p.folder, input[0], output[1], output[1]);
    });
    // The server has found the pipe empty once it sleeps (or has given up).
    const auto serverWaits = [&] {
        while (status == -1) {
            QFile stat(u"/proc/self/task/"_s + QString::number(thread.load()) + u"/stat"_s);
            if (thread != 0 && stat.open(QIODevice::ReadOnly)) {
                const QByteArray fields = stat.readAll();
                // The line looks like "1234 (name) S 1 ...". The name may itself contain spaces or
                // parentheses, so the state is found two characters after the last closing one.
                const qsizetype end = fields.lastIndexOf(')');
                if (end > 0 && fields.mid(end + 2, 1) == "S")
                    return;
            }
            std::this_thread::yield();
        }
    };
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
    const QByteArray pong = R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n";
    char reply[64];
    // The second round checks that the server waits again after it has answered a request.
    for (int round = 0; round < 2; ++round) {
        serverWaits();
        // This process keeps output[1] open, so with the server gone the read below would block
        // forever instead of seeing the end of the pipe.
        if (status != -1) {
            ADD_FAILURE() << "the server ended on an empty pipe";
            break;
        }
        EXPECT_EQ(::write(input[1], ping.constData(), size_t(ping.size())), ping.size());
        const ssize_t got = ::read(output[0], reply, sizeof reply);
        // A failed read returns -1, which counts as an empty reply here.
        EXPECT_EQ(QByteArray(reply, std::max<ssize_t>(got, 0)), pong) << "the reply to round " << round;
    }
    ::close(input[1]);
    // Closing the write end above is the server's end of input. The other descriptors are closed
    // only after the join, because the server uses them until then.
    server.join();
    EXPECT_EQ(status, 0);
    for (int fd : {input[0], output[0], output[1]})
        ::close(fd);
}

TEST(Program, ExecutablePath)
{
    QTemporaryDir bin;
    const QString tool = bin.path() + u"/quenmar"_s;
    ASSERT_TRUE(QFile::link(program, tool));
    // A bare name is looked up along PATH: the first entry does not exist, the second holds the
    // link. The result is the link itself, not its target.
    EXPECT_EQ(MCPCommand::executablePath(u"quenmar"_s, {{u"PATH"_s, u"/nonexistent:"_s + bin.path()}}), tool);
    // A name with slashes needs no PATH; its "." and ".." parts are resolved.
    EXPECT_EQ(MCPCommand::executablePath(u"/usr/./bin/../bin/q"_s, {}), u"/usr/bin/q"_s);
    EXPECT_TRUE(MCPCommand::isCommandLine({u"/x/quenmar"_s}));
    EXPECT_FALSE(MCPCommand::isCommandLine({u"/x/quenmar-mcp"_s}));
    EXPECT_TRUE(MCPCommand::isCommandLine({u"/x/quenmar-mcp"_s, u"history"_s}));
}

} // namespace
