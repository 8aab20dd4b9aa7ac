// Outgoing routes (clear relay, sealed relay, direct first, direct required, file route) and the
// transport policy driven through a real session: the relay is the test peer, the direct road
// the transport's double, and the timers run on a manual clock.
#include "SessionFixture.h"

#include "connection/NetworkError.h"
#include "connection/ServiceEndpoint.h"
#include "direct/DirectSignalling.h"
#include "protocol/e2ee/E2eeError.h"
#include "support/ImagePicture.h"

namespace parlor::test
{
namespace
{

using Preference = SessionTransportPreference;

// Adds two ways to wait for what the peer received, since a finished send does not yet mean that
// the message has arrived there.
class RouteTest : public SessionFixture
{
protected:
    // Waits until the peer saw `count` messages of a type since `since`, sealed or clear.
    bool seen(const QString& type, qint64 since, bool sealed, int count = 1)
    {
        // More than `count` passes as well, so a test that needs an exact number, or none, looks
        // at `sent()` again after a `flush()`.
        return waitUntil([&] { return sent(type, since, sealed).size() >= count; });
    }
    // Lets the viewer's queued sends reach the peer: a clear marker goes behind them.
    void flush(Session& session)
    {
        // Taken before the marker goes out, so that an earlier join availability is not mistaken
        // for it.
        const qint64 since = peer().lastSeq();
        await(session.connection->sendJoinAvailability(session.code, false));
        // A failed ASSERT leaves only this method; the calling test runs on and is marked as
        // failed.
        ASSERT_TRUE(seen("viewer_join_availability", since, false));
    }
};

// Sends one message of nearly every kind over the relay and sorts them by how they arrived: join
// availability in clear, the others sealed. It then checks that the agent's answers find their way
// back.
TEST_F(RouteTest, EachOperationTakesItsRoadOnTheRelay)
{
    auto session = openSession();
    ViewerConnection& c = *session->connection;
    const QString code = session->code;
    // Everything the peer logged while the session opened lies before this point and is left out
    // of the checks below.
    const qint64 since = peer().lastSeq();

    await(c.sendJoinAvailability(code, true));
    await(c.sendInput(code, mouseMove(0.25, 0.75)));
    await(c.sendPowerCommand(code, "cad"));
    VideoStatsPayload stats;
    stats.decoderOutputFormat = QStringLiteral("nv12");
    await(c.sendVideoStats(code, stats));
    await(c.subscribeSystemAudio(code, "Tester", true, SystemAudioQuality::high));
    await(c.requestSystemInfo(code, newHexIdentifier()));
    DrawingPayload drawing;
    drawing.messageId = newHexIdentifier();
    drawing.strokeId = newHexIdentifier();
    drawing.action = QStringLiteral("begin");
    drawing.tool = QStringLiteral("pen");
    drawing.authorId = QStringLiteral("viewer-1");
    drawing.authorDisplayName = QStringLiteral("Tester");
    drawing.thickness = 3;
    await(c.sendDrawing(code, drawing));
    await(c.sendFileTransferMessage(code, "file_transfer_cancel", cancelOf(newHexIdentifier())));
    FileBrowserPayload browse;
    browse.requestId = newHexIdentifier();
    browse.path = QStringLiteral("C:\\\\Users\\\\Demo\\\\Documents");
    await(c.sendFileBrowserMessage(code, "file_browse_request", browse));
    await(c.sendClipboard(code, clipboardText("copied")));
    VoiceCallPayload ring;
    ring.callId = QStringLiteral("call-1");
    ring.action = QStringLiteral("request");
    await(c.sendVoiceCall(code, "Tester", ring));
    await(c.sendRecordingMessage(code, "recording_request", newHexIdentifier(), true));

    EXPECT_TRUE(seen("viewer_join_availability", since, false));
    for (const char* type :
        { "input_event", "power_command", "video_stats", "audio_subscribe", "system_info_request", "drawing",
            "file_transfer_cancel", "file_browse_request", "clipboard", "voice_call", "recording_request" }) {
        SCOPED_TRACE(type);
        // The sealed copy is awaited first; asking for clear copies before anything arrived would
        // prove nothing.
        ASSERT_TRUE(seen(type, since, true));
        EXPECT_TRUE(sent(type, since, false).isEmpty()) << "a sealed class went in clear";
        const QJsonObject inner = sent(type, since, true).first().toObject().value("message").toObject();
        // The field has to be present and 0 on the relay: a missing one reads as undefined, which
        // does not equal 0.
        EXPECT_EQ(inner.value("directSequence"), QJsonValue(0));
        EXPECT_EQ(inner.value("sessionCode").toString(), code);
    }
    // The agent's sealed answers come back to the model.
    for (const char* type : { "system_info_response", "file_browse_response", "recording_decision" })
        EXPECT_TRUE(waitUntil([&] { return session->record->last(type).has_value(); })) << type;
    // The agent opened the input and moved its pointer there.
    EXPECT_TRUE(waitUntil([&] {
        const QJsonArray pointer
            = peer().expectOk("desktop", { { "session", code } }).value("pointer").toArray();
        // The size is tested before the elements are read, since the pointer may not be there on
        // the first tries. The exact comparison works because 0.25 and 0.75 have exact binary
        // forms.
        return pointer.size() == 2 && pointer[0].toDouble() == 0.25 && pointer[1].toDouble() == 0.75;
    }));
    leave(*session);
}

// While the session waits for approval there are no keys. Sealed kinds then vanish without an
// error, except for file messages, which throw so that their sender learns of it.
TEST_F(RouteTest, WithoutEncryptionSealedClassesAreDroppedAndClearOnesStillGo)
{
    const PeerSetting manualApproval(peer(), "approval", "manual", "accept");
    auto session = openUnapproved();
    ViewerConnection& c = *session->connection;
    const qint64 since = peer().lastSeq();
    await(c.sendPowerCommand(session->code, "cad"));
    await(c.sendInput(session->code, mouseMove(0.5, 0.5)));
    await(c.sendClipboard(session->code, clipboardText("secret")));
    await(c.subscribeSystemAudio(session->code, "Tester", true, SystemAudioQuality::maximum));
    try {
        await(c.sendFileTransferMessage(session->code, "file_transfer_cancel", cancelOf(newHexIdentifier())));
        // Reached only when the send returned normally, which would leave a transfer waiting for a
        // message that never went out.
        ADD_FAILURE() << "a file message without a road was accepted";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.code(), NetworkError::Code::notConnectedToInternet);
    }
    await(c.sendJoinAvailability(session->code, true));
    // This message was sent last, so once it has arrived, any earlier one that slipped out would
    // be in the log as well.
    ASSERT_TRUE(seen("viewer_join_availability", since, false));
    const QJsonArray everything = peer().events("viewer_message", {}, since);
    EXPECT_EQ(everything.size(), 1) << "only the clear join availability went out";

