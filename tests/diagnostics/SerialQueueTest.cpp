/*
 * Checks that a serial queue keeps the order of its work, runs a nested sync in place and finishes
 * pending work before it is destroyed.
 */
#include "core/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using parlor::SerialQueue;

TEST(SerialQueue, RunsWorkInOrderOnItsOwnThread)
{
    SerialQueue queue("test.serial-queue");
    std::vector<int> order; // touched only on the queue
    for (int i = 0; i < 100; ++i)
        queue.async([&order, i] { order.push_back(i); });
    const bool onQueue = queue.sync([&queue] { return queue.isCurrent(); });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    // Queued behind the 100 appends, so the copy holds them all and the test thread never reads
    // `order` itself.
    const auto copy = queue.sync([&order] { return order; });
    ASSERT_EQ(copy.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(copy[i], i);
}

TEST(SerialQueue, SyncFromTheQueueItselfDoesNotDeadlock)
{
    SerialQueue queue("test.reentrant");
    const int value = queue.sync([&queue] { return queue.sync([] { return 7; }); });
    EXPECT_EQ(value, 7);
}

TEST(SerialQueue, DestructionRunsWhatIsQueued)
{
    // Declared outside the block, so it outlives the queue whose work refers to it.
    std::atomic<int> ran = 0;
    {
        SerialQueue queue("test.drain");
        for (int i = 0; i < 50; ++i)
            queue.async([&ran] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}
