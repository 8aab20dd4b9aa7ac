// Framing, reassembly, numbering and acknowledgements over recording channels and a manual clock.
#include "RecordingChannel.h"

#include "core/ManualClock.h"
#include "direct/DirectChannelCore.h"
#include "protocol/MessageType.h"

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

using Slot = DirectChannelCore::Slot;

// Test fixture that joins one core to four recording channels. Incoming traffic is injected
// through core.receive and comes out in `packets` or `delivered`; outgoing traffic is read back
// from a channel's `sent` list. Channels start out attached, so a test that calls core.reset() has
// to attach again the ones it goes on using.
class DirectChannelCoreTest : public ::testing::Test
{
protected:
    DirectChannelCoreTest()
    {
        core.onVideoPacket = [this](const QByteArray& packet) { packets.append(packet); };
        core.onControlMessage = [this](const ParlorMessage& message) { delivered.append(message); };
        // The fixture's unique_ptr members own the channels, so the shared_ptr handed to the core
        // gets a deleter that does nothing. With the default deleter a channel would be freed
        // twice, and a reset of the core would destroy a channel the test still reads.
        for (auto* channel : { control.get(), pointer.get(), video.get(), file.get() })
            core.attach(std::shared_ptr<DirectChannel>(channel, [](DirectChannel*) {}));
    }

    static ParlorMessage message(QString type)
    {
        return ParlorMessage::outgoing(std::move(type), QStringLiteral("ABC123"));
    }
    static ParlorMessage mouseMove()
    {
        ParlorMessage move = message(QString(MessageType::inputEvent));
        // The optional payload has to be filled before the next line can set a field inside it.
        move.input = InputPayload {};
        move.input->eventType = QString(InputEventType::mouseMove);
        return move;
    }
    // The encoder's result is dereferenced without a check, so pass only messages that can be
    // encoded.
    static QByteArray json(const ParlorMessage& message) { return *encodeParlorMessage(message); }

    // Frame kind 1 is video. `total` is the size of the whole packet and `offset` the place of
    // `bytes` in it; neither is adjusted here, so tests can also build frames that contradict
    // themselves. The final `true` marks the frame as binary.
    void videoPiece(quint32 id, int total, int offset, QByteArray bytes)
    {
        core.receive(QString(DirectChannelLabel::video), writeDirectFrame(1, id, total, offset, bytes), true);
    }
    // Two-byte packets: the first byte of packet `id` leaves it unfinished, the second completes it.
    void startVideo(quint32 id) { videoPiece(id, 2, 0, "a"); }
    void finishVideo(quint32 id) { videoPiece(id, 2, 1, "b"); }

    // Sends part of an encoded message as a frame of kind 2. QByteArray::mid stops at the end of
    // the payload, so callers pass payload.size() as the length to mean "everything from offset
    // on".
    void messagePiece(Slot slot, quint32 id, const QByteArray& payload, int offset, int length)
    {
        // Any slot other than control and pointer falls through to the file label.
        const QString label = slot == Slot::control ? QString(DirectChannelLabel::control)
            : slot == Slot::pointer                 ? QString(DirectChannelLabel::pointer)
                                                    : QString(DirectChannelLabel::file);
        core.receive(
            label, writeDirectFrame(2, id, payload.size(), offset, payload.mid(offset, length)), true);
    }
    // Every message sent this way has frame id 77. That works because a message id may be used
    // again once its message is complete, whereas a completed video id is refused from then on.
    void receiveWhole(Slot slot, const ParlorMessage& message)
    {
        const QByteArray bytes = json(message);
        messagePiece(slot, 77, bytes, 0, bytes.size());
    }

    // The clock and the log are declared before the core because its initializer uses both.
    // Members are destroyed in reverse order, so they also outlive it.
    ManualClock clock;
    QStringList log;
    DirectChannelCore core { clock, [this](const QString& line) { log.append(line); } };
    std::unique_ptr<RecordingChannel> control
        = std::make_unique<RecordingChannel>(QString(DirectChannelLabel::control));
    std::unique_ptr<RecordingChannel> pointer
        = std::make_unique<RecordingChannel>(QString(DirectChannelLabel::pointer));
    std::unique_ptr<RecordingChannel> video
        = std::make_unique<RecordingChannel>(QString(DirectChannelLabel::video));
    std::unique_ptr<RecordingChannel> file
        = std::make_unique<RecordingChannel>(QString(DirectChannelLabel::file));
    QList<QByteArray> packets;
    QList<ParlorMessage> delivered;
};

