#include <QCoreApplication>

#include <gmock/gmock.h>

#include <ctime>

// Tests that await tasks need the application's event loop machinery on the main thread. Dates
// are read in UTC whatever the machine's zone, so that expected times hold everywhere.
int main(int argc, char **argv)
{
    qputenv("TZ", "UTC");
    tzset();
    ::testing::InitGoogleMock(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
