// The account pages on a private desktop: the X server and session bus start before the widget
// application, which draws on that X server. Dates read in UTC.
#include "TestSupport/DesktopSession.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <ctime>

namespace quenmar::testing {
std::optional<QString> g_desktopUnavailable;
}

int main(int argc, char **argv)
{
    using namespace quenmar::testing;
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("TZ", "UTC");
    tzset();
    g_desktopUnavailable = DesktopSession::start();
    if (!g_desktopUnavailable) {
        const QByteArray home = DesktopSession::instance()->directory().toLocal8Bit();
        qputenv("XDG_CONFIG_HOME", home + "/config");
        qputenv("XDG_DATA_HOME", home + "/data");
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    DesktopSession::stop();
    return result;
}
