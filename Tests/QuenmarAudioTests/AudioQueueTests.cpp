/*
 * Exercises AudioQueue, which carries items with a duration from producers to a single consumer
 * and is bounded both in seconds and in item count. The tests follow the queue through its ways of
 * ending: finish lets the queued items out first, while fail and an overflow discard them and
 * throw at the consumer. Cancelling the consumer closes the queue for producers too. kindOf
 * reduces a refusal to its kind, and runUntilDone drives a pending pull to its result.
 */
#include <QuenmarAudio/AudioQueue.h>

#include "AudioTesting.h"

#include <QuenmarCore/Support/Errors.h>
#include <TestSupport/RunUntilDone.h>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

using namespace quenmar;
using Kind = AudioQueueError::Kind;

namespace {

using IntQueue = AudioQueue<int>;

// The default stop token has no stop source behind it, so such a pull cannot be cancelled.
template<class Q>
auto pull(Q &queue, std::stop_token stop = {})
{
    return queue.next(stop);
}

// The value returned after ADD_FAILURE only satisfies the signature; the test has failed by then,
// even where Kind::closed was expected.
Kind kindOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const AudioQueueError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "no AudioQueueError";
    return Kind::closed;
}

} // namespace

TEST(AudioQueue, RefusesInvalidDurationsAndStaysOpen)
{
    IntQueue queue(3.0, 256);
    auto waiting = pull(queue);
    for (double d : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(kindOf([&] { queue.offer(1, d); }), Kind::invalidDuration) << d;
    // Lets pending events run first, so a consumer wrongly woken by a refused offer would be seen
    // as ready here.
    runPendingEvents();
    EXPECT_FALSE(waiting.isReady());
    queue.offer(7, 0.01);
    EXPECT_EQ(runUntilDone(waiting), 7);
}

TEST(AudioQueue, BoundsAdmitEqualityAndOverflowFailsBothSides)
{
    {
        IntQueue queue(3.0, 256);
        // 256 items of 0.001 s add up to only 0.256 s, so it is the item count that overflows, not
        // the duration.
        for (int i = 0; i < 256; ++i)
            queue.offer(i, 0.001);
        EXPECT_EQ(kindOf([&] { queue.offer(256, 0.001); }), Kind::overflow);
        // The 256 items queued before the overflow are gone: the consumer gets the error instead
        // of item 0, and later offers find the queue closed.
        EXPECT_EQ(kindOf([&] { runUntilDone(pull(queue)); }), Kind::overflow);
        EXPECT_EQ(kindOf([&] { queue.offer(0, 0.001); }), Kind::closed);
    }
    {
        IntQueue queue(3.0, 256);
        queue.offer(1, 2.0);
        queue.offer(2, 1.0); // exactly 3.0 s
        EXPECT_EQ(kindOf([&] { queue.offer(3, 1.0 / 48000); }), Kind::overflow);
    }
    {
        IntQueue queue(3.0, 256);
        auto waiting = pull(queue);
        // One item longer than the whole bound overflows even when the queue is empty and a
        // consumer is already waiting for it.
        EXPECT_EQ(kindOf([&] { queue.offer(1, 3.5); }), Kind::overflow);
        EXPECT_EQ(kindOf([&] { runUntilDone(waiting); }), Kind::overflow);
    }
}

TEST(AudioQueue, FinishDeliversWhatIsQueuedThenEndsForGood)
{
    IntQueue queue(3.0, 256);
    for (int i = 0; i < 5; ++i)
        queue.offer(i, 0.1);
    queue.finish();
    EXPECT_EQ(kindOf([&] { queue.offer(9, 0.1); }), Kind::closed);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(runUntilDone(pull(queue)), i);
    EXPECT_EQ(runUntilDone(pull(queue)), std::nullopt);
    EXPECT_EQ(runUntilDone(pull(queue)), std::nullopt);
    // Adding and subtracting 0.1 repeatedly is not exact in binary, hence the small tolerance
    // around zero.
    EXPECT_NEAR(queue.queuedDuration(), 0.0, 1e-12);
}

TEST(AudioQueue, FailAfterFinishDiscardsAndThrows)
{
    IntQueue queue(3.0, 256);
    queue.offer(1, 0.1);
    queue.finish();
    queue.fail(NativeIssue(QStringLiteral("Microphone gone.")));
    try {
        runUntilDone(pull(queue));
        FAIL();
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), QStringLiteral("Microphone gone."));
    }
}

TEST(AudioQueue, SecondConsumerIsRefusedAndFirstStillReceives)
{
    IntQueue queue(3.0, 256);
    auto first = pull(queue);
    EXPECT_EQ(kindOf([&] { runUntilDone(pull(queue)); }), Kind::multipleConsumers);
    queue.offer(42, 0.1);
    EXPECT_EQ(runUntilDone(first), 42);
}

TEST(AudioQueue, CancellingTheConsumerClosesTheQueue)
{
    IntQueue queue(3.0, 256);
    std::stop_source stop;
    auto waiting = pull(queue, stop.get_token());
    stop.request_stop();
    EXPECT_THROW(runUntilDone(waiting), CancellationError);
    EXPECT_EQ(kindOf([&] { queue.offer(1, 0.1); }), Kind::closed);
}

TEST(AudioQueue, DurationNeverGoesNegative)
{
    IntQueue queue(3.0, 8192);
    for (int round = 0; round < 1000; ++round) {
        // In doubles 0.1 + 0.2 - 0.1 - 0.2 leaves about 2.8e-17 instead of 0, so a thousand rounds
        // give such remainders a chance to build up.
        queue.offer(round, 0.1);
        queue.offer(round, 0.2);
        runUntilDone(pull(queue));
        runUntilDone(pull(queue));
        ASSERT_GE(queue.queuedDuration(), 0.0);
    }
}

// Producers on their own threads: each producer's order is kept and nothing is lost or doubled
// until an overflow fails the whole queue.
TEST(AudioQueue, ManyProducersOneConsumer)
{
    constexpr int producers = 8;
    constexpr int perProducer = 2000;
    // All 16,000 items together last 1.6 s and fit the item bound exactly, so no overflow can
    // occur even if the consumer reads nothing until the end.
    AudioQueue<std::pair<int, int>> queue(30.0, producers * perProducer);
    std::atomic<int> refusedAfterOverflow = 0;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        // The producer number is captured by value, because the loop changes it while the thread
        // runs.
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                try {
                    queue.offer({p, i}, 0.0001);
                } catch (const AudioQueueError &) {
                    ++refusedAfterOverflow;
                    return;
                }
            }
        });
    }
    // Starts at -1 so that the first item expected of each producer is 0.
    std::vector<int> last(producers, -1);
    int received = 0;
    // The queue may finish only after the last offer, so this thread joins the producers first
    // while the test thread consumes. Being a jthread declared last, it is also joined before the
    // threads and the queue are destroyed, even when an ASSERT leaves the test early.
    std::jthread finisher([&] {
        for (auto &t : threads)
            t.join();
        queue.finish();
    });
    while (true) {
        auto item = runUntilDone(pull(queue), std::chrono::seconds(10));
        if (!item)
            break;
        ASSERT_EQ(item->second, last[item->first] + 1) << "producer " << item->first;
        last[item->first] = item->second;
        ++received;
    }
    EXPECT_EQ(refusedAfterOverflow, 0);
    EXPECT_EQ(received, producers * perProducer);
}
