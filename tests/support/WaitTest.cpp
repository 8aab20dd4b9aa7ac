// The fixture's waits sleep between events: a wait that spun on the CPU would be counted as the
// viewer's own work by every benchmark that waits for the peer, and would starve the peer.
#include "connection/AsyncTestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

TEST(WaitTest, AWaitLooksAtItsConditionOncePerWakeUpInsteadOfSpinning)
{
    bool fired = false;
    QTimer::singleShot(100, [&] { fired = true; });
    int looks = 0;
    ASSERT_TRUE(waitUntil([&] {
        ++looks;
        return fired;
    })) << "the timer's event did not come";
    // Once at the start, once per 50 ms tick and once for the timer: a few looks, with room for
    // a loaded machine that delays the timer by seconds. A spinning wait looks thousands of times.
    EXPECT_LE(looks, 200);
}

} // namespace
} // namespace parlor::test
