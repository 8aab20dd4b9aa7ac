// Session connect and the loss of its socket, without a service. A socket of the scheme "foo"
// fails while the connect is still running; one to a closed port of 127.0.0.1 fails later.
#include "ChangeRecorder.h"
#include "ModelTestSupport.h"

#include "connection/LogCapture.h"
#include "model/Localization.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTcpServer>

namespace parlor::test
{
namespace
{

const QUrl failsAtOnce(QStringLiteral("foo://127.0.0.1/parlorvine/ws"));

// A loopback port on which nothing listens: a connect to it is refused.
QUrl closedService()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return {};
    const quint16 port = server.serverPort();
    server.close();
    return QUrl(QStringLiteral("wss://127.0.0.1:%1/parlorvine/ws").arg(port));
}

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
    SignInTestSeam::setIsAuthenticated(*model, true);
    LogCapture log;
    await(model->connectToSessionTask(false));
    EXPECT_FALSE(model->session()->isSessionConnected());
    EXPECT_FALSE(model->isBusy());
    // Said with why: the socket never opened.
    EXPECT_EQ(model->session()->statusText(),
        Localization::format(model->localized(QStringLiteral("session.connection_ended_reason")),
            { model->localized(QStringLiteral("network.connection_failed")) }));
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
    SignInTestSeam::setIsAuthenticated(*model, true);
    SessionTestSeam::setIsSessionConnected(*model, true);
    model->setIsBusy(false);
    ChangeRecorder changes(*model);
    await(model->connectToSessionTask(false)); // already connected
    EXPECT_TRUE(changes.changes().isEmpty());
    EXPECT_TRUE(log.messages(QStringLiteral("SESSION")).isEmpty());
}

// The statuses and flags a connect sets while its socket opens. A refused socket is no
// connection: the model stays disconnected (what connected sessions announce is checked against
// the test peer).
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
    };
    const std::vector<Case> cases {
        { "new session", false, false, {}, true, QStringLiteral("legacy.7e816a2f6a9d3a15"), false, false },
        { "join with a code", false, false, QStringLiteral("654321"), false,
            QStringLiteral("legacy.2e1ab5335e450a83"), false, false },
        { "resume during support", true, true, QStringLiteral("654321"), true,
            QStringLiteral("legacy.80f4918a5441a48d"), true, true },
        { "resume before support", true, false, QStringLiteral("654321"), false,
            QStringLiteral("legacy.2fe0a7ad4d9152e2"), false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useService(closedService());
        SignInTestSeam::setIsAuthenticated(*model, true);
        SessionTestSeam::setIsSupportActive(*model, c.supportActive);
        SessionTestSeam::setSessionCode(*model, c.code);
        SessionTestSeam::setIsSessionEnded(*model, c.ended);
        ChangeRecorder changes(*model);
        // The model as the connect leaves it, before the loss of its socket is handled.
        struct Seen {
            bool connected = true, busy = true, reconnecting = false, ended = false, announcing = true;
            QString status;
        } seen;
        await([](ViewerModel& m, bool resume, Seen& seen) -> QCoro::Task<void> {
            co_await m.connectToSessionTask(resume);
            seen = { m.session()->isSessionConnected(), m.isBusy(), m.session()->isReconnecting(),
                m.session()->isSessionEnded(), m.clipboard()->isClipboardSettingSyncRunning(),
                m.session()->statusText() };
        }(*model, c.resume, seen));
        EXPECT_FALSE(seen.connected);
        EXPECT_EQ(changes.count(QStringLiteral("isSessionConnected")), 0);
        EXPECT_FALSE(seen.busy);
        EXPECT_EQ(seen.status, model->localized(c.status));
        EXPECT_EQ(seen.reconnecting, c.reconnecting);
        EXPECT_EQ(seen.ended, c.endedAfter);
        EXPECT_FALSE(seen.announcing);
        await(model->endSessionTask(true));
    }
}

