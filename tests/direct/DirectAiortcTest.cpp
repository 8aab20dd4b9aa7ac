// The webrtcbin transport against the agent's direct side on aiortc (tests/peer/direct_peer.py),
// an independent implementation of the framing, numbering and acknowledgements, on 127.0.0.1.
#include "AiortcPeer.h"
#include "BigFileSize.h"
#include "TransportPair.h"

#include "connection/LogCapture.h"
#include "core/ManualClock.h"
#include "core/Uptime.h"
#include "direct/DirectFrame.h"
#include "direct/DirectSignalling.h"
#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <iostream>

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

QJsonObject toJson(const ParlorMessage& message)
{
    return QJsonDocument::fromJson(*encodeParlorMessage(message)).object();
}

// Chunks of a file as the transfer sends them: `count` chunks of 393,216 content bytes that
// differ from offset to offset, hashed as they are made.
struct FileChunks {
    static constexpr qint64 chunkBytes = 393'216;
    QCryptographicHash hash { QCryptographicHash::Sha256 };

    ParlorMessage chunk(qint64 offset, qint64 bytes)
    {
        QByteArray content(bytes, Qt::Uninitialized);
        for (qint64 i = 0; i < bytes; ++i)
            content[i] = char((offset + i) * 131 % 251);
        hash.addData(content);
        ParlorMessage message = ParlorMessage::outgoing(QStringLiteral("file_transfer_chunk"), "123456");
        FileTransferPayload payload;
        payload.transferId = QStringLiteral("0123456789abcdef0123456789abcdef");
        payload.direction = QStringLiteral("viewer_to_client");
        payload.name = QStringLiteral("big.bin");
        payload.length = bytes;
        payload.offset = offset;
        payload.data = content.toBase64();
        message.fileTransfer = payload;
        return message;
    }

    // What one such message puts on the channel: its pieces with their headers.
    static quint64 framedBytes(const ParlorMessage& message)
    {
        const qint64 json = encodeParlorMessage(message)->size();
        const qint64 pieces = (json + DirectFraming::filePieceBytes - 1) / DirectFraming::filePieceBytes;
        return quint64(json + pieces * DirectFraming::headerSize);
    }
};

// The answer of one fileRoom, read from plain test code while the event loop runs.
struct RoomAnswer {
    bool done = false;
    bool room = false;
};

QCoro::Task<void> askRoom(std::shared_ptr<DirectTransport> transport, std::shared_ptr<RoomAnswer> answer)
{
    answer->room = co_await transport->fileRoom();
    answer->done = true;
}

class DirectAiortcTest : public ::testing::Test
{
protected:
    explicit DirectAiortcTest(Clock& clock = Clock::system())
        : viewer(clock)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(agent.start()) << agent.failure.toStdString();
        auto relay = std::make_shared<SignalRelay>(viewer.transport, &viewer.signalErrors);
        agent.onEvent = [this, relay](const QJsonObject& event) {
            const QString name = event.value(QStringLiteral("event")).toString();
            if (name == QLatin1String("signal")) {
                const QJsonObject message = event.value(QStringLiteral("message")).toObject();
                const auto decoded
                    = decodeParlorMessage(QJsonDocument(message).toJson(QJsonDocument::Compact));
                ASSERT_TRUE(decoded) << "the agent's signal did not decode";
                relay->push(*decoded);
            }
            if (name == QLatin1String("peer_error") || name == QLatin1String("direct_violation"))
                ADD_FAILURE() << QJsonDocument(event).toJson().toStdString();
        };
        viewer.relay = [this](const ParlorMessage& signal) {
            if (signal.type == MessageType::p2pCandidate) {
                EXPECT_TRUE(signal.p2p->candidate->contains(QLatin1String(" 127.0.0.1 ")));
            }
            agent.command({ { QStringLiteral("cmd"), QStringLiteral("signal") },
                { QStringLiteral("message"), toJson(signal) } });
        };
    }

    void TearDown() override
    {
        EXPECT_TRUE(viewer.signalErrors.isEmpty()) << viewer.signalErrors.join(u'\n').toStdString();
    }

    void config(QJsonObject settings)
    {
        agent.command(
            { { QStringLiteral("cmd"), QStringLiteral("config") }, { QStringLiteral("set"), settings } });
    }

    // A path's setup, before what a test looks at: aiortc answers, checks and shakes hands in
    // Python, which on a loaded machine takes far longer than the program's side.
    static constexpr int aiortcSetupMs = 90'000;

    void viewerOffers()
    {
        const int before = agent.events.size();
        await(viewer.transport->start(QStringLiteral("123456")));
        ASSERT_TRUE(waitUntil([&] { return viewer.connected(); }, aiortcSetupMs))
            << "awaited the viewer's offer to connect\n"
            << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString();
        awaitAgentChannels(before);
    }

    // The viewer may count the path as open before aiortc has adopted every channel. Those opened
    // from the agent's event `from` on.
    void awaitAgentChannels(int from = 0)
    {
        ASSERT_TRUE(waitUntil(
            [&] {
                QSet<QString> open;
                for (qsizetype i = from; i < agent.events.size(); ++i)
                    if (agent.events[i].value(QStringLiteral("event")).toString()
                        == QLatin1String("direct_channel_open"))
                        open.insert(agent.events[i].value(QStringLiteral("label")).toString());
                return open.size() == 4;
            },
            aiortcSetupMs))
            << "awaited the four channels at the agent";
    }

    void agentOffers()
    {
        agent.command({ { QStringLiteral("cmd"), QStringLiteral("offer") } });
        ASSERT_TRUE(waitUntil([&] { return viewer.connected(); }, aiortcSetupMs))
            << "awaited the agent's offer to connect\n"
            << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString()
            << viewer.signalErrors.join(u'\n').toStdString();
        awaitAgentChannels();
    }

    void agentSends(const QString& label, QJsonObject message, QJsonObject how = {})
    {
        how.insert(QStringLiteral("cmd"), QStringLiteral("send"));
        how.insert(QStringLiteral("label"), label);
        how.insert(QStringLiteral("message"), message);
        agent.command(how);
    }

    bool logged(const QString& line) const { return log.messages(QStringLiteral("P2P")).contains(line); }

    LogCapture log;
    AiortcPeer agent;
    RecordedTransport viewer;
};

