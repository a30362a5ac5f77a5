#include <QApplication>

#include <gtest/gtest.h>

#include <ctime>

// The secondary workspace pages offscreen; dates read in UTC unless a test gives its own zone.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    tzset();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