// --- Video reassembly -----------------------------------------------------------------------

TEST_F(DirectChannelCoreTest, VideoPiecesInAnyOrderCompleteOnceAndRepeatsCountOnce)
{
    // Two copies of a two-byte piece add up to the total of 4, so merely summing the received
    // lengths would finish the packet with bytes 0 and 1 missing.
    videoPiece(1, 4, 2, "cd");
    videoPiece(1, 4, 2, "cd");
    EXPECT_TRUE(packets.isEmpty()) << "a repeated piece must not stand in for the missing one";
    videoPiece(1, 4, 0, "ab");
    ASSERT_EQ(packets, QList<QByteArray> { "abcd" });

    // Bytes 0-3 and then 1-4 make eight received bytes for a total of six, yet byte 5 is still
    // unfilled. The piece at offset 4 then covers bytes 4 and 5 and closes the gap.
    videoPiece(2, 6, 0, "abcd");
    videoPiece(2, 6, 1, "bcde");
    EXPECT_EQ(packets.size(), 1) << "overlapping pieces leaving byte 5 empty completed the packet";
    videoPiece(2, 6, 4, "ef");
    EXPECT_EQ(packets.last(), "abcdef");
}

TEST_F(DirectChannelCoreTest, CompletedIdMakesOlderOnesObsolete)
{
    // Packets 5 and 6 are half done when 7 completes in a single piece. Their second halves must
    // then produce nothing, or an older packet would come out after a newer one.
    startVideo(5);
    startVideo(6);
    videoPiece(7, 1, 0, "x");
    finishVideo(5);
    finishVideo(6);
    // The completed id itself is obsolete too, not just the smaller ones, so a repeat of 7 is not
    // delivered twice.
    videoPiece(7, 1, 0, "x");
    EXPECT_EQ(packets, QList<QByteArray> { "x" });
    startVideo(8);
    finishVideo(8);
    EXPECT_EQ(packets.size(), 2);
}

TEST_F(DirectChannelCoreTest, AtMostFourUnfinishedPacketsTheNewestKept)
{
    // Six packets are started against a limit of four, which leaves 3, 4, 5 and 6.
    for (quint32 id = 1; id <= 6; ++id)
        startVideo(id);
    finishVideo(1);
    finishVideo(2);
    EXPECT_TRUE(packets.isEmpty()) << "packets 1 and 2 should have been pruned";
    // Packet 3 must still be held although the late halves of 1 and 2 arrived after it. Age
    // therefore goes by id and not by arrival: dropping whatever arrived first would have pushed
    // out 3 here.
    finishVideo(3);
    EXPECT_EQ(packets.size(), 1);
}

TEST_F(DirectChannelCoreTest, VideoIdsPastTheSignBitKeepFlowing)
{
    // Ids wrap around at 32 bits, so "newer" has to be judged by distance. A plain unsigned
    // comparison would reject 0 after 0xFFFFFFFF, and a signed one would reject 0x80000000 after
    // 0x7FFFFFFF. The step from 0x80000000 to 0xFFFFFFFF is 0x7FFFFFFF, the largest that still
    // counts as forward in a signed 32-bit difference.
    const quint32 ids[] = { 0x7FFF'FFFEu, 0x7FFF'FFFFu, 0x8000'0000u, 0xFFFF'FFFFu, 0, 1 };
    for (quint32 id : ids)
        videoPiece(id, 1, 0, "v");
    EXPECT_EQ(packets.size(), 6);

    // Pruning keeps the newest across the wrap as well.
    for (quint32 id : { 2u, 3u, 4u, 5u, 6u })
        startVideo(id);
    // The last completed id is 1, so 2 to 6 are all new, but five starts exceed the limit of four
    // and 2 is dropped. Its second byte completes nothing, while 6 still has its first.
    finishVideo(2);
    EXPECT_EQ(packets.size(), 6);
    finishVideo(6);
    EXPECT_EQ(packets.size(), 7);
}

