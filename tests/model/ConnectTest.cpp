// Session connect and the loss of its socket, without a service. A socket of the scheme "foo"
// fails while the connect is still running; one to a closed port of 127.0.0.1 fails later.
#include "ChangeRecorder.h"
#include "ModelTestSupport.h"

#include "connection/LogCapture.h"

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

const QUrl failsAtOnce(QStringLiteral("foo://127.0.0.1/parlorvine/ws"));

class ConnectTest : public ModelTest
{
protected:
    void useService(const QUrl& url)
    {
        model.reset();
        model = world.makeModel(&clock, url);
    }
};

// The loss of a socket that fails before the connect returns arrives first; the connect must
// not mark the model connected afterwards, or every later connect would be refused.
TEST_F(ConnectTest, ASocketThatFailsBeforeTheConnectReturnsLeavesTheModelDisconnected)
{
    useService(failsAtOnce);
    model->setIsAuthenticated(true);
    LogCapture log;
    await(model->connectToSessionTask(false));
    EXPECT_FALSE(model->session()->isSessionConnected());
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("session.connection_ended")));
    EXPECT_TRUE(log.contains(QStringLiteral("SESSION"), QStringLiteral("connect_superseded")));

    // The next connect is not refused: it opens a socket again.
    await(model->connectToSessionTask(false));
    EXPECT_EQ(
        log.messages(QStringLiteral("SESSION")).count(QStringLiteral("websocket_connected transport=Relay")),
        2);
}

TEST_F(ConnectTest, ConnectIsIgnoredUnlessSignedInAndDisconnected)
{
    LogCapture log;
    await(model->connectToSessionTask(false)); // not signed in
    model->setIsAuthenticated(true);
    SessionTestSeam::setIsSessionConnected(*model, true);
    model->setIsBusy(false);
    ChangeRecorder changes(*model);
    await(model->connectToSessionTask(false)); // already connected
    EXPECT_TRUE(changes.changes().isEmpty());
    EXPECT_TRUE(log.messages(QStringLiteral("SESSION")).isEmpty());
}

