// The connection's parts that need no peer: its initial state, the preference's raw values,
// the service address, and the socket channel's time-outs on a manual clock.
#include "AsyncTestSupport.h"

#include "connection/NetworkError.h"
#include "connection/ServiceEndpoint.h"
#include "connection/ViewerConnection.h"
#include "connection/WebSocketChannel.h"
#include "core/ManualClock.h"

#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

TEST(ViewerConnectionStateTest, AFreshConnectionIsIdle)
{
    ViewerConnection connection;
    EXPECT_EQ(connection.sessionGeneration(), 0u);
    EXPECT_EQ(connection.participantCount(), 1);
    EXPECT_EQ(connection.transportPreference(), SessionTransportPreference::automatic);
    EXPECT_EQ(connection.systemAudioQuality(), SystemAudioQuality::automatic);
    EXPECT_FALSE(connection.systemAudioEnabled());
    EXPECT_FALSE(connection.hasSessionSocket());
    EXPECT_FALSE(connection.hasSessionEncryption());
    EXPECT_EQ(connection.directTransport(), nullptr);
}

TEST(ViewerConnectionStateTest, LeavingWithoutASessionOnlyRaisesTheGeneration)
{
    ViewerConnection connection;
    await(connection.applyTransportPreference(SessionTransportPreference::relay));
    await(connection.leaveSession());
    EXPECT_EQ(connection.sessionGeneration(), 1u);
    EXPECT_EQ(connection.transportPreference(), SessionTransportPreference::automatic);
}

TEST(SessionTransportPreferenceTest, OnlyTheExactRawValuesMakeAPreference)
{
    for (auto preference : allSessionTransportPreferences)
        EXPECT_EQ(sessionTransportPreferenceFromRaw(raw(preference)), preference);
    for (const char* text : { "Automatic", "DIRECT", "Relay", "", " relay", "p2p" })
        EXPECT_FALSE(sessionTransportPreferenceFromRaw(QString::fromLatin1(text))) << text;
}

TEST(ServiceEndpointTest, TheEnvironmentNamesATestServiceElseTheDefaultIsUsed)
{
    const QByteArray saved = qgetenv(ServiceEndpoint::serviceUrlVariable);
    qputenv(ServiceEndpoint::serviceUrlVariable, "wss://127.0.0.1:4443/parlorvine/ws");
    EXPECT_EQ(ServiceEndpoint::serviceUrl(), QUrl("wss://127.0.0.1:4443/parlorvine/ws"));
    qputenv(ServiceEndpoint::serviceUrlVariable, "not a url");
    EXPECT_EQ(ServiceEndpoint::serviceUrl(), QUrl(ServiceEndpoint::defaultServiceUrl));
    qunsetenv(ServiceEndpoint::serviceUrlVariable);
    EXPECT_EQ(ServiceEndpoint::serviceUrl(), QUrl(ServiceEndpoint::defaultServiceUrl));
    EXPECT_EQ(ServiceEndpoint::serviceUrl().path(), "/parlorvine/ws");
    if (!saved.isNull())
        qputenv(ServiceEndpoint::serviceUrlVariable, saved);
}

TEST(ServiceEndpointTest, LoginAddressCarriesOnlyTheRole)
{
    EXPECT_EQ(ServiceEndpoint::loginUrl(QUrl("wss://h.test:1/parlorvine/ws?x=1")).toString(),
        "wss://h.test:1/parlorvine/ws?role=viewer-auth");
}

TEST(ServiceEndpointTest, SessionAddressEncodesEveryValue)
{
    const QUrl base("wss://h.test/parlorvine/ws");
    const QUrl url
        = ServiceEndpoint::sessionUrl(base, { "Ann's PC & Co+1 = Zürich", "123456", false, false, {} });
    EXPECT_EQ(url.query(QUrl::FullyEncoded),
        "role=viewer&name=Ann%27s%20PC%20%26%20Co%2B1%20%3D%20Z%C3%BCrich&code=123456&join=true");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("name", QUrl::FullyDecoded), "Ann's PC & Co+1 = Zürich");
}

TEST(ServiceEndpointTest, MachineNameIsNeverEmpty)
{
    EXPECT_FALSE(machineDisplayName().isEmpty());
    EXPECT_EQ(newHexIdentifier().size(), 32);
    EXPECT_NE(newHexIdentifier(), newHexIdentifier());
}

TEST(WebSocketChannelTest, OpeningTimesOutOnTheClockAndReceivingFailsAfterwards)
{
    QTcpServer silent; // accepts the connection and never answers the handshake
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    ManualClock clock;
    auto channel = WebSocketChannel::create(clock, ServiceEndpoint::tlsConfiguration());
    channel->open(QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(silent.serverPort()))), 60);
    auto receiving = channel->receive();
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    clock.advance(59.9);
    drainEvents();
    EXPECT_FALSE(receiving.isReady());
    clock.advance(0.1);
    try {
        await(std::move(receiving));
        ADD_FAILURE() << "received from a socket that never opened";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.code(), NetworkError::Code::timedOut);
    }
    try {
        await(channel->sendText("late"));
        ADD_FAILURE() << "sent on a socket that never opened";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.code(), NetworkError::Code::timedOut);
    }
}

TEST(WebSocketChannelTest, ARefusedConnectionFailsTheWaiters)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    ManualClock clock;
    auto channel = WebSocketChannel::create(clock, ServiceEndpoint::tlsConfiguration());
    channel->open(QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port))), 60);
    try {
        await(channel->waitOpen());
        ADD_FAILURE() << "opened a refused connection";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.code(), NetworkError::Code::connectionFailed);
        EXPECT_FALSE(error.description().isEmpty());
    }
}

} // namespace
} // namespace parlor::test
