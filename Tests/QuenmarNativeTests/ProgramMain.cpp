// The program tests' main: the private desktop starts once per process.
#include "ProgramFixture.h"

#include <csignal>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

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
        useDesktopSession();
    }
    void TearDown() override { DesktopSession::stop(); }
};

// A test still running after this long is stuck in a call that never returns (its own waits are
// bounded): the main thread's stack is written out before the run's limit of 180 s ends it unsaid.
constexpr unsigned stuckSeconds = 170;
pthread_t g_mainThread;

void reportStuck(int)
{
    if (!pthread_equal(pthread_self(), g_mainThread)) {
        pthread_kill(g_mainThread, SIGALRM);
        return;
    }
    static const char said[] = "\nthe test has not ended in 170 s; its main thread stands here:\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, said, sizeof said - 1);
    void *frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    ::abort();
}

class StuckWatch : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &) override { ::alarm(stuckSeconds); }
    void OnTestEnd(const ::testing::TestInfo &) override { ::alarm(0); }
};

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);
    g_mainThread = pthread_self();
    void *warm[1];
    backtrace(warm, 1); // loads the unwinder now, not inside the signal handler
    ::signal(SIGALRM, reportStuck);
    ::testing::UnitTest::GetInstance()->listeners().Append(new StuckWatch);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
