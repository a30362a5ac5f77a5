/*
 * Exercises Actor from the outside: work handed to run() executes one call at a time on a thread
 * of the actor's own, and its result or exception comes back through the returned QCoro task. The
 * test thread drives those tasks with runUntilDone, so a result is read only once its call has
 * finished. The later tests cover an actor's end: with calls still queued, from another thread
 * while calls keep arriving, and from inside one of its own calls. The last two hold the actor's
 * thread on a semaphore to fix the order of events, then read the static count of jobs in flight.
 */
#include <QuenmarCore/Concurrency/Actor.h>
#include <QuenmarCore/Store/NativeStore.h>
#include <QuenmarCore/Support/Errors.h>

#include <TestSupport/RunUntilDone.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace quenmar;

namespace {

// Awaits a call and checks where the awaiting coroutine resumed.
QCoro::Task<QThread *> resumedOn(Actor &actor)
{
    // The job does nothing; awaiting it is what leaves the calling thread, so the next line shows
    // where the coroutine was resumed.
    co_await actor.run([] {});
    co_return QThread::currentThread();
}

} // namespace

TEST(Actor, RunsCallsOnItsThreadOneAtATimeInOrder)
{
    Actor actor(QStringLiteral("Test actor"));
    // The calls write order, threads and overlapped without a lock. That holds only because calls
    // run one at a time and the test reads them after awaiting all 20.
    std::vector<int> order;
    std::vector<QThread *> threads;
    std::atomic<int> running = 0;
    bool overlapped = false;
    std::vector<QCoro::Task<int>> calls;
    for (int i = 0; i < 20; ++i) {
        calls.push_back(actor.run([&, i] {
            // fetch_add returns the count before the increment, so anything but 0 means another
            // call had not yet reached its fetch_sub.
            overlapped = overlapped || running.fetch_add(1) != 0;
            if (i % 5 == 0)
                QThread::usleep(500); // gives a second call the chance to overlap, if it could
            order.push_back(i);
            threads.push_back(QThread::currentThread());
            EXPECT_TRUE(actor.isCurrentThread());
            running.fetch_sub(1);
            return i * i;
        }));
    }
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(runUntilDone(calls[size_t(i)]), i * i);

    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(overlapped);
    EXPECT_NE(threads.front(), QThread::currentThread());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 20);
    EXPECT_FALSE(actor.isCurrentThread());
    EXPECT_EQ(runUntilDone(resumedOn(actor)), QThread::currentThread());
}

TEST(Actor, PassesThrownErrorsBackWithTheirType)
{
    Actor actor;
    try {
        // The stated int return type makes this a call with a result; a lambda that only throws
        // would deduce void, as the ones below do.
        runUntilDone(actor.run([]() -> int { throw NativeIssue(QStringLiteral("The disk is full."), true); }));
        ADD_FAILURE() << "expected a NativeIssue";
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), QStringLiteral("The disk is full."));
        EXPECT_TRUE(issue.unreachable());
    }
    EXPECT_THROW(runUntilDone(actor.run([] { throw DecodingError(DecodingError::Kind::keyNotFound, QStringLiteral("id")); })),
                 DecodingError);
    EXPECT_THROW(runUntilDone(actor.run([] { throw std::out_of_range("index"); })), std::out_of_range);
    // An int has no std::exception base, so this passes only if the thrown object itself is
    // carried across, whatever its type.
    EXPECT_THROW(runUntilDone(actor.run([] { throw 7; })), int);
    // A failed call leaves the actor working.
    EXPECT_EQ(runUntilDone(actor.run([] { return QStringLiteral("still here"); })), QStringLiteral("still here"));
}

TEST(Actor, LetsCallsAlreadyAskedForFinishWhenItGoesAway)
{
    int ran = 0;
    QCoro::Task<> last;
    {
        Actor actor;
        for (int i = 0; i < 3; ++i)
            last = actor.run([&ran] {
                QThread::usleep(200);
                ++ran;
            });
    }
    // No task was awaited before this read, so the destructor itself must have waited for all
    // three calls. That is also why a plain int is enough.
    EXPECT_EQ(ran, 3);
    runUntilDone(last); // its caller still resumes
}

