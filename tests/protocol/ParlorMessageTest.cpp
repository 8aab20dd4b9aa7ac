/*
 * Checks how whole messages turn into JSON text and back. Literal texts go through decode() to
 * test what is accepted, what is rejected and which failure is reported, while hand-built messages
 * go through encode() and are compared with exact bytes. The shared samples are sent both ways, so
 * reader and writer are also held to each other. The last test builds two large messages from a
 * seeded generator and compares length and digest, which makes the order of its random draws part
 * of the expected result.
 */
#include "SampleMessages.h"

#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <limits>
#include <random>

using namespace parlor;
using parlor::json::DecodeFailure;

namespace
{

// Keeps only success or failure plus the message. Tests that need the reason for a rejection call
// decodeParlorMessage with a DecodeFailure instead.
std::optional<ParlorMessage> decode(const char* text)
{
    return decodeParlorMessage(QByteArray(text));
}

// A failed encoding is recorded without stopping the test, and the empty array returned then makes
// the caller's comparison fail too, so an empty optional is never dereferenced.
QByteArray encode(const ParlorMessage& message)
{
    const std::optional<QByteArray> text = encodeParlorMessage(message);
    EXPECT_TRUE(text.has_value());
    return text.value_or(QByteArray());
}

} // namespace

TEST(ParlorMessage, OnlyTypeDecodesWithEverythingElseAbsent)
{
    const std::optional<ParlorMessage> message = decode(R"({"type":"waiting_approval"})");
    ASSERT_TRUE(message);
    // Comparing with a message that has nothing but its type set shows that decoding fills in no
    // values of its own.
    ParlorMessage expected;
    expected.type = "waiting_approval";
    EXPECT_EQ(*message, expected);
}

TEST(ParlorMessage, EnvelopeDecodingTable)
{
    // An optional key may be null, but a value of another kind is not converted: neither 1 nor
    // "true" passes for a bool. 9223372036854775808 is one above the largest signed 64-bit integer
    // and is rejected, while -9223372036854775808 is the smallest one and fits. Unknown keys are
    // skipped. The type must be a string, though an empty one is accepted.
    const struct {
        const char* text;
        bool decodes;
    } cases[] = {
        { R"({"type":"client_approval","accepted":null})", true },
        { R"({"type":"client_approval","accepted":true})", true },
        { R"({"type":"client_approval","accepted":1})", false },
        { R"({"type":"client_approval","accepted":"true"})", false },
        { R"({"type":"support_started","participantCount":2})", true },
        { R"({"type":"support_started","participantCount":2.5})", false },
        { R"({"type":"support_started","participantCount":"2"})", false },
        { R"({"type":"support_started","participantCount":9223372036854775808})", false },
        { R"({"type":"support_started","participantCount":-9223372036854775808})", true },
        { R"({"type":"support_started","joinEnabled":false,"isParticipant":null})", true },
        { R"({"type":"error","statusCode":7})", false },
        { R"({"type":"error","text":["a"]})", false },
        { R"({"type":"error","text":{}})", false },
        { R"({"type":"session_created","sessionCode":"123456","futureKey":{"x":[1,2]},"other":null})", true },
        { R"({"sessionCode":"123456"})", false },
        { R"({"type":null})", false },
        { R"({"type":42})", false },
        { R"({"type":""})", true },
        { R"({"type":"input_event","input":null})", true },
        { R"({"type":"input_event","input":"x"})", false },
        { R"({"type":"input_event","input":[]})", false },
        { R"({"type":"e2ee_rekey","e2ee":null})", true },
        { R"({"type":"x","directSequence":9007199254740993})", true },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.text).has_value(), c.decodes) << c.text;
    }
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; it would round to
    // 9007199254740992. Equality here means the integer is read without a detour through floating
    // point.
    EXPECT_EQ(
        decode(R"({"type":"x","directSequence":9007199254740993})")->directSequence, 9007199254740993LL);
    // Null must read as absent, which is a different state from false.
    EXPECT_EQ(decode(R"({"type":"x","accepted":null})")->accepted, std::nullopt);
}

TEST(ParlorMessage, KeyOrderOfTheTextDoesNotMatter)
{
    const auto forward = decode(R"({"type":"viewer_join_request","joinRequestId":"r1","viewerName":"Ann"})");
    const auto backward = decode(R"({"viewerName":"Ann","joinRequestId":"r1","type":"viewer_join_request"})");
    // Both results are dereferenced below, so the test has to stop here if either text failed to
    // decode.
    ASSERT_TRUE(forward && backward);
    EXPECT_EQ(*forward, *backward);
    EXPECT_EQ(forward->joinRequestId, "r1");
}

