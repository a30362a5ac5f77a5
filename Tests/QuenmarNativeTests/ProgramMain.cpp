// The program tests' main: the private desktop starts once per process.
#include "ProgramFixture.h"

using namespace quenmar::testing;

namespace {

class SessionEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_unavailable = DesktopSession::start();
        if (g_unavailable)
            return;
        const QString home = DesktopSession::instance()->directory();
        ::setenv("XDG_CONFIG_HOME", QByteArray(home.toLocal8Bit() + "/config").constData(), 1);
        ::setenv("XDG_DATA_HOME", QByteArray(home.toLocal8Bit() + "/data").constData(), 1);
        atspi_init();
    }
    void TearDown() override { DesktopSession::stop(); }
};

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
