/*
 * Carries dictation and shortcut commands from a later start of the program to the running one, as
 * one line each way over a local socket. The run functions are the sending side: they build the
 * line, send it and turn the reply into an exit status and, on failure, a sentence on stderr.
 * DictationCommandListener is the receiving side: it parses the line, performs the command and
 * answers. Both sides share the constants and parsers here, so a change to the wording of a line
 * reaches both.
 */
#include "QuenmarNative/App/DictationCommandLine.h"

#include "QuenmarCore/Support/Logging.h"

#include <QStandardPaths>
#include <QStringDecoder>

#include <cstdio>

namespace quenmar {

namespace {

// The trailing space belongs to the prefix, so cutting it off "dictation stop" leaves exactly
// "stop" for the parser.
const QByteArray prefix = QByteArrayLiteral("dictation ");
const QByteArray ok = QByteArrayLiteral("ok");
const QByteArray refused = QByteArrayLiteral("refused ");

void say(const QString &sentence)
{
    std::fputs((sentence + u'\n').toLocal8Bit().constData(), stderr);
}

// Sends `line` and prints the answer's sentence; the exit status.
int send(const QByteArray &line, const QString &socketPath, const QString &notRunning, const QString &unanswered)
{
    const UserSocket::Reply reply = UserSocket::send(line, socketPath, std::chrono::seconds(2));
    switch (reply.outcome) {
    case UserSocket::Outcome::notRunning:
        say(notRunning);
        return DictationCommandLine::notTaken;
    case UserSocket::Outcome::unanswered:
        say(unanswered);
        return DictationCommandLine::notTaken;
    case UserSocket::Outcome::answered:
        break;
    }
    if (reply.line == ok)
        return DictationCommandLine::taken;
    if (reply.line.startsWith(refused)) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        say(utf8(reply.line.mid(refused.size())));
        return DictationCommandLine::notTaken;
    }
    // An answer that is neither "ok" nor a refusal is treated like no answer at all.
    say(unanswered);
    return DictationCommandLine::notTaken;
}

} // namespace

std::optional<ShortcutCommands::Command> ShortcutCommands::parse(const QByteArray &line)
{
    if (line == "hide")
        return Command::hide;
    if (line == "rewrite")
        return Command::rewrite;
    return std::nullopt;
}

QByteArray ShortcutCommands::line(Command command)
{
    return command == Command::hide ? QByteArrayLiteral("hide") : QByteArrayLiteral("rewrite");
}

// An empty result means the command was taken; a sentence is the reason it was not.
std::optional<QString> ShortcutCommands::perform(Command command) const
{
    const std::function<std::optional<QString>()> &action = command == Command::hide ? hide : rewrite;
    // Calling an empty std::function would throw, so a command that is not connected yet is
    // refused with a sentence instead.
    if (!action)
        return QStringLiteral("Quenmar is starting. Try again in a moment.");
    return action();
}

QString DictationCommandLine::socketPath(const QString &runtimeDirectory)
{
    return runtimeDirectory + QStringLiteral("/quenmar-dictation");
}

QString DictationCommandLine::socketPath()
{
    return socketPath(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
}

int DictationCommandLine::run(const QString &word, const QString &socketPath)
{
    // Checked before the socket is touched, so a wrong word gives status 2 whether or not an
    // instance runs.
    if (!DictationCommands::parse(word.toUtf8())) {
        say(QStringLiteral("quenmar: --dictation takes start|stop|toggle|cancel"));
        return badUsage;
    }
    return send(prefix + word.toUtf8(), socketPath, notRunningSentence, unansweredSentence);
}

int DictationCommandLine::run(ShortcutCommands::Command command, const QString &socketPath)
{
    return send(ShortcutCommands::line(command), socketPath, shortcutNotRunningSentence, shortcutUnansweredSentence);
}

// The dictation commands are held by reference and must outlive the listener. The longest lines
// run sends, such as "dictation toggle", have 16 bytes and fit the limit of 32.
DictationCommandListener::DictationCommandListener(QString socketPath, DictationCommands &commands,
                                                   ShortcutCommands shortcuts)
    : m_socket(std::move(socketPath), lineLimit), m_commands(commands), m_shortcuts(std::move(shortcuts))
{}

bool DictationCommandListener::listen()
{
    // The handler captures this, so the listener must stay alive and in place while the socket can
    // call it.
    const auto outcome = m_socket.listen([this](const QByteArray &line) -> std::optional<UserSocketListener::Answer> {
        if (const std::optional<ShortcutCommands::Command> shortcut = ShortcutCommands::parse(line)) {
            // A sentence here means refusal: "hide" with no action set is answered "refused
            // Quenmar is starting. Try again in a moment."
            if (const std::optional<QString> sentence = m_shortcuts.perform(*shortcut))
                return UserSocketListener::Answer{refused + sentence->toUtf8(), {}};
            return UserSocketListener::Answer{ok, {}};
        }
        if (!line.startsWith(prefix))
            return std::nullopt;
        const std::optional<DictationCommands::Command> command = DictationCommands::parse(line.mid(prefix.size()));
        if (!command)
            return std::nullopt;
        if (const std::optional<QString> sentence = m_commands.perform(*command))
            return UserSocketListener::Answer{refused + sentence->toUtf8(), {}};
        return UserSocketListener::Answer{ok, {}};
    });
    switch (outcome) {
    case UserSocketListener::Listen::listening:
        return true;
    // Another instance holding the socket is an expected case, logged as information, while a
    // socket that cannot be made is a warning.
    case UserSocketListener::Listen::taken:
        qCInfo(coreLog) << "another Quenmar takes the dictation commands of this user";
        return false;
    case UserSocketListener::Listen::failed:
        qCWarning(coreLog) << "the dictation command socket could not be made in" << m_socket.socketPath();
        return false;
    }
    return false;
}

} // namespace quenmar