TEST_F(DirectChannelCoreTest, AfterAResetAnyIdIsAcceptedUntilOneCompletes)
{
    videoPiece(1000, 1, 0, "a");
    core.reset();
    // A reset also lets go of the attached channels, so the video channel is attached again before
    // more frames arrive.
    core.attach(std::shared_ptr<DirectChannel>(video.get(), [](DirectChannel*) {}));
    // Id 3 lies far behind 1000 and passes only because the reset forgot the last completed id.
    // Once 3 completes, the rule applies again and 2 is refused.
    videoPiece(3, 1, 0, "b");
    videoPiece(2, 1, 0, "c");
    EXPECT_EQ(packets, (QList<QByteArray> { "a", "b" }));
}

TEST_F(DirectChannelCoreTest, UnsuitableVideoFramesAreIgnored)
{
    // Frames 1, 3 and 5 would each complete a one-byte packet if they came as binary, with the
    // video kind and on the video label. The empty list thus shows that the frames were turned
    // away, not just left unfinished.
    core.receive(QString(DirectChannelLabel::video), writeDirectFrame(1, 1, 1, 0, "a"), false); // text
    // Seven bytes do not fit in a total of one.
    videoPiece(2, 1, 0, "toolong");
    core.receive(QString(DirectChannelLabel::video), writeDirectFrame(2, 3, 1, 0, "a"), true); // message kind
    videoPiece(4, (16 << 20) + 1, 0, "a"); // over the cap
    core.receive(QStringLiteral("other"), writeDirectFrame(1, 5, 1, 0, "a"), true);
    EXPECT_TRUE(packets.isEmpty());
    // This total is exactly the cap of 16,777,216 bytes, but with a single byte received the
    // packet stays unfinished, so there is still nothing to deliver.
    videoPiece(6, 16 << 20, 0, "a");
    EXPECT_TRUE(packets.isEmpty());
}

TEST_F(DirectChannelCoreTest, HeldBytesFollowTheUnfinishedPayloads)
{
    EXPECT_EQ(core.heldBytes(), 0);
    // Six packets, each with one piece at the end of its megabyte: only the newest four are kept.
    constexpr int megabyte = 1 << 20;
    for (quint32 id = 1; id <= 6; ++id)
        videoPiece(id, megabyte, megabyte - 1, "z");
    // A piece at the last byte of a megabyte makes the buffer reach that far, so four kept packets
    // hold at least 4 MiB. The upper bound leaves room for bookkeeping but not for a fifth packet.
    EXPECT_GE(core.heldBytes(), 4 * megabyte);
    EXPECT_LT(core.heldBytes(), 5 * megabyte);
    // A lone piece of a large total holds what it reaches, not the total.
    videoPiece(7, 16 << 20, 0, "a");
    EXPECT_LT(core.heldBytes(), 4 * megabyte);
    // A completed packet takes the older ones with it.
    videoPiece(8, 1, 0, "x");
    EXPECT_EQ(core.heldBytes(), 0);

    const QByteArray bytes = json(message(QStringLiteral("whole")));
    messagePiece(Slot::control, 3, bytes, 0, 10);
    // Control and file keep separate messages in progress, so this piece does not abandon the one
    // on control and both count.
    messagePiece(Slot::file, 4, bytes, 0, 10);
    const qint64 two = core.heldBytes();
    EXPECT_GE(two, 20);
    messagePiece(Slot::control, 5, bytes, 0, 10); // abandons id 3
    EXPECT_EQ(core.heldBytes(), two);
    messagePiece(Slot::control, 5, bytes, 10, bytes.size());
    // Completing id 5 frees the control slot. What remains is the file piece, which has the same
    // length as the control piece had and so accounts for half of the earlier sum.
    EXPECT_EQ(core.heldBytes(), two / 2);
    core.reset();
    EXPECT_EQ(core.heldBytes(), 0);
    EXPECT_EQ(delivered.size(), 1);
}

// --- Message reassembly ---------------------------------------------------------------------

