// The fixture's own faults must fail the test that meets them, saying what was awaited: a peer
// that went away, a wait that ran out, a list of violations that never came.
#include "connection/PeerProcess.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

TEST(PeerProcessTest, AGonePeerFailsEachCommandAtOnceInsteadOfWaitingOut)
{
    PeerProcess peer;
    ASSERT_TRUE(peer.start()) << peer.lastError().toStdString();
    EXPECT_TRUE(peer.command("shutdown").value("ok").toBool());
    // A limit far beyond ctest's own: waiting it out would time the test out.
    QJsonObject reply;
    EXPECT_NONFATAL_FAILURE(reply = peer.command("status", {}, 3'600'000), "before it answered");
    EXPECT_FALSE(reply.value("ok").toBool());
    EXPECT_NONFATAL_FAILURE(peer.violations(0), "before it answered");
    EXPECT_NONFATAL_FAILURE(peer.waitEvent("support_started", {}, 0, 3'600), "before it answered");
}

TEST(PeerProcessTest, AWaitThatRunsOutNamesWhatItAwaited)
{
    PeerProcess peer;
    ASSERT_TRUE(peer.start()) << peer.lastError().toStdString();
    QJsonObject event;
    EXPECT_NONFATAL_FAILURE(event = peer.waitEvent("session_created", { { "viewer", 7 } }, 0, 0.2),
        R"(no session_created event matching {"viewer":7} after #0)");
    EXPECT_TRUE(event.isEmpty());
}

TEST(PeerProcessTest, SyncWithoutViewersAnswersAndTheLogReadsEmpty)
{
    PeerProcess peer;
    ASSERT_TRUE(peer.start()) << peer.lastError().toStdString();
    peer.sync();
    EXPECT_TRUE(peer.events("viewer_message").isEmpty());
    EXPECT_TRUE(peer.violations(0).isEmpty());
}

} // namespace
} // namespace parlor::test