TEST_F(DirectAiortcTest, ViewerOffersAndBothSidesNumberAndAcknowledge)
{
    ASSERT_NO_FATAL_FAILURE(viewerOffers());
    ASSERT_TRUE(agent.waitFor(QStringLiteral("direct_candidate_added")))
        << "aiortc took no trickled candidate";

    EXPECT_TRUE(viewer.transport->sendControl(
        ParlorMessage::outgoing(QString(MessageType::keyframeRequest), "123456")));
    QJsonObject received;
    ASSERT_TRUE(agent.waitFor(QStringLiteral("direct_message"), 0, &received))
        << "awaited the keyframe request";
    EXPECT_EQ(received.value(QStringLiteral("type")).toString(), "keyframe_request");
    EXPECT_EQ(received.value(QStringLiteral("directSequence")).toInt(), 1);
    ASSERT_TRUE(waitUntil([&] {
        return logged(QStringLiteral("control_ack_received sequence=1 matched=true pending=0"));
    })) << "awaited aiortc's acknowledgement";

    const int before = agent.events.size();
    agentSends(QStringLiteral("parlorvine-control-v2"),
        { { QStringLiteral("type"), QStringLiteral("screen_info_request") } });
    ASSERT_TRUE(waitUntil([&] { return !viewer.messages.isEmpty(); })) << "awaited the agent's message";
    EXPECT_EQ(viewer.messages[0].type, "screen_info_request");
    EXPECT_EQ(viewer.messages[0].directSequence, 0);
    QJsonObject ack;
    ASSERT_TRUE(agent.waitFor(QStringLiteral("direct_ack"), before, &ack))
        << "awaited the viewer's acknowledgement";
    EXPECT_EQ(ack.value(QStringLiteral("sequence")).toInt(), 1);
    EXPECT_EQ(ack.value(QStringLiteral("label")).toString(), "parlorvine-control-v2");

    // A file message in 49,152-byte pieces, sent overlapping, shuffled and twice over.
    const QString text(150'000, QLatin1Char('z'));
    agentSends(QStringLiteral("parlorvine-file-v1"),
        { { QStringLiteral("type"), QStringLiteral("file_transfer_chunk") },
            { QStringLiteral("text"), text } },
        { { QStringLiteral("order"), QStringLiteral("shuffle") }, { QStringLiteral("duplicate"), true },
            { QStringLiteral("overlap"), true } });
    ASSERT_TRUE(waitUntil([&] { return viewer.messages.size() == 2; })) << "awaited the file message";
    EXPECT_EQ(viewer.messages[1].text, text);
    ASSERT_TRUE(waitUntil([&] { return agent.eventsNamed(QStringLiteral("direct_ack")).size() == 2; }))
        << "awaited the file acknowledgement";
    const QJsonObject fileAck = agent.eventsNamed(QStringLiteral("direct_ack")).last();
    EXPECT_EQ(fileAck.value(QStringLiteral("label")).toString(), "parlorvine-file-v1");
    EXPECT_EQ(fileAck.value(QStringLiteral("sequence")).toInt(), 2);

    // Video packets on the unordered, lossy channel: whatever arrives must be whole and intact.
    QList<QByteArray> sent;
    const qsizetype commands = agent.eventsNamed(QStringLiteral("done")).size();
    for (int i = 0; i < 4; ++i) {
        QByteArray packet(100'000 + i * 1000, Qt::Uninitialized);
        for (qsizetype b = 0; b < packet.size(); ++b)
            packet[b] = char((b * 7 + i) & 0xFF);
        sent.append(packet);
        agent.command({ { QStringLiteral("cmd"), QStringLiteral("video_packet") },
            { QStringLiteral("base64"), QString::fromLatin1(packet.toBase64()) },
            { QStringLiteral("order"), i % 2 ? QStringLiteral("reverse") : QStringLiteral("shuffle") },
            { QStringLiteral("duplicate"), i == 3 } });
    }
    ASSERT_TRUE(waitUntil([&] { return agent.eventsNamed(QStringLiteral("done")).size() >= commands + 4; }))
        << "awaited the agent's four video packets sent";
    // The channel may drop a packet, but on loopback at least one arrives whole.
    ASSERT_TRUE(waitUntil([&] { return !viewer.packets.isEmpty(); })) << "awaited a reassembled video packet";
    waitUntil([&] { return viewer.packets.size() == sent.size(); }, 5'000);
    for (const QByteArray& packet : viewer.packets)
        EXPECT_TRUE(sent.contains(packet)) << "a video packet arrived altered, size " << packet.size();
}

TEST_F(DirectAiortcTest, AgentOffersWithItsH264TrackAndTheViewerRendersIt)
{
    ASSERT_NO_FATAL_FAILURE(agentOffers());
    const ParlorMessage& answer = viewer.signalsSent.first();
    EXPECT_EQ(answer.type, "p2p_answer");
    ASSERT_TRUE(waitUntil([&] { return viewer.frames.size() >= 3; }))
        << "awaited decoded frames of the track";
    const DirectVideoFrameDelivery& frame = viewer.frames.last();
    ASSERT_TRUE(frame.picture);
    const QImage image = frame.picture->convert({});
    EXPECT_EQ(image.size(), QSize(320, 240));
    EXPECT_GE(frame.conversionMs, 0.0);
    EXPECT_NE(frame.rtpTimestamp, 0u);
    // The picture itself: the top quarter is green-ish, the rest dark apart from one bar.
    const QRgb top = image.pixel(5, 5);
    EXPECT_GT(qGreen(top), 150);
    EXPECT_TRUE(logged(QStringLiteral("standard_video_track_attached id=0")));
}

TEST_F(DirectAiortcTest, EarlyCandidatesWaitForTheAnswerAndInSdpOnesAreSkipped)
{
    config({ { QStringLiteral("early_candidates"), true } });
    ASSERT_NO_FATAL_FAILURE(viewerOffers());
    const QStringList lines = log.messages(QStringLiteral("P2P"));
    EXPECT_TRUE(lines.contains(QStringLiteral("answer_remote_description_set pendingCandidates=1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("remote_candidate_drain count=1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("remote_candidate_skipped reason=already-in-sdp mid=video0")))
        << lines.join(u'\n').toStdString();
}

TEST_F(DirectAiortcTest, ClosedChannelLosesThePathOnce)
{
    ASSERT_NO_FATAL_FAILURE(viewerOffers());
    // The viewer may count the path as open before aiortc has adopted the channel the viewer made.
    ASSERT_TRUE(waitUntil([&] {
        for (const QJsonObject& event : agent.eventsNamed(QStringLiteral("direct_channel_open")))
            if (event.value(QStringLiteral("label")).toString() == QLatin1String("parlorvine-pointer-v2"))
                return true;
        return false;
    })) << "awaited the pointer channel at the agent";
    const int before = agent.events.size();
    agent.command({ { QStringLiteral("cmd"), QStringLiteral("close_channel") },
        { QStringLiteral("label"), QStringLiteral("parlorvine-pointer-v2") } });
    QJsonObject done;
    ASSERT_TRUE(agent.waitFor(QStringLiteral("done"), before, &done));
    ASSERT_TRUE(done.value(QStringLiteral("ok")).toBool()) << "the agent had no pointer channel to close";
    ASSERT_TRUE(waitUntil([&] { return !viewer.connected(); })) << "awaited the loss of the path";
    EXPECT_EQ(viewer.connection, (QList<bool> { true, false }));
    EXPECT_FALSE(viewer.transport->sendControl(
        ParlorMessage::outgoing(QString(MessageType::keyframeRequest), "123456")));
}

// What the far side sends on the connected path is heard, also while its track sends no pictures
// (its RTCP goes on), and nothing more once its packets are dropped; there is nothing to hear
// before the path connects and after a reset.
TEST_F(DirectAiortcTest, TheFarSideIsHeardWhileItsTrackIsStillAndNoMoreOnceItsPacketsAreDropped)
{
    const auto heard = [&] { return viewer.transport->farSideLastHeardAt(); };
    EXPECT_FALSE(heard());
    ASSERT_NO_FATAL_FAILURE(viewerOffers());
    ASSERT_TRUE(waitUntil([&] { return !viewer.frames.isEmpty(); })) << "awaited the agent's track";
    const auto pause = [&](bool paused) {
        const int before = agent.events.size();
        agent.command(
            { { QStringLiteral("cmd"), QStringLiteral("pause") }, { QStringLiteral("paused"), paused } });
        QJsonObject counts;
        EXPECT_TRUE(agent.waitFor(QStringLiteral("paused"), before, &counts));
        return counts;
    };
    const QJsonObject paused = pause(true);
    ASSERT_TRUE(paused.contains(QStringLiteral("rtcpSent"))) << "the agent had no track to pause";
    const double pausedAt = uptimeSeconds();
    ASSERT_TRUE(waitUntil([&] { return heard() && *heard() > pausedAt + 3; }))
        << "nothing was heard 3 s into the track's pause";
    const QJsonObject resumed = pause(false);
    EXPECT_LE(resumed.value(QStringLiteral("pictures")).toInt(), 1) << "the track made pictures while paused";
    EXPECT_GE(resumed.value(QStringLiteral("rtcpSent")).toInt(), 2);

    const int before = agent.events.size();
    agent.command({ { QStringLiteral("cmd"), QStringLiteral("lose") },
        { QStringLiteral("mode"), QStringLiteral("silence") } });
    ASSERT_TRUE(agent.waitFor(QStringLiteral("done"), before));
    const double droppedAt = uptimeSeconds();
    // The path stays connected (webrtcbin notices nothing), but quiet: the last packet heard came
    // before the drop, as nothing is under way on loopback.
    ASSERT_TRUE(waitUntil([&] { return heard() && uptimeSeconds() - *heard() > 3; }))
        << "awaited 3 s without a packet on the still connected path";
    EXPECT_LT(*heard(), droppedAt + 0.1);
    await(viewer.transport->reset());
    EXPECT_FALSE(heard()) << "a reset path is still heard";
}

// The far side may open channels of its own at any time: a few of no slot are kept, any more are
// closed as they come, and the path goes on.
TEST_F(DirectAiortcTest, ChannelsBeyondAFewOfNoSlotAreClosedAndThePathGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(viewerOffers());
    constexpr int opened = 5 * P2PDirectTransport::kMaximumStrayChannels;
    constexpr int refused = opened - P2PDirectTransport::kMaximumStrayChannels;
    const int before = agent.events.size();
    agent.command({ { QStringLiteral("cmd"), QStringLiteral("open_channels") },
        { QStringLiteral("prefix"), QStringLiteral("extra-") }, { QStringLiteral("count"), opened } });
    QJsonObject done;
    ASSERT_TRUE(agent.waitFor(QStringLiteral("done"), before, &done));
    ASSERT_TRUE(done.value(QStringLiteral("ok")).toBool()) << "the agent opened no channels";
    auto closedExtras = [&] {
        qsizetype closed = 0;
        for (const QJsonObject& event : agent.eventsNamed(QStringLiteral("direct_channel_closed")))
            closed += event.value(QStringLiteral("label")).toString().startsWith(QLatin1String("extra-"));
        return closed;
    };
    ASSERT_TRUE(waitUntil([&] { return closedExtras() >= refused; }))
        << "awaited the close of the channels beyond the few kept; closed " << closedExtras();

    // Behind them, a message each way: the path and the channels kept are as they were.
    EXPECT_TRUE(viewer.transport->sendControl(
        ParlorMessage::outgoing(QString(MessageType::keyframeRequest), "123456")));
    ASSERT_TRUE(agent.waitFor(QStringLiteral("direct_message"), before)) << "awaited the keyframe request";
    agentSends(QStringLiteral("parlorvine-control-v2"),
        { { QStringLiteral("type"), QStringLiteral("screen_info_request") } });
    ASSERT_TRUE(waitUntil([&] { return !viewer.messages.isEmpty(); })) << "awaited the agent's message";
    EXPECT_EQ(closedExtras(), refused);
    EXPECT_EQ(viewer.connection, QList<bool> { true });
    EXPECT_EQ(log.messages(QStringLiteral("P2P")).filter(QStringLiteral("data_channel_refused")).size(), 1);
}

// The far side may open a channel under the label of one the path has: it takes the slot, the
// one it replaces is closed (not left open in webrtcbin, unread), and the path goes on through it.
TEST_F(DirectAiortcTest, AChannelOpenedUnderASlotsLabelReplacesItAndTheReplacedOneIsClosed)
{
    ASSERT_NO_FATAL_FAILURE(viewerOffers());
    const QString control = QStringLiteral("parlorvine-control-v2");
    const int before = agent.events.size();
    agent.command(
        { { QStringLiteral("cmd"), QStringLiteral("open_channel") }, { QStringLiteral("label"), control } });
    QJsonObject done;
    ASSERT_TRUE(agent.waitFor(QStringLiteral("done"), before, &done));
    ASSERT_TRUE(done.value(QStringLiteral("ok")).toBool()) << "the agent opened no channel";
    // The agent closed nothing itself: a close of that label is the replaced channel's.
    QJsonObject closed;
    ASSERT_TRUE(agent.waitFor(QStringLiteral("direct_channel_closed"), before, &closed))
        << "awaited the close of the replaced control channel\n"
        << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString();
    EXPECT_EQ(closed.value(QStringLiteral("label")).toString(), control);

    // Both ways through the newcomer, which the agent now uses as its control channel.
    const ParlorMessage request = ParlorMessage::outgoing(QString(MessageType::keyframeRequest), "123456");
    ASSERT_TRUE(waitUntil([&] { return viewer.transport->sendControl(request); }))
        << "awaited the newcomer to carry the viewer's control messages";
    QJsonObject received;
    ASSERT_TRUE(agent.waitFor(QStringLiteral("direct_message"), before, &received))
        << "awaited the keyframe request on the newcomer";
    EXPECT_EQ(received.value(QStringLiteral("type")).toString(), QString(MessageType::keyframeRequest));
    agentSends(control, { { QStringLiteral("type"), QStringLiteral("screen_info_request") } });
    ASSERT_TRUE(waitUntil([&] { return !viewer.messages.isEmpty(); })) << "awaited the agent's message";
    EXPECT_EQ(viewer.connection, QList<bool> { true });
    EXPECT_EQ(log.messages(QStringLiteral("P2P")).filter(QStringLiteral("data_channel_replaced label=")),
        QStringList { QStringLiteral("data_channel_replaced label=") + control });
}

// A reset of a working path whose far side answers nothing: the channels are closed and the peer
// waits for the far side's confirmation, but no caller on the main thread waits with it.
TEST_F(DirectAiortcTest, ResetOfAPathWhoseFarSideIsSilentHoldsNoSenderOnTheMainThread)
{
    ASSERT_NO_FATAL_FAILURE(viewerOffers());
    agent.suspend();
    const QString stopped = QStringLiteral("peer_stopped_after_channel_close reason=");
    auto stoppedLogged = [&] { return !log.messages(QStringLiteral("P2P")).filter(stopped).isEmpty(); };

    ParlorMessage chunk = ParlorMessage::outgoing(QStringLiteral("file_transfer_chunk"), "123456");
    chunk.text = QString(100'000, QLatin1Char('c'));
    QElapsedTimer mainThread;
    mainThread.start();
    auto reset = viewer.transport->reset();
    viewer.transport->sendControl(ParlorMessage::outgoing(QString(MessageType::keyframeRequest), "123456"));
    viewer.transport->sendFile(chunk);
    viewer.transport->fileBufferedAmount();
    const qint64 blockedMs = mainThread.elapsed();
    EXPECT_FALSE(stoppedLogged()) << "the sends waited for the end of the reset's wait";
    std::cout << "[ figures  ] main thread in reset, sendControl, sendFile, fileBufferedAmount: " << blockedMs
              << " ms\n";

    await(std::move(reset));
    EXPECT_FALSE(viewer.transport->sendControl(
        ParlorMessage::outgoing(QString(MessageType::keyframeRequest), "123456")));
    ASSERT_TRUE(waitUntil(stoppedLogged)) << "awaited the peer to stop after its wait";
    EXPECT_TRUE(log.messages(QStringLiteral("P2P")).filter(stopped).first().startsWith(stopped + "deadline"));
    agent.resume();
}

// A big file's chunks sent as fast as the channel lets them: each waits for room, the channel
// never holds more than the high-water mark and one chunk, and the agent's hash of what arrived
// is the sender's.
TEST_F(DirectAiortcTest, AFileStreamIsPacedByWhatTheChannelHoldsAndArrivesWhole)
{
    config({ { QStringLiteral("video_track"), false } }); // its encoding would take the agent's time
    ASSERT_NO_FATAL_FAILURE(viewerOffers());
    const qint64 total = bigDirectFileBytes();
    auto chunks = std::make_shared<FileChunks>();
    auto sent = std::make_shared<int>(0);
    auto refused = std::make_shared<int>(0);
    auto done = std::make_shared<bool>(false);
    auto send = [](std::shared_ptr<P2PDirectTransport> transport, std::shared_ptr<FileChunks> chunks,
                    std::shared_ptr<int> sent, std::shared_ptr<int> refused, std::shared_ptr<bool> done,
                    qint64 total) -> QCoro::Task<void> {
        for (qint64 offset = 0; offset < total; offset += FileChunks::chunkBytes) {
            const ParlorMessage chunk
                = chunks->chunk(offset, std::min(FileChunks::chunkBytes, total - offset));
            if (!co_await transport->fileRoom() || !transport->sendFile(chunk)) {
                ++*refused;
                break;
            }
            ++*sent;
        }
        *done = true;
    };
    QElapsedTimer elapsed;
    elapsed.start();
    send(viewer.transport, chunks, sent, refused, done, total);
    // aiortc takes each packet of 1,200 bytes in Python: on a loaded machine a big file takes a while.
    ASSERT_TRUE(waitUntil([&] { return *done; }, 150'000))
        << "awaited the sender; " << *sent << " chunks sent, "
        << agent.eventsNamed(QStringLiteral("file_chunk")).size() << " arrived, buffered "
        << viewer.transport->fileBufferedAmount() << "\n"
        << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString();
    ASSERT_EQ(*refused, 0) << "a chunk found no room or was refused after " << *sent;
    // Taken before the bound below makes one more chunk, which the hash would take in too.
    const QString sentDigest = QString::fromLatin1(chunks->hash.result().toHex());
    const quint64 peak = viewer.transport->peakFileBufferedAmount();
    const quint64 bound = P2PDirectTransport::kFileHighWaterBytes
        + FileChunks::framedBytes(chunks->chunk(0, FileChunks::chunkBytes));
    EXPECT_LE(peak, bound) << "the file channel held more than the high-water mark and one chunk";
    ASSERT_TRUE(
        waitUntil([&] { return agent.eventsNamed(QStringLiteral("file_chunk")).size() == *sent; }, 60'000))
        << "awaited " << *sent << " chunks at the agent";
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    const int before = int(agent.events.size());
    agent.command({ { QStringLiteral("cmd"), QStringLiteral("file_digest") } });
    QJsonObject digest;
    ASSERT_TRUE(agent.waitFor(QStringLiteral("file_digest"), before, &digest));
    EXPECT_EQ(digest.value(QStringLiteral("bytes")).toInteger(), total);
    EXPECT_EQ(digest.value(QStringLiteral("sha256")).toString(), sentDigest);

    std::cout << "[ figures  ] " << (total >> 20) << " MiB in " << *sent << " chunks to aiortc: " << seconds
              << " s, " << double(total) / (1 << 20) / seconds << " MiB/s; peak buffered " << peak
              << " bytes (bound " << bound << ")\n";
}

class DirectAiortcWatchdogTest : public DirectAiortcTest
{
protected:
    DirectAiortcWatchdogTest()
        : DirectAiortcTest(clock)
    {
    }
    // Constructed before the base, which takes it by reference.
    static inline ManualClock clock { 1000.0 };

    // Everything the transport's queue was given before this has run, and what it posted to the
    // main thread meanwhile has been handled: the sentinel before checking that nothing came.
    void queueSentinel()
    {
        await(viewer.transport->handleSignal(
            ParlorMessage::outgoing(QString(MessageType::p2pCandidate), "123456"), QStringLiteral("123456")));
        drainEvents();
    }

    // The path is lost at once when the far side closes its peer connection, while the test's
    // clock stands: what is sent from then on finds no channel open and takes the relay.
    void expectLostWithTheClockStanding(const QList<bool>& connection, const char* what)
    {
        ASSERT_TRUE(waitUntil([&] { return viewer.connection == connection; }))
            << "awaited the loss of " << what << " with the clock standing\n"
            << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString();
        EXPECT_FALSE(viewer.transport->sendControl(
            ParlorMessage::outgoing(QString(MessageType::keyframeRequest), "123456")));
        // The loss and the arming of the wait for a new offer are posted one after the other by
        // the transport's queue; its sentinel comes after both.
        queueSentinel();
    }

    // No new offer came: recovery is asked for 1.5 s after the loss, not before.
    void expectRecoveryAfterTheWait()
    {
        // Steps exact in binary: the clock is the suite's, and later cases count whole seconds on it.
        clock.advance(1.5 - 1.0 / 64);
        queueSentinel();
        EXPECT_TRUE(viewer.recoveries.isEmpty()) << "recovery was asked for before 1.5 s";
        clock.advance(1.0 / 64);
        ASSERT_TRUE(waitUntil([&] { return !viewer.recoveries.isEmpty(); }))
            << "awaited the recovery request";
        EXPECT_EQ(viewer.recoveries, QStringList { QStringLiteral("peer_failed") });
    }
};

// An answer without the video profile is refused and the path reset, with no recovery asked for.
// The negotiation's time-out runs on the test's clock: on a loaded machine aiortc may answer after
// it, and the time-out's own recovery request is not what this case looks at.
TEST_F(DirectAiortcWatchdogTest, AnswerWithoutProfileIsRejected)
{
    config({ { QStringLiteral("answer_profile"), false } });
    await(viewer.transport->start(QStringLiteral("123456")));
    ASSERT_TRUE(waitUntil([&] {
        return logged(QStringLiteral("answer_rejected reason=video_profile_missing"));
    })) << "awaited the rejection";
    // A reset runs on the transport's queue behind the rejection's own work, and its completion
    // comes to the main thread behind anything that work posted there.
    await(viewer.transport->reset());
    drainEvents();
    EXPECT_TRUE(viewer.connection.isEmpty());
    EXPECT_TRUE(viewer.recoveries.isEmpty());
    EXPECT_TRUE(log.messages(QStringLiteral("P2P")).filter(QStringLiteral("recovery_requested")).isEmpty());
}

// A far side that stops answering connectivity checks as soon as it has answered the offer: ICE
// fails, which is logged and asks the owner for recovery. The negotiation's time-out runs on the
// test's clock, so it cannot ask first.
TEST_F(DirectAiortcWatchdogTest, FarSideThatStopsAnsweringChecksFailsIceAndAsksForRecovery)
{
    auto forward = agent.onEvent;
    agent.onEvent = [this, forward](const QJsonObject& event) {
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("signal")
            && event.value(QStringLiteral("message")).toObject().value(QStringLiteral("type")).toString()
                == QLatin1String("p2p_answer"))
            agent.suspend(); // before the viewer can send a single check
        forward(event);
    };
    await(viewer.transport->start(QStringLiteral("123456")));
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("ice_state=failed raw=4")); }, 90'000))
        << "awaited ICE to fail\n"
        << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return !viewer.recoveries.isEmpty(); })) << "awaited the recovery request";
    EXPECT_EQ(viewer.recoveries, QStringList { QStringLiteral("ice_failed") });
    EXPECT_TRUE(viewer.connection.isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("recovery_requested reason=ice_failed")));
    agent.resume();
}

// The far side closes its peer connection without closing a channel first (as an agent that quits
// does): webrtcbin goes on reporting the peer and ICE as connected, but the path is lost at once,
// once, and recovery is asked for when no new offer came within 1.5 s. A path started anew while
// the first one's wait runs (as a retry or a replacing negotiation starts it) is watched as the
// first was. The test's clock stands until the test moves it: the acknowledgement watchdog cannot
// be what notices, and the wait for a new offer ends only when the test says.
TEST_F(DirectAiortcWatchdogTest, FarSideThatClosesItsPeerConnectionLosesThePathAtOnceAndAsksForRecovery)
{
    const QJsonObject lose { { QStringLiteral("cmd"), QStringLiteral("lose") },
        { QStringLiteral("mode"), QStringLiteral("close") } };
    ASSERT_NO_FATAL_FAILURE(viewerOffers());
    agent.command(lose);
    ASSERT_NO_FATAL_FAILURE(expectLostWithTheClockStanding({ true, false }, "the path"));

    ASSERT_NO_FATAL_FAILURE(viewerOffers());
    agent.command(lose);
    ASSERT_NO_FATAL_FAILURE(expectLostWithTheClockStanding({ true, false, true, false }, "the new path"));
    ASSERT_NO_FATAL_FAILURE(expectRecoveryAfterTheWait());
    EXPECT_EQ(viewer.connection, (QList<bool> { true, false, true, false }));
}

// A far side that replaces its path closes its peer connection and offers again a moment later.
// The old path is lost at once and the new offer answered, with no recovery asked for: the owner's
// recovery resets the transport, and would drop the new negotiation. The wait for the offer stands
// still on the test's clock, so the offer always comes within it.
TEST_F(DirectAiortcWatchdogTest, APathTheFarSideReplacesIsAnsweredWithoutRecovery)
{
    ASSERT_NO_FATAL_FAILURE(viewerOffers());
    // The case is about the wait only when the old path's loss came before the new offer.
    const auto lostBeforeTheOffer = std::make_shared<bool>(false);
    auto forward = agent.onEvent;
    agent.onEvent = [this, forward, lostBeforeTheOffer](const QJsonObject& event) {
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("signal")
            && event.value(QStringLiteral("message")).toObject().value(QStringLiteral("type")).toString()
                == QLatin1String("p2p_offer"))
            *lostBeforeTheOffer = viewer.connection == QList<bool> { true, false };
        forward(event);
    };
    const int before = agent.events.size();
    agent.command({ { QStringLiteral("cmd"), QStringLiteral("replace") }, { QStringLiteral("delay"), 1.0 } });
    ASSERT_TRUE(waitUntil(
        [&] {
            return viewer.connection == QList<bool> { true, false, true };
        },
        aiortcSetupMs))
        << "awaited the replacing path\n"
        << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString();
    EXPECT_TRUE(*lostBeforeTheOffer) << "the old path was not lost before the new offer came";
    ASSERT_NO_FATAL_FAILURE(awaitAgentChannels(before));
    QJsonObject done;
    ASSERT_TRUE(agent.waitFor(QStringLiteral("done"), before, &done));
    EXPECT_TRUE(done.value(QStringLiteral("ok")).toBool());
    queueSentinel();
    EXPECT_TRUE(viewer.recoveries.isEmpty()) << "recovery was asked for a path the far side replaced";
    EXPECT_EQ(viewer.connection, (QList<bool> { true, false, true }));
}

TEST_F(DirectAiortcWatchdogTest, WithheldAcknowledgementsCloseThePathAfterFourSeconds)
{
    config({ { QStringLiteral("withhold_acks"), true } });
    ASSERT_NO_FATAL_FAILURE(viewerOffers());
    ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() > 0; })) << "awaited the watchdog";
    ASSERT_TRUE(viewer.transport->sendControl(
        ParlorMessage::outgoing(QString(MessageType::keyframeRequest), "123456")));
    ASSERT_TRUE(agent.waitFor(QStringLiteral("direct_message"))) << "awaited the message at the agent";
    // Up to the close and no further: the clock also bounds the wait for the channels' close.
    for (int second = 1; second <= 5 && viewer.connected(); ++second) {
        ASSERT_TRUE(waitUntil([&] { return clock.pendingCount() > 0; })) << "awaited the watchdog's next run";
        clock.advance(1.0);
        drainEvents();
        if (second < 4) {
            EXPECT_TRUE(viewer.connected()) << "closed after " << second << " s";
        } else {
            ASSERT_TRUE(waitUntil([&] { return !viewer.connected(); })) << "awaited the close at 4 s";
        }
    }
    ASSERT_TRUE(waitUntil([&] { return !viewer.connected(); })) << "awaited the close";
    EXPECT_EQ(viewer.connection, (QList<bool> { true, false }));
    EXPECT_TRUE(logged(QStringLiteral("control_ack_timeout pending=[1] action=close_direct")));
    EXPECT_TRUE(viewer.recoveries.isEmpty());
    // The far side learns of the close from its channels at once, not from the next offer.
    EXPECT_TRUE(agent.waitFor(QStringLiteral("direct_channel_closed")))
        << "awaited the channels' close at the agent\n"
        << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString();
}

