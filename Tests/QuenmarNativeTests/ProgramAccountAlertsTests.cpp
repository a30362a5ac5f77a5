// Account alerts in the real program: signed in to the loopback account service through the
// desktop's keyring, with alerts on, a new inbox item becomes one desktop notification on the
// session bus's notification server, and its click opens the Notifications page.
#include "Account/NotificationServerStandIn.h"
#include "KeyringTesting.h"
#include "ProgramFixture.h"

#include "QuenmarCore/Account/AccountAlertProfile.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarSync/SyncOrigin.h"
#include "TestAccountService.h"

#include <QDBusConnection>
#include <QJsonObject>

#include <iostream>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString notificationsSubtitle = u"Useful prompts. Clear next steps."_s;

class ProgramAccountAlerts : public RealProgram
{
protected:
    void SetUp() override
    {
        RealProgram::SetUp();
        if (IsSkipped())
            return;
        if (QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s).isEmpty())
            GTEST_SKIP() << "gnome-keyring-daemon is not installed";
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        m_keyring = std::make_unique<PrivateKeyring>(m_folder.filePath(u"keyring"_s),
                                                     qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_TRUE(m_keyring->ready());
        ASSERT_TRUE(m_service.listen());
        m_user = m_service.addAccount(u"ada.lovelace@example.com"_s, QString(12, u'p'), u"Ada Lovelace"_s);
        m_origin = NativeProfile::serviceOrigin({{u"QUENMAR_API_ORIGIN"_s, m_service.origin()}}, NativeProfile::isRelease());
    }
    void TearDown() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(u"org.freedesktop.Notifications"_s);
        bus.unregisterObject(u"/org/freedesktop/Notifications"_s);
    }

    // What a sign-in leaves behind for the profile: the session's token in the keyring, found by
    // the program's quiet restore at its start.
    void signIn()
    {
        ASSERT_TRUE(saveSessionToken(profile(), m_origin, m_service.issueToken(m_user.id)));
    }

    // Alerts turned on for the account in an earlier run, whose pass over the inbox found nothing.
    void alertsOn()
    {
        QDir().mkpath(profile());
        QFile::setPermissions(profile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        ASSERT_TRUE(store);
        const QString owner = SyncOrigin(m_origin).absoluteString() + u'/' + m_user.id.toString(QUuid::WithoutBraces).toUpper();
        runUntilDone(store->saveAccountAlertProfile(AccountAlertProfile{owner, true, true, {}, std::nullopt}, std::nullopt), 5s);
    }

    // A team member joined: one unread item in the account's inbox.
    void newActivity()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        m_service.inbox(m_user.id)
            .append(QJsonObject{{u"id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                {u"kind"_s, u"member-joined"_s},
                                {u"teamID"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                {u"createdAt"_s, now.toString(Qt::ISODateWithMs)},
                                {u"expiresAt"_s, now.addDays(30).toString(Qt::ISODateWithMs)}});
    }

    // Another program has the focus, so the window is not frontmost (this desktop has no window
    // manager to move it).
    void focusElsewhere()
    {
        XSetInputFocus(x.display(), PointerRoot, RevertToPointerRoot, CurrentTime);
        XFlush(x.display());
    }

    void screenshot(const QString &name) const
    {
        desktopScreenshot(name);
    }

    std::unique_ptr<PrivateKeyring> m_keyring;
    TestAccountService m_service;
    TestAccountService::Account m_user;
    QString m_origin;
};

// Signed in with alerts on and the window in the background: the new item is posted once, with
// the action a click sends, and that click brings the window back on the Notifications page.
TEST_F(ProgramAccountAlerts, AnInboxItemBecomesOneNotificationWhoseClickOpensTheNotificationsPage)
{
    signIn();
    alertsOn();
    if (HasFatalFailure())
        return;
    newActivity();
    NotificationServerStandIn server(QDBusConnection::sessionBus());
    ASSERT_TRUE(server.publish());

    Program quenmar(profile(), m_origin);
    ASSERT_TRUE(waitForWindow(quenmar));
    const auto begun = std::chrono::steady_clock::now();
    // The scan runs every 30 seconds; the window stays in the background until it posts.
    ASSERT_TRUE(eventually([&] {
        focusElsewhere();
        return !server.shown.isEmpty();
    }, 50s)) << "the account service saw " << m_service.requestCount("/api/v1/quenmar/inbox") << " inbox reads";
    std::cout << "start to notification: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count()
              << " ms\n";
    const NotificationServerStandIn::Shown shown = server.shown.constFirst();
    EXPECT_FALSE(shown.summary.isEmpty());
    EXPECT_TRUE(shown.actions.contains(u"default"_s)) << shown.actions.join(u", "_s).toStdString();
    EXPECT_EQ(shown.hints.value(u"desktop-entry"_s).toString(), u"quenmar"_s);
    EXPECT_FALSE(Accessibility::shows(quenmar.pid(), notificationsSubtitle)) << "already on the Notifications page";

    server.click(shown.id);
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), notificationsSubtitle); }, 15s));
    EXPECT_TRUE(Accessibility::shows(quenmar.pid(), u"Show account activity notifications"_s));
    screenshot(u"program-account-alert-opened-notifications.png"_s);
    EXPECT_EQ(server.shown.size(), 1) << "one item, one notification";
}

} // namespace