    // The subscription stored meanwhile goes out once the encryption is ready.
    peer().expectOk("approve", { { "session", session->code } });
    // Nothing is sent again by the test: approval alone has to bring out the subscription made
    // above, with its quality and viewer name.
    ASSERT_TRUE(seen("audio_subscribe", since, true));
    const QJsonObject subscription
        = sent("audio_subscribe", since, true).first().toObject().value("message").toObject();
    // The extra parentheses are for the macro, which would otherwise split its arguments at the
    // commas inside the braces.
    EXPECT_EQ(subscription.value("audioSubscription").toObject(),
        (QJsonObject { { "enabled", true }, { "quality", "maximum" } }));
    EXPECT_EQ(subscription.value("viewerName").toString(), "Tester");
    leave(*session);
}

// Differs from the unapproved session: here the encryption state exists but has no group key yet,
// so a sealed send throws instead of being dropped.
TEST_F(RouteTest, BeforeTheHandshakeEndsSealingFailsWithItsError)
{
    const PeerSetting silentAgent(peer(), "e2ee_answer", "none", "normal");
    auto session = openSession(nullptr, false, false);
    // Without this wait the send could run before the encryption state exists and take the other
    // path.
    ASSERT_TRUE(waitUntil([&] { return session->connection->hasSessionEncryption(); }));
    try {
        await(session->connection->sendPowerCommand(session->code, "cad"));
        ADD_FAILURE() << "sealed without a group key";
    } catch (const E2eeError& error) {
        EXPECT_EQ(error.code(), E2eeError::Code::keyUnavailable);
    }
    leave(*session);
}

// With the direct preference set and no direct road, input and the audio subscription must not
// fall back to the relay, while a power command still does.
TEST_F(RouteTest, DirectRequiredWithoutARoadBlocksInputAndSubscriptionOnly)
{
    auto session = openSession();
    await(session->connection->applyTransportPreference(Preference::direct));
    LogCapture log;
    const qint64 since = peer().lastSeq();
    InputPayload click = mouseMove(0.5, 0.5);
    // Turns the move into a click so that the log line has a type of its own to show.
    click.eventType = QStringLiteral("mouse_down");
    click.button = QStringLiteral("left");
    await(session->connection->sendInput(session->code, click));
    await(session->connection->subscribeSystemAudio(
        session->code, "Tester", true, SystemAudioQuality::dataSaver));
    // Goes out behind the two blocked sends. Its arrival, and the flush after it, give a wrongly
    // relayed input or subscription time to show up.
    await(session->connection->sendPowerCommand(session->code, "cad"));
    ASSERT_TRUE(seen("power_command", since, true));
    flush(*session);
    EXPECT_TRUE(sent("input_event", since).isEmpty());
    EXPECT_TRUE(sent("audio_subscribe", since).isEmpty());
    EXPECT_EQ(log.messages("REMOTE_INPUT"),
        QStringList { "send_blocked type=mouse_down reason=direct_unavailable" });
    EXPECT_EQ(log.messages("SYSTEM_AUDIO"), QStringList { "subscription_blocked reason=direct_unavailable" });
    // Blocked means not sent, yet the wish is remembered: both the switch and the quality keep the
    // values asked for.
    EXPECT_TRUE(session->connection->systemAudioEnabled());
    EXPECT_EQ(session->connection->systemAudioQuality(), SystemAudioQuality::dataSaver);
    leave(*session);
}

// Calls the connection before any session exists. The subscription has to be stored, and the two
// sends at the end have to return without throwing, as an exception would fail the test.
TEST_F(RouteTest, SubscriptionIsStoredEvenWithoutASocket)
{
    auto connection = makeConnection();
    await(connection->subscribeSystemAudio("ABC123", "Tester", true, SystemAudioQuality::maximum));
    EXPECT_TRUE(connection->systemAudioEnabled());
    EXPECT_EQ(connection->systemAudioQuality(), SystemAudioQuality::maximum);
    await(connection->sendInput("ABC123", mouseMove(0.1, 0.1)));
    await(connection->sendClipboard("ABC123", clipboardText("x")));
}

// While the socket is backed up (the server takes nothing off it, and a first frame larger than
// the system's buffers waits in front), the frames stay on their way: four wait, the fifth is
// skipped at once.
TEST_F(RouteTest, AtMostFourVoiceFramesAreOnTheirWay)
{
    auto session = openSession();
    const qint64 since = peer().lastSeq();
    // Releases the server's reading in its destructor, so that an ASSERT that leaves the test
    // early does not keep the socket blocked. It is declared after the session and is therefore
    // destroyed before it.
    struct HeldReading {
        PeerProcess& peer;
        QString code;
        void hold(bool held) { peer.expectOk("hold_reading", { { "session", code }, { "held", held } }); }
        ~HeldReading() { peer.command("hold_reading", { { "session", code }, { "held", false } }); }
    } reading { peer(), session->code };
    reading.hold(true);
    // The sends are kept and not awaited one by one: a QCoro task starts running when it is
    // called, so all five overlap, whereas awaiting the first would block until the server reads
    // again.
    std::vector<QCoro::Task<void>> sends;
    for (int i = 0; i < 5; ++i) {
        VoiceCallPayload frame = voiceAudio(i + 1);
        if (i == 0)
            frame.frame->opusData = QString(8 * 1024 * 1024, u'A');
        sends.push_back(session->connection->sendVoiceCall(session->code, "Tester", frame));
    }
    for (int i = 0; i < 4; ++i)
        ASSERT_FALSE(sends[i].isReady()) << "frame " << i + 1 << " went although the server takes nothing";
    // Finished without waiting, although the four before it are still stuck: a skipped frame does
    // not hold up its caller.
    EXPECT_TRUE(sends[4].isReady()) << "the fifth frame waits behind the four";
    reading.hold(false);
    // Lets the four waiting frames finish before anything is counted; the skipped one is already
    // done.
    for (auto& send : sends)
        await(std::move(send));
    ASSERT_TRUE(seen("voice_call", since, true, 4));
    flush(*session);
    // The wait above is content with four or more, so the exact number is checked again once the
    // flush has passed.
    EXPECT_EQ(sent("voice_call", since, true).size(), 4) << "the fifth was skipped";
    // Other voice steps are never skipped, and once the frames went out the next one goes too.
    VoiceCallPayload hangUp;
    hangUp.callId = QStringLiteral("call-1");
    hangUp.action = QStringLiteral("end");
    await(session->connection->sendVoiceCall(session->code, "Tester", voiceAudio(6)));
    await(session->connection->sendVoiceCall(session->code, "Tester", hangUp));
    // Six in all: the four frames that waited, the new frame and the hang-up. The new frame shows
    // that the places on the way are free again.
    ASSERT_TRUE(seen("voice_call", since, true, 6));
    leave(*session);
}

// --- The direct road, through its double --------------------------------------------------

DirectVideoFrameDelivery trackFrame()
{
    // The tests count these frames and look at their order, not at their pixels or at the
    // timestamp, which is the same in each.
    DirectVideoFrameDelivery frame;
    frame.picture = ImagePicture::of(QImage(4, 4, QImage::Format_RGB32));
    frame.rtpTimestamp = 90000;
    return frame;
}

// Puts a double in place of the direct transport. The tests raise its events by hand and read from
// it what the connection sent or started, and time passes for the timers only through
// `clock.advance()`.
class DirectRouteTest : public RouteTest
{
protected:
    // Sessions hold on to this clock by address. As a member of the fixture it outlives those that
    // the test bodies create.
    ManualClock clock;