TEST(ParlorMessage, PayloadWithoutRequiredKeyRejectsTheWholeMessage)
{
    // One object serves both calls, so the second group of checks relies on the second decoding
    // replacing the kind and path left by the first.
    DecodeFailure failure;
    const auto message = decodeParlorMessage(
        QByteArray(
            R"({"type":"screen_info","sessionCode":"123456","machineName":"PC","screenInfo":{"width":1920,"height":1080}})"),
        &failure);
    EXPECT_FALSE(message);
    EXPECT_EQ(failure.kind, DecodeFailure::Kind::KeyNotFound);
    // The path starts below the envelope and joins the keys with dots, so it names the missing key
    // together with the record it belongs to.
    EXPECT_EQ(failure.description(), "Missing screenInfo.monitors");

    // The first monitor is valid and the second has the index 1.5, so the reported path must count
    // list elements from zero and point at monitors[1].
    const auto nested = decodeParlorMessage(
        QByteArray(
            R"({"type":"screen_info","screenInfo":{"width":1,"height":1,"monitors":[)"
            R"({"index":0,"primary":true,"streamX":0,"streamY":0,"streamWidth":1,"streamHeight":1},)"
            R"({"index":1.5,"primary":false,"streamX":0,"streamY":0,"streamWidth":1,"streamHeight":1}]}})"),
        &failure);
    EXPECT_FALSE(nested);
    EXPECT_EQ(failure.kind, DecodeFailure::Kind::TypeMismatch);
    EXPECT_EQ(failure.description(), "Type mismatch for screenInfo.monitors[1].index: expected an integer");
}

TEST(ParlorMessage, ViewerBuiltSessionEndIsExact)
{
    ParlorMessage message = ParlorMessage::outgoing(QString(MessageType::sessionEnd), "482913");
    message.text = "The technician ended the session.";
    // The sequence number 0 is written although the test never sets it, because outgoing()
    // supplies it along with the session code. Optional fields without a value leave no key
    // behind.
    EXPECT_EQ(encode(message),
        R"({"type":"session_end","directSequence":0,"sessionCode":"482913","text":"The technician ended the session."})");
}

TEST(ParlorMessage, KeysAreWrittenInFieldOrderWhateverTheOrderOfAssignment)
{
    // The fields are assigned in a scrambled order on purpose; the expected text follows the
    // writer's own fixed order. False, 0 and the empty text count as present values and are
    // written, and the slash in the session code comes out escaped as \/.
    ParlorMessage message;
    message.powerAction = "cad";
    message.accepted = false;
    message.sessionCode = "a/b";
    message.type = "power_status";
    message.participantCount = 0;
    message.text = "";
    message.directSequence = -1;
    EXPECT_EQ(encode(message),
        R"({"type":"power_status","directSequence":-1,"sessionCode":"a\/b","accepted":false,)"
        R"("text":"","participantCount":0,"powerAction":"cad"})");
}

TEST(ParlorMessage, AbsentAndPresentOptionalDifferOnlyInThatKey)
{
    ParlorMessage without = ParlorMessage::outgoing("viewer_join_decision", "482913");
    without.accepted = true;
    // Starting from a copy keeps joinRequestId the only difference between the two messages.
    ParlorMessage with = without;
    with.joinRequestId = "req-9";
    const QByteArray a = encode(without);
    const QByteArray b = encode(with);
    EXPECT_EQ(
        a, R"({"type":"viewer_join_decision","directSequence":0,"sessionCode":"482913","accepted":true})");
    EXPECT_EQ(b,
        R"({"type":"viewer_join_decision","directSequence":0,"sessionCode":"482913","accepted":true,"joinRequestId":"req-9"})");
    // Absence is expressed by leaving the key out, never by writing null.
    EXPECT_FALSE(a.contains("null"));
}

TEST(ParlorMessage, EverySampleRoundTrips)
{
    for (const test::SampleMessage& sample : test::fullSampleMessages()) {
        const QByteArray text = encode(sample.message);
        // This searches the whole text, values included, so no sample may contain the word "null"
        // inside one of its strings.
        EXPECT_FALSE(text.contains("null")) << sample.name;
        const std::optional<ParlorMessage> back = decodeParlorMessage(text);
        ASSERT_TRUE(back) << sample.name << ": " << text.toStdString();
        EXPECT_EQ(*back, sample.message) << sample.name;
        // Encoding the decoded message again must give the same bytes, which also covers details
        // of the text that comparing two messages would not show.
        EXPECT_EQ(encode(*back), text) << sample.name;
    }
}