// The status while the server cannot be reached: why, and since when the session is away. The
// time is the wall clock's when the session was lost; a test that runs across a minute's turn
// accepts either minute.
QStringList unreachableTexts(
    ViewerModel& model, const QDateTime& lostBefore, const QDateTime& lostAfter, const QString& reasonKey)
{
    QStringList texts;
    for (const QDateTime& at : { lostBefore, lostAfter }) {
        const QString text
            = Localization::format(model.localized(QStringLiteral("session.server_unreachable_since")),
                { at.toString(QStringLiteral("HH:mm")), model.localized(reasonKey) });
        if (!texts.contains(text))
            texts << text;
    }
    return texts;
}

// With no server listening (refused) or one that never answers the opening handshake, the
// reconnect goes on every 5 s. No attempt reports the model connected, not even for a moment;
// once the first attempt failed, the status says why and since when, and keeps that one text
// through every later attempt; nor does the reconnect ever give up.
TEST_F(ConnectTest, AnUnreachableServiceIsNeverReportedConnectedAndSaysWhySinceWhen)
{
    QTcpServer silent; // accepts connections and never answers their handshake
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const struct {
        const char* name;
        QUrl service;
        double failsAfter; // seconds of the clock an attempt takes to fail
        const char* reasonKey;
    } cases[] = {
        { "refused", closedService(), 0, "network.connection_refused" },
        { "no answer", QUrl(QStringLiteral("wss://127.0.0.1:%1/parlorvine/ws").arg(silent.serverPort())), 60,
            "network.no_answer" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useService(c.service);
        enterSupport(*model);
        LogCapture log;
        int connectedReports = 0;
        QStringList statuses;
        const QObject listening;
        QObject::connect(model->session(), &SessionController::isSessionConnectedChanged, &listening, [&] {
            if (model->session()->isSessionConnected())
                ++connectedReports;
        });
        QObject::connect(model->session(), &SessionController::statusTextChanged, &listening,
            [&] { statuses.append(model->session()->statusText()); });
        const QDateTime lostBefore = QDateTime::currentDateTime();
        model->handleConnectionClosed(QStringLiteral("lost"));
        const QDateTime lostAfter = QDateTime::currentDateTime();

        const auto failed = [&] {
            return log.messages(QStringLiteral("SESSION"))
                .filter(QStringLiteral("websocket_not_opened"))
                .size();
        };
        const auto attempts = [&] { return log.messages(QStringLiteral("SESSION_RECOVERY")).size(); };
        qsizetype statusesBeforeFirstFailure = 0;
        constexpr int cycles = 6;
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            // Each advance starts one attempt: the task waits for it once its last socket failed.
            ASSERT_TRUE(waitUntil([&] { return attempts() == cycle; }))
                << "attempt " << cycle << " was not announced";
            clock.advance(5.0);
            if (c.failsAfter > 0) {
                ASSERT_TRUE(waitUntil([&] { return model->isBusy(); }))
                    << "attempt " << cycle << " did not start";
                clock.advance(c.failsAfter);
            }
            ASSERT_TRUE(waitUntil([&] { return failed() == cycle; }))
                << "attempt " << cycle << " did not fail";
            ASSERT_TRUE(waitUntil([&] { return !model->isBusy(); }));
            EXPECT_FALSE(model->session()->isSessionConnected());
            if (cycle == 1)
                statusesBeforeFirstFailure = statuses.size() - 1;
        }
        EXPECT_EQ(connectedReports, 0)
            << "reported connected in " << connectedReports << " of " << cycles << " attempts";
        const QStringList expected
            = unreachableTexts(*model, lostBefore, lostAfter, QLatin1String(c.reasonKey));
        EXPECT_TRUE(expected.contains(model->session()->statusText()))
            << model->session()->statusText().toStdString();
        QStringList sinceFirstFailure = statuses.mid(statusesBeforeFirstFailure);
        sinceFirstFailure.removeDuplicates();
        EXPECT_EQ(sinceFirstFailure, QStringList { model->session()->statusText() })
            << "the status changed between attempts: " << statuses.join(u'|').toStdString();
        EXPECT_TRUE(model->session()->isReconnecting());
        EXPECT_TRUE(model->isReconnectTaskRunning());
        await(model->endSessionTask(true));
    }
}

TEST_F(ConnectTest, ALostSocketWithoutAHeldCodeDropsTheSession)
{
    SignInTestSeam::setIsAuthenticated(*model, true);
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
    // The reconnect's own announcement tells the technician that the remote PC is coming back.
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
