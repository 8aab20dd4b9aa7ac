// What the technician reads when the service cannot be reached or ends the socket, against the
// test peer: at sign-in, and while a held session reconnects.
#include "ModelPeerFixture.h"

#include "connection/LogCapture.h"
#include "connection/ServiceEndpoint.h"
#include "connection/TcpForwarder.h"
#include "connection/ViewerConnection.h"
#include "model/ChatController.h"
#include "model/Localization.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QTcpServer>

#include <cstdio>
#include <functional>

namespace parlor::test
{
namespace
{

// Trusts only the system's authorities while it lives: the peer's certificate, made by a CA of
// its own, is then one the viewer does not trust.
class PeerCaNotTrusted
{
public:
    PeerCaNotTrusted()
        : m_saved(qgetenv(ServiceEndpoint::extraCaVariable))
    {
        qunsetenv(ServiceEndpoint::extraCaVariable);
    }
    ~PeerCaNotTrusted() { qputenv(ServiceEndpoint::extraCaVariable, m_saved); }

private:
    QByteArray m_saved;
};

class UnreachableServiceTest : public ModelPeerFixture
{
protected:
    // From here on, every status line the model shows, in order.
    void recordStatuses()
    {
        QObject::connect(model->session(), &SessionController::statusTextChanged, &m_listening,
            [this] { m_statuses.append(model->session()->statusText()); });
    }
    void forgetStatuses() { m_statuses.clear(); }
    const QStringList& statuses() const { return m_statuses; }

    // The status of a held session that cannot reach the server, for a loss between `before`
    // and `after` (either minute when the two differ).
    QStringList unreachableTexts(const QDateTime& before, const QDateTime& after, const QString& reason)
    {
        QStringList texts;
        for (const QDateTime& at : { before, after }) {
            const QString text
                = Localization::format(model->localized(QStringLiteral("session.server_unreachable_since")),
                    { at.toString(QStringLiteral("HH:mm")), reason });
            if (!texts.contains(text))
                texts << text;
        }
        return texts;
    }

    // The fixture's model made again, reaching the peer through a forwarder of its own.
    TcpForwarder& behindForwarder()
    {
        m_forwarder = std::make_unique<TcpForwarder>(quint16(QUrl(peer().url()).port()));
        EXPECT_TRUE(m_forwarder->isListening());
        model = world.makeModel(&Clock::system(), m_forwarder->url(QUrl(peer().url())));
        return *m_forwarder;
    }

    bool statusSays(const QString& text) const { return model->session()->statusText().contains(text); }
    bool sessionIsBack() const
    {
        return model->session()->isSessionConnected()
            && !model->session()->securityVerificationCode().isEmpty();
    }

