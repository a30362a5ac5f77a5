/*
 * Exercises the gate between a capture thread and the code that stops it. A delivery runs its
 * callback while the fence is open, and close returns after a callback in progress has ended. The
 * threaded tests force the overlap with promises and counters.
 */
#include <QuenmarAudio/CaptureFence.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace quenmar;

namespace {

TEST(CaptureFenceTests, DeliversOnlyWhileOpen)
{
    CaptureFence fence;
    int delivered = 0;
    EXPECT_TRUE(fence.isOpen());
    EXPECT_TRUE(fence.deliver([&] { ++delivered; }));
    fence.close();
    EXPECT_FALSE(fence.isOpen());
    EXPECT_FALSE(fence.deliver([&] { ++delivered; }));
    fence.close(); // closing again is harmless
    EXPECT_EQ(delivered, 1);
}

TEST(CaptureFenceTests, CloseWaitsForTheDeliveryInProgress)
{
    CaptureFence fence;
    std::atomic<int> step{0};
    int deliveryEnded = 0;
    int closeReturned = 0;
    std::promise<void> entered;
    std::promise<void> closerStarted;

    std::thread capture([&] {
        fence.deliver([&] {
            entered.set_value();
            // Keeps the callback inside the fence until the closer thread is running, so that
            // close meets a delivery still in progress.
            closerStarted.get_future().wait();
            // Widens the window in which a close that does not wait would return first.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Both threads draw from one counter, so the numbers record the order: 1 for the
            // delivery, 2 for the close.
            deliveryEnded = ++step;
        });
    });
    // Without this wait close could come first, and the callback would never run.
    entered.get_future().wait();
    std::thread closer([&] {
        closerStarted.set_value();
        fence.close();
        closeReturned = ++step;
    });
    // The plain ints are read after both joins, which order the writes before the reads.
    closer.join();
    capture.join();
    EXPECT_EQ(deliveryEnded, 1);
    EXPECT_EQ(closeReturned, 2);
}

TEST(CaptureFenceTests, NothingIsDeliveredAfterCloseReturns)
{
    CaptureFence fence;
    std::atomic<long> delivered{0};
    std::atomic<bool> quit{false};
    std::thread capture([&] {
        while (!quit.load())
            fence.deliver([&] { delivered.fetch_add(1); });
    });
    while (delivered.load() < 1000)
        std::this_thread::yield();
    fence.close();
    // Read once close has returned, so a later delivery would show up as a difference.
    const long atClose = delivered.load();
    // Let the capture thread keep trying for a while before it is told to quit.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    quit = true;
    capture.join();
    EXPECT_EQ(delivered.load(), atClose);
}

} // namespace