TEST_F(DirectChannelCoreTest, InterleavedMessageIdsAbandonTheEarlierOne)
{
    const QByteArray three = json(message(QStringLiteral("three")));
    const QByteArray four = json(message(QStringLiteral("four")));
    // A slot holds one unfinished message at a time, and a piece with another id replaces it, even
    // if that id is lower or was abandoned before.
    messagePiece(Slot::control, 3, three, 0, 10);
    messagePiece(Slot::control, 4, four, 0, 10);
    messagePiece(Slot::control, 3, three, 10, three.size());
    EXPECT_TRUE(delivered.isEmpty()) << "id 3 was abandoned; its tail alone makes no message";
    messagePiece(Slot::control, 4, four, 10, four.size());
    EXPECT_TRUE(delivered.isEmpty()) << "the late piece of id 3 abandoned id 4";
    // The tail of id 4 sent just before is still held, so its head completes the message although
    // it arrives last.
    messagePiece(Slot::control, 4, four, 0, 10);
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].type, "four");
}

TEST_F(DirectChannelCoreTest, PieceThatFitsNowhereLeavesTheMessageInProgress)
{
    const QByteArray bytes = json(message(QStringLiteral("whole")));
    messagePiece(Slot::pointer, 9, bytes, 0, 8);
    // The offset is the last valid byte and the piece has two, so it ends one byte past the total.
    core.receive(QString(DirectChannelLabel::pointer),
        writeDirectFrame(2, 9, bytes.size(), bytes.size() - 1, "xy"), true);
    // This piece has a new id but does not fit either: offset 3 plus two bytes exceeds the total
    // of 4. The fit must be checked before the id is allowed to replace the message in progress,
    // or id 9 would be lost here.
    core.receive(QString(DirectChannelLabel::pointer), writeDirectFrame(2, 10, 4, 3, "xy"), true);
    messagePiece(Slot::pointer, 9, bytes, 8, bytes.size());
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].type, "whole");
}

TEST_F(DirectChannelCoreTest, OverlappingMessagePiecesNeverCompleteWithAHole)
{
    const QByteArray bytes = json(message(QStringLiteral("whole")));
    // The pieces cover bytes 0-7, 4-11, 0-7 again and 20 to the end. Their lengths add up to four
    // more than the payload size, yet bytes 12-19 are missing until the last piece fills them.
    messagePiece(Slot::file, 9, bytes, 0, 8);
    messagePiece(Slot::file, 9, bytes, 4, 8);
    messagePiece(Slot::file, 9, bytes, 0, 8);
    messagePiece(Slot::file, 9, bytes, 20, bytes.size());
    EXPECT_TRUE(delivered.isEmpty());
    messagePiece(Slot::file, 9, bytes, 12, 8);
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].type, "whole");
}

TEST_F(DirectChannelCoreTest, TextMessagesAndDecodeFailures)
{
    // Text frames carry bare JSON without a frame header, so they skip reassembly and are decoded
    // directly.
    core.receive(QString(DirectChannelLabel::pointer), json(message(QStringLiteral("on_pointer"))), false);
    core.receive(QString(DirectChannelLabel::file), json(message(QStringLiteral("on_file"))), false);
    core.receive(
        QString(DirectChannelLabel::control), "not json at all, clearly longer than 32 bytes", false);
    core.receive(QString(DirectChannelLabel::file), "{", false);
    ASSERT_EQ(delivered.size(), 2);
    EXPECT_EQ(delivered[0].type, "on_pointer");
    EXPECT_EQ(delivered[1].type, "on_file");
    // The log shows the full length, 45 bytes, but only the first 32 bytes in upper-case hex.
    // Shorter input such as "{" is shown whole, as 7B.
    EXPECT_TRUE(log.contains(QStringLiteral("control_decode_failed bytes=45 prefix=")
        + QByteArray("not json at all, clearly longer ").toHex().toUpper()));
    EXPECT_TRUE(log.contains(QStringLiteral("file_decode_failed bytes=1 prefix=7B")));
}

TEST_F(DirectChannelCoreTest, FirstInboundControlPieceIsLoggedOncePerReset)
{
    // Both messages use frame id 77, so logging the start of each one would give two matching
    // lines.
    receiveWhole(Slot::control, message(QStringLiteral("a")));
    receiveWhole(Slot::control, message(QStringLiteral("b")));
    EXPECT_EQ(log.filter(QStringLiteral("first_inbound_control_chunk id=77")).size(), 1);
}