TEST(Actor, AStoreReleasedAfterTheApplicationObjectEndsAndWritesWhatWasAskedLast)
{
    QTemporaryDir folder;
    QProcess child;
    child.start(QStringLiteral(QUENMAR_STORE_AFTER_APPLICATION), {folder.path()});
    const bool ended = child.waitForFinished(20000);
    if (!ended) {
        // A child still running after 20 seconds is killed and then waited for, so the assertion
        // below fails without leaving a process behind.
        child.kill();
        child.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the store's thread waited for an event loop that no longer runs";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    // Opening the same folder from this process reads what reached the disk, not anything the
    // child held in memory.
    const std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(folder.path()));
    EXPECT_EQ(runUntilDone(store->scratchpadDraft()).text, QStringLiteral("written last"));
}

TEST(Actor, RefusesACallAskedForOnceItBeganToEndAndCountsItAsEnded)
{
    // A raw pointer, because one thread deletes the actor while this one keeps calling run() on
    // it.
    auto *actor = new Actor;
    std::binary_semaphore release(0);
    QCoro::Task<> holding = actor->run([&release] { release.acquire(); });
    // Its destructor waits for the held call, so the actor stays whole while it ends.
    std::thread ending([actor] { delete actor; });

    // Calls that arrive while the actor ends on another thread, as a late reply does: the ones
    // still taken run before the end, the first refused one fails at once.
    std::vector<QCoro::Task<int>> taken;
    std::optional<QCoro::Task<int>> refused;
    const QDeadlineTimer patience(10000);
    while (!refused && !patience.hasExpired()) {
        QCoro::Task<int> call = actor->run([] { return 1; });
        // The held call blocks the actor's thread, so a call that was taken cannot be ready yet.
        // Only a refused one is ready on return, which is how the two are told apart.
        if (call.isReady())
            refused.emplace(std::move(call));
        else
            taken.push_back(std::move(call));
        std::this_thread::yield();
    }
    // The destructor can finish only after this, so joining first would hang. Once joined, the
    // actor pointer dangles; the lines below use only the tasks and static functions.
    release.release();
    ending.join();
    ASSERT_TRUE(refused) << "a call asked for during the end was taken and never ran";
    EXPECT_THROW(runUntilDone(*refused), CancellationError);
    runUntilDone(holding);
    for (QCoro::Task<int> &call : taken)
        EXPECT_EQ(runUntilDone(call), 1);
    EXPECT_EQ(Actor::jobsInFlight(), 0) << "an exiting program would wait for a call that never runs";
    QElapsedTimer quitting;
    quitting.start();
    // With no job in flight there is nothing to settle, so the call must return well before its
    // 10-second limit.
    Actor::settleBeforeExit(10000);
    EXPECT_LT(quitting.elapsed(), 5000) << "the quit waited out its deadline";
}

TEST(Actor, DestroyedByOneOfItsOwnCallsLetsThatCallReturnAndRefusesTheOnesBehindIt)
{
    auto actor = std::make_unique<Actor>();
    std::binary_semaphore release(0);
    bool destroyingReturned = false;
    std::atomic<bool> behindRan = false;
    // Keeps the actor busy until the two calls below are queued. Otherwise reset() could run
    // first, and the third run() would go through an empty unique_ptr.
    QCoro::Task<> holding = actor->run([&release] { release.acquire(); });
    QCoro::Task<> destroying = actor->run([&] {
        // Runs on the actor's own thread, so the destructor cannot wait for that thread to end.
        // The next line writes to a local of the test, which outlives the actor.
        actor.reset();
        destroyingReturned = true;
    });
    QCoro::Task<int> behind = actor->run([&behindRan] {
        behindRan = true;
        return 1;
    });
    release.release();
    runUntilDone(holding);
    runUntilDone(destroying);
    EXPECT_TRUE(destroyingReturned);
    EXPECT_THROW(runUntilDone(behind), CancellationError);
    EXPECT_FALSE(behindRan);
    // The thread ends on its own once the refusals have gone out.
    const QDeadlineTimer deadline(5000);
    while (Actor::jobsInFlight() > 0 && !deadline.hasExpired())
        std::this_thread::yield();
    EXPECT_EQ(Actor::jobsInFlight(), 0);
}