TEST_F(ConnectTest, StatusAndFlagsOfNewAndResumedConnects)
{
    struct Case {
        const char* name;
        bool resume;
        bool supportActive;
        QString code;
        bool ended;
        QString status;
        bool reconnecting;
        bool endedAfter;
        bool announcesClipboard;
    };
    const std::vector<Case> cases {
        { "new session", false, false, {}, true, QStringLiteral("legacy.7e816a2f6a9d3a15"), false, false,
            false },
        { "join with a code", false, false, QStringLiteral("654321"), false,
            QStringLiteral("legacy.2e1ab5335e450a83"), false, false, false },
        { "resume during support", true, true, QStringLiteral("654321"), true,
            QStringLiteral("legacy.80f4918a5441a48d"), true, true, true },
        { "resume before support", true, false, QStringLiteral("654321"), false,
            QStringLiteral("legacy.2fe0a7ad4d9152e2"), false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useService(QUrl(QStringLiteral("wss://127.0.0.1:9/parlorvine/ws")));
        model->setIsAuthenticated(true);
        SessionTestSeam::setIsSupportActive(*model, c.supportActive);
        SessionTestSeam::setSessionCode(*model, c.code);
        SessionTestSeam::setIsSessionEnded(*model, c.ended);
        await(model->connectToSessionTask(c.resume));
        EXPECT_TRUE(model->session()->isSessionConnected());
        EXPECT_FALSE(model->isBusy());
        EXPECT_EQ(model->session()->statusText(), model->localized(c.status));
        EXPECT_EQ(model->session()->isReconnecting(), c.reconnecting);
        EXPECT_EQ(model->session()->isSessionEnded(), c.endedAfter);
        EXPECT_EQ(model->clipboard()->isClipboardSettingSyncRunning(), c.announcesClipboard);
        await(model->endSessionTask(true));
    }
}

TEST_F(ConnectTest, ALostSocketWithoutAHeldCodeDropsTheSession)
{
    model->setIsAuthenticated(true);
    SessionTestSeam::setIsSessionConnected(*model, true);
    SessionTestSeam::setIsSupportActive(*model, true);
    SessionTestSeam::setParticipantCount(*model, 3);
    SessionTestSeam::setJoinedAsParticipant(*model, true);
    SessionTestSeam::setShowsParticipantJoinRequest(*model, true);
    SessionTestSeam::setSecurityVerificationCode(*model, QStringLiteral("AB12"));
    model->handleConnectionClosed(QStringLiteral("the socket is gone"));
    EXPECT_FALSE(model->session()->isSessionConnected());
    EXPECT_FALSE(model->session()->isSupportActive());
    EXPECT_EQ(model->session()->participantCount(), 1);
    EXPECT_FALSE(model->session()->joinedAsParticipant());
    EXPECT_FALSE(model->session()->showsParticipantJoinRequest());
    EXPECT_TRUE(model->session()->securityVerificationCode().isEmpty());
    EXPECT_EQ(model->session()->statusText(), QStringLiteral("the socket is gone"));
    EXPECT_FALSE(model->isReconnectTaskRunning());
    EXPECT_EQ(model->currentVoiceCall()->state(), QStringLiteral("idle"));
}

// A lost socket while a session is held keeps support and retries after 0.25 s, 1 s, 2 s and
// then every 5 s, until the session is back or given up.
TEST_F(ConnectTest, ALostSocketDuringSupportIsRetriedOnItsSchedule)
{
    useService(failsAtOnce);
    enterSupport(*model);
    LogCapture log;
    model->handleConnectionClosed(QStringLiteral("lost"));
    EXPECT_TRUE(model->session()->isSupportActive());
    EXPECT_TRUE(model->session()->isReconnecting());
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.80f4918a5441a48d")));
    ASSERT_TRUE(model->isReconnectTaskRunning());
    model->handleConnectionClosed(QStringLiteral("lost again")); // no second task

    const auto attempts = [&] { return log.messages(QStringLiteral("SESSION_RECOVERY")); };
    const auto connects = [&] {
        return log.messages(QStringLiteral("SESSION"))
            .count(QStringLiteral("websocket_connected transport=Relay"));
    };
    ASSERT_TRUE(waitUntil([&] { return attempts().size() == 1; }));
    EXPECT_EQ(
        model->session()->statusText(), model->localized(QStringLiteral("status.remote_pc_reconnecting")));
    const std::vector<std::pair<double, int>> schedule { { 0.24, 0 }, { 0.01, 1 }, { 0.99, 1 }, { 0.01, 2 },
        { 1.99, 2 }, { 0.01, 3 }, { 4.99, 3 }, { 0.01, 4 }, { 5.0, 5 } };
    for (const auto& [seconds, expectedConnects] : schedule) {
        clock.advance(seconds);
        drainEvents();
        EXPECT_EQ(connects(), expectedConnects) << "after " << clock.uptimeSeconds();
    }
    const QStringList expected { QStringLiteral("desktop_transition_reconnect attempt=1"),
        QStringLiteral("desktop_transition_reconnect attempt=2"),
        QStringLiteral("desktop_transition_reconnect attempt=3"),
        QStringLiteral("desktop_transition_reconnect attempt=4"),
        QStringLiteral("desktop_transition_reconnect attempt=5"),
        QStringLiteral("desktop_transition_reconnect attempt=6") };
    EXPECT_EQ(attempts(), expected);

    // The teardown stops the task at once, in the middle of its 5 s wait.
    await(model->endSessionTask(true));
    ASSERT_TRUE(waitUntil([&] { return !model->isReconnectTaskRunning(); }));
    clock.advance(30);
    drainEvents();
    EXPECT_EQ(connects(), 5);
}

} // namespace
} // namespace parlor::test