// --- Sending --------------------------------------------------------------------------------

TEST_F(DirectChannelCoreTest, ControlMessagesAreNumberedExceptMouseMovesAndStats)
{
    EXPECT_TRUE(core.sendControl(message(QStringLiteral("keyframe_request")), true));
    EXPECT_TRUE(core.sendControl(mouseMove(), true));
    EXPECT_TRUE(core.sendControl(message(QString(MessageType::videoStats)), true));
    EXPECT_TRUE(core.sendControl(message(QStringLiteral("clipboard_update")), true));
    const auto sent = control->sentMessages();
    ASSERT_EQ(sent.size(), 4);
    // Zero stands for "not numbered". The two messages in between do not use up a number, so the
    // clipboard update gets 2 and the sequence has no gap. Frame ids are a separate count that
    // includes all four.
    EXPECT_EQ(sent[0].directSequence, 1);
    EXPECT_EQ(sent[1].directSequence, 0);
    EXPECT_EQ(sent[2].directSequence, 0);
    EXPECT_EQ(sent[3].directSequence, 2);
    // Frame ids rise by one per message.
    EXPECT_EQ(parseDirectFrame(control->sent[0])->header.id, 1u);
    EXPECT_EQ(parseDirectFrame(control->sent[3])->header.id, 4u);
}

