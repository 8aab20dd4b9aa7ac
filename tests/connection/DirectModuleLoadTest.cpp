// A session whose direct module is still loading on its worker thread when support starts: the
// handshake must not wait for the load, and the direct road still starts once the load ends.
#include "SessionFixture.h"

#include "direct/DirectTransportPreload.h"
#include "support/ImagePicture.h"

#include <QPromise>

namespace parlor::test
{
namespace
{

class DirectModuleLoadTest : public SessionFixture
{
protected:
    ManualClock clock;
    QPromise<const DirectTransportModule*> loading;
    std::shared_ptr<TestDirectTransport> made;
    int unavailable = 0;
    std::unique_ptr<Session> session = std::make_unique<Session>();

    void SetUp() override
    {
        SessionFixture::SetUp();
        loading.start();
    }

    // Connects with the load still running and waits for the handshake's end on both sides.
    void connectWhileLoading()
    {
        const QFuture<const DirectTransportModule*> module = loading.future();
        session->connection = makeConnection(&clock, [this, module] {
            return makePreloadedDirectTransport(
                module,
                [this](const DirectTransportModule&) {
                    made = std::make_shared<TestDirectTransport>();
                    return made;
                },
                [this] { ++unavailable; });
        });
        const qint64 since = peer().lastSeq();
        await(session->connection->connectSession(token(), {}, false, false, recordInto(session->record)));
        const QJsonObject created = peer().waitEvent("session_created", {}, since);
        session->code = created.value("session").toString();
        session->viewer = created.value("viewer").toInt();
        peer().waitEvent("e2ee_ready_verified", { { "viewer", session->viewer } }, since);
        ASSERT_TRUE(waitUntil([&] { return session->record->securityCode().size() == 4; }))
            << "no security code while the direct module loads";
        awaitMarker(*session, "handshake-done");
    }
};

TEST_F(DirectModuleLoadTest, TheHandshakeEndsWhileTheModuleLoadsAndTheStartFollowsTheLoad)
{
    connectWhileLoading();
    EXPECT_FALSE(made) << "the transport was made before its module was there";
    EXPECT_TRUE(session->record->messageTypes().contains("support_started"));

    static const DirectTransportModule module {};
    loading.addResult(&module);
    loading.finish();
    ASSERT_TRUE(waitUntil([&] { return made && made->startedCodes.size() == 1; }))
        << "the direct road did not start once its module was loaded";
    EXPECT_EQ(made->startedCodes.first(), session->code);
    EXPECT_EQ(unavailable, 0);

    // The stand-in hands the callbacks to the real transport: its recovery reaches the policy.
    made->raiseRecoveryNeeded("ice_failed");
    EXPECT_TRUE(waitUntil([&] { return session->connection->transportPolicy().isRetryScheduled(); }));
    leave(*session);
}

// A still screen sends no pictures while the path goes on: the stand-in tells when the far side
// was last heard as the transport it stands for does, so the road is kept while the path is heard,
// and given up once it has been silent for the watch's time.
TEST_F(DirectModuleLoadTest, AStillScreenKeepsTheDirectRoadOfASessionStartedWhileTheModuleLoaded)
{
    connectWhileLoading();
    static const DirectTransportModule module {};
    loading.addResult(&module);
    loading.finish();
    ASSERT_TRUE(waitUntil([&] { return made && made->startedCodes.size() == 1; }))
        << "the direct road did not start once its module was loaded";
    made->controlChannelOpen = true;
    made->raiseConnectionChanged(true);
    DirectVideoFrameDelivery frame;
    frame.picture = ImagePicture::of(QImage(4, 4, QImage::Format_RGB32));
    made->raiseVideoFrame(frame);
    ASSERT_TRUE(waitUntil([&] { return session->record->transportChanges == QList<bool> { true }; }))
        << "awaited the promotion";
    const TransportPolicy& policy = session->connection->transportPolicy();

    // Heard every 2 s, with no picture, for twice the watch's time.
    for (double still = 0; still < 2 * TransportPolicy::directVideoTimeoutSeconds; still += 2) {
        made->heardAt = clock.uptimeSeconds();
        clock.advance(2);
        drainEvents();
    }
    EXPECT_TRUE(policy.isDirectPromoted()) << "a still screen's road was given up while its path was heard";
    EXPECT_FALSE(policy.isRelayFallbackActive());

    clock.advance(TransportPolicy::directVideoTimeoutSeconds);
    ASSERT_TRUE(waitUntil([&] { return policy.isRelayFallbackActive(); })) << "a silent path was kept";
    EXPECT_FALSE(policy.isDirectPromoted());
    leave(*session);
}

TEST_F(DirectModuleLoadTest, AModuleThatCannotLoadLeavesTheSessionOnTheRelayAndSaysSoOnce)
{
    connectWhileLoading();
    loading.addResult(static_cast<const DirectTransportModule*>(nullptr));
    loading.finish();
    ASSERT_TRUE(waitUntil([&] { return unavailable == 1; })) << "the failed load was not reported";
    awaitMarker(*session, "after-the-load");
    EXPECT_FALSE(made);
    leave(*session);
    EXPECT_EQ(unavailable, 1);
}

} // namespace
} // namespace parlor::test