TEST(ParlorMessage, NonFiniteFloatingPointAnywhereFailsTheEncoding)
{
    // JSON has no notation for NaN or infinity, so the encoder has to give up on the whole message
    // instead of writing something unreadable. The cases cover a double, a float and a negative
    // infinity, each inside a nested payload.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    ParlorMessage input = test::sampleInputEvent();
    input.input->x = nan;
    EXPECT_FALSE(encodeParlorMessage(input));

    ParlorMessage drawing = ParlorMessage::outgoing("drawing", "482913");
    drawing.drawing = DrawingPayload {};
    drawing.drawing->thickness = float(inf);
    EXPECT_FALSE(encodeParlorMessage(drawing));

    ParlorMessage stats = ParlorMessage::outgoing("video_stats", "482913");
    stats.videoStats = VideoStatsPayload {};
    stats.videoStats->actualFps = -inf;
    EXPECT_FALSE(encodeParlorMessage(stats));
    // With only this field changed to a finite value the same message encodes, so the failure
    // above came from the infinity and nothing else.
    stats.videoStats->actualFps = 0;
    EXPECT_TRUE(encodeParlorMessage(stats));
}

TEST(ParlorMessage, DecodesUtf8AndEscapesFromTheWire)
{
    const auto message
        = decode("{\"type\":\"chat_message\",\"text\":\"gr\xc3\xbc\\u00df \\ud83d\\ude00 a\\/b\"}");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, QString::fromUtf8("gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80 a/b"));
}

// The two long messages of a file send, a chunk and the sealed envelope that carries it, with
// payloads of their real sizes: their text is pinned by its length and SHA-256, taken from the
// writer as the far side has always read it, so that a faster writer cannot change a byte.
TEST(ParlorMessage, FileChunkAndItsEnvelopeAreWrittenByteForByteAsBefore)
{
    // The standard fixes the output sequence of mt19937 for a given seed, so every platform gets
    // the same bytes. All payloads below draw from this one generator in turn; adding, resizing or
    // reordering a draw changes the pinned digests.
    std::mt19937 random(5);
    const auto randomBytes = [&random](qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& b : bytes)
            b = char(random());
        return bytes;
    };
    ParlorMessage chunk = ParlorMessage::outgoing(QString(MessageType::fileTransferChunk), "482913");
    FileTransferPayload payload;
    payload.transferId = "9f0c2d4e6a8b4c1d9e2f3a4b5c6d7e8f";
    payload.direction = QString(kFileTransferViewerToClient);
    payload.name = "report final/v2 \"draft\".bin";
    payload.length = 393'216;
    payload.offset = 786'432;
    // 393216 bytes become 524288 base64 characters. The expected text is 8467 characters longer
    // than that, and much of the difference is the backslash written before each slash in the
    // base64.
    payload.data = randomBytes(393'216).toBase64();
    chunk.fileTransfer = payload;

    ParlorMessage envelope = ParlorMessage::outgoing(QString(MessageType::e2eeData), "482913");
    E2eePayload sealed;
    sealed.version = 1;
    sealed.epoch = "3";
    sealed.senderId = "viewer-7";
    sealed.counter = 42;
    sealed.ciphertext = randomBytes(524'519).toBase64();
    sealed.tag = randomBytes(16).toBase64();
    envelope.e2ee = sealed;

    const struct {
        // The table refers to the messages instead of copying them, so chunk and envelope must
        // outlive it.
        const ParlorMessage& message;
        qsizetype length;
        const char* sha256;
    } cases[] = {
        { chunk, 532'755, "5c404381dc731103e71f7a1ec277adb87f89d2be88b3764b0d3e3c2ab8226a83" },
        { envelope, 710'548, "a27d4849f63365c372eeb489a895791abcf342928c9a800e3b349d0eb2cf967c" },
    };
    for (const auto& c : cases) {
        const QByteArray text = encode(c.message);
        EXPECT_EQ(text.size(), c.length) << c.message.type.toStdString();
        // The left side is a std::string, so the comparison is by content and not by pointer.
        EXPECT_EQ(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().toStdString(), c.sha256)
            << c.message.type.toStdString();
    }
}