TEST_F(DirectChannelCoreTest, ControlSendRefusals)
{
    EXPECT_FALSE(core.sendControl(message(QStringLiteral("a")), false)) << "not connected";
    control->open = false;
    EXPECT_FALSE(core.sendControl(message(QStringLiteral("a")), true)) << "channel not open";
    control->open = true;
    // The channel is open but accepts nothing, so the refusal comes from the send itself and not
    // from the checks made before it.
    control->acceptCount = 0;
    EXPECT_FALSE(core.sendControl(message(QStringLiteral("a")), true)) << "channel refused";
    control->acceptCount = 100;

    // webrtcbin refuses a message above 64 KiB: such a frame is not sent at all.
    ParlorMessage large = message(QStringLiteral("clipboard_update"));
    // 70,000 characters exceed 65,536 bytes even before the rest of the JSON is added. Unlike file
    // messages, control messages are not cut into pieces.
    large.text = QString(70'000, QLatin1Char('x'));
    EXPECT_FALSE(core.sendControl(large, true));
    EXPECT_TRUE(control->sent.isEmpty());
    EXPECT_FALSE(core.checkAcknowledgements());
    // Ten seconds is well past the four-second limit, so a number left waiting by one of the
    // failed sends would be reported now.
    clock.advance(10);
    EXPECT_FALSE(core.checkAcknowledgements()) << "an unsent or refused number must not be awaited";
}

TEST_F(DirectChannelCoreTest, FileMessagesAreCutInto49152BytePieces)
{
    ParlorMessage chunk = message(QString(MessageType::fileTransferChunk));
    // The text is set but empty, so the measured size includes everything except the characters.
    // Each 'a' then adds exactly one byte, which lets the loop hit a chosen JSON size precisely.
    chunk.text = QString();
    const int overhead = json(chunk).size();
    struct Case {
        int jsonBytes;
        int frames;
        bool fragmentedLine;
    };
    // The sizes sit on the edges: 49,152 fills one piece, one byte more needs a second, and 98,305
    // is two full pieces plus one byte.
    for (const Case c : { Case { 49'152, 1, false }, Case { 49'153, 2, true }, Case { 98'305, 3, true } }) {
        file->sent.clear();
        log.clear();
        chunk.text = QString(c.jsonBytes - overhead, QLatin1Char('a'));
        ASSERT_EQ(json(chunk).size(), c.jsonBytes);
        EXPECT_TRUE(core.sendFile(chunk, true));
        ASSERT_EQ(file->sent.size(), c.frames) << c.jsonBytes;
        // The limit applies to the payload piece alone; the frame header comes on top of it.
        EXPECT_EQ(parseDirectFrame(file->sent[0])->piece.size(), qMin(c.jsonBytes, 49'152));
        if (c.frames > 1) {
            EXPECT_EQ(parseDirectFrame(file->sent[1])->header.offset, 49'152);
        }
        EXPECT_EQ(log.filter(QStringLiteral("file_payload_fragmented")).size(), c.fragmentedLine ? 1 : 0);
        if (c.fragmentedLine) {
            EXPECT_TRUE(
                log.contains(QStringLiteral("file_payload_fragmented type=file_transfer_chunk bytes=%1 "
                                            "fragments=%2 fragmentBytes=49152")
                                 .arg(c.jsonBytes)
                                 .arg(c.frames)));
        }
        // Chunks leave no queued line in the log, whereas an offer does.
        EXPECT_TRUE(log.filter(QStringLiteral("file_send_queued")).isEmpty());
        // The far side puts it together again.
        for (const auto& frame : file->sent)
            core.receive(QString(DirectChannelLabel::file), frame, true);
        // The chunk carries no number, so receiving it sends no acknowledgement. With a number,
        // the reply would be appended to file->sent while the loop above is still walking through
        // it.
        ASSERT_FALSE(delivered.isEmpty());
        EXPECT_EQ(delivered.last().text->size(), c.jsonBytes - overhead);
    }
}

TEST_F(DirectChannelCoreTest, RefusedFilePieceStopsTheRest)
{
    ParlorMessage offer = message(QString(MessageType::fileTransferOffer));
    offer.directSequence = 12;
    // Over 100,000 bytes of JSON need three pieces. The channel takes the first, refuses the
    // second at offset 49,152, and the third must not be tried, since the message can no longer be
    // completed.
    offer.text = QString(100'000, QLatin1Char('a'));
    file->acceptCount = 1;
    EXPECT_FALSE(core.sendFile(offer, true));
    EXPECT_EQ(file->sent.size(), 1);
    EXPECT_EQ(log.filter(QStringLiteral("file_fragment_send_failed id=1 offset=49152 total=")).size(), 1);

    file->acceptCount = 100;
    file->sent.clear();
    EXPECT_TRUE(core.sendFile(offer, true));
    EXPECT_TRUE(log.contains(QStringLiteral("file_send_queued type=file_transfer_offer")));
    // The failed attempt used up frame id 1. The retry has its own id, so its pieces cannot be
    // mixed with the piece already sent.
    EXPECT_EQ(parseDirectFrame(file->sent[0])->header.id, 2u);
    // File messages keep the number they carry and are not watched.
    clock.advance(10);
    EXPECT_FALSE(core.checkAcknowledgements());
}

// --- Acknowledgements -------------------------------------------------------------------------

TEST_F(DirectChannelCoreTest, NumberedMessagesAreAcknowledgedOnTheirChannel)
{
    // Acknowledgements for control and pointer messages go out on control, those for file messages
    // on file. A message numbered 0 or without a number gets none.
    ParlorMessage numbered = message(QStringLiteral("clipboard_update"));
    numbered.directSequence = 5;
    receiveWhole(Slot::control, numbered);
    numbered.directSequence = 6;
    receiveWhole(Slot::pointer, numbered);
    ParlorMessage chunk = message(QString(MessageType::fileTransferChunk));
    chunk.directSequence = 2;
    receiveWhole(Slot::file, chunk);
    ParlorMessage offer = message(QString(MessageType::fileTransferOffer));
    offer.directSequence = 3;
    receiveWhole(Slot::file, offer);
    ParlorMessage plain = message(QStringLiteral("plain"));
    receiveWhole(Slot::control, plain);
    plain.directSequence.reset();
    receiveWhole(Slot::control, plain);

    QStringList controlAcks, fileAcks;
    for (const auto& ack : control->sentMessages())
        controlAcks.append(ack.type + QLatin1Char(' ') + ack.text.value_or(QString()));
    for (const auto& ack : file->sentMessages())
        fileAcks.append(ack.type + QLatin1Char(' ') + ack.text.value_or(QString()));
    EXPECT_EQ(controlAcks,
        (QStringList { QStringLiteral("__p2p_control_ack 5"), QStringLiteral("__p2p_control_ack 6") }));
    EXPECT_EQ(fileAcks,
        (QStringList { QStringLiteral("__p2p_control_ack 2"), QStringLiteral("__p2p_control_ack 3") }));
    EXPECT_TRUE(pointer->sent.isEmpty());

    ASSERT_EQ(delivered.size(), 6);
    // The number is cleared to 0 before delivery, once it has served for the acknowledgement and
    // the log: 5, 6, 2 and 3 all arrive as 0. A message that had no number field keeps it unset.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(delivered[i].directSequence, 0) << i;
    EXPECT_FALSE(delivered[5].directSequence.has_value());
    EXPECT_TRUE(log.filter(QStringLiteral("file_received type=file_transfer_chunk")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("file_received type=file_transfer_offer sequence=3")));
}

TEST_F(DirectChannelCoreTest, AcknowledgementsGoOnlyToAnOpenChannel)
{
    struct Case {
        const char* what;
        Slot arrivesOn;
        bool controlOpen;
        bool fileOpen;
        RecordingChannel* acknowledgedOn; // none: not sent
        const char* logLine;
    };
    // The two open flags differ in every row, so a reply wrongly diverted to the other channel
    // when its own is closed would be caught.
    const Case cases[] = {
        { "control, open", Slot::control, true, false, control.get(), nullptr },
        { "pointer, control open", Slot::pointer, true, false, control.get(), nullptr },
        { "pointer, control closed", Slot::pointer, false, true, nullptr,
            "control_ack_not_sent sequence=%1 reason=channel_not_open" },
        { "control, control closed", Slot::control, false, true, nullptr,
            "control_ack_not_sent sequence=%1 reason=channel_not_open" },
        { "file, file open", Slot::file, false, true, file.get(), nullptr },
        { "file, file closed", Slot::file, true, false, nullptr,
            "file_ack_not_sent sequence=%1 reason=channel_not_open" },
    };
    qint64 sequence = 0;
    for (const auto& c : cases) {
        control->open = c.controlOpen;
        file->open = c.fileOpen;
        control->sent.clear();
        file->sent.clear();
        log.clear();
        ParlorMessage numbered = message(QStringLiteral("clipboard_update"));
        numbered.directSequence = ++sequence;
        const qsizetype deliveredBefore = delivered.size();
        receiveWhole(c.arrivesOn, numbered);
        EXPECT_EQ(delivered.size(), deliveredBefore + 1) << c.what << ": the message counts all the same";
        for (RecordingChannel* channel : { control.get(), file.get() }) {
            const auto acks = channel->sentMessages();
            // Where no acknowledgement is expected the pointer is null, so both channels take this
            // branch and must have sent nothing.
            if (channel != c.acknowledgedOn) {
                EXPECT_TRUE(channel->sent.isEmpty()) << c.what;
                continue;
            }
            ASSERT_EQ(acks.size(), 1) << c.what;
            EXPECT_EQ(acks[0].text, QString::number(sequence)) << c.what;
        }
        if (c.logLine) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.logLine).arg(sequence))) << c.what;
        }
    }
    // These two lists are not cleared inside the loop, so the checks cover all six rows.
    EXPECT_TRUE(pointer->sent.isEmpty());
    EXPECT_TRUE(video->sent.isEmpty());
}

TEST_F(DirectChannelCoreTest, AcknowledgementTexts)
{
    ASSERT_TRUE(core.sendControl(message(QStringLiteral("a")), true)); // 1 .. 7
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(core.sendControl(message(QStringLiteral("a")), true));
    struct Case {
        std::optional<QString> text;
        bool consumed;
    };
    // An acknowledgement is consumed only if its whole text is an integer, with an optional sign,
    // that fits the number type. Blanks, line ends, trailing letters, twenty nines or no text at
    // all make it an ordinary message, which is delivered.
    const Case cases[] = {
        { QStringLiteral("+7"), true },
        { QStringLiteral("-3"), true },
        { QStringLiteral("12abc"), false },
        { QString(), false },
        { std::nullopt, false },
        { QStringLiteral("99999999999999999999"), false },
        { QStringLiteral(" 4"), false },
        { QStringLiteral("4\n"), false },
        { QStringLiteral("+4\r\n"), false },
    };
    int ordinary = 0;
    for (const auto& c : cases) {
        ParlorMessage ack = message(QStringLiteral("__p2p_control_ack"));
        ack.text = c.text;
        receiveWhole(Slot::control, ack);
        if (!c.consumed)
            ++ordinary;
        EXPECT_EQ(delivered.size(), ordinary) << c.text.value_or(QStringLiteral("(none)")).toStdString();
    }
    // "+7" reads as 7 and removes one of the seven waiting numbers. "-3" is consumed as well but
    // matches nothing, so six remain.
    EXPECT_TRUE(log.contains(QStringLiteral("control_ack_received sequence=7 matched=true pending=6")));
    EXPECT_TRUE(log.contains(QStringLiteral("control_ack_received sequence=-3 matched=false pending=6")));
}

TEST_F(DirectChannelCoreTest, WatchdogClosesAfterFourSecondsWithoutAck)
{
    ASSERT_TRUE(core.sendControl(message(QStringLiteral("a")), true));
    ASSERT_TRUE(core.sendControl(message(QStringLiteral("a")), true));
    ParlorMessage ack = message(QStringLiteral("__p2p_control_ack"));
    ack.text = QStringLiteral("1");
    receiveWhole(Slot::control, ack);
    ack.text = QStringLiteral("2");
    receiveWhole(Slot::control, ack);

    // With 1 and 2 acknowledged nothing is waiting, so the timing starts here. Message 3 goes out
    // at 0 s and 4 at 0.5 s. At 3.9 s neither has waited long enough; at 4.2 s message 3 has
    // passed the limit.
    ASSERT_TRUE(core.sendControl(message(QStringLiteral("a")), true)); // 3
    clock.advance(0.5);
    ASSERT_TRUE(core.sendControl(message(QStringLiteral("a")), true)); // 4
    clock.advance(3.4);
    EXPECT_FALSE(core.checkAcknowledgements());
    clock.advance(0.3);
    EXPECT_TRUE(core.checkAcknowledgements());
    // Message 4 has waited only 3.7 s but is listed too: one overdue number reports everything
    // pending. The list is then emptied, which is why the next check is false and a late
    // acknowledgement of 3 finds no match.
    EXPECT_TRUE(log.contains(QStringLiteral("control_ack_timeout pending=[3, 4] action=close_direct")));
    EXPECT_FALSE(core.checkAcknowledgements()) << "reported once";

    ack.text = QStringLiteral("3");
    receiveWhole(Slot::control, ack);
    EXPECT_TRUE(log.contains(QStringLiteral("control_ack_received sequence=3 matched=false pending=0")));
    ack.text = QStringLiteral("3");
    // The same unmatched acknowledgement on the file channel differs only in the log prefix.
    receiveWhole(Slot::file, ack);
    EXPECT_TRUE(log.contains(QStringLiteral("file_ack_received sequence=3 matched=false pending=0")));
}

TEST_F(DirectChannelCoreTest, NumbersAndIdsKeepRisingAcrossResets)
{
    ASSERT_TRUE(core.sendControl(message(QStringLiteral("a")), true));
    core.reset();
    EXPECT_EQ(core.channel(Slot::control), nullptr);
    // With no channel attached the send fails before a number is assigned, so the next successful
    // one gets 2 and not 3.
    EXPECT_FALSE(core.sendControl(message(QStringLiteral("a")), true));
    core.attach(std::shared_ptr<DirectChannel>(control.get(), [](DirectChannel*) {}));
    ASSERT_TRUE(core.sendControl(message(QStringLiteral("a")), true));
    const auto sent = control->sentMessages();
    EXPECT_EQ(sent.last().directSequence, 2) << "a send refused before numbering takes no number";
    clock.advance(5);
    EXPECT_TRUE(core.checkAcknowledgements());
    EXPECT_TRUE(log.contains(QStringLiteral("control_ack_timeout pending=[2] action=close_direct")))
        << "the number pending before the reset is forgotten";
}

TEST_F(DirectChannelCoreTest, AudioFramesAreCountedInTheLog)
{
    for (int i = 0; i < 250; ++i)
        receiveWhole(Slot::pointer, message(QString(MessageType::audioFrame)));
    // Two lines for 250 frames: audio is logged only now and then to keep the log short, while
    // every frame is still delivered.
    EXPECT_EQ(log.filter(QStringLiteral("audio_received count=")).size(), 2);
    EXPECT_EQ(delivered.size(), 250);
}

} // namespace
} // namespace parlor::test
