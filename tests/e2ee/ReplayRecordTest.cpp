#include "protocol/e2ee/ReplayRecord.h"

#include <gtest/gtest.h>

using parlor::ReplayRecord;

namespace
{

// The streams each sender keeps.
constexpr qsizetype bound = 1024;

QString stream(qint64 n)
{
    return QStringLiteral("video|%1").arg(n);
}

} // namespace

TEST(ReplayRecord, StrictIncreasePerSenderAndStream)
{
    ReplayRecord record;
    EXPECT_TRUE(record.accepts("a", "json", 1));
    record.record("a", "json", 5);
    EXPECT_FALSE(record.accepts("a", "json", 5));
    EXPECT_FALSE(record.accepts("a", "json", 4));
    EXPECT_TRUE(record.accepts("a", "json", 6));
    EXPECT_TRUE(record.accepts("b", "json", 5));
    EXPECT_TRUE(record.accepts("a", "other", 1));
    // Sender and stream are kept apart, so "a|b" + "c" is not "a" + "b|c".
    record.record("x|y", "z", 9);
    EXPECT_TRUE(record.accepts("x", "y|z", 9));
    record.clear();
    EXPECT_TRUE(record.isEmpty());
    EXPECT_TRUE(record.accepts("a", "json", 1));
}

TEST(ReplayRecord, ForgetsOnlyTheLeastRecentlyUsedStreamsAndRemembersTheirCounters)
{
    ReplayRecord record;
    record.record("json-sender", "json", 1);
    for (qint64 n = 1; n <= bound; ++n)
        record.record("client", stream(n), n * 10);
    EXPECT_EQ(record.streamCount("client"), bound);
    EXPECT_EQ(record.floor("client"), 0);

    // Using stream 1 again makes stream 2 the least recently used one.
    record.record("client", stream(1), bound * 10 + 1);
    record.record("client", stream(bound + 1), bound * 10 + 2);
    EXPECT_EQ(record.streamCount("client"), bound);
    EXPECT_TRUE(record.lastAccepted("client", stream(1)));
    EXPECT_FALSE(record.lastAccepted("client", stream(2)));
    EXPECT_EQ(record.floor("client"), 20);

    // The forgotten stream's counter still counts: a replay of it is refused; anything newer is not.
    EXPECT_FALSE(record.accepts("client", stream(2), 20));
    EXPECT_FALSE(record.accepts("client", "video|never-seen", 20));
    EXPECT_TRUE(record.accepts("client", "video|never-seen", 21));
    EXPECT_TRUE(record.accepts("client", stream(3), 31)); // kept streams use their own entry
    EXPECT_FALSE(record.accepts("client", stream(3), 30));

    // Other senders are not affected by the video sender's bound.
    EXPECT_EQ(record.lastAccepted("json-sender", "json"), 1);
    EXPECT_EQ(record.floor("json-sender"), 0);
}

TEST(ReplayRecord, FloorIsTheLargestForgottenCounter)
{
    ReplayRecord record;
    // Counters recorded out of order: the least recently used entry need not hold the smallest.
    record.record("client", stream(0), 500);
    for (qint64 n = 1; n < bound; ++n)
        record.record("client", stream(n), n);
    record.record("client", stream(bound), bound); // forgets stream 0 (500)
    record.record("client", stream(bound + 1), bound + 1); // forgets stream 1 (1)
    EXPECT_EQ(record.floor("client"), 500);
}
