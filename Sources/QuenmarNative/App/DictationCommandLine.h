#pragma once

#include "QuenmarNative/Account/SignInReturn.h"
#include "QuenmarNative/Dictation/DictationCommands.h"

#include <QString>

namespace quenmar {

// `quenmar --dictation start|stop|toggle|cancel`: a later start hands the command to the running
// instance over the user's private socket in the runtime folder ("dictation <word>\n", answered
// "ok\n" or "refused <sentence>\n") and exits 0 when it was taken, 1 with a sentence when no
// instance runs or it refused (a word outside the grammar is the command line's usage error, 2).
namespace DictationCommandLine {

inline constexpr int taken = 0;
inline constexpr int notTaken = 1;
inline constexpr int badUsage = 2;

inline const QString notRunningSentence =
    QStringLiteral("Quenmar is not running, so there is no dictation to start or stop. Open Quenmar first.");
inline const QString unansweredSentence =
    QStringLiteral("Quenmar is running but did not take the dictation command. Try again in a moment.");

// "quenmar-dictation" in the runtime folder.
QString socketPath(const QString &runtimeDirectory);
QString socketPath();

// Sends the command word and prints its sentence; the exit status.
int run(const QString &word, const QString &socketPath);

} // namespace DictationCommandLine

// The running instance's side: answers each line of the grammar with the session's outcome;
// any other line closes the connection unanswered.
class DictationCommandListener
{
public:
    DictationCommandListener(QString socketPath, DictationCommands &commands);

    // False, with the reason logged, when the socket is another live instance's or cannot be made.
    bool listen();
    void close() { m_socket.close(); }
    bool listening() const { return m_socket.listening(); }

    static constexpr qsizetype lineLimit = 32;

private:
    UserSocketListener m_socket;
    DictationCommands &m_commands;
};

} // namespace quenmar
