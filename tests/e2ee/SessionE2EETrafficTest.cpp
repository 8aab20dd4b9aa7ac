/*
 * Runs a viewer's SessionE2EE against a test agent that seals and opens data itself, so both ends
 * must agree on keys, counters and authenticated data. Traffic starts as a key message answering
 * the viewer's hello; sealing also waits for a verified ready message, while opening needs only
 * the key. JSON messages and video frames then go through the viewer, and outcomeOf turns a thrown
 * error into a value to compare. The viewer's replay record lasts across calls, so the order of
 * openings within a test decides which later ones are refused. A new group key empties that
 * record.
 */
#include "protocol/e2ee/SessionE2EE.h"

#include "e2ee/E2eeTestSupport.h"
#include "e2ee/IndependentAgent.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/ParlorVideoFrame.h"
#include "protocol_frame/VideoFrameBytes.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

using namespace parlor;
using parlor::test::IndependentAgent;
using parlor::test::Outcome;
using parlor::test::outcomeOf;
using parlor::test::StateSnapshot;
using parlor::test::VideoFrameBytes;
using Code = E2eeError::Code;

namespace
{

const QString sessionCode = QStringLiteral("Q7K2M9");
// The stream name is bound into the authenticated data and also selects an entry in the replay
// record, so both sides must pass the same text.
const QString jsonStream = QStringLiteral("json");

// Gives each test a viewer and an agent that have already finished the handshake. Both are built
// from the same session code and start with fresh counters, so a test can begin at counter 1.
class Traffic : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The agent's key message answers the viewer's own hello, so the hello has to be made
        // first. The ready message comes last because it can only be verified once the viewer
        // holds the key. If that check fails, the fatal assertion in SetUp keeps the test body
        // from running.
        viewer.handleKeyMessage(agent.keyMessageFor(*viewer.makeHelloMessage().e2ee));
        ASSERT_TRUE(viewer.verifyReadyMessage(agent.readyMessage()));
    }

    // Seals a message as the agent and opens it in the viewer, with the same sender, counter and
    // stream on both sides. An empty sender stands for the agent's own id. When openData throws,
    // the plaintext comparison is skipped and the error comes back as the outcome; a wrong
    // plaintext is reported by the inner EXPECT_EQ instead.
    Outcome openFromAgent(
        qint64 counter, const QString& sender = {}, const QByteArray& plaintext = "{\"type\":\"x\"}")
    {
        const QString senderId = sender.isEmpty() ? agent.agentId() : sender;
        const auto sealed = agent.seal(plaintext, senderId, counter, jsonStream);
        return outcomeOf([&] {
            EXPECT_EQ(
                viewer.openData(sealed.ciphertext, sealed.tag, senderId, counter, jsonStream), plaintext);
        });
    }

    // The header bytes of a frame; the agent fills in the length.
    static QByteArray headerOf(const VideoFrameBytes& frame)
    {
        return frame.bytes().first(frame.headerLength());
    }

    SessionE2EE viewer { sessionCode };
    IndependentAgent agent { sessionCode };
};

ParlorMessage chatLine(const QString& text)
{
    ParlorMessage message = ParlorMessage::outgoing("chat_message", sessionCode);
    message.text = text;
    return message;
}

} // namespace