    int reconnectAttempts(const LogCapture& log) const
    {
        return int(log.messages(QStringLiteral("SESSION_RECOVERY"))
                       .filter(QStringLiteral("desktop_transition_reconnect"))
                       .size());
    }

private:
    QObject m_listening;
    QStringList m_statuses;
    std::unique_ptr<TcpForwarder> m_forwarder;
};

// A server whose certificate is not trusted, or a port where nothing listens, read "could not
// connect" at sign-in: each says what is wrong.
TEST_F(UnreachableServiceTest, SignInSaysWhyTheServerCannotBeReached)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl refusing(QStringLiteral("wss://127.0.0.1:%1/parlorvine/ws").arg(closed.serverPort()));
    closed.close();
    const struct {
        const char* name;
        QUrl service; // empty: the peer
        bool trustPeer;
        const char* key;
    } cases[] = {
        { "certificate not trusted", QUrl(), false, "network.certificate_not_trusted" },
        { "refused", refusing, true, "network.connection_refused" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PeerCaNotTrusted> untrusted;
        if (!c.trustPeer)
            untrusted.emplace();
        auto viewer = world.makeModel(&Clock::system(), c.service);
        viewer->signIn()->setViewerID(peer().demoAccount().value("id").toString());
        viewer->signIn()->setPassword(peer().demoAccount().value("password").toString());
        viewer->signIn()->login();
        ASSERT_TRUE(waitUntil([&] { return viewer->alerts()->showsError(); })) << "no error shown";
        EXPECT_EQ(viewer->alerts()->errorMessage(), viewer->localized(QLatin1String(c.key)));
        EXPECT_FALSE(viewer->signIn()->isAuthenticated());
        EXPECT_FALSE(viewer->isBusy());
    }
}

// The service's certificate stops being trusted while a session runs: the reconnect keeps its
// schedule, and from its first failed attempt on the status says why and since when, the same
// text through every attempt, with the session not connected (so no route is shown). Once the
// certificate is trusted again the session comes back.
TEST_F(UnreachableServiceTest, AReconnectThatCannotReachTheServerSaysWhyAndSinceWhen)
{
    signInToSupport();
    LogCapture log;
    std::optional<PeerCaNotTrusted> untrusted;
    untrusted.emplace();
    recordStatuses();
    const QDateTime before = QDateTime::currentDateTime();
    peer().expectOk(QStringLiteral("drop_socket"), { { "mode", "abort" } });
    ASSERT_TRUE(waitUntil([&] { return !model->session()->isSessionConnected(); }));
    const QDateTime after = QDateTime::currentDateTime();
    const QStringList expected = unreachableTexts(
        before, after, model->localized(QStringLiteral("network.certificate_not_trusted")));

    // Attempts 1 to 4 come within 3.25 s; the fourth fails after a wait of 2 s.
    ASSERT_TRUE(waitUntil([&] { return reconnectAttempts(log) >= 4; }, 30'000)) << "the reconnect stopped";
    ASSERT_TRUE(waitUntil([&] { return expected.contains(model->session()->statusText()); }))
        << model->session()->statusText().toStdString();
    EXPECT_FALSE(model->session()->isSessionConnected());
    EXPECT_TRUE(model->session()->isSupportActive());
    const qsizetype first = statuses().indexOf(model->session()->statusText());
    QStringList since = statuses().mid(first);
    since.removeDuplicates();
    EXPECT_EQ(since.size(), 1) << "the status changed between attempts: "
                               << statuses().join(u'|').toStdString();
    EXPECT_TRUE(
        statuses().mid(0, first).contains(model->localized(QStringLiteral("status.remote_pc_reconnecting"))))
        << "the first attempt did not say the remote PC is coming back: "
        << statuses().join(u'|').toStdString();

    untrusted.reset();
    ASSERT_TRUE(waitUntil([&] { return model->session()->isSessionConnected(); }, 30'000))
        << "the session did not come back";
    ASSERT_TRUE(waitUntil([&] { return !model->session()->securityVerificationCode().isEmpty(); }));
    EXPECT_FALSE(expected.contains(model->session()->statusText()));
}

// A server that ends the socket with a code of its own: the status says that code and the reason
// it gave (not a normal close), and the session comes back through the reconnect.
TEST_F(UnreachableServiceTest, AServerCloseShowsTheServersCodeAndReason)
{
    const struct {
        int code;
        const char* reason;
    } cases[] = { { 1011, "agent crashed" }, { 4000, "session replaced" } };
    signInToSupport();
    recordStatuses();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        forgetStatuses();
        const QDateTime before = QDateTime::currentDateTime();
        peer().expectOk(QStringLiteral("drop_socket"),
            { { "mode", "close" }, { "code", c.code }, { "reason", QString::fromLatin1(c.reason) } });
        ASSERT_TRUE(waitUntil([&] { return !model->session()->isSessionConnected(); }));
        const QDateTime after = QDateTime::currentDateTime();
        const QString reason
            = Localization::format(model->localized(QStringLiteral("network.closed_by_server_reason")),
                { c.code, QString::fromLatin1(c.reason) });
        const QStringList expected = unreachableTexts(before, after, reason);
        ASSERT_TRUE(waitUntil([&] { return sessionIsBack(); }, 30'000)) << "the session did not come back";
        bool shown = false;
        for (const QString& text : expected)
            shown = shown || statuses().contains(text);
        EXPECT_TRUE(shown) << statuses().join(u'|').toStdString();
    }
}

// A chat line typed while the server cannot be reached, between two reconnect attempts (no socket
// open), goes out once the session is back: once, between the lines typed before and after, and
// its row no longer waits.
TEST_F(UnreachableServiceTest, AChatLineTypedWhileTheServerCannotBeReachedGoesOutOnceItIsBack)
{
    signInToSupport();
    const qint64 since = peer().lastSeq();
    const auto chatTexts = [&] { return clipboardTexts(since, { { "action", "session_chat" } }); };
    ASSERT_TRUE(model->chat()->sendChatMessage(QStringLiteral("before")));
    ASSERT_TRUE(waitUntil([&] { return chatTexts().contains(u"before"); }))
        << "the first line did not arrive";

    LogCapture log;
    std::optional<PeerCaNotTrusted> untrusted;
    untrusted.emplace();
    peer().expectOk(QStringLiteral("drop_socket"), { { "mode", "abort" } });
    ASSERT_TRUE(waitUntil([&] { return !model->session()->isSessionConnected(); }));
    // The first attempt failed and the second waits its second: no socket is open.
    ASSERT_TRUE(waitUntil(
        [&] { return reconnectAttempts(log) >= 2 && !model->connection().hasSessionSocket(); }, 30'000))
        << "the reconnect did not come to its second attempt";
    ASSERT_TRUE(model->chat()->sendChatMessage(QStringLiteral("during")));
    const QString duringId = model->chat()->chatMessages().last().id;
    EXPECT_EQ(model->chat()->chatMessages().last().delivery, ChatLineDelivery::waiting);

    untrusted.reset();
    ASSERT_TRUE(waitUntil([&] { return sessionIsBack(); }, 30'000)) << "the session did not come back";
    ASSERT_TRUE(model->chat()->sendChatMessage(QStringLiteral("after")));
    ASSERT_TRUE(waitUntil([&] { return chatTexts().contains(u"after"); })) << "the line after did not arrive";
    ASSERT_TRUE(peer().sync());
    EXPECT_EQ(chatTexts().join(u'|').toStdString(), "before|during|after");
    for (const SessionChatMessage& line : model->chat()->chatMessages()) {
        if (line.id == duringId)
            EXPECT_EQ(line.delivery, ChatLineDelivery::sent);
    }
}

// A reconnect that waits on a server which accepts connections and never answers holds nothing
// up: a termination signal, closing the window and choosing to end, and End Session (usable all
// the while) each end the attempt and are done at once, where they used to wait out the attempt's
// minute. An end for everyone that could not reach the server says so.
TEST_F(UnreachableServiceTest, LeavingWhileAReconnectHangsEndsTheAttemptAtOnce)
{
    const struct {
        const char* name;
        std::function<void(ViewerModel&)> act;
        bool quits;
    } cases[] = {
        { "termination signal", [](ViewerModel& m) { m.leaveAndQuit(); }, true },
        { "window closed, ended",
            [](ViewerModel& m) {
                m.confirmEndSession(true);
                m.alerts()->answer(0);
            },
            true },
        { "End Session, ended",
            [](ViewerModel& m) {
                m.confirmEndSession(false);
                m.alerts()->answer(0);
            },
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TcpForwarder& forwarder = behindForwarder();
        world.terminateCount = 0;
        // Each case's model is another installation: nobody holds the account when it signs in.
        peer().expectOk(
            QStringLiteral("set_login_holder"), { { "account", peer().demoAccount().value("id") } });
        ASSERT_NO_FATAL_FAILURE(signInToSupport());
        forwarder.setMode(TcpForwarder::Mode::hang);
        forwarder.resetConnections();
        ASSERT_TRUE(waitUntil([&] { return forwarder.hangingConnections() >= 1; }, 15'000))
            << "no reconnect attempt reached the hanging server";
        ASSERT_TRUE(model->session()->isReconnecting());
        ASSERT_TRUE(model->session()->isSupportActive());
        // What End Session's button is enabled by.
        ASSERT_FALSE(model->session()->isEndingSession());

        QElapsedTimer elapsed;
        elapsed.start();
        c.act(*model);
        const bool done = waitUntil(
            [&] {
                return c.quits ? world.terminateCount == 1
                               : model->session()->isSessionEnded() && !model->session()->isEndingSession();
            },
            10'000);
        ASSERT_TRUE(done) << "still waiting on the hanging attempt after 10 s";
        std::printf("%s while a reconnect hangs: done after %lld ms\n", c.name, qint64(elapsed.elapsed()));
        EXPECT_EQ(world.terminateCount, c.quits ? 1 : 0);
        ASSERT_TRUE(waitUntil([&] { return forwarder.hangingConnections() == 0; }))
            << "the attempt's connection stayed open";
        EXPECT_FALSE(model->session()->isSessionConnected());
        EXPECT_FALSE(model->session()->isReconnecting());
        if (!c.quits)
            EXPECT_EQ(model->session()->statusText(),
                model->localized(QStringLiteral("session.end_not_delivered")));
    }
}

// While an attempt waits on a server that accepts and never answers, the status no longer keeps
// the previous attempt's reason until the attempt times out: it says the server is not answering
// yet. Once the server answers again the session comes back.
TEST_F(UnreachableServiceTest, AnAttemptThatHangsSaysTheServerIsNotAnsweringYet)
{
    TcpForwarder& forwarder = behindForwarder();
    signInToSupport();
    recordStatuses();
    forwarder.refuse();
    forwarder.resetConnections();
    const QString refused = model->localized(QStringLiteral("network.connection_refused"));
    ASSERT_TRUE(waitUntil([&] { return statusSays(refused); }, 15'000))
        << statuses().join(u'|').toStdString();

    forwarder.setMode(TcpForwarder::Mode::hang);
    ASSERT_TRUE(forwarder.listenAgain());
    ASSERT_TRUE(waitUntil([&] { return forwarder.hangingConnections() >= 1; }, 15'000))
        << "no attempt reached the hanging server";
    const QString notAnswering = model->localized(QStringLiteral("network.not_answering_yet"));
    // Well before the attempt's own time-out.
    ASSERT_TRUE(waitUntil([&] { return statusSays(notAnswering); }, 15'000))
        << "the status kept: " << model->session()->statusText().toStdString();
    EXPECT_FALSE(statusSays(refused));
    EXPECT_TRUE(model->session()->isReconnecting());
    EXPECT_FALSE(model->session()->isSessionConnected());

    forwarder.setMode(TcpForwarder::Mode::forward);
    forwarder.resetConnections();
    ASSERT_TRUE(waitUntil([&] { return sessionIsBack(); }, 30'000)) << "the session did not come back";
    EXPECT_FALSE(statusSays(notAnswering));
}

// A session socket whose connection stays up while every byte is lost, both ways: the viewer
// notices within seconds (the far side answers no ping), says so as it says every outage, and
// reconnects.
TEST_F(UnreachableServiceTest, ASilentLinkIsNoticedAndTheSessionReconnects)
{
    TcpForwarder& forwarder = behindForwarder();
    signInToSupport();
    recordStatuses();
    const QDateTime before = QDateTime::currentDateTime();
    QElapsedTimer elapsed;
    elapsed.start();
    forwarder.swallowOpenConnections();
    // Within seconds: twice the 10 s of silence the viewer allows.
    ASSERT_TRUE(waitUntil([&] { return !model->session()->isSessionConnected(); }, 20'000))
        << "a link that carries nothing went unnoticed";
    std::printf("silent link noticed after %lld ms\n", qint64(elapsed.elapsed()));
    const QStringList expected = unreachableTexts(
        before, QDateTime::currentDateTime(), model->localized(QStringLiteral("network.went_silent")));
    ASSERT_TRUE(waitUntil([&] { return sessionIsBack(); }, 30'000)) << "the session did not come back";
    bool said = false;
    for (const QString& text : expected)
        said = said || statuses().contains(text);
    EXPECT_TRUE(said) << statuses().join(u'|').toStdString();
}

} // namespace
} // namespace parlor::test
