// Two webrtcbin transports on 127.0.0.1, one offering and one answering, their signals relayed
// as the connection would relay them.
#include "TransportPair.h"

#include "connection/LogCapture.h"
#include "core/ManualClock.h"
#include "direct/DirectSignalling.h"
#include "direct/WebRtcDataChannel.h"
#include "direct/WebRtcPeer.h"
#include "protocol/MessageType.h"

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <future>
#include <thread>

namespace parlor::test
{
namespace
{

class DirectLoopbackTest : public ::testing::Test
{
protected:
    void connectBoth()
    {
        relaySignals(offerer, answerer);
        relaySignals(answerer, offerer);
        await(offerer.transport->start(QStringLiteral("123456")));
        ASSERT_TRUE(waitUntil([&] { return offerer.connected() && answerer.connected(); }))
            << "awaited both sides connected; offerer " << offerer.connection.size() << " answerer "
            << answerer.connection.size();
    }

    static ParlorMessage message(QLatin1StringView type)
    {
        return ParlorMessage::outgoing(QString(type), QStringLiteral("123456"));
    }

    LogCapture log;
    // On a clock of the test's the negotiation never times out: on a loaded machine the
    // handshake may take longer than the time-out, which would ask for a recovery nobody awaits.
    ManualClock clock;
    RecordedTransport offerer { clock };
    RecordedTransport answerer { clock };
};

TEST_F(DirectLoopbackTest, ConnectsOnLoopbackAndCarriesNumberedMessagesAndFiles)
{
    connectBoth();
    EXPECT_EQ(offerer.connection, QList<bool> { true });
    EXPECT_EQ(answerer.connection, QList<bool> { true });

    ASSERT_FALSE(offerer.signalsSent.isEmpty());
    const ParlorMessage& offer = offerer.signalsSent.first();
    ASSERT_EQ(offer.type, "p2p_offer");
    ASSERT_TRUE(offer.p2p && offer.p2p->sdp);
    EXPECT_TRUE(offer.p2p->negotiationId.startsWith(QLatin1String("macrtp1")));
    EXPECT_EQ(offer.p2p->negotiationId.size(), 39);
    EXPECT_TRUE(DirectSignalling::offersH264PacketizationMode1(*offer.p2p->sdp))
        << offer.p2p->sdp->toStdString();
    for (const auto* side : { &offerer, &answerer })
        for (const ParlorMessage& signal : side->signalsSent)
            if (signal.type == MessageType::p2pCandidate) {
                EXPECT_TRUE(signal.p2p->candidate->contains(QLatin1String(" 127.0.0.1 ")))
                    << signal.p2p->candidate->toStdString();
                EXPECT_TRUE(signal.p2p->sdpMid.has_value());
            }
    const ParlorMessage& answer = answerer.signalsSent.first();
    EXPECT_EQ(answer.type, "p2p_answer");
    EXPECT_EQ(answer.p2p->sdpMid, "parlorvine-webrtc-h264-v1");

    EXPECT_TRUE(offerer.transport->sendControl(message(MessageType::keyframeRequest)));
    ASSERT_TRUE(waitUntil([&] { return !answerer.messages.isEmpty(); })) << "awaited the keyframe request";
    EXPECT_EQ(answerer.messages[0].type, "keyframe_request");
    EXPECT_EQ(answerer.messages[0].directSequence, 0);
    ASSERT_TRUE(waitUntil([&] {
        return log.messages(QStringLiteral("P2P"))
            .contains(QStringLiteral("control_ack_received sequence=1 matched=true pending=0"));
    })) << "awaited the acknowledgement of number 1";

    ParlorMessage chunk = message(MessageType::fileTransferChunk);
    chunk.text = QString(200'000, QLatin1Char('f'));
    // The path counts as connected once its control channel is open; the file channel may open a
    // moment later on a loaded machine, and until then a file message is refused, not queued.
    ASSERT_TRUE(waitUntil([&] { return answerer.transport->sendFile(chunk); }))
        << "the answerer's file channel never took the message";
    ASSERT_TRUE(waitUntil([&] { return !offerer.messages.isEmpty(); })) << "awaited the file message";
    EXPECT_EQ(offerer.messages[0].text, chunk.text);

    ParlorMessage large = message(MessageType::chatMessage);
    large.text = QString(70'000, QLatin1Char('c'));
    EXPECT_FALSE(offerer.transport->sendControl(large)) << "webrtcbin would refuse it; the relay carries it";

    await(offerer.transport->reset());
    drainEvents(); // the reset may end before its report of the loss was handed on
    EXPECT_EQ(offerer.connection, (QList<bool> { true, false }))
        << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString();
    EXPECT_FALSE(offerer.transport->sendControl(message(MessageType::keyframeRequest)));
    ASSERT_TRUE(waitUntil([&] { return !answerer.connected(); }))
        << "awaited the answerer's loss of the path";
    EXPECT_EQ(answerer.connection, (QList<bool> { true, false }));
    EXPECT_TRUE(offerer.recoveries.isEmpty()) << offerer.recoveries.join(u' ').toStdString();
}

TEST_F(DirectLoopbackTest, SecondOfferReplacesAConnectedPathAndOldChannelsStayQuiet)
{
    connectBoth();
    await(offerer.transport->start(QStringLiteral("123456")));
    ASSERT_TRUE(waitUntil([&] { return answerer.connection.size() == 3 && offerer.connection.size() == 3; }))
        << "awaited the path lost once and found again on both sides: offerer " << offerer.connection.size()
        << " answerer " << answerer.connection.size() << "\n"
        << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString()
        << offerer.signalErrors.join(u' ').toStdString() << answerer.signalErrors.join(u' ').toStdString();
    EXPECT_EQ(answerer.connection, (QList<bool> { true, false, true }));
    EXPECT_EQ(offerer.connection, (QList<bool> { true, false, true }));
    // The old peer's channels close after the new path is up; that must not drop it.
    drainEvents();
    EXPECT_TRUE(offerer.transport->sendControl(message(MessageType::keyframeRequest)));
    ASSERT_TRUE(waitUntil([&] { return !answerer.messages.isEmpty(); }))
        << "awaited the message on the new path";
    EXPECT_EQ(answerer.connection.last(), true);
}

TEST_F(DirectLoopbackTest, ForgedFingerprintNeverCountsAsConnected)
{
    // On a clock of the test's the negotiation never times out: on a loaded machine the time-out
    // could otherwise end the attempt before the handshake reaches the fingerprint check.
    ManualClock clock;
    RecordedTransport forging { clock };
    RecordedTransport answering { clock };
    RecordedTransport& offerer = forging;
    RecordedTransport& answerer = answering;
    relaySignals(offerer, answerer);
    relaySignals(answerer, offerer, [](ParlorMessage& signal) {
        if (signal.type != MessageType::p2pAnswer)
            return;
        // Another certificate's digest, as a relay in the middle would have to send.
        QString sdp = *signal.p2p->sdp;
        const QLatin1StringView key("a=fingerprint:sha-256 ");
        for (qsizetype at = sdp.indexOf(key); at >= 0; at = sdp.indexOf(key, at + 1)) {
            QChar& digit = sdp[at + key.size()];
            digit = digit == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        }
        signal.p2p->sdp = sdp;
        signal.text.reset();
    });
    await(offerer.transport->start(QStringLiteral("123456")));
    ASSERT_TRUE(waitUntil([&] { return !offerer.recoveries.isEmpty(); })) << "awaited the recovery request";
    EXPECT_EQ(offerer.recoveries, QStringList { QStringLiteral("peer_failed") })
        << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString()
        << offerer.signalErrors.join(u' ').toStdString();
    EXPECT_TRUE(offerer.connection.isEmpty());
    EXPECT_FALSE(offerer.transport->sendControl(message(MessageType::keyframeRequest)));
    EXPECT_TRUE(
        log.messages(QStringLiteral("P2P")).filter(QStringLiteral("dtls_fingerprint_mismatch")).size() == 1);
}

TEST_F(DirectLoopbackTest, AnswerWithoutProfileResetsWithoutRecovery)
{
    relaySignals(offerer, answerer);
    relaySignals(answerer, offerer, [](ParlorMessage& signal) {
        if (signal.type != MessageType::p2pAnswer)
            return;
        signal.p2p->sdpMid.reset();
        signal.p2p->videoTransportProfile.reset();
        signal.text.reset();
    });
    await(offerer.transport->start(QStringLiteral("123456")));
    ASSERT_TRUE(waitUntil([&] {
        return log.messages(QStringLiteral("P2P"))
            .contains(QStringLiteral("answer_rejected reason=video_profile_missing"));
    })) << "awaited the rejection";
    EXPECT_TRUE(offerer.connection.isEmpty());
    EXPECT_TRUE(offerer.recoveries.isEmpty()) << offerer.recoveries.join(u' ').toStdString();
}

// Candidates are the far side's to send in any number, before and after the descriptions and
// under any negotiation id; what the transport keeps and hands to webrtcbin stays within a
// negotiation's worth, and the real ones among them still make the path.
TEST_F(DirectLoopbackTest, AFloodOfCandidatesIsBoundedAndThePathStillConnects)
{
    // Each candidate handed to webrtcbin is one log line: the flood stays within what the log keeps.
    constexpr int flood = 4 * P2PDirectTransport::kMaximumRemoteCandidates;
    constexpr int limit = P2PDirectTransport::kMaximumRemoteCandidates;
    auto candidate = [](const QString& negotiationId, int port) {
        P2PSignalPayload payload;
        payload.negotiationId = negotiationId;
        payload.candidate
            = QStringLiteral("candidate:%1 1 UDP 2122252543 127.0.0.1 %2 typ host").arg(port).arg(port);
        payload.sdpMid = QStringLiteral("video0");
        return DirectSignalling::message(
            QString(MessageType::p2pCandidate), QStringLiteral("123456"), std::move(payload));
    };
    auto count
        = [&](const QString& prefix) { return log.messages(QStringLiteral("P2P")).filter(prefix).size(); };

    // The answerer's signals are held until the flood is in the offerer's queue.
    relaySignals(offerer, answerer);
    struct Held {
        bool holding = true;
        QList<ParlorMessage> waiting;
    };
    const auto held = std::make_shared<Held>();
    const auto toOfferer = std::make_shared<SignalRelay>(offerer.transport, &offerer.signalErrors);
    answerer.relay = [held, toOfferer](const ParlorMessage& signal) {
        if (held->holding)
            held->waiting.append(signal);
        else
            toOfferer->push(signal);
    };
    await(offerer.transport->start(QStringLiteral("123456")));
    for (int i = 0; i < flood; ++i)
        await(offerer.transport->handleSignal(candidate(QStringLiteral("another"), 20'000 + i), "123456"));
    ASSERT_TRUE(waitUntil([&] { return !held->waiting.isEmpty(); })) << "awaited the answer";
    held->holding = false;
    for (const ParlorMessage& signal : std::exchange(held->waiting, {}))
        toOfferer->push(signal);
    ASSERT_TRUE(waitUntil([&] { return offerer.connected() && answerer.connected(); }))
        << "awaited both sides connected\n"
        << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString();
    // Both sides log here; only the offerer applies an answer.
    const QStringList applied
        = log.messages(QStringLiteral("P2P")).filter(QStringLiteral("answer_remote_description_set"));
    ASSERT_EQ(applied.size(), 1);
    EXPECT_LE(applied.first().section(u'=', 1).toInt(), limit) << applied.first().toStdString();

    // On the working path: the current negotiation's, added at once, and others', queued.
    const QString current = offerer.signalsSent.first().p2p->negotiationId;
    for (int i = 0; i < flood; ++i) {
        await(offerer.transport->handleSignal(candidate(current, 30'000 + i), "123456"));
        await(offerer.transport->handleSignal(candidate(QStringLiteral("another"), 40'000 + i), "123456"));
    }
    // Those of the queue, the real ones of both sides, and the current negotiation's allowance.
    EXPECT_LE(count(QStringLiteral("remote_candidate_added")), 3 * limit);
    EXPECT_EQ(count(QStringLiteral("remote_candidate_dropped")), 1);

    EXPECT_TRUE(offerer.transport->sendControl(message(MessageType::keyframeRequest)));
    ASSERT_TRUE(waitUntil([&] { return !answerer.messages.isEmpty(); })) << "awaited the keyframe request";
    EXPECT_EQ(offerer.connection, QList<bool> { true });
    EXPECT_TRUE(offerer.signalErrors.isEmpty()) << offerer.signalErrors.join(u' ').toStdString();
}

// Offers beyond what a negotiation needs are dropped before anything is reset or handed to
// webrtcbin, whose work grows with each media section: the path in use stays.
TEST_F(DirectLoopbackTest, OffersBeyondTheLimitsLeaveTheWorkingPathAsItIs)
{
    connectBoth();
    const ParlorMessage offer = offerer.signalsSent.first();
    const QString sdp = *offer.p2p->sdp;
    const qsizetype video = sdp.indexOf(QStringLiteral("m=video"));
    const qsizetype application = sdp.indexOf(QStringLiteral("m=application"));
    ASSERT_TRUE(video > 0 && application > video) << sdp.toStdString();

    struct Case {
        const char* what;
        std::function<void(P2PSignalPayload&)> change;
    };
    const Case cases[] = {
        { "media sections",
            [&](P2PSignalPayload& p) {
                QString many = sdp.left(application);
                for (int i = 0; i < DirectSignalling::maximumMediaSections; ++i)
                    many += sdp.mid(video, application - video)
                                .replace(QStringLiteral("a=mid:video0"), QStringLiteral("a=mid:v%1").arg(i));
                p.sdp = many + sdp.mid(application);
            } },
        { "description size",
            [&](P2PSignalPayload& p) {
                p.sdp = sdp.left(application) + QStringLiteral("a=x-pad:")
                    + QString(DirectSignalling::maximumSdpChars, u'p') + QStringLiteral("\r\n")
                    + sdp.mid(application);
            } },
        { "negotiation id",
            [](P2PSignalPayload& p) {
                p.negotiationId = QString(DirectSignalling::maximumNameChars + 1, u'n');
            } },
    };
    qsizetype ignored = 0;
    for (const auto& c : cases) {
        ParlorMessage beyond = offer;
        beyond.p2p->negotiationId = QStringLiteral("another");
        c.change(*beyond.p2p);
        beyond.text.reset();
        await(answerer.transport->handleSignal(beyond, QStringLiteral("123456")));
        EXPECT_EQ(log.messages(QStringLiteral("P2P"))
                      .count(QStringLiteral("signal_ignored reason=over_limit type=p2p_offer")),
            ++ignored)
            << c.what;

        // Behind it on the queue, a message on the path: the path was never dropped.
        const qsizetype received = answerer.messages.size();
        EXPECT_TRUE(offerer.transport->sendControl(message(MessageType::keyframeRequest))) << c.what;
        ASSERT_TRUE(waitUntil([&] { return answerer.messages.size() > received; }))
            << "awaited the keyframe request after the offer beyond " << c.what;
        EXPECT_EQ(answerer.connection, QList<bool> { true }) << c.what;
        EXPECT_EQ(std::count_if(answerer.signalsSent.begin(), answerer.signalsSent.end(),
                      [](const ParlorMessage& m) { return m.type == MessageType::p2pAnswer; }),
            1)
            << c.what;
    }
}

TEST(DirectTimers, NegotiationTimeoutAsksForRecoveryOnceAfterEightSeconds)
{
    ManualClock clock;
    RecordedTransport lonely(clock); // its signals go nowhere
    await(lonely.transport->start(QStringLiteral("123456")));
    drainEvents();
    clock.advance(7.9);
    drainEvents();
    EXPECT_TRUE(lonely.recoveries.isEmpty());
    clock.advance(0.2);
    ASSERT_TRUE(waitUntil([&] { return !lonely.recoveries.isEmpty(); })) << "awaited the time-out";
    EXPECT_EQ(lonely.recoveries, QStringList { QStringLiteral("negotiation_timeout") });
    clock.advance(20);
    drainEvents();
    EXPECT_EQ(lonely.recoveries.size(), 1);

    // A reset cancels it; a new start arms a new one.
    await(lonely.transport->reset());
    await(lonely.transport->start(QStringLiteral("123456")));
    drainEvents();
    await(lonely.transport->reset());
    drainEvents();
    clock.advance(10);
    drainEvents();
    EXPECT_EQ(lonely.recoveries.size(), 1);
}

} // namespace
} // namespace parlor::test

namespace parlor::test
{
namespace
{

// The agent's side as a bare webrtcbin that sends a test picture with openh264enc and offers.
TEST(DirectTrack, WebrtcbinSenderWithOpenh264IsDecodedWithItsRtpTimestamps)
{
    LogCapture log;
    RecordedTransport viewer(Clock::system());
    DirectTransportOptions options;
    options.iceLoopback = true;
    std::unique_ptr<WebRtcPeer> sender;
    const QString negotiation = QStringLiteral("agent-openh264");
    auto signal = [&](QLatin1StringView type, P2PSignalPayload payload) {
        payload.negotiationId = negotiation;
        payload.videoTransportProfile = QString(DirectSignalling::videoProfile);
        return DirectSignalling::message(QString(type), QStringLiteral("123456"), payload);
    };
    auto relay = std::make_shared<SignalRelay>(viewer.transport, &viewer.signalErrors);
    WebRtcPeer::Events events;
    events.iceCandidate = [&, relay](guint index, QString line) {
        P2PSignalPayload payload;
        payload.candidate = line;
        payload.sdpMLineIndex = quint16(index);
        const ParlorMessage candidate = signal(MessageType::p2pCandidate, payload);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [relay, candidate] { relay->push(candidate); });
    };
    sender = WebRtcPeer::create(options, events);
    ASSERT_TRUE(sender);
    // Whatever way the test ends, the sender stops before what its callbacks use goes.
    const auto stop = qScopeGuard([&] {
        viewer.relay = {};
        sender.reset();
    });
    GError* raw = nullptr;
    GstElement* source = gst_parse_bin_from_description(
        "videotestsrc is-live=true pattern=smpte ! video/x-raw,width=320,height=240,framerate=15/1 ! "
        "videoconvert ! openh264enc ! h264parse ! rtph264pay config-interval=-1 pt=102 ! "
        "capsfilter caps=\"application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000\"",
        TRUE, &raw);
    ASSERT_TRUE(source) << (raw ? raw->message : "no source");
    gst_bin_add(GST_BIN(sender->pipeline()), source);
    ASSERT_TRUE(gst_element_link(source, sender->webrtc()));
    gst_element_sync_state_with_parent(source);

    viewer.relay = [&](const ParlorMessage& message) {
        if (message.type == MessageType::p2pAnswer)
            sender->setRemoteDescription(GST_WEBRTC_SDP_TYPE_ANSWER, *message.p2p->sdp, [](QString) {});
        else if (message.type == MessageType::p2pCandidate)
            sender->addIceCandidate(message.p2p->sdpMLineIndex, *message.p2p->candidate);
    };
    std::promise<QString> offered;
    sender->createOffer([&](QString sdp, QString) {
        sender->setLocalDescription(
            GST_WEBRTC_SDP_TYPE_OFFER, sdp, [&, sdp](QString) { offered.set_value(sdp); });
    });
    auto offer = offered.get_future();
    ASSERT_EQ(offer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    P2PSignalPayload payload;
    payload.sdp = offer.get();
    relay->push(signal(MessageType::p2pOffer, payload));

    ASSERT_TRUE(waitUntil([&] { return viewer.frames.size() >= 5; }))
        << "awaited frames of the openh264 track\n"
        << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString();
    const DirectVideoFrameDelivery& last = viewer.frames.last();
    ASSERT_TRUE(last.picture);
    const QImage image = last.picture->convert({});
    EXPECT_EQ(image.size(), QSize(320, 240));
    EXPECT_NE(last.rtpTimestamp, viewer.frames.first().rtpTimestamp)
        << "every frame carries its own timestamp";
    // SMPTE bars: the left-most bar is light grey.
    const QRgb bar = image.pixel(10, 40);
    EXPECT_GT(qRed(bar), 150);
    EXPECT_GT(qGreen(bar), 150);
    EXPECT_TRUE(
        log.messages(QStringLiteral("P2P")).filter(QStringLiteral("standard_video_track_attached id=")).size()
        == 1);
    await(viewer.transport->reset());
}

// The queue destroys a channel while webrtcbin, on a thread of its own, may be inside one of the
// channel's events: that event runs to its end on what it holds.
TEST(DirectDataChannel, AnEventRunningWhenTheChannelIsDestroyedEndsOnWhatItHolds)
{
    const std::unique_ptr<WebRtcPeer> peer
        = WebRtcPeer::create(DirectTransportOptions { .iceLoopback = true }, {});
    ASSERT_TRUE(peer);
    GObjectPtr<GstWebRTCDataChannel> raw = peer->createDataChannel(QStringLiteral("probe"), {});
    ASSERT_TRUE(raw);
    const GObjectPtr<GstWebRTCDataChannel> emitted(GST_WEBRTC_DATA_CHANNEL(g_object_ref(raw.get())));

    std::promise<void> entered;
    std::promise<void> released;
    const std::shared_future<void> release = released.get_future().share();
    QByteArray seen;
    WebRtcDataChannel::Events events;
    events.stateChanged = [&entered, release, &seen, text = std::string(64, 'x')](WebRtcDataChannel*) {
        entered.set_value();
        release.wait_for(std::chrono::seconds(30));
        seen = QByteArray::fromStdString(text); // the event's own state, read after the channel went
    };
    auto channel = std::make_unique<WebRtcDataChannel>(std::move(raw), std::move(events));
    std::thread webrtcbin([&] { g_signal_emit_by_name(emitted.get(), "on-open"); });
    EXPECT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "awaited the event on the other thread";
    channel.reset();
    released.set_value();
    webrtcbin.join();
    EXPECT_EQ(seen, QByteArray(64, 'x'));
    peer->close();
}

} // namespace
} // namespace parlor::test