// Follows one message from viewer to agent: the outer fields, the decrypted bytes, then the
// counter. The text has non-ASCII letters, so an encoding slip would show up in the comparison.
TEST_F(Traffic, SealedMessageOpensAtTheAgent)
{
    const ParlorMessage inner = chatLine(QStringLiteral("héllo / wörld"));
    const ParlorMessage sealed = viewer.sealMessage(inner);

    EXPECT_EQ(sealed.type, "e2ee_data");
    EXPECT_EQ(sealed.directSequence, 0);
    EXPECT_EQ(sealed.sessionCode, sessionCode);
    ASSERT_TRUE(sealed.e2ee);
    const E2eePayload& payload = *sealed.e2ee;
    EXPECT_EQ(payload.version, 1);
    EXPECT_EQ(payload.epoch, agent.epoch());
    EXPECT_EQ(payload.senderId, viewer.localID());
    EXPECT_EQ(payload.counter, 1);
    // The handshake fields stay empty in a data message. In particular the nonce is not sent,
    // since the receiver works it out.
    EXPECT_EQ(payload.recipientId, "");
    EXPECT_EQ(payload.publicKey, "");
    EXPECT_EQ(payload.nonce, "");
    EXPECT_EQ(payload.proof, "");
    EXPECT_EQ(QByteArray::fromBase64(payload.tag).size(), 16);
    // With the payload removed, the sealed message must equal a blank e2ee_data message. This
    // proves that no part of the chat line, such as its text, is left in the clear beside the
    // ciphertext.
    ParlorMessage envelopeOnly = sealed;
    envelopeOnly.e2ee.reset();
    EXPECT_EQ(envelopeOnly, ParlorMessage::outgoing("e2ee_data", sessionCode));

    // The agent derives the nonce itself and binds "...|1|json" as authenticated data.
    const std::optional<QByteArray> plaintext = agent.openFromViewer(payload);
    ASSERT_TRUE(plaintext);
    EXPECT_EQ(*plaintext, *encodeParlorMessage(inner));
    EXPECT_EQ(decodeParlorMessage(*plaintext), inner);

    // The same message sealed again takes a new counter. sendCounter reports the last number used,
    // not the next one: it is 2 after two seals.
    EXPECT_EQ(viewer.sealMessage(inner).e2ee->counter, 2);
    EXPECT_EQ(viewer.sendCounter(), 2);

    // Only the counter changes, from 1 to 2, while ciphertext and tag stay as they were. The agent
    // must fail to open it, because the counter is part of what the tag vouches for.
    E2eePayload tampered = payload;
    tampered.counter = 2;
    EXPECT_FALSE(agent.openFromViewer(tampered));
}

// Walks through the handshake and tries to seal at each stage. Without a key, and with a key but
// no verified ready message, the error is the same. The refused attempts use up no counter, so the
// first real message still gets 1.
TEST(SessionE2EETraffic, SealingNeedsAKeyAndAConfirmedPeer)
{
    SessionE2EE viewer(sessionCode);
    IndependentAgent agent(sessionCode);
    const ParlorMessage message = chatLine("x");
    EXPECT_EQ(outcomeOf([&] { viewer.sealMessage(message); }), Outcome::e2ee(Code::keyUnavailable));
    viewer.handleKeyMessage(agent.keyMessageFor(*viewer.makeHelloMessage().e2ee));
    EXPECT_EQ(outcomeOf([&] { viewer.sealMessage(message); }), Outcome::e2ee(Code::keyUnavailable));
    EXPECT_EQ(viewer.sendCounter(), 0);
    ASSERT_TRUE(viewer.verifyReadyMessage(agent.readyMessage()));
    EXPECT_EQ(viewer.sealMessage(message).e2ee->counter, 1);
}

// JSON has no number for NaN, so this message cannot be encoded. Encoding must fail before a
// counter is taken: sendCounter stays 0 and the next good message is number 1, leaving no gap.
TEST_F(Traffic, MessageWithoutAJsonFormIsNotSealed)
{
    ParlorMessage message = ParlorMessage::outgoing("cursor_position", sessionCode);
    message.cursorPosition = CursorPositionPayload {};
    message.cursorPosition->x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(viewer.sealMessage(message), ParlorError);
    EXPECT_EQ(viewer.sendCounter(), 0);
    EXPECT_EQ(viewer.sealMessage(chatLine("next")).e2ee->counter, 1);
}

// The steps share one viewer, so each result depends on the ones before it. Gaps are fine (3, then
// 5), but a counter equal to or below the last accepted one is a replay. Zero and negative
// counters give keyUnavailable instead, even though they are also below the last accepted 6, and
// they leave the record usable for the final step.
TEST_F(Traffic, CountersMustRiseStrictlyPerSender)
{
    struct Step {
        const char* sender; // empty: the agent's own id
        qint64 counter;
        Outcome expected;
    };
    const Outcome ok = Outcome::success();
    const Step steps[] = {
        { "", 3, ok },
        { "", 5, ok },
        { "", 5, Outcome::e2ee(Code::replayedPacket) }, // the same message again
        { "", 4, Outcome::e2ee(Code::replayedPacket) }, // never seen, but below the last one
        { "", 6, ok },
        { "OTHERSENDER", 5, ok }, // counters are separate per sender
        { "OTHERSENDER", 5, Outcome::e2ee(Code::replayedPacket) },
        { "", 0, Outcome::e2ee(Code::keyUnavailable) },
        { "", -7, Outcome::e2ee(Code::keyUnavailable) },
        { "", std::numeric_limits<qint64>::max(), ok },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.sender) + " counter " + std::to_string(step.counter));
        EXPECT_EQ(openFromAgent(step.counter, QString::fromLatin1(step.sender)), step.expected);
    }
}

