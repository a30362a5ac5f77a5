#include <QCoreApplication>

#include <gmock/gmock.h>

// Tests that await tasks need the application's event loop machinery on the main thread.
int main(int argc, char **argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
