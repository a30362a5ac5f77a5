#pragma once

#include <QLocalServer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

// A private socket of this user in the runtime folder, where a later start of the program reaches
// the running instance with one line and reads one line back. The folder must be the user's own
// (mode 0700); the socket is made 0600 and every peer's uid is checked; a socket left by an
// instance that ended is replaced, and a path that is a link or a file is never followed or
// removed.
namespace UserSocket {

enum class Outcome {
    answered,   // a line came back
    unanswered, // something listens but gave no answer
    notRunning, // nobody listens there
};

struct Reply
{
    Outcome outcome = Outcome::notRunning;
    QByteArray line; // without its newline
};

// Whether the folder is this user's own and private, as the runtime folder must be.
bool privateFolder(const QString &folder);
Reply send(const QByteArray &line, const QString &socketPath, std::chrono::milliseconds answerLimit);

} // namespace UserSocket

// The listening side: one line per connection, at most `lineLimit` bytes with its newline; the
// handler answers with a line (its newline added), then runs `then`; none closes the connection.
class UserSocketListener
{
public:
    enum class Listen { listening, taken, failed };
    struct Answer
    {
        QByteArray line;
        std::function<void()> then;
    };
    using Handler = std::function<std::optional<Answer>(const QByteArray &line)>;

    UserSocketListener(QString socketPath, qsizetype lineLimit);
    ~UserSocketListener();

    // `taken` while another live instance listens on the path.
    Listen listen(Handler onLine);
    void close();
    bool listening() const { return m_server != nullptr; }
    const QString &socketPath() const { return m_socketPath; }

private:
    void read(class QLocalSocket *socket);

    QString m_socketPath;
    qsizetype m_lineLimit;
    std::unique_ptr<QLocalServer> m_server;
    Handler m_onLine;
};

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
    bool listening() const { return m_socket.listening(); }

private:
    std::optional<UserSocketListener::Answer> read(const QByteArray &line);

    UserSocketListener m_socket;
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