// The agent holds the key and may seal under any sender id: a flood of new ids, or one of a
// megabyte, makes the record keep no more than its bound of senders, each with a short id. Once
// full, a new sender is refused unopened; the ones already kept go on as before.
TEST_F(Traffic, SendersTheAgentMakesUpStayBounded)
{
    constexpr int kept = 64;
    EXPECT_EQ(openFromAgent(1), Outcome::success()); // the agent's own id is the first sender
    // The agent's own id plus MADEUP1 to MADEUP63 makes exactly 64 senders. This loop asserts
    // fatally because the checks below mean nothing unless the record is really full.
    for (int i = 1; i < kept; ++i)
        ASSERT_EQ(openFromAgent(1, QStringLiteral("MADEUP%1").arg(i)), Outcome::success()) << i;
    EXPECT_EQ(viewer.receivedCounters().senderCount(), kept);

    // MADEUP64 to MADEUP255 all arrive with a first counter of 1, which would open if there were
    // room. A full record answers with the same code as a replay.
    for (int i = kept; i < 4 * kept; ++i)
        EXPECT_EQ(openFromAgent(1, QStringLiteral("MADEUP%1").arg(i)), Outcome::e2ee(Code::replayedPacket))
            << i;
    EXPECT_EQ(viewer.receivedCounters().senderCount(), kept);
    // Those kept still open their next message and refuse a replay.
    EXPECT_EQ(openFromAgent(2), Outcome::success());
    EXPECT_EQ(openFromAgent(2, QStringLiteral("MADEUP1")), Outcome::success());
    EXPECT_EQ(openFromAgent(2, QStringLiteral("MADEUP1")), Outcome::e2ee(Code::replayedPacket));

    // With room to spare, an id longer than any handshake's is still refused.
    SessionE2EE fresh { sessionCode };
    fresh.handleKeyMessage(agent.keyMessageFor(*fresh.makeHelloMessage().e2ee));
    ASSERT_TRUE(fresh.verifyReadyMessage(agent.readyMessage()));
    const QByteArray plaintext = "{\"type\":\"x\"}";
    constexpr qsizetype longestId = 128;
    // An id of 128 characters opens; 129 characters and 1 MiB are refused. The sender count stays
    // at 1 throughout, so the refused ids were not stored.
    for (const qsizetype length : { longestId, longestId + 1, qsizetype(1024 * 1024) }) {
        const QString senderId(length, u'A');
        const auto sealed = agent.seal(plaintext, senderId, 1, jsonStream);
        const bool fits = length <= longestId;
        EXPECT_EQ(outcomeOf([&] { fresh.openData(sealed.ciphertext, sealed.tag, senderId, 1, jsonStream); }),
            fits ? Outcome::success() : Outcome::e2ee(Code::replayedPacket))
            << length;
        EXPECT_EQ(fresh.receivedCounters().senderCount(), 1) << length;
    }
}

