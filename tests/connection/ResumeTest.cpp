// A session socket lost and resumed: the encryption state goes with the lost socket, and sealed
// messages sent before the resumed handshake ends wait for its keys. The test peer checks every
// sealed message against the keys and sender id of the socket it came on.
#include "SessionFixture.h"

namespace parlor::test
{
namespace
{

class ResumeTest : public SessionFixture
{
protected:
    // Drops the session's socket on the peer's side and waits until the connection saw it end.
    void loseSocket(Session& session)
    {
        peer().expectOk("drop_socket", { { "session", session.code }, { "mode", "abort" } });
        ASSERT_TRUE(waitUntil([&] { return !session.record->ended.isEmpty(); }))
            << "the connection did not report the lost socket";
    }

    // Resumes the session on a new socket and returns the peer's number of that socket.
    void resume(Session& session, qint64 since)
    {
        await(session.connection->connectSession(
            token(), session.code, true, true, recordInto(session.record)));
        const QJsonObject resumed
            = peer().waitEvent("session_resumed", { { "session", session.code } }, since);
        ASSERT_FALSE(resumed.isEmpty()) << "the peer did not resume the session";
        session.viewer = resumed.value("viewer").toInt();
    }

    // Sealed messages of one type that the peer opened from this viewer's socket.
    QJsonArray sealedFrom(const Session& session, const QString& type, qint64 since)
    {
        return peer().events(
            "viewer_message", { { "type", type }, { "sealed", true }, { "viewer", session.viewer } }, since);
    }
};

TEST_F(ResumeTest, MessagesSentBeforeTheResumedHandshakeGoOutUnderTheNewKeys)
{
    auto session = openSession();
    const QString firstCode = session->record->securityCode();
    loseSocket(*session);
    EXPECT_FALSE(session->connection->hasSessionEncryption()) << "the keys went with the socket";

    LogCapture log;
    const qint64 since = peer().lastSeq();
    ViewerConnection& c = *session->connection;
    // What the model sends as soon as the socket is open, before any handshake: its clipboard
    // setting first of all.
    // The connect is not awaited first: it returns once the socket opened, and on a slow machine
    // the handshake may be done by then, so nothing would wait in the hold.
    QCoro::Task<bool> connecting
        = c.connectSession(token(), session->code, true, true, recordInto(session->record));
    await(c.sendClipboard(session->code, clipboardSetting()));
    await(c.sendPowerCommand(session->code, "cad"));
    await(c.sendRecordingMessage(session->code, "recording_state", newHexIdentifier(), false));
    await(c.sendFileTransferMessage(session->code, "file_transfer_cancel", cancelOf(newHexIdentifier())));
    await(c.sendVoiceCall(session->code, "Tester", voiceAudio(1)));
    EXPECT_EQ(c.heldMessageCount(), 4) << "the voice frame is worthless late and not held";
    EXPECT_TRUE(await(std::move(connecting))) << "the resumed socket did not open";
    // Clear messages do not wait.
    await(c.sendJoinAvailability(session->code, true));
    const QJsonObject resumed = peer().waitEvent("session_resumed", { { "session", session->code } }, since);
    ASSERT_FALSE(resumed.isEmpty());
    session->viewer = resumed.value("viewer").toInt();
    ASSERT_FALSE(peer()
                     .waitEvent("viewer_message",
                         { { "type", "viewer_join_availability" }, { "viewer", session->viewer } }, since)
                     .isEmpty());

    const QJsonObject ready
        = peer().waitEvent("e2ee_ready_verified", { { "viewer", session->viewer } }, since);
    ASSERT_FALSE(ready.isEmpty()) << "the resumed handshake did not end";
    ASSERT_TRUE(waitUntil([&] { return session->record->securityCode().size() == 4; }));
    EXPECT_EQ(session->record->securityCode(), agentSecurityCode(session->viewer));
    EXPECT_NE(session->record->securityCode(), firstCode);

    const QStringList heldTypes { "clipboard", "power_command", "recording_state", "file_transfer_cancel" };
    ASSERT_TRUE(waitUntil([&] { return !sealedFrom(*session, "file_transfer_cancel", since).isEmpty(); }))
        << "the held messages did not arrive";
    qint64 previousCounter = 0;
    for (const QString& type : heldTypes) {
        SCOPED_TRACE(type.toStdString());
        const QJsonArray arrived = sealedFrom(*session, type, since);
        ASSERT_EQ(arrived.size(), 1);
        const QJsonObject event = arrived.first().toObject();
        EXPECT_GT(event.value("seq").toInteger(), ready.value("seq").toInteger())
            << "sealed before the agent's ready proof";
        EXPECT_GT(event.value("counter").toInteger(), previousCounter) << "held messages keep their order";
        previousCounter = event.value("counter").toInteger();
        EXPECT_TRUE(sent(type, since, false).isEmpty()) << "a held message went in clear";
    }
    EXPECT_EQ(sealedFrom(*session, "clipboard", since)
                  .first()
                  .toObject()
                  .value("message")
                  .toObject()
                  .value("clipboard")
                  .toObject()
                  .value("action")
                  .toString(),
        "sync_enabled");
    EXPECT_EQ(c.heldMessageCount(), 0);
    EXPECT_TRUE(log.contains("E2EE", "held_messages_released count=4"));

    // Once the new keys are confirmed, messages go out at once again.
    const qint64 later = peer().lastSeq();
    await(c.sendVoiceCall(session->code, "Tester", voiceAudio(1)));
    EXPECT_EQ(c.heldMessageCount(), 0);
    EXPECT_TRUE(waitUntil([&] { return !sealedFrom(*session, "voice_call", later).isEmpty(); }));
    EXPECT_TRUE(sealedFrom(*session, "voice_call", since).size() == 1)
        << "the held-back voice frame went out";
    leave(*session);
}

TEST_F(ResumeTest, TheHoldIsBoundedAndLeavingDropsIt)
{
    auto session = openSession();
    loseSocket(*session);
    const PeerSetting silentAgent(peer(), "e2ee_answer", "none", "normal");

    LogCapture log;
    const qint64 since = peer().lastSeq();
    resume(*session, since);
    ASSERT_FALSE(peer().waitEvent("e2ee_hello", { { "viewer", session->viewer } }, since).isEmpty());
    ViewerConnection& c = *session->connection;
    // The hold keeps 256 messages.
    for (qsizetype i = 0; i <= 256; ++i)
        await(c.sendPowerCommand(session->code, "cad"));
    EXPECT_EQ(c.heldMessageCount(), 256);
    EXPECT_EQ(log.messages("E2EE"), QStringList { "held_message_dropped type=power_command reason=full" });

    leave(*session);
    EXPECT_EQ(c.heldMessageCount(), 0);
    EXPECT_TRUE(peer().events("viewer_message", { { "type", "power_command" } }, since).isEmpty());

    // A later session of the same connection holds nothing: its handshake is its first. (While
    // it waits for approval there are no keys, and sealed messages are dropped as before.)
    const PeerSetting manualApproval(peer(), "approval", "manual", "accept");
    const qint64 fresh = peer().lastSeq();
    await(c.connectSession(token(), {}, false, false, recordInto(session->record)));
    const QJsonObject created = peer().waitEvent("session_created", {}, fresh);
    ASSERT_FALSE(created.isEmpty());
    await(c.sendClipboard(created.value("session").toString(), clipboardSetting()));
    EXPECT_EQ(c.heldMessageCount(), 0);
    await(c.leaveSession());
    drainEvents();
}

} // namespace
} // namespace parlor::test
