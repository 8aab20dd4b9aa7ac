/*
 * Checks that calls scheduled on a clock run at their due time, in order, and not once their
 * handle is gone. The manual clock tests move time by hand with advance(), which runs the due
 * calls before it returns, so they need no event loop or real waiting. The last test uses the
 * system clock, whose calls arrive only while waitUntil() runs the event loop.
 */
#include "AsyncTestSupport.h"

#include "core/Clock.h"
#include "core/ManualClock.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QStringList>
#include <functional>

namespace parlor::test
{
namespace
{

TEST(ManualClockTest, RunsDueCallsInDeadlineOrderWithTheirOwnTime)
{
    ManualClock clock(100);
    QStringList order;
    QList<double> times;
    auto late = clock.schedule(3, [&] {
        order << "late";
        times << clock.uptimeSeconds();
    });
    auto early = clock.schedule(1, [&] {
        order << "early";
        times << clock.uptimeSeconds();
    });
    auto tie = clock.schedule(1, [&] {
        order << "tie";
        times << clock.uptimeSeconds();
    });
    // The handle is held to the end of the test because dropping it would cancel the call. Due at
    // 110, the call is still pending when the clock stops at 105, which leaves 5 seconds.
    auto never = clock.schedule(10, [&] { order << "never"; });
    clock.advance(5);
    EXPECT_EQ(order, (QStringList { "early", "tie", "late" }));
    EXPECT_EQ(times, (QList<double> { 101, 101, 103 }));
    EXPECT_EQ(clock.uptimeSeconds(), 105);
    EXPECT_EQ(clock.pendingCount(), 1);
    EXPECT_EQ(clock.nextDueIn(), 5);
}

TEST(ManualClockTest, CancelledCallsDoNotRunAndHandlesMayDieInsideTheirCall)
{
    ManualClock clock;
    int runs = 0;
    std::unique_ptr<ClockTimer> self;
    self = clock.schedule(1, [&] {
        ++runs;
        // Destroys the handle while its own call is still running.
        self.reset();
    });
    // Adds 100 so that a wrongly run call shows up as 101 rather than as a second ordinary run.
    auto cancelled = clock.schedule(1, [&] { runs += 100; });
    cancelled.reset();
    clock.advance(2);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(ManualClockTest, CallsScheduledByACallRunWithinTheSameAdvance)
{
    ManualClock clock(0);
    std::unique_ptr<ClockTimer> first, second;
    double secondAt = -1;
    // The inner delay counts from the outer call's time: 1 + 2 = 3, so stopping at 2.5 is too
    // early.
    first = clock.schedule(1, [&] { second = clock.schedule(2, [&] { secondAt = clock.uptimeSeconds(); }); });
    clock.advance(2.5);
    EXPECT_EQ(secondAt, -1);
    clock.advance(0.5);
    EXPECT_EQ(secondAt, 3);
}

// A call that schedules itself again a second later, as a running clock on screen does, counts
// every second of a long advance, whatever small steps the clock took before (0.1 s steps leave
// it at sums such as 1000.7000000000002, from which a second at a time drifts by rounding).
TEST(ManualClockTest, ARepeatingCallRunsOncePerSecondOfALongAdvance)
{
    for (const int steps : { 0, 7, 23, 39 }) {
        ManualClock clock(1000);
        for (int i = 0; i < steps; ++i)
            clock.advance(0.1);
        int ticks = 0;
        std::unique_ptr<ClockTimer> timer;
        std::function<void()> tick = [&] {
            ++ticks;
            // Replaces the handle of the call now running, so one call at most is pending.
            timer = clock.schedule(1.0, tick);
        };
        timer = clock.schedule(1.0, tick);
        clock.advance(3725);
        EXPECT_EQ(ticks, 3725) << "after " << steps << " steps of 0.1 s";
    }
}

QCoro::Task<void> sleepThenMark(Clock& clock, double seconds, bool& woke)
{
    co_await sleepFor(clock, seconds);
    woke = true;
}

TEST(ManualClockTest, SleepForResumesACoroutine)
{
    ManualClock clock(0);
    bool woke = false;
    // The coroutine runs at once up to its sleep, so the 2 seconds count from 0.
    auto task = sleepThenMark(clock, 2, woke);
    clock.advance(1.9);
    EXPECT_FALSE(woke);
    clock.advance(0.1);
    EXPECT_TRUE(woke);
    EXPECT_TRUE(task.isReady());
}

TEST(SystemClockTest, FiresOnTheEventLoopUnlessCancelled)
{
    Clock& clock = Clock::system();
    const double before = clock.uptimeSeconds();
    bool fired = false;
    bool cancelledFired = false;
    auto timer = clock.schedule(0.05, [&] { fired = true; });
    auto cancelled = clock.schedule(0.01, [&] { cancelledFired = true; });
    cancelled.reset();
    ASSERT_TRUE(waitUntil([&] { return fired; }));
    EXPECT_GE(clock.uptimeSeconds() - before, 0.05);
    // The cancelled call was due before the one that fired; this gives it a last chance to show
    // up.
    drainEvents();
    EXPECT_FALSE(cancelledFired);
}

} // namespace
} // namespace parlor::test
