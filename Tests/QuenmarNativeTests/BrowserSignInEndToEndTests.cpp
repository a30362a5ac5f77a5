// Sign-in as a user's desktop runs it: the page opens through xdg-open in a stand-in browser, the
// loopback service's sign-in page redirects to our scheme, xdg-open runs the desktop entry the
// sign-in wrote, the real program started so hands the address over the user's socket, and the
// exchanged token lands in gnome-keyring; a new controller restores from it and sign-out removes it.

#include "KeyringTesting.h"
#include "ProgramFixture.h"
#include "TestDesktop.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/SignInReturn.h"
#include "QuenmarNative/Account/SystemBrowserAuthentication.h"

#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "TestSupport/RunUntilDone.h"

#include <QProcess>
#include <QTemporaryDir>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

namespace quenmar::testing {
namespace {

class DesktopSignIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip returns from SetUp and keeps the test body from running, so a machine that lacks
        // the needed parts reports a skip and not a failure.
        if (g_unavailable)
            GTEST_SKIP() << g_unavailable->toStdString();
        for (const char *program : {"gnome-keyring-daemon", "xdg-open", "xdg-mime"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed";
        // Requests to the local service must not go through a proxy. The variables are removed for
        // the whole process, so programs it starts later don't inherit them either.
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        // The keyring and the desktop both keep their files below this folder, so it has to exist
        // first. A failed assertion here ends SetUp and the test body doesn't run.
        ASSERT_TRUE(m_folder.isValid());
        // The desktop's session bus gets a keyring of the test's own.
        m_keyring = std::make_unique<PrivateKeyring>(m_folder.filePath(QStringLiteral("keyring")),
                                                     qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_TRUE(m_keyring->ready());
        m_desktop = std::make_unique<TestDesktop>(m_folder.filePath(QStringLiteral("desktop")));
        ASSERT_TRUE(m_desktop->installBrowser());
        ASSERT_TRUE(m_service.listen());
        // The returned account is kept because its id selects who the sign-in page signs in.
        m_user = m_service.addAccount(QStringLiteral("grace.hopper@example.com"), QString(12, u'p'),
                                      QStringLiteral("Grace Hopper"));
    }

    // The space is useful: a command line that carries this path without quoting would split it
    // into two arguments.
    QString profile() const { return m_folder.filePath(QStringLiteral("Work profile")); }

    // Builds a new store on each call, so a test's own read doesn't go through the object a
    // controller holds.
    std::shared_ptr<KeychainCredentialStore> keyring(const SyncOrigin &origin) const
    {
        return std::make_shared<KeychainCredentialStore>(CredentialProvider::account(origin.absoluteString()),
                                                         profile(), profile());
    }

    // The credential factory captures the fixture, so a controller must not outlive it. The tests
    // keep theirs as locals, which end before the fixture does.
    std::unique_ptr<AccountController> controller()
    {
        AccountController::Dependencies d;
        d.credentialFactory = [this](const SyncOrigin &origin) { return keyring(origin); };
        d.clientFactory = [](const SyncOrigin &origin) {
            return std::make_shared<SyncClient>(origin, std::make_shared<URLSessionSyncTransport>(),
                                                SyncClient::Client::desktop, std::nullopt);
        };
        // One opener serves both the browser sign-in and the desktop factory, so both work with
        // the same profile.
        const auto opener = m_desktop->opener(profile());
        d.browser = std::make_shared<SystemBrowserAuthentication>(
            opener, SystemBrowserAuthentication::desktopFactory(
                        opener, {QStringLiteral(QUENMAR_PROGRAM), m_desktop->data() + QStringLiteral("/applications"),
                                 m_desktop->runtime()}));
        return std::make_unique<AccountController>(m_service.origin(), std::move(d));
    }

    // Members are destroyed in reverse order, so the folder is declared first and removed last,
    // after the keyring and desktop that use it.
    QTemporaryDir m_folder;
    std::unique_ptr<PrivateKeyring> m_keyring;
    std::unique_ptr<TestDesktop> m_desktop;
    TestAccountService m_service;
    TestAccountService::Account m_user;
};

TEST_F(DesktopSignIn, ReturnsThroughTheDesktopToTheKeyringAndRestoresAfterARestart)
{
    m_service.setSignInPage(m_user.id);
    std::unique_ptr<AccountController> account = controller();
    // The limit is generous because several processes start one after another before the token
    // arrives.
    runUntilDone(account->signInWithBrowser(), std::chrono::seconds(60));
    // Fatal, since the next line dereferences the session. The browser log is printed because the
    // failing step may lie in another process.
    ASSERT_TRUE(account->session()) << account->error().value_or(QString()).toStdString() << "\n"
                                    << m_desktop->log().toStdString();
    EXPECT_EQ(account->session()->user.id, m_user.id);
    EXPECT_EQ(account->message(), u"Signed in. Retained history and preferences back up automatically; private "
                                  u"recordings stay on this computer.");
    EXPECT_FALSE(account->error());
    // The browser stand-in writes its last line after xdg-open returns, which may be after the
    // program already took the callback.
    QDeadlineTimer written(std::chrono::seconds(20));
    // Each pass handles pending events for at most 50 ms. Running out of time doesn't fail here;
    // the checks on the log below do that and print it.
    while (!m_desktop->log().contains(u"xdg-open ends") && !written.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Taken once, so both checks and the printed output see the same text.
    const QString log = m_desktop->log();
    EXPECT_TRUE(log.contains(u"page answers 302")) << log.toStdString();
    EXPECT_TRUE(log.contains(u"xdg-open ends 0")) << log.toStdString();
    std::cout << "browser log:\n" << log.toStdString();

    const SyncOrigin origin(m_service.origin());
    const std::optional<QString> saved = keyring(origin)->read();
    ASSERT_TRUE(saved);
    // Exactly one exchange shows that the returned code was used once, even though it passed
    // through several processes.
    EXPECT_EQ(m_service.requestCount("/api/v1/quenmar/auth/desktop/exchange"), 1);

    // A new start of the program: the quiet restore finds the token.
    account = controller();
    runUntilDone(account->restore(true), std::chrono::seconds(10));
    ASSERT_TRUE(account->session());
    EXPECT_EQ(account->message(), u"Signed in. Automatic backup resumes for this computer’s backup account.");

    runUntilDone(account->signOut(), std::chrono::seconds(10));
    EXPECT_FALSE(account->session());
    // Read from the keyring itself, since a cleared session alone would not prove that the token
    // is gone.
    EXPECT_FALSE(keyring(origin)->read());
}

TEST_F(DesktopSignIn, ARefusedOrForeignReturnChangesNothing)
{
    // An empty text stands for a value that is not set, because the checks use
    // value_or(QString()). For accessDenied the message must match and the error must be empty;
    // for wrongState it is the other way round.
    struct Case
    {
        TestAccountService::SignInPage page;
        const char16_t *message;
        const char16_t *error;
    };
    for (const Case &c : {
             Case{TestAccountService::SignInPage::accessDenied, u"Sign-in cancelled. You can keep using local dictation.", u""},
             Case{TestAccountService::SignInPage::wrongState, u"",
                  u"This sign-in link does not match your request. Start sign-in again in Quenmar."},
         }) {
        m_service.setSignInPage(m_user.id, c.page);
        // Each case gets a new controller but the same keyring, so a token stored by the first
        // case would also fail the second.
        std::unique_ptr<AccountController> account = controller();
        runUntilDone(account->signInWithBrowser(), std::chrono::seconds(60));
        EXPECT_FALSE(account->session());
        EXPECT_EQ(account->message().value_or(QString()), QString::fromUtf16(c.message)) << m_desktop->log().toStdString();
        EXPECT_EQ(account->error().value_or(QString()), QString::fromUtf16(c.error));
        EXPECT_FALSE(keyring(SyncOrigin(m_service.origin()))->read());
    }
}

TEST_F(DesktopSignIn, APageThatNeverReturnsCanBeCancelledAndASecondInstanceIsTurnedAway)
{
    m_service.setSignInPage(m_user.id, TestAccountService::SignInPage::noRedirect);
    std::unique_ptr<AccountController> first = controller();
    // The task runs up to its first wait as soon as it is called, which is why waitingForBrowser
    // can be checked on the next line without running events.
    QCoro::Task<> waiting = first->signInWithBrowser();
    ASSERT_TRUE(first->waitingForBrowser()) << first->error().value_or(QString()).toStdString();
    // A 200 answer shows that the browser did load the page and got no redirect, so the attempt is
    // really left waiting.
    EXPECT_TRUE(eventually([&] { return m_desktop->log().contains(u"page answers 200"); }, 20s));

    // Another instance, whatever its profile, finds the way back taken.
    std::unique_ptr<AccountController> second = controller();
    runUntilDone(second->signInWithBrowser(), std::chrono::seconds(10));
    EXPECT_EQ(second->error(), SignInReturn::alreadyOpenSentence);

    runUntilDone(first->cancelBrowserSignIn(), std::chrono::seconds(10));
    // Cancelling and the sign-in are separate tasks. The first attempt has to finish too before
    // its final message is read and its controller goes away.
    runUntilDone(waiting, std::chrono::seconds(10));
    EXPECT_EQ(first->message(), u"Sign-in cancelled. You can keep using local dictation.");
    // Plays the part of a late callback: with nobody listening in the desktop's runtime folder,
    // forward must report notRunning.
    EXPECT_EQ(SignInReturn::forward(QStringLiteral("com.halvist.quenmar.native:/auth/callback?code=x"),
                                    SignInReturn::socketPath(m_desktop->runtime()), std::chrono::milliseconds(500)),
              SignInReturn::Outcome::notRunning)
        << "the socket goes with the attempt";
}

} // namespace
} // namespace quenmar::testing
