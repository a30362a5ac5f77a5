#include "QuenmarNative/App/DictationCommandLine.h"

#include "QuenmarCore/Support/Logging.h"

#include <QStandardPaths>
#include <QStringDecoder>

#include <cstdio>

namespace quenmar {

namespace {

const QByteArray prefix = QByteArrayLiteral("dictation ");
const QByteArray ok = QByteArrayLiteral("ok");
const QByteArray refused = QByteArrayLiteral("refused ");

void say(const QString &sentence)
{
    std::fputs((sentence + u'\n').toLocal8Bit().constData(), stderr);
}

} // namespace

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
    if (!DictationCommands::parse(word.toUtf8())) {
        say(QStringLiteral("quenmar: --dictation takes start|stop|toggle|cancel"));
        return badUsage;
    }
    const UserSocket::Reply reply = UserSocket::send(prefix + word.toUtf8(), socketPath, std::chrono::seconds(2));
    switch (reply.outcome) {
    case UserSocket::Outcome::notRunning:
        say(notRunningSentence);
        return notTaken;
    case UserSocket::Outcome::unanswered:
        say(unansweredSentence);
        return notTaken;
    case UserSocket::Outcome::answered:
        break;
    }
    if (reply.line == ok)
        return taken;
    if (reply.line.startsWith(refused)) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        say(utf8(reply.line.mid(refused.size())));
        return notTaken;
    }
    say(unansweredSentence);
    return notTaken;
}

DictationCommandListener::DictationCommandListener(QString socketPath, DictationCommands &commands)
    : m_socket(std::move(socketPath), lineLimit), m_commands(commands)
{}

bool DictationCommandListener::listen()
{
    const auto outcome = m_socket.listen([this](const QByteArray &line) -> std::optional<UserSocketListener::Answer> {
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
