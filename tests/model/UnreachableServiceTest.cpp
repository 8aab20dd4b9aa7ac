// What the technician reads when the service cannot be reached or ends the socket, against the
// test peer: at sign-in, and while a held session reconnects.
#include "ModelPeerFixture.h"

#include "connection/LogCapture.h"
#include "connection/ServiceEndpoint.h"
#include "connection/ViewerConnection.h"
#include "model/ChatController.h"
#include "model/Localization.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTcpServer>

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

    int reconnectAttempts(const LogCapture& log) const
    {
        return int(log.messages(QStringLiteral("SESSION_RECOVERY"))
                       .filter(QStringLiteral("desktop_transition_reconnect"))
                       .size());
    }

private:
    QObject m_listening;
    QStringList m_statuses;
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
        ASSERT_TRUE(waitUntil(
            [&] {
                return model->session()->isSessionConnected()
                    && !model->session()->securityVerificationCode().isEmpty();
            },
            30'000))
            << "the session did not come back";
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
    const auto chatTexts = [&] {
        QStringList texts;
        for (const auto& event : viewerMessages(QStringLiteral("clipboard"), since,
                 { { "clipboard", QJsonObject { { "action", "session_chat" } } } }))
            texts << event.toObject()
                         .value("message")
                         .toObject()
                         .value("clipboard")
                         .toObject()
                         .value("text")
                         .toString();
        return texts;
    };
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
    ASSERT_TRUE(waitUntil(
        [&] {
            return model->session()->isSessionConnected()
                && !model->session()->securityVerificationCode().isEmpty();
        },
        30'000))
        << "the session did not come back";
    ASSERT_TRUE(model->chat()->sendChatMessage(QStringLiteral("after")));
    ASSERT_TRUE(waitUntil([&] { return chatTexts().contains(u"after"); })) << "the line after did not arrive";
    ASSERT_TRUE(peer().sync());
    EXPECT_EQ(chatTexts().join(u'|').toStdString(), "before|during|after");
    for (const SessionChatMessage& line : model->chat()->chatMessages()) {
        if (line.id == duringId)
            EXPECT_EQ(line.delivery, ChatLineDelivery::sent);
    }
}

} // namespace
} // namespace parlor::test
