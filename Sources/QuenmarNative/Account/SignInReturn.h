#pragma once

#include <QLocalServer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace quenmar {

// The way back from the browser. The browser opens our scheme's address with a new start of the
// program, which knows nothing of the profile the sign-in came from; so while a sign-in is pending
// its instance listens on one socket per user, in the runtime folder, and that start hands the
// address over there ("signin <percent-encoded address>\n", answered "ok\n").
namespace SignInReturn {

enum class Outcome {
    forwarded,  // the pending sign-in took the address
    unanswered, // something listens but did not take it
    notRunning, // no sign-in is waiting
};

inline constexpr qsizetype maximumCallbackBytes = 8192;
inline const QString alreadyOpenSentence = QStringLiteral("Sign-in is already open in your browser.");
inline const QString notRunningSentence = QStringLiteral(
    "Quenmar is not running, so the sign-in from your browser has nowhere to go. Open Quenmar, then sign in again.");

// The user's socket: "quenmar-sign-in" in the runtime folder.
QString socketPath(const QString &runtimeDirectory);
QString socketPath();

Outcome forward(const QString &callback, const QString &socketPath,
                std::chrono::milliseconds answerLimit = std::chrono::seconds(2));

} // namespace SignInReturn

// The socket of one pending sign-in: user-only, closed when the attempt ends. Lines that are too
// long, not UTF-8 or not ours are dropped and the wait goes on.
class SignInListener
{
public:
    explicit SignInListener(QString socketPath);
    ~SignInListener();

    // Throws NativeIssue (alreadyOpenSentence) while another instance's sign-in listens; false when
    // the socket cannot be made.
    bool listen(std::function<void(const QString &callback)> onCallback);
    void close();
    bool listening() const { return m_server != nullptr; }

private:
    void read(class QLocalSocket *socket);

    QString m_socketPath;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void(const QString &)> m_onCallback;
};

// Makes the program the handler of the callback scheme for this user: a hidden desktop entry in
// `applicationsFolder` naming `program` by its absolute path, made the default with xdg-mime.
// xdg-open's generic mode runs an `Exec` without quoting, so a path that would need quotes goes
// through a symbolic link in `linkFolder`. False on any failure.
namespace SchemeHandler {

inline const QString entryName = QStringLiteral("quenmar-sign-in.desktop");

bool install(const QString &program, const QString &applicationsFolder, const QString &linkFolder);

} // namespace SchemeHandler

} // namespace quenmar
