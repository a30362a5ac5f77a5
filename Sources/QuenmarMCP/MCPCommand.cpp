/*
 * Connects the process's arguments, environment and descriptors to either one printed answer or a
 * long-running request loop. main picks the mode: the command line calls QuenmarCommand::run once
 * and prints its result, while serve loops over raw chunks of input. There a chunk goes through
 * MCPFramer, a finished line goes to MCPServer, and its reply is written in full before the next
 * line is handled. Both modes give NativeStore::readAssistantHistory to the code that answers, so
 * no history is read merely by starting. SIGPIPE has to be ignored before the first write, because
 * the code relies on write returning an error.
 */
#include "QuenmarMCP/MCPCommand.h"

#include "QuenmarMCP/MCPFramer.h"
#include "QuenmarMCP/MCPServer.h"
#include "QuenmarMCP/QuenmarCommand.h"

#include <QuenmarCore/BuildInfo.h>
#include <QuenmarCore/Store/NativeStore.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quenmar::MCPCommand {
namespace {

// Thrown by the reply callback in serve to leave the framer in the middle of a chunk, so that
// later lines of that chunk are not handled once a reply is lost.
struct WriteFailed
{};

// Blocks without a time limit until the descriptor is ready, and starts again when a signal
// interrupts it. A hang-up alone still counts as ready: the read that follows can then take what
// is left and see the end of input for itself.
bool waitFor(int descriptor, short events)
{
    pollfd entry{descriptor, events, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && !(entry.revents & (POLLERR | POLLNVAL));
}

// The whole buffer, or false when the stream refused it.
bool writeAll(int descriptor, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    // A write may take only part of the buffer. Of 10 bytes with 4 taken, data moves on by 4 and
    // left becomes 6. An empty buffer succeeds without a system call.
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // A stream the peer left non-blocking: wait until it takes more.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(descriptor, POLLOUT))
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

QString help()
{
    return u"Usage: quenmar-mcp\n"
                     "       quenmar-mcp history|read|skill ... (below)\n"
                     "       quenmar-mcp --help | --version\n\n"
                     "Quenmar's assistant server. Without arguments it serves the Model Context Protocol over standard\n"
           "input and output until input ends, reading the saved history of the profile folder named by\n"
           "QUENMAR_NATIVE_DATA_DIR (an absolute path; Quenmar's Integrations page writes the configuration).\n"
           "It only reads, and only while the profile allows assistants to read saved history.\n\n"
           "With arguments (or started through a link named `quenmar`) it is a command line printing one JSON "
           "object:\n"_s
                     + QuenmarCommand::usage
                     + u"\nOptions:\n"
                       "  -h, --help     print this help and exit\n"
                       "      --version  print the name and version and exit\n\n"
                       "Exit status: 0 when served, 1 when the request was valid but not served (access off, a store or\n"
                       "record problem, a result too large, a failed read or write), 2 for a usage or argument error.\n"_s;
}

// The name `quenmar` selects the command line even without arguments, which then answers with its
// usage text. An empty list selects the server.
bool isCommandLine(const QStringList &arguments)
{
    return arguments.size() > 1 || (!arguments.isEmpty() && QFileInfo(arguments.first()).fileName() == u"quenmar"_s);
}

QString executablePath(const QString &programName, const QMap<QString, QString> &environment)
{
    // A name with a slash is a path already and skips the search. Otherwise the first PATH entry
    // holding an executable regular file of that name wins, and a name found nowhere is taken
    // relative to the current directory.
    if (!programName.contains(u'/')) {
        for (const QString &entry : environment.value(u"PATH"_s).split(u':', Qt::SkipEmptyParts)) {
            const QString candidate = QDir(entry).absoluteFilePath(programName);
            if (QFileInfo(candidate).isFile() && ::access(QFile::encodeName(candidate).constData(), X_OK) == 0)
                return QDir::cleanPath(candidate);
        }
    }
    // cleanPath works on the text alone and follows no links: `./bin/../quenmar` started in /opt
    // becomes /opt/quenmar.
    return QDir::cleanPath(QDir::current().absoluteFilePath(programName));
}

int serve(const QString &folder, int input, int output, int error)
{
    // The folder is captured by value, and the reader runs when a tool call needs records, so a
    // long connection sees edits made to the history in the meantime.
    MCPServer server(HistoryQueries::Reader(
        [folder](const HistoryQueries::Visit &visit) { NativeStore::readAssistantHistory(folder, visit); }));
    MCPFramer framer;
    char buffer[4096];
    const auto answer = [&](const QByteArray &line) {
        std::optional<QByteArray> reply = server.receive(line);
        if (!reply)
            return;
        reply->append('\n');
        if (!writeAll(output, *reply))
            throw WriteFailed{};
    };
    for (;;) {
        // A chunk need not match a message: it can end inside a line or hold several. The framer
        // keeps the rest between reads, and a last line without its line feed gets no reply when
        // input ends.
        const ssize_t count = ::read(input, buffer, sizeof buffer);
        if (count == 0)
            return 0;
        if (count < 0) {
            if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(input, POLLIN)))
                continue;
            // A broken input is not the assistant hanging up.
            writeAll(error, "Quenmar MCP connection closed.\n");
            return 1;
        }
        try {
            framer.append(QByteArrayView(buffer, count), answer);
        } catch (const WriteFailed &) {
            writeAll(error, "Quenmar MCP connection closed.\n");
            return 1;
        }
    }
}

int main(const QStringList &arguments, const QMap<QString, QString> &environment)
{
    // A reader that went away is reported through the failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // The version and help options must be tested before isCommandLine, which would claim any two
    // arguments. They count only when alone; with a further word they reach the command line as
    // unknown options.
    if (arguments.size() == 2 && arguments[1] == u"--version"_s)
        return writeAll(STDOUT_FILENO, QByteArray(QByteArray("quenmar-mcp ") + BuildInfo::version + '\n')) ? 0 : 1;
    if (arguments.size() == 2 && (arguments[1] == u"--help"_s || arguments[1] == u"-h"_s))
        return writeAll(STDOUT_FILENO, help().toUtf8()) ? 0 : 1;
    if (isCommandLine(arguments)) {
        const QString executable = executablePath(arguments.first(), environment);
        const QuenmarCommand::Output result = QuenmarCommand::run(
            arguments.mid(1), environment, executable, QuenmarCommand::FolderVisitor([](const QString &folder, const HistoryQueries::Visit &visit) {
                NativeStore::readAssistantHistory(folder, visit);
            }));
        const bool printed = writeAll(STDOUT_FILENO, result.standardOutput.toUtf8());
        // The status depends on standard output alone; a failure to write the error text does not
        // change it.
        writeAll(STDERR_FILENO, result.standardError.toUtf8());
        // Output that never arrived is no success.
        return printed || result.status != 0 ? result.status : 1;
    }
    QString folder;
    try {
        folder = MCPServer::configuredDirectory(environment);
    } catch (...) {
        writeAll(STDERR_FILENO, "Copy the assistant configuration from Quenmar before starting its MCP helper.\n");
        return 0;
    }
    return serve(folder, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}

} // namespace quenmar::MCPCommand
