// The real program signed in to the loopback account service with online speech: the session's
// token in a private keyring, and the service's speech relay answered by a scripted peer whose
// words at a commit the test chooses. Shared by the program tests whose speech goes to the account.
#pragma once

#include "KeyringTesting.h"
#include "ProgramFixture.h"

#include "TestAccountService.h"
#include "TestSupport/LoopbackWebSocketPeer.h"
#include "TestSupport/RelayPeerScript.h"

#include <QStandardPaths>

#include <memory>
#include <string>

namespace quenmar::testing {

class OnlineSpeechProgram : public RealProgram
{
protected:
    void SetUp() override
    {
        RealProgram::SetUp();
        if (IsSkipped())
            return;
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            GTEST_SKIP() << "gnome-keyring-daemon is not installed";
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        // The desktop layer and the test read the program over AT-SPI.
        ASSERT_TRUE(Accessibility::enable());
        m_keyring = std::make_unique<PrivateKeyring>(m_folder.filePath(QStringLiteral("keyring")),
                                                     qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_TRUE(m_keyring->ready());
        ASSERT_TRUE(m_relay.listen());
        m_relay.setScript(m_relayScript.script());
        ASSERT_TRUE(m_service.listen());
        m_service.speechRelayPort = m_relay.port();
        m_user = m_service.addAccount(QStringLiteral("ada.lovelace@example.com"), QString(12, u'p'),
                                      QStringLiteral("Ada Lovelace"));
        m_origin = NativeProfile::serviceOrigin({{QStringLiteral("QUENMAR_API_ORIGIN"), m_service.origin()}},
                                                NativeProfile::isRelease());
        // What a sign-in leaves behind: the session's token in the keyring, restored at the start.
        ASSERT_TRUE(saveSessionToken(profile(), m_origin, m_service.issueToken(m_user.id)));
        prepare();
    }

    // The settings the user chose in an earlier run: online speech, and whatever a test adds.
    virtual void adjust(NativeSettings &) const {}

    // What the program says now, for a failure's message.
    static std::string says(qint64 pid)
    {
        QStringList lines;
        AtspiAccessible *app = Accessibility::application(pid);
        if (!app)
            return "no accessible program";
        atspi_accessible_clear_cache(app);
        Accessibility::find(app, [&](AtspiRole role, const QString &name) {
            if (role == ATSPI_ROLE_LABEL && !name.isEmpty())
                lines.append(name);
            return false;
        });
        g_object_unref(app);
        return lines.join(QStringLiteral(" | ")).toStdString();
    }

    std::unique_ptr<PrivateKeyring> m_keyring;
    LoopbackWebSocketPeer m_relay;
    RelayPeerScript m_relayScript;
    TestAccountService m_service;
    TestAccountService::Account m_user;
    QString m_origin;

private:
    void prepare()
    {
        QDir().mkpath(profile());
        QFile::setPermissions(profile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        ASSERT_TRUE(store);
        NativeSettings settings;
        settings.speechProvider = SpeechProvider::openAI;
        adjust(settings);
        runUntilDone(store->saveSettings(settings), 5s);
    }
};

} // namespace quenmar::testing
