// Races between threads: a stop requested on one thread while another suspends, wakes or resumes,
// and one actor called from many threads at once. Each round is cheap, so many rounds give the
// interleavings a chance to happen; the sanitizer build turns a use after free or a second
// resumption into a failure.

#include <QuenmarCore/Concurrency/Actor.h>
#include <QuenmarCore/Concurrency/Clock.h>
#include <QuenmarCore/Support/Errors.h>
#include <TestSupport/ManualClock.h>
#include <TestSupport/RunUntilDone.h>

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace quenmar;
using namespace std::chrono_literals;

namespace {

enum class End { woken, cancelled };

struct Ending
{
    End how;
    QThread *thread;
};

// Sleeps and reports how the sleep ended and on which thread the coroutine carried on.
QCoro::Task<Ending> sleepOn(const Clock &clock, Clock::Duration duration, std::stop_token stop)
{
    try {
        co_await clock.sleep(duration, stop);
    } catch (const CancellationError &) {
        co_return Ending{End::cancelled, QThread::currentThread()};
    }
    co_return Ending{End::woken, QThread::currentThread()};
}

// A thread that requests the stop as soon as it is released, so that the request lands anywhere
// around the moment the waiting thread suspends.
class Stopper
{
public:
    explicit Stopper(std::stop_source source)
        : m_thread([this, source]() mutable {
            while (!m_go.load(std::memory_order_acquire)) {
            }
            source.request_stop();
        })
    {}
    ~Stopper() { m_thread.join(); }

    void go() { m_go.store(true, std::memory_order_release); }

private:
    std::atomic<bool> m_go = false;
    std::thread m_thread;
};

} // namespace

TEST(CrossThread, AStopFromAnotherThreadEndsTheSleepOnTheSleepersThread)
{
    for (const Clock *clock : {&Clock::continuous(), &Clock::uptime()}) {
        for (int round = 0; round < 200; ++round) {
            std::stop_source source;
            Stopper stopper(source);
            stopper.go();
            const Ending ending = runUntilDone(sleepOn(*clock, 1h, source.get_token()), 2s);
            EXPECT_EQ(ending.how, End::cancelled);
            EXPECT_EQ(ending.thread, QThread::currentThread());
        }
    }
}

// The wake and the stop arrive together: whichever wins, the coroutine resumes exactly once, on its
// own thread, and nothing touches the wait after it is gone. Which of the two wins is the
// scheduler's choice.
TEST(CrossThread, AWakeAndAStopArrivingTogetherResumeTheSleepOnce)
{
    for (int round = 0; round < 300; ++round) {
        ManualClock clock;
        std::stop_source source;
        QCoro::Task<Ending> sleep = sleepOn(clock, 1s, source.get_token());
        {
            Stopper stopper(source);
            stopper.go();
            clock.advance(1s);
        }
        const Ending ending = runUntilDone(sleep, 2s);
        EXPECT_EQ(ending.thread, QThread::currentThread());
        runPendingEvents(); // a second resumption would run here
    }
    for (int round = 0; round < 100; ++round) {
        std::stop_source source;
        Stopper stopper(source);
        QCoro::Task<Ending> sleep = sleepOn(Clock::uptime(), 20us, source.get_token());
        std::this_thread::sleep_for(20us);
        stopper.go();
        const Ending ending = runUntilDone(sleep, 2s);
        EXPECT_EQ(ending.thread, QThread::currentThread());
        runPendingEvents();
    }
}

// Several threads, each with its own event loop, call one actor at the same time, each also with
// calls of its own in flight together. The actor runs one call at a time, a caller's calls in the
// order it asked for them, and every caller resumes on its own thread with its own results.
TEST(CrossThread, ManyThreadsCallOneActor)
{
    constexpr int callers = 6;
    constexpr int rounds = 100;
    constexpr int together = 3;
    Actor actor(QStringLiteral("Shared actor"));
    std::vector<std::pair<int, int>> log; // touched only by the actor's calls
    int running = 0;
    bool overlapped = false;
    bool offThread = false;

    struct Caller
    {
        std::unique_ptr<QThread> thread;
        std::atomic<int> wrongResults = 0;
        std::atomic<int> wrongThread = 0;
        std::atomic<bool> finished = false;
    };
    std::vector<Caller> threads(callers);

    for (int c = 0; c < callers; ++c) {
        Caller &caller = threads[size_t(c)];
        caller.thread.reset(QThread::create([&, c] {
            const auto call = [&](int i) {
                return actor.run([&, c, i] {
                    overlapped = overlapped || running++ != 0;
                    offThread = offThread || !actor.isCurrentThread();
                    log.emplace_back(c, i);
                    --running;
                    return c * 100'000 + i;
                });
            };
            const auto body = [&]() -> QCoro::Task<> {
                for (int r = 0; r < rounds; ++r) {
                    std::vector<QCoro::Task<int>> inFlight;
                    for (int k = 0; k < together; ++k)
                        inFlight.push_back(call(r * together + k));
                    for (int k = 0; k < together; ++k) {
                        const int value = co_await inFlight[size_t(k)];
                        if (value != c * 100'000 + r * together + k)
                            ++caller.wrongResults;
                        if (QThread::currentThread() != caller.thread.get())
                            ++caller.wrongThread;
                    }
                }
            };
            runUntilDone(body(), 20s);
            caller.finished = true;
        }));
    }
    for (Caller &caller : threads)
        caller.thread->start();
    for (Caller &caller : threads)
        ASSERT_TRUE(caller.thread->wait(QDeadlineTimer(30s)));

    for (const Caller &caller : threads) {
        EXPECT_TRUE(caller.finished);
        EXPECT_EQ(caller.wrongResults, 0);
        EXPECT_EQ(caller.wrongThread, 0);
    }
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(offThread);
    ASSERT_EQ(log.size(), size_t(callers * rounds * together));
    std::vector<int> next(callers, 0);
    for (const auto &[c, i] : log) {
        EXPECT_EQ(i, next[size_t(c)]) << "caller " << c;
        next[size_t(c)] = i + 1;
    }
}