// A packet that fails to decrypt must not advance the counter, or forged data could block the
// genuine message. Each bad case therefore uses counter 2, and the untouched packet with counter 2
// must still open at the end.
TEST_F(Traffic, FailedOpeningLeavesTheReplayRecordAlone)
{
    ASSERT_EQ(openFromAgent(1), Outcome::success());
    const auto sealed = agent.seal("payload", agent.agentId(), 2, jsonStream);
    // Takes the bytes by value, so the sealed original stays intact for the other cases and for
    // the final opening.
    const auto flipped = [](QByteArray bytes, int at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    const auto otherEpoch = agent.seal("payload", agent.agentId(), 2, jsonStream, "epoch-9");
    struct Case {
        const char* name;
        std::function<QByteArray()> open;
    };
    // Index 15 is the last byte of the 16-byte tag, so the tag is compared to its end; a tag of 15
    // bytes fails in the same way as a wrong one. The stream, sender and epoch cases leave the
    // bytes consistent and change only what they are bound to.
    const Case cases[] = {
        { "tampered ciphertext",
            [&] {
                return viewer.openData(
                    flipped(sealed.ciphertext, 0), sealed.tag, agent.agentId(), 2, jsonStream);
            } },
        { "tampered tag",
            [&] {
                return viewer.openData(
                    sealed.ciphertext, flipped(sealed.tag, 15), agent.agentId(), 2, jsonStream);
            } },
        { "short tag",
            [&] {
                return viewer.openData(
                    sealed.ciphertext, sealed.tag.first(15), agent.agentId(), 2, jsonStream);
            } },
        { "other stream",
            [&] { return viewer.openData(sealed.ciphertext, sealed.tag, agent.agentId(), 2, "jsonx"); } },
        { "other sender id",
            [&] { return viewer.openData(sealed.ciphertext, sealed.tag, "SOMEONE", 2, jsonStream); } },
        { "sealed under another epoch",
            [&] {
                return viewer.openData(otherEpoch.ciphertext, otherEpoch.tag, agent.agentId(), 2, jsonStream);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomeOf(c.open), Outcome::crypto());
        EXPECT_EQ(viewer.receivedCounters().lastAccepted(agent.agentId(), jsonStream), 1);
    }
    // The case with the wrong sender id must not leave an entry for that sender either.
    EXPECT_EQ(viewer.receivedCounters().streamCount("SOMEONE"), 0);
    EXPECT_EQ(viewer.openData(sealed.ciphertext, sealed.tag, agent.agentId(), 2, jsonStream), "payload");
}

// The packet is sealed before the viewer has any key. It is refused, then opens unchanged once the
// key message is handled, with no ready message. The refused attempt therefore did not record
// counter 1 as seen.
TEST(SessionE2EETraffic, OpeningNeedsOnlyTheGroupKey)
{
    SessionE2EE viewer(sessionCode);
    IndependentAgent agent(sessionCode);
    const auto sealed = agent.seal("early", agent.agentId(), 1, jsonStream);
    EXPECT_EQ(
        outcomeOf([&] { viewer.openData(sealed.ciphertext, sealed.tag, agent.agentId(), 1, jsonStream); }),
        Outcome::e2ee(Code::keyUnavailable));
    viewer.handleKeyMessage(agent.keyMessageFor(*viewer.makeHelloMessage().e2ee));
    EXPECT_EQ(viewer.openData(sealed.ciphertext, sealed.tag, agent.agentId(), 1, jsonStream), "early");
}

// Opens 18 frames: three versions, three plaintexts, and the buffer either shared or moved in.
// Each must come back as a valid frame whose payload is the plaintext and whose header reads as
// before.
TEST_F(Traffic, VideoFramesOfEveryVersionOpenAndRebuild)
{
    // The explicit length of 5 is needed because the bytes contain zeros, which would otherwise
    // end the string. The 70000-byte plaintext is larger than a 16-bit length could describe.
    const QByteArray plaintexts[]
        = { QByteArray(), QByteArray("\x00\x00\x00\x01\x67", 5), QByteArray(70000, '\x42') };
    quint64 counter = 0;
    for (int version : { 2, 3, 4 }) {
        for (const QByteArray& plaintext : plaintexts) {
            for (bool handOver : { false, true }) {
                SCOPED_TRACE(testing::Message() << "version " << version << ", " << plaintext.size()
                                                << " bytes, " << (handOver ? "moved in" : "shared"));
                // The counter is raised here and serves as both the sequence and the envelope
                // counter below. Each frame thus has its own header and number, and none is taken
                // for a replay.
                VideoFrameBytes input { .version = version,
                    .keyFrameByte = 3,
                    .sourceLumaByte = 40,
                    .sequence = int(++counter),
                    .displayWidth = 1280,
                    .encoderInputLumaByte = 7 };
                QByteArray sealed = agent.sealVideoFrame(headerOf(input), plaintext, counter);
                sealed += "trailing bytes are not part of the frame";
                // Copies the bytes into a separate buffer. A plain assignment would share the data
                // with sealed, and the viewer would then no longer be sole owner of the buffer
                // moved in, so it could not be changed in place.
                const QByteArray keep
                    = sealed.isEmpty() ? QByteArray() : QByteArray(sealed.constData(), sealed.size());
                const char* const sealedData = sealed.constData();
                const QByteArray opened
                    = handOver ? viewer.openVideoFrame(std::move(sealed)) : viewer.openVideoFrame(keep);
                if (handOver) { // opened where it lay, without a copy
                    // Nine bytes, one of version and eight of counter, sit between header and
                    // ciphertext. The plaintext stays where the ciphertext lay and the header
                    // moves up against it. In version 3 the header is 40 bytes, so the ciphertext
                    // starts at 49 and the opened frame runs from 9.
                    EXPECT_EQ(opened.constData(), sealedData + 9);
                }

                const auto frame = parseVideoFrame(opened);
                ASSERT_TRUE(frame);
                EXPECT_EQ(opened.size(), input.headerLength() + plaintext.size());
                EXPECT_EQ(frame->payload, plaintext);
                const auto original = parseVideoFrame(keep);
                ASSERT_TRUE(original);
                // The sealed payload is 25 bytes longer than the opened one, so equal texts also
                // show that the payload length is not part of the header text. The next check
                // compares it with the agent's own way of building that text.
                EXPECT_EQ(videoHeaderText(*frame), videoHeaderText(*original));
                EXPECT_EQ(videoHeaderText(*frame),
                    IndependentAgent::videoHeaderText(keep.first(input.headerLength())));
                EXPECT_EQ(frame->header.first(4), keep.first(4));
                EXPECT_EQ(frame->header[6], '\x03'); // the exact key-frame byte is kept
            }
        }
    }
}

// Each bad frame must be refused with the right error and leave the replay record empty. The good
// frame, with counter 1, opens last.
TEST_F(Traffic, MalformedVideoEnvelopesAreRefused)
{
    const QByteArray header = headerOf({ .version = 3 });
    const QByteArray good = agent.sealVideoFrame(header, "", 1); // exactly 25 bytes of envelope
    // Writes the envelope's size into the header's length field at offset 36. The frame itself is
    // then well formed, and a refusal comes from the envelope, not from a length mismatch.
    const auto withEnvelope = [&](QByteArray envelope) {
        QByteArray bytes = header;
        qToLittleEndian<quint32>(static_cast<quint32>(envelope.size()), bytes.data() + 36);
        return bytes + envelope;
    };
    // The version 3 header is 40 bytes. The envelope after it is the smallest possible: 1 version
    // byte, 8 counter bytes, no ciphertext and a 16-byte tag, 25 in all.
    const QByteArray envelope = good.sliced(40);
    ASSERT_EQ(envelope.size(), 25);
    QByteArray version2 = envelope;
    version2[0] = 2;

    struct Case {
        const char* name;
        QByteArray bytes;
        Outcome expected;
    };
    // The all-zero envelope has both version 0 and counter 0, and its error shows that the version
    // is judged before the counter. The unencrypted payload is long enough for an envelope, but
    // its first byte, 'p', stands where the version belongs.
    const Case cases[] = {
        { "not a frame", "hello", Outcome::e2ee(Code::invalidVideoEnvelope) },
        { "frame cut short", good.chopped(1), Outcome::e2ee(Code::invalidVideoEnvelope) },
        { "24-byte envelope", withEnvelope(envelope.first(24)), Outcome::e2ee(Code::invalidVideoEnvelope) },
        { "envelope version 2", withEnvelope(version2), Outcome::e2ee(Code::invalidVideoEnvelope) },
        { "envelope version 0", withEnvelope(QByteArray(25, '\0')),
            Outcome::e2ee(Code::invalidVideoEnvelope) },
        { "counter 0", agent.sealVideoFrame(header, "x", 0), Outcome::e2ee(Code::keyUnavailable) },
        { "counter 2^63 reads as negative", agent.sealVideoFrame(header, "x", quint64(1) << 63),
            Outcome::e2ee(Code::keyUnavailable) },
        { "unencrypted payload", VideoFrameBytes { .version = 3, .payload = QByteArray(100, 'p') }.bytes(),
            Outcome::e2ee(Code::invalidVideoEnvelope) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomeOf([&] { viewer.openVideoFrame(c.bytes); }), c.expected);
        EXPECT_TRUE(viewer.receivedCounters().isEmpty());
    }
    const auto opened = parseVideoFrame(viewer.openVideoFrame(good));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->payload.isEmpty());
}

// Changes one field at a time in a sealed version 4 frame. Fields that enter the header text must
// break the opening; bytes outside it must not.
TEST_F(Traffic, ClearHeaderIsBoundIntoTheAuthenticatedData)
{
    const VideoFrameBytes input {
        .version = 4, .keyFrameByte = 0, .sourceLumaByte = 10, .encoderInputLumaByte = 20
    };
    const QByteArray sealed = agent.sealVideoFrame(headerOf(input), "secret pixels", 77);
    // Overwrites bytes without changing the length, so the offsets of later fields stay valid.
    const auto patched = [&](int offset, QByteArray bytes) {
        QByteArray copy = sealed;
        copy.replace(offset, bytes.size(), bytes);
        return copy;
    };
    const auto flipped = [&](qsizetype offset) {
        QByteArray copy = sealed;
        copy[offset] = static_cast<char>(copy[offset] ^ 0x20);
        return copy;
    };
    const QByteArray one("\x01", 1);
    struct Case {
        const char* name;
        QByteArray bytes;
        Outcome expected;
    };
    // Numbers in the header are little-endian, so a patch at a field's first byte changes its
    // lowest part. The envelope begins at 44 and its counter is big-endian: the low byte is at 44
    // + 8, where 77 (0x4d) becomes 78 (0x4e). A display width of 0 gives the same header text as
    // -1, which is why that last case opens while a change to 5 does not.
    const Case cases[] = {
        { "codec", patched(4, "\x01"), Outcome::crypto() },
        { "kind", patched(5, "\x02"), Outcome::crypto() },
        { "key-frame byte 0 to 1", patched(6, one), Outcome::crypto() },
        { "source luma", patched(7, "\x0b"), Outcome::crypto() },
        { "sequence", patched(8, "\x08"), Outcome::crypto() },
        { "width", patched(12, "\x81"), Outcome::crypto() },
        { "height", patched(16, "\x39"), Outcome::crypto() },
        { "dpiX", patched(20, "\x61"), Outcome::crypto() },
        { "dpiY", patched(24, "\x61"), Outcome::crypto() },
        { "display width 0 to 5", patched(28, "\x05"), Outcome::crypto() },
        { "display height 0 to 5", patched(32, "\x05"), Outcome::crypto() },
        { "encoder input luma", patched(40, "\x15"), Outcome::crypto() },
        { "envelope counter", patched(44 + 8, "\x4e"), Outcome::crypto() },
        { "ciphertext", flipped(44 + 9), Outcome::crypto() },
        { "tag", flipped(sealed.size() - 1), Outcome::crypto() },
        // Outside the header text: these still open.
        { "unread bytes 41 to 43", patched(41, "xyz"), Outcome::success() },
        { "display width -1 reads as the coded width", patched(28, "\xff\xff\xff\xff"), Outcome::success() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards against a patch that writes the value already there, which would test nothing.
        ASSERT_NE(c.bytes, sealed);
        // A new session for each case is needed because the two cases that open have the same
        // header text and counter 77. In a shared session the second would be refused as a replay.
        SessionE2EE fresh(sessionCode);
        fresh.handleKeyMessage(agent.keyMessageFor(*fresh.makeHelloMessage().e2ee));
        EXPECT_EQ(outcomeOf([&] { fresh.openVideoFrame(c.bytes); }), c.expected);
    }

    // The exact non-zero value of the key-frame byte is not bound either.
    const VideoFrameBytes keyFrame { .version = 3, .keyFrameByte = 1 };
    QByteArray keySealed = agent.sealVideoFrame(headerOf(keyFrame), "k", 78);
    keySealed[6] = '\x02';
    EXPECT_EQ(parseVideoFrame(viewer.openVideoFrame(keySealed))->payload, "k");
}

// Each header text has its own last counter. Frame 6 (counter 11) opens first, and frame 5
// (counter 10) still opens after it. A second frame with header 5 and counter 9 is then refused,
// being below that header's 10.
TEST_F(Traffic, VideoReplayIsJudgedPerHeader)
{
    const QByteArray frame5 = agent.sealVideoFrame(headerOf({ .version = 3, .sequence = 5 }), "five", 10);
    const QByteArray frame6 = agent.sealVideoFrame(headerOf({ .version = 3, .sequence = 6 }), "six", 11);
    const QByteArray frame5Again = agent.sealVideoFrame(headerOf({ .version = 3, .sequence = 5 }), "five", 9);
    EXPECT_EQ(outcomeOf([&] { viewer.openVideoFrame(frame6); }), Outcome::success());
    // A different header with a lower counter is a frame of its own: it arrived late.
    EXPECT_EQ(outcomeOf([&] { viewer.openVideoFrame(frame5); }), Outcome::success());
    EXPECT_EQ(outcomeOf([&] { viewer.openVideoFrame(frame5); }), Outcome::e2ee(Code::replayedPacket));
    EXPECT_EQ(outcomeOf([&] { viewer.openVideoFrame(frame5Again); }), Outcome::e2ee(Code::replayedPacket));
    EXPECT_EQ(outcomeOf([&] { viewer.openVideoFrame(frame6); }), Outcome::e2ee(Code::replayedPacket));
}

TEST_F(Traffic, VideoReplayRecordStaysBoundedAndStillRefusesOldFrames)
{
    // A long session: every frame has a header of its own. Frames arrive up to 8 apart out of order.
    constexpr int kept = 1024; // the streams a sender keeps
    // Three times the limit, so that two thirds of the headers have to be dropped from the record.
    constexpr int frameCount = 3 * kept;
    std::vector<QByteArray> sealed;
    for (int i = 1; i <= frameCount; ++i)
        sealed.push_back(
            agent.sealVideoFrame(headerOf({ .version = 2, .sequence = i, .payload = {} }), "f", quint64(i)));
    // Opens each block of eight backwards: counters 8 down to 1, then 16 down to 9, and so on.
    // Dropping old headers must not cause these slightly late frames to be refused.
    for (int block = 0; block < frameCount; block += 8) {
        for (int i = block + 7; i >= block; --i)
            ASSERT_EQ(outcomeOf([&] { viewer.openVideoFrame(sealed[size_t(i)]); }), Outcome::success()) << i;
    }
    // Video frames are recorded under the sender name "client", with one stream per header.
    EXPECT_EQ(viewer.receivedCounters().streamCount("client"), kept);

    // Replays of the oldest frames, long forgotten by their header, are still refused; so are recent ones.
    for (int i : { 0, 1, 100, frameCount - kept - 1, frameCount - 1 })
        EXPECT_EQ(
            outcomeOf([&] { viewer.openVideoFrame(sealed[size_t(i)]); }), Outcome::e2ee(Code::replayedPacket))
            << i;

    // A frame that was in flight all along (never opened, counter well inside the kept window) opens.
    const QByteArray late = agent.sealVideoFrame(
        headerOf({ .version = 2, .sequence = -1, .payload = {} }), "late", quint64(frameCount - 100));
    EXPECT_EQ(outcomeOf([&] { viewer.openVideoFrame(late); }), Outcome::success());

    // A new group key empties the record as before.
    agent.newGroupKey("epoch-2");
    viewer.handleKeyMessage(agent.keyMessageFor(*viewer.makeHelloMessage().e2ee));
    EXPECT_EQ(viewer.receivedCounters().streamCount("client"), 0);
    // Counter 1 was far too old under the previous key. It opens now because the new key starts a
    // new record.
    EXPECT_EQ(
        outcomeOf([&] { viewer.openVideoFrame(agent.sealVideoFrame(headerOf({ .version = 2 }), "", 1)); }),
        Outcome::success());
}

// The old frame was never opened, so the replay record has no reason to refuse it. The crypto
// outcome shows that the new key itself fails to open it.
TEST_F(Traffic, SealedVideoFromAnOldKeyDoesNotOpenUnderTheNewOne)
{
    const QByteArray old = agent.sealVideoFrame(headerOf({ .version = 3 }), "old", 5);
    agent.newGroupKey("epoch-2");
    viewer.handleKeyMessage(agent.keyMessageFor(*viewer.makeHelloMessage().e2ee));
    EXPECT_EQ(outcomeOf([&] { viewer.openVideoFrame(old); }), Outcome::crypto());
}
