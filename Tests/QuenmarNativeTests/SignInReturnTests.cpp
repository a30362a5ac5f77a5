// The way back from the browser: the user's sign-in socket and the callback scheme's desktop entry.

#include "QuenmarNative/Account/SignInReturn.h"

#include "QuenmarCore/Support/Errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

namespace quenmar {
namespace {

// The code and state in the query are made-up values, since these tests compare the address only
// as text.
const QString callback = QStringLiteral("com.halvist.quenmar.native:/auth/callback?code=abc&state=xyz");

// Forwards from another thread, as a second start of the program does, while this one listens.
SignInReturn::Outcome forwardWhileListening(const QString &address, const QString &path)
{
    // The lambda captures by reference. That holds because get() below waits for the thread to
    // finish before address and path go out of scope.
    auto outcome = std::async(std::launch::async, [&] {
        return SignInReturn::forward(address, path, std::chrono::milliseconds(2000));
    });
    // The zero wait only polls, so this thread goes back to its event loop at once, for up to 10
    // ms a pass. The listener lives on this thread and is served from that loop while forward()
    // waits on the other one.
    while (outcome.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return outcome.get();
}

// Sends raw bytes and says whether the listener hung up without taking them.
bool droppedRaw(const QString &path, const QByteArray &bytes)
{
    // A failed connection returns false, not true, so a listener that has stopped cannot pass for
    // one that dropped the bytes.
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(bytes);
    socket.flush();
    // If the listener keeps the connection open, the loop ends after two seconds with the socket
    // still connected and the result is false.
    QDeadlineTimer deadline(2000);
    while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
        // Both ends of the connection are on this thread. processEvents gives the listener its
        // turn, and waitForDisconnected lets the client notice the hang-up.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        socket.waitForDisconnected(10);
    }
    // Hanging up is not enough: a reply containing "ok" counts as taken, even if the listener
    // disconnects afterwards.
    return socket.state() != QLocalSocket::ConnectedState && !socket.readAll().contains("ok");
}

struct SignInSocket : ::testing::Test
{
    // The folder must stay declared before path, whose initializer reads it. Each test gets a new
    // fixture, and so a socket path of its own.
    QTemporaryDir folder;
    QString path = SignInReturn::socketPath(folder.path());
};

TEST_F(SignInSocket, HandsOneAddressToThePendingSignIn)
{
    EXPECT_EQ(SignInReturn::forward(callback, path, std::chrono::milliseconds(300)),
              SignInReturn::Outcome::notRunning);
    SignInListener listener(path);
    QStringList received;
    ASSERT_TRUE(listener.listen([&](const QString &address) { received.append(address); }));
    // Characters outside ASCII show whether the address arrives unchanged after its trip through
    // the socket.
    const QString unicode = callback + QStringLiteral("&note=Zoë–42");
    EXPECT_EQ(forwardWhileListening(unicode, path), SignInReturn::Outcome::forwarded);
    EXPECT_EQ(received, QStringList{unicode});

    listener.close();
    EXPECT_EQ(SignInReturn::forward(callback, path, std::chrono::milliseconds(300)),
              SignInReturn::Outcome::notRunning);
}

TEST_F(SignInSocket, DropsWhatNoBrowserSendsAndKeepsWaiting)
{
    SignInListener listener(path);
    QStringList received;
    ASSERT_TRUE(listener.listen([&](const QString &address) { received.append(address); }));
    // The long lines go past 8192 bytes in two ways: 8193 letters closed by a newline, and 24640
    // letters with none. In the UTF-8 case the bytes sent are plain ASCII; C3 followed by 28 is
    // malformed only once the percent signs are decoded.
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"another request", "reopen\n"},
        {"over 8 KiB", "signin " + QByteArray(8193, 'a') + "\n"},
        {"a line without end", "signin " + QByteArray(3 * 8192 + 64, 'a')},
        {"invalid UTF-8", "signin %C3%28\n"},
        {"empty", "signin \n"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(droppedRaw(path, c.bytes)) << c.name;

    // A client that says nothing holds nobody up.
    QLocalSocket silent;
    silent.connectToServer(path);
    ASSERT_TRUE(silent.waitForConnected(1000));
    EXPECT_EQ(forwardWhileListening(callback, path), SignInReturn::Outcome::forwarded);
    // One entry proves two things: the real address arrived, and none of the five dropped requests
    // reached the handler.
    EXPECT_EQ(received, QStringList{callback});
}

TEST_F(SignInSocket, ALiveListenerTurnsASecondAwayAndALeftOverSocketIsReplaced)
{
    {
        // A socket file whose owner ended without removing it.
        const int ended = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The structure starts zeroed because the name is copied without its terminator; a path
        // shorter than sun_path is then still followed by a zero byte.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        // bind() creates the socket file, and closing the descriptor does not remove it. What
        // stays behind is a file nobody listens on.
        ASSERT_EQ(::bind(ended, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(ended);
    }
    SignInListener first(path);
    ASSERT_TRUE(first.listen([](const QString &) {}));
    SignInListener second(path);
    try {
        second.listen([](const QString &) {});
        // Reached only if listen() did not throw, since a live owner is reported by a NativeIssue
        // and not by a return value.
        ADD_FAILURE() << "the second listener started";
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), SignInReturn::alreadyOpenSentence);
    }
    EXPECT_TRUE(first.listening());
}

TEST(SchemeHandler, NamesTheProgramUnquotedAndMakesItTheDefault)
{
    QTemporaryDir folder;
    const QByteArray savedData = qgetenv("XDG_DATA_HOME"), savedConfig = qgetenv("XDG_CONFIG_HOME");
    // The xdg tools look for entries under the data folder and for defaults under the config
    // folder. Both must point into the temporary folder before install() and the query run.
    qputenv("XDG_DATA_HOME", (folder.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (folder.path() + QStringLiteral("/config")).toUtf8());
    const QString applications = folder.path() + QStringLiteral("/data/applications");

    // A program whose path needs quotes is named through a link.
    const QString program = folder.path() + QStringLiteral("/My Programs/quenmar");
    QDir().mkpath(folder.path() + QStringLiteral("/My Programs"));
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexit 0\n");
    }
    // A newly written file has no execute permission, so it is added here for the script to count
    // as a program.
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString links = folder.path() + QStringLiteral("/runtime");
    ASSERT_TRUE(SchemeHandler::install(program, applications, links));

    QFile entry(applications + u'/' + SchemeHandler::entryName);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // The space in "My Programs" would need quoting, so Exec must name the link in the runtime
    // folder; the link's target is checked below.
    EXPECT_TRUE(text.contains(u"Exec=" + links + u"/quenmar-sign-in %u\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(u"MimeType=x-scheme-handler/com.halvist.quenmar.native;\n"));
    EXPECT_EQ(QFileInfo(links + QStringLiteral("/quenmar-sign-in")).symLinkTarget(), program);

    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/com.halvist.quenmar.native")});
    ASSERT_TRUE(query.waitForFinished(5000));
    EXPECT_EQ(query.readAllStandardOutput().trimmed(), SchemeHandler::entryName.toUtf8());
    // execute() returns a negative number when the tool cannot be started, so a missing validator
    // fails here too.
    EXPECT_EQ(QProcess::execute(QStringLiteral("desktop-file-validate"), {entry.fileName()}), 0);

    EXPECT_FALSE(SchemeHandler::install(folder.path() + QStringLiteral("/missing"), applications, links));
    qputenv("XDG_DATA_HOME", savedData);
    qputenv("XDG_CONFIG_HOME", savedConfig);
}

} // namespace
} // namespace quenmar
