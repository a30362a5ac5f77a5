#include "QuenmarCore/Concurrency/Actor.h"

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
    const int code = RUN_ALL_TESTS();
    // A page's load still waiting on a store's thread when its test ended resumes and ends here,
    // so that its frames are not reported as leaked.
    quenmar::Actor::settleBeforeExit(10000);
    return code;
}
