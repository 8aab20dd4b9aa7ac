// The direct path end to end: the session model with the program's own transport factory against
// the test peer, whose agent runs its direct side on aiortc; everything on 127.0.0.1.
#include "../model/ModelTestSupport.h"

#include "connection/LogCapture.h"
#include "connection/PeerFixture.h"
#include "direct/P2PDirectTransport.h"
#include "protocol/InputPayload.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

class DirectModelTest : public PeerFixture
{
public:
    static void SetUpTestSuite()
    {
        // The program's own factory reads this; ctest's ENV property does not carry it (the
        // helper passes only the first variable), and without it libnice would look up the STUN
        // host.
        qputenv("PARLORVINE_ICE_LOOPBACK", "1");
        PeerFixture::SetUpTestSuite();
    }

protected:
    void SetUp() override
    {
        PeerFixture::SetUp();
        peer().expectOk(
            QStringLiteral("set_login_holder"), { { "account", peer().demoAccount().value("id") } });
        ViewerModelServices services = world.services(&Clock::system(), QUrl());
        services.directTransportFactory = [] {
            return std::make_shared<P2PDirectTransport>(
                Clock::system(), DirectTransportOptions::fromEnvironment());
        };
        model = std::make_unique<ViewerModel>(std::move(services));
    }

    void TearDown() override
    {
        if (model && model->session()->isSessionConnected())
            await(model->endSessionTask(true));
        model.reset();
        drainEvents();
        PeerFixture::TearDown();
    }

    void signInToSupport()
    {
        const QJsonObject account = peer().demoAccount();
        model->setViewerID(account.value("id").toString());
        model->setPassword(account.value("password").toString());
        model->login();
        ASSERT_TRUE(waitUntil([&] { return model->session()->isSupportActive() && !model->isBusy(); }))
            << "awaited support";
    }

    void awaitDirect(const char* what)
    {
        ASSERT_TRUE(waitUntil([&] { return model->session()->isDirectConnected(); }))
            << "awaited the direct path: " << what << "\n"
            << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString();
    }

    QJsonObject directMessage(const QString& type, qint64 since)
    {
        return peer().waitEvent(
            QStringLiteral("viewer_message"), { { "type", type }, { "direct", true } }, since);
    }

    void click()
    {
        InputPayload input;
        input.eventType = QString(InputEventType::mouseDown);
        input.button = QStringLiteral("left");
        input.x = 0.5;
        input.y = 0.5;
        model->input()->sendInput(input);
    }

    LogCapture log;
    ModelWorld world;
    std::unique_ptr<ViewerModel> model;
};

TEST_F(DirectModelTest, ViewerOffersAndThePathCarriesKeyframeRequestsTrackAndInput)
{
    const qint64 since = peer().lastSeq();
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    EXPECT_FALSE(
        peer().waitEvent(QStringLiteral("p2p_signal"), { { "type", "p2p_offer" } }, since).isEmpty());
    EXPECT_FALSE(directMessage(QStringLiteral("keyframe_request"), since).isEmpty())
        << "no keyframe request on the direct control channel once connected";
    ASSERT_NO_FATAL_FAILURE(awaitDirect("promotion on the first track frame"));

    const qint64 beforeInput = peer().lastSeq();
    click();
    const QJsonObject input = directMessage(QStringLiteral("input_event"), beforeInput);
    ASSERT_FALSE(input.isEmpty()) << "the click did not travel on the direct path";
    EXPECT_GE(input.value("message").toObject().value("directSequence").toInt(), 1)
        << "a click is numbered on the direct path, so the agent acknowledges it";
}

TEST_F(DirectModelTest, AgentOfferReplacesThePathAndTheViewerAnswers)
{
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the viewer's own offer"));
    const qint64 since = peer().lastSeq();
    peer().expectOk(QStringLiteral("direct_offer"));
    EXPECT_FALSE(
        peer().waitEvent(QStringLiteral("p2p_signal"), { { "type", "p2p_answer" } }, since).isEmpty());
    EXPECT_FALSE(
        peer().waitEvent(QStringLiteral("direct_state"), { { "state", "connected" } }, since).isEmpty());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the answered agent offer"));
    const qint64 beforeInput = peer().lastSeq();
    click();
    EXPECT_FALSE(directMessage(QStringLiteral("input_event"), beforeInput).isEmpty());
}

TEST_F(DirectModelTest, WithheldAcknowledgementsFallBackToTheRelayAndTheDirectPathReturns)
{
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the first connection"));
    peer().expectOk(QStringLiteral("direct"), { { "set", QJsonObject { { "withhold_acks", true } } } });
    const qint64 since = peer().lastSeq();
    QElapsedTimer clock;
    clock.start();
    click();
    ASSERT_FALSE(directMessage(QStringLiteral("input_event"), since).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !model->session()->isDirectConnected(); }))
        << "awaited the fall-back to the relay";
    EXPECT_GE(clock.elapsed(), 3'900) << "closed before an acknowledgement was 4 s late";
    EXPECT_TRUE(
        log.messages(QStringLiteral("P2P")).filter(QStringLiteral("control_ack_timeout pending=[")).size()
        == 1);

    // The relay carries the session meanwhile, and the direct path is tried again.
    peer().expectOk(QStringLiteral("direct"), { { "set", QJsonObject { { "withhold_acks", false } } } });
    const qint64 afterLoss = peer().lastSeq();
    EXPECT_FALSE(
        peer().waitEvent(QStringLiteral("p2p_signal"), { { "type", "p2p_offer" } }, afterLoss).isEmpty())
        << "no new offer after the fall-back";
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the retry"));
}

} // namespace
} // namespace parlor::test