// A far side that reads nothing fills the file channel; a sender waiting for room there is
// answered "no room" (so its message takes the relay) by a reset and by its deadline, never left
// waiting. The path then ends without waiting for that far side to take what it was sent.
class DirectAiortcFileRoomTest : public DirectAiortcWatchdogTest,
                                 public ::testing::WithParamInterface<const char*>
{
};

TEST_P(DirectAiortcFileRoomTest, AWaitForFileRoomEndsWithNoRoomAndThePathEndsWithoutTheFarSide)
{
    const QString ending = QString::fromLatin1(GetParam());
    ASSERT_NO_FATAL_FAILURE(viewerOffers());
    agent.suspend();
    // Whatever fails below, the far side runs again before the fixture ends the path.
    const std::unique_ptr<AiortcPeer, void (*)(AiortcPeer*)> resumeAtEnd(
        &agent, [](AiortcPeer* peer) { peer->resume(); });
    FileChunks chunks;
    for (qint64 offset = 0; viewer.transport->fileBufferedAmount() <= P2PDirectTransport::kFileHighWaterBytes;
         offset += FileChunks::chunkBytes) {
        ASSERT_LT(offset, qint64(32) << 20) << "the channel of a far side that reads nothing never filled";
        ASSERT_TRUE(viewer.transport->sendFile(chunks.chunk(offset, FileChunks::chunkBytes)));
        // The queue publishes what the channel holds once it has sent: a round trip through it.
        await(viewer.transport->handleSignal(
            ParlorMessage::outgoing(QStringLiteral("p2p_candidate"), "123456"), QStringLiteral("123456")));
    }
    auto answer = std::make_shared<RoomAnswer>();
    askRoom(viewer.transport, answer);
    // The queue took the wait before this round trip ended: still no answer.
    await(viewer.transport->handleSignal(
        ParlorMessage::outgoing(QStringLiteral("p2p_candidate"), "123456"), QStringLiteral("123456")));
    EXPECT_FALSE(answer->done) << "a full channel had room";

    if (ending == QLatin1String("reset"))
        await(viewer.transport->reset());
    else
        clock.advance(P2PDirectTransport::kFileRoomSeconds);
    ASSERT_TRUE(waitUntil([&] { return answer->done; })) << "awaited the answer after the " << GetParam();
    EXPECT_FALSE(answer->room);

    await(viewer.transport->reset());
    ASSERT_TRUE(waitUntil([&] { return !viewer.connected(); })) << "awaited the path's end";
    // The far side confirms no channel's close, so the ended path's pipeline stops after its
    // bounded wait on the test's clock, which runs on here; the stop must not wait for that far
    // side to take what the full channel still holds.
    const auto stopped = [&] {
        const QStringList lines = log.messages(QStringLiteral("P2P"));
        return std::any_of(lines.begin(), lines.end(), [](const QString& line) {
            return line.startsWith(QLatin1String("peer_stopped_after_channel_close reason=deadline"));
        });
    };
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(0.5);
        return stopped();
    })) << "awaited the stop of the ended path while its far side reads nothing";
}

INSTANTIATE_TEST_SUITE_P(Endings, DirectAiortcFileRoomTest, ::testing::Values("reset", "deadline"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
} // namespace parlor::test
