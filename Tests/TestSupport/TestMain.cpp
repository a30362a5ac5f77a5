#include "QuenmarCore/Concurrency/Actor.h"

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
    const int code = RUN_ALL_TESTS();
    // Work a test left under way (a backup pass, an export on a pool thread) ends before exit,
    // so that what it holds is not reported as leaked.
    quenmar::Actor::settleBeforeExit(10000);
    return code;
}