    std::unique_ptr<Session> openDoubled(std::function<void(TestDirectTransport&)> prepare = {})
    {
        return openSession(&clock, true, true, std::move(prepare));
    }

    // Connects the double, shows its first track frame and waits for the promotion to arrive.
    void promote(Session& session)
    {
        // The channels are marked open before the connection is announced, so that whoever reacts
        // to the announcement already finds them usable.
        session.direct->controlChannelOpen = true;
        session.direct->fileChannelOpen = true;
        session.direct->raiseConnectionChanged(true);
        session.direct->raiseVideoFrame(trackFrame());
        // Looks for any promotion so far, so a second call in the same session would not wait for
        // a new one.
        ASSERT_TRUE(waitUntil([&] { return session.record->transportChanges.contains(true); }));
    }

    // The route as the peer has recorded it for this viewer. Empty when the viewer is not listed,
    // which matches neither "direct" nor "relay", so a polling test simply tries again.
    QString routeSeenByPeer(int viewer)
    {
        for (const auto& entry : peer().command("viewers").value("viewers").toArray()) {
            if (entry.toObject().value("viewer").toInt() == viewer)
                return entry.toObject().value("transportRoute").toString();
        }
        return {};
    }
};

// Follows the signals both ways: an offer raised by the transport reaches the peer unsealed, and
// the agent's answer reaches the transport.
TEST_F(DirectRouteTest, DirectStartsAtSupportAndSignalsTravelInClear)
{
    auto session = openDoubled();
    ASSERT_TRUE(session->direct);
    EXPECT_EQ(session->direct->startedCodes, QStringList { session->code });

    const qint64 since = peer().lastSeq();
    ParlorMessage offer = ParlorMessage::outgoing("p2p_offer", session->code);
    offer.p2p = P2PSignalPayload { "n-1", QStringLiteral("v=0"), std::nullopt, std::nullopt, 0,
        QStringLiteral("webrtc-h264-v1") };
    session->direct->raiseSignal(offer);
    EXPECT_FALSE(peer().waitEvent("p2p_signal", { { "type", "p2p_offer" } }, since).isEmpty());
    EXPECT_EQ(sent("p2p_offer", since, false).size(), 1);

    sendFromAgent(*session,
        { { "type", "p2p_answer" },
            { "p2p", QJsonObject { { "negotiationId", "n-1" }, { "sdp", "v=0" }, { "sdpMLineIndex", 0 } } } },
        false);
    ASSERT_TRUE(waitUntil([&] { return !session->direct->signalsApplied.isEmpty(); }));
    EXPECT_EQ(session->direct->signalsApplied.first().type, "p2p_answer");
    // Signals end at the transport. Checked after the answer was applied, when a copy for the
    // model would have been on its way too.
    EXPECT_FALSE(session->record->messageTypes().contains("p2p_answer"));

    // Control messages of the direct road go straight to the model.
    ParlorMessage chat = ParlorMessage::outgoing("chat_message", session->code);
    session->direct->raiseControlMessage(chat);
    EXPECT_TRUE(waitUntil([&] { return session->record->last("chat_message").has_value(); }));
    leave(*session);
}

// What waits for the transport is what it reads, within the limits of one signal: a signal beyond
// them never waits, and one that carries more besides waits without it.
TEST_F(DirectRouteTest, SignalsWaitForTheTransportWithOnlyWhatItReads)
{
    LogCapture log;
    auto session = openDoubled();
    ASSERT_TRUE(session->direct);
    // 64 * 1024 + 1 makes 65,537 characters, one more than 64 Ki, which has to be refused as over
    // the limit.
    const QJsonObject beyond { { "negotiationId", "n-1" }, { "sdp", QString(64 * 1024 + 1, u'x') },
        { "sdpMLineIndex", 0 } };
    sendFromAgent(*session, { { "type", "p2p_offer" }, { "p2p", beyond } }, false);
    const QJsonObject candidate { { "negotiationId", "n-1" },
        { "candidate", "candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host" }, { "sdpMLineIndex", 0 } };
    // The candidate itself is small, but 1 << 20, or 1,048,576, characters of text travel with it.
    // The signal has to be applied and the text left behind.
    sendFromAgent(*session,
        { { "type", "p2p_candidate" }, { "p2p", candidate }, { "text", QString(1 << 20, u't') } }, false);
    ASSERT_TRUE(waitUntil([&] { return !session->direct->signalsApplied.isEmpty(); }))
        << "awaited the candidate behind the offer";
    // The offer was sent first, so had it been kept it would have been applied ahead of the
    // candidate. A single entry of the candidate's type shows that it was dropped.
    ASSERT_EQ(session->direct->signalsApplied.size(), 1);
    const ParlorMessage& applied = session->direct->signalsApplied.first();
    EXPECT_EQ(applied.type, "p2p_candidate");
    EXPECT_FALSE(applied.text.has_value());
    ASSERT_TRUE(applied.p2p);
    EXPECT_EQ(applied.p2p->candidate, candidate.value("candidate").toString());
    EXPECT_TRUE(log.contains("P2P", "signal_dropped reason=over_limit type=p2p_offer"));
    leave(*session);
}

// Goes through a whole promotion: the order in which the model hears of it, which road video,
// input and files take afterwards, and what happens when the control channel closes.
TEST_F(DirectRouteTest, FirstTrackFramePromotesAndTheRoadCarriesVideoAndControl)
{
    auto session = openDoubled();
    ASSERT_TRUE(waitUntil([&] { return !session->record->frames.isEmpty(); }));
    // Relay frames are recorded by now; the order is emptied so that what follows begins with the
    // promotion.
    session->record->order.clear();
    promote(*session);
    ASSERT_TRUE(waitUntil([&] { return !session->record->trackFrames.isEmpty(); }));
    EXPECT_TRUE(session->record->calls({ "transport:", "track" }).startsWith("transport:true track"))
        << "the model learns of the road first";
    EXPECT_TRUE(waitUntil([&] { return routeSeenByPeer(session->viewer) == "direct"; }));
    EXPECT_GE(session->direct->controlAttempts, 1) << "a key frame is asked for on the direct road";

    // Relay frames are dropped now; direct video packets are shown.
    const qsizetype relayFrames = session->record->frames.size();
    // Asks for a relay frame and then sends an ordinary message behind it. Once that message is
    // recorded, the frame would have been shown if it were not dropped.
    peer().expectOk("video", { { "session", session->code }, { "keyFrame", true } });
    sendFromAgent(*session, { { "type", "peer_reconnecting" } }, false);
    ASSERT_TRUE(waitUntil([&] { return session->record->last("peer_reconnecting").has_value(); }));
    EXPECT_EQ(session->record->frames.size(), relayFrames);
    session->direct->raiseVideoPacket(QByteArray("direct packet"));
    ASSERT_TRUE(waitUntil([&] { return session->record->frames.size() == relayFrames + 1; }));
    EXPECT_EQ(session->record->frames.last(), QByteArray("direct packet"));

    // Input, control and files go on the direct road, unsealed and not over the relay.
    const qint64 since = peer().lastSeq();
    await(session->connection->sendInput(session->code, mouseMove(0.5, 0.5)));
    await(session->connection->sendPowerCommand(session->code, "cad"));
    await(
        session->connection->sendFileTransferMessage(session->code, "file_transfer_cancel", cancelOf("t-1")));
    QStringList directTypes;
    for (const ParlorMessage& message : session->direct->controlSent)
        directTypes << message.type;
    EXPECT_TRUE(directTypes.contains("input_event"));
    EXPECT_TRUE(directTypes.contains("power_command"));
    // File messages have a channel of their own and do not appear among the control messages.
    ASSERT_EQ(session->direct->filesSent.size(), 1);
    // Absence on the relay can be judged only after something sent later has arrived, and join
    // availability still takes the relay.
    flush(*session);
    EXPECT_TRUE(sent("input_event", since).isEmpty());
    EXPECT_TRUE(sent("power_command", since).isEmpty());

    // A closed control channel while promoted: input is dropped, a power command goes sealed.
    session->direct->controlChannelOpen = false;
    // A new starting point, so that the earlier part of the test cannot satisfy the checks that
    // follow.
    const qint64 later = peer().lastSeq();
    await(session->connection->sendInput(session->code, mouseMove(0.5, 0.5)));
    await(session->connection->sendPowerCommand(session->code, "cad"));
    ASSERT_TRUE(seen("power_command", later, true));
    EXPECT_TRUE(sent("input_event", later).isEmpty());
    leave(*session);
}

// A failure reported by the transport during direct video has to undo the promotion at once and
// schedule a new attempt.
TEST_F(DirectRouteTest, RecoveryWhilePromotedBringsRelayVideoAndInputBack)
{
    auto session = openDoubled();
    promote(*session);
    const qsizetype relayFrames = session->record->frames.size();
    const int resets = session->direct->resetCount;
    session->direct->raiseRecoveryNeeded("ice_failed");
    // The full list is compared: one change to direct and one back, with nothing repeated in
    // between.
    ASSERT_TRUE(waitUntil([&] { return session->record->transportChanges == QList<bool> { true, false }; }));
    EXPECT_GT(session->direct->resetCount, resets);
    EXPECT_TRUE(waitUntil([&] { return routeSeenByPeer(session->viewer) == "relay"; }));
    // The key frame asked for on the relay arrives and is shown.
    ASSERT_TRUE(waitUntil([&] { return session->record->frames.size() > relayFrames; }));
    const qint64 since = peer().lastSeq();
    await(session->connection->sendInput(session->code, mouseMove(0.3, 0.3)));
    EXPECT_TRUE(seen("input_event", since, true)) << "input goes sealed on the relay again";

    // The retry starts the direct road again after five seconds.
    const qsizetype starts = session->direct->startedCodes.size();
    clock.advance(4.9);
    // Gives a timer that fired too early the chance to act, so that the unchanged count after 4.9
    // s means something. The last 0.1 s makes up the five.
    drainEvents();
    EXPECT_EQ(session->direct->startedCodes.size(), starts);
    clock.advance(0.1);
    EXPECT_TRUE(waitUntil([&] { return session->direct->startedCodes.size() == starts + 1; }));
    leave(*session);
}

// After a fallback one frame is no longer enough, unlike in `promote()`, where the first track
// frame switches the video over.
TEST_F(DirectRouteTest, DirectDisconnectFallsBackAndTheNextPromotionNeedsAWarmup)
{
    auto session = openDoubled();
    promote(*session);
    session->direct->raiseConnectionChanged(false);
    ASSERT_TRUE(waitUntil([&] { return session->record->transportChanges == QList<bool> { true, false }; }));
    EXPECT_TRUE(waitUntil([&] { return routeSeenByPeer(session->viewer) == "relay"; }));
    EXPECT_TRUE(session->connection->transportPolicy().isRelayFallbackActive());
    session->direct->raiseConnectionChanged(true);
    const qsizetype tracks = session->record->trackFrames.size();
    // Five frames a quarter of a second apart: the last comes 1 s after the first, and the clock
    // stops at 1.25 s, which is still too short for a promotion.
    for (int i = 0; i < 5; ++i) {
        session->direct->raiseVideoFrame(trackFrame());
        clock.advance(0.25);
    }
    drainEvents();
    EXPECT_EQ(session->record->trackFrames.size(), tracks) << "warm-up frames are not shown";
    // Still the two changes from before, to direct and back to the relay; the new frames added no
    // third.
    EXPECT_EQ(session->record->transportChanges.size(), 2);
    leave(*session);
}

// The transport says it is connected but delivers no frame. After 8 s the connection has to ask
// for a key frame on the relay, report its route and plan a retry.
TEST_F(DirectRouteTest, WatchdogFallsBackWhenNoDirectVideoComes)
{
    auto session = openDoubled();
    session->direct->raiseConnectionChanged(true);
    // Lets the connection deal with the announcement before the clock moves, since time that
    // passes earlier would not count for a timer not yet set.
    drainEvents();
    const qint64 since = peer().lastSeq();
    clock.advance(8);
    ASSERT_TRUE(seen("keyframe_request", since, true));
    EXPECT_TRUE(seen("transport_route", since, true));
    EXPECT_TRUE(session->connection->transportPolicy().isRelayFallbackActive());
    EXPECT_TRUE(session->connection->transportPolicy().isRetryScheduled());
    leave(*session);
}

TEST_F(DirectRouteTest, AFailedStartAtSupportIsRetried)
{
    LogCapture log;
    // The failure is set through `prepare` because the transport is started while the session
    // opens; setting it on the returned session would be too late.
    auto session = openDoubled([](TestDirectTransport& transport) {
        transport.startFailure = QStringLiteral("no peer connection");
    });
    ASSERT_TRUE(waitUntil([&] { return session->connection->transportPolicy().isRetryScheduled(); }));
    EXPECT_TRUE(log.contains("P2P", "start_failed error=no peer connection"));
    EXPECT_TRUE(log.contains("P2P", "retry_scheduled attempt=1 delaySeconds=5 reason=offer_error"));
    clock.advance(5);
    // The double records failed starts as well, so the second entry is the retry. It fails in the
    // same way, and the wait grows from 5 s to 15 s.
    EXPECT_TRUE(waitUntil([&] { return session->direct->startedCodes.size() == 2; }));
    EXPECT_TRUE(log.contains("P2P", "retry_scheduled attempt=2 delaySeconds=15 reason=offer_error"));
    leave(*session);
}

// A subscription held back under the direct preference has to go out by itself, and once, when the
// control channel opens.
TEST_F(DirectRouteTest, UnderTheDirectPreferenceTheSubscriptionGoesOnceTheRoadOpens)
{
    auto session = openDoubled();
    await(session->connection->applyTransportPreference(Preference::direct));
    await(session->connection->subscribeSystemAudio(session->code, "Tester", true, SystemAudioQuality::high));
    // Counts instead of searching, so that a subscription sent twice is noticed.
    auto subscriptions = [&] {
        int count = 0;
        for (const ParlorMessage& message : session->direct->controlSent)
            count += message.type == "audio_subscribe";
        return count;
    };
    EXPECT_EQ(subscriptions(), 0);
    // No video frame is raised: an open channel and the connection are enough for the
    // subscription, which does not wait for the promotion.
    session->direct->controlChannelOpen = true;
    session->direct->raiseConnectionChanged(true);
    ASSERT_TRUE(waitUntil([&] { return subscriptions() == 1; }));
    leave(*session);
}

// Events may still come from a transport after its session was left, and none of them may reach
// the model.
TEST_F(DirectRouteTest, AnOldTransportReachesNothingAfterLeaving)
{
    auto session = openDoubled();
    promote(*session);
    // Shares ownership, so that the transport stays alive after leaving and can still raise
    // events.
    std::shared_ptr<TestDirectTransport> old = session->direct;
    leave(*session);
    // Taken after leaving, because the leaving itself may add entries.
    const QStringList before = session->record->order;
    old->raiseVideoPacket(QByteArray("late"));
    old->raiseConnectionChanged(false);
    old->raiseVideoFrame(trackFrame());
    drainEvents();
    EXPECT_EQ(session->record->order, before);
}

} // namespace
} // namespace parlor::test
