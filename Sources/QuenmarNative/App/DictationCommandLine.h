#pragma once

#include "QuenmarNative/Account/SignInReturn.h"
#include "QuenmarNative/Dictation/DictationCommands.h"

#include <QString>

#include <functional>
#include <optional>

namespace quenmar {

// The hide key and the voice rewrite key as commands a desktop binds (`quenmar --hide`,
// `quenmar --rewrite`): each answers none when taken, else the sentence that says why not.
struct ShortcutCommands
{
    enum class Command { hide, rewrite };
    std::function<std::optional<QString>()> hide;
    std::function<std::optional<QString>()> rewrite;

    static std::optional<Command> parse(const QByteArray &line);
    static QByteArray line(Command command);
    std::optional<QString> perform(Command command) const;
};

// `quenmar --dictation start|stop|toggle|cancel`: a later start hands the command to the running
// instance over the user's private socket in the runtime folder ("dictation <word>\n", answered
// "ok\n" or "refused <sentence>\n") and exits 0 when it was taken, 1 with a sentence when no
// instance runs or it refused (a word outside the grammar is the command line's usage error, 2).
// `quenmar --hide` and `quenmar --rewrite` go the same way as the lines "hide\n" and "rewrite\n".
namespace DictationCommandLine {

inline constexpr int taken = 0;
inline constexpr int notTaken = 1;
inline constexpr int badUsage = 2;

inline const QString notRunningSentence =
    QStringLiteral("Quenmar is not running, so there is no dictation to start or stop. Open Quenmar first.");
inline const QString unansweredSentence =
    QStringLiteral("Quenmar is running but did not take the dictation command. Try again in a moment.");
inline const QString shortcutNotRunningSentence = QStringLiteral("Quenmar is not running. Open Quenmar first.");
inline const QString shortcutUnansweredSentence =
    QStringLiteral("Quenmar is running but did not take the command. Try again in a moment.");

// "quenmar-dictation" in the runtime folder.
QString socketPath(const QString &runtimeDirectory);
QString socketPath();

// Sends the command word and prints its sentence; the exit status.
int run(const QString &word, const QString &socketPath);
// Hands the hide or voice rewrite command over; the exit status, as for a dictation command.
int run(ShortcutCommands::Command command, const QString &socketPath);

} // namespace DictationCommandLine

// The running instance's side: answers each line of the grammar with the session's outcome;
// any other line closes the connection unanswered.
class DictationCommandListener
{
public:
    DictationCommandListener(QString socketPath, DictationCommands &commands, ShortcutCommands shortcuts = {});

    // False, with the reason logged, when the socket is another live instance's or cannot be made.
    bool listen();
    void close() { m_socket.close(); }
    bool listening() const { return m_socket.listening(); }

    static constexpr qsizetype lineLimit = 32;

private:
    UserSocketListener m_socket;
    DictationCommands &m_commands;
    ShortcutCommands m_shortcuts;
};

} // namespace quenmar
