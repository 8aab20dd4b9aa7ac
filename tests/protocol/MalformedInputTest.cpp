// Arbitrary bytes must never crash the decoders: each input either decodes or fails cleanly with a
// reason, and whatever decodes encodes again to a text that decodes to the same value.
#include "SampleMessages.h"

#include "protocol/JsonCodec.h"
#include "protocol/LoginMessages.h"
#include "protocol/ParlorMessageCoding.h"

#include <gtest/gtest.h>

#include <random>

using namespace parlor;
using json::DecodeFailure;

namespace
{

// Decodes, and checks the outcome is one of the two clean ones.
void checkCleanOutcome(const QByteArray& text)
{
    // The kind must be set by the decoder on every failure; a refusal that leaves it at None gives
    // the caller no reason and counts as an error here.
    DecodeFailure failure;
    const std::optional<ParlorMessage> message = decodeParlorMessage(text, &failure);
    if (!message) {
        // ASSERT macros need a function returning void, and they leave only this function. A
        // caller that loops has to ask HasFatalFailure itself.
        ASSERT_NE(failure.kind, DecodeFailure::Kind::None) << text.toStdString();
        ASSERT_FALSE(failure.description().isEmpty());
        return;
    }
    // Anything that came out of a JSON text is finite, so it must encode, and to a text that reads
    // back as the same message.
    const std::optional<QByteArray> again = encodeParlorMessage(*message);
    // Stops before the dereference below, which would be undefined on an empty optional.
    ASSERT_TRUE(again) << text.toStdString();
    const std::optional<ParlorMessage> second = decodeParlorMessage(*again);
    ASSERT_TRUE(second) << again->toStdString();
    // Messages are compared, not texts: unknown keys and spacing are lost in the first decoding,
    // so the second text may differ from the input.
    EXPECT_EQ(*message, *second) << text.toStdString() << " -> " << again->toStdString();

    (void)json::decodeRecord<ViewerLoginChallenge>(text);
    (void)json::decodeRecord<ViewerLoginFailure>(text);
}

} // namespace

TEST(MalformedInput, TableOfBrokenTextsFailsCleanly)
{
    // The kind tells which stage refused the text. A bare scalar such as 42 is InvalidJson, but an
    // array parses and is then NotAnObject. Likewise 1e400 does not fit a double and fails in the
    // parser, while 1e300 parses and fails only as the value of delta, with TypeMismatch.
    const struct {
        // A plain literal is converted up to its first NUL byte. The row with a NUL inside the
        // string therefore passes its length: 9 bytes before the value, 3 for a, NUL and b, and 2
        // to close make 14.
        QByteArray text;
        DecodeFailure::Kind kind;
    } cases[] = {
        { "", DecodeFailure::Kind::InvalidJson },
        { "   ", DecodeFailure::Kind::InvalidJson },
        { "null", DecodeFailure::Kind::InvalidJson },
        { "42", DecodeFailure::Kind::InvalidJson },
        { "\"type\"", DecodeFailure::Kind::InvalidJson },
        { "[]", DecodeFailure::Kind::NotAnObject },
        { "[{\"type\":\"x\"}]", DecodeFailure::Kind::NotAnObject },
        { "{", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"x\"", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"x\"} {}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":'x'}", DecodeFailure::Kind::InvalidJson },
        { "{type:\"x\"}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"x\",}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"\xff\xfe\"}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"\xc3\"}", DecodeFailure::Kind::InvalidJson },
        { QByteArray("{\"type\":\"a\0b\"}", 14), DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"x\",\"participantCount\":1e400}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"x\",\"participantCount\":NaN}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"x\",\"participantCount\":0x10}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"x\",\"participantCount\":01}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"x\\q\"}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"x\\", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"tab\there\"}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"new\nline\"}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"x\",\"participantCount\":.5}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"x\",\"participantCount\":1.}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"x\",\"participantCount\":-.5}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"x\",\"participantCount\":1.e3}", DecodeFailure::Kind::InvalidJson },
        { "{\"type\":\"x\\u12\"}", DecodeFailure::Kind::InvalidJson },
        // Deep nesting is refused by the pre-scan, before the parser's own limit.
        { QByteArray(100000, '[') + QByteArray(100000, ']'), DecodeFailure::Kind::TooLarge },
        { "{\"type\":\"x\",\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}",
            DecodeFailure::Kind::TooLarge },
        { "{\"type\":\"screen_info\",\"screenInfo\":{\"width\":1,\"height\":1,\"monitors\":[1,2,3]}}",
            DecodeFailure::Kind::TypeMismatch },
        { "{\"type\":\"screen_info\",\"screenInfo\":{\"width\":1,\"height\":1,\"monitors\":[{}]}}",
            DecodeFailure::Kind::KeyNotFound },
        { "{\"type\":\"x\",\"input\":{\"eventType\":\"key_down\",\"x\":0,\"y\":0,\"delta\":1e300,\"keyCode\":"
          "0,"
          "\"alt\":false,\"control\":false,\"shift\":false}}",
            DecodeFailure::Kind::TypeMismatch },
    };
    for (const auto& c : cases) {
        DecodeFailure failure;
        // Only the first 80 bytes are printed, because the nested rows are 200,000 bytes or
        // longer.
        EXPECT_FALSE(decodeParlorMessage(c.text, &failure)) << c.text.left(80).toStdString();
        EXPECT_EQ(failure.kind, c.kind)
            << c.text.left(80).toStdString() << " -> " << failure.description().toStdString();
    }
}

TEST(MalformedInput, OversizedTextIsRefusedBeforeParsing)
{
    // Apart from its length this is a valid message, so size is the only ground for refusal. The
    // 20 bytes here and the 2 closing ones put the text 22 bytes over the limit.
    QByteArray text = "{\"type\":\"x\",\"text\":\"";
    text.append(QByteArray(32 * 1024 * 1024, 'a')); // the text alone is at the 32 MiB limit
    text.append("\"}");
    DecodeFailure failure;
    EXPECT_FALSE(decodeParlorMessage(text, &failure));
    EXPECT_EQ(failure.kind, DecodeFailure::Kind::TooLarge);
}

TEST(MalformedInput, DuplicateKeysDecodeToOneValue)
{
    // JSON leaves duplicate keys open; whichever value the parser keeps, the result is one clean
    // message and never a mix.
    const auto message = decodeParlorMessage(QByteArray(R"({"type":"a","text":"1","text":"2"})"));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->text == "1" || message->text == "2");
    // One value has the right kind and the other has not, so whether this decodes depends on which
    // one the parser keeps. Both outcomes are accepted as long as they are clean.
    checkCleanOutcome(R"({"type":"a","accepted":true,"accepted":"no"})");
}

TEST(MalformedInput, RandomMutationsOfValidMessagesFailCleanlyOrDecode)
{
    // Starting from valid texts lets the mutations reach far into the decoders; purely random
    // bytes would nearly always stop at the first character.
    QList<QByteArray> seeds;
    for (const test::SampleMessage& sample : test::fullSampleMessages()) {
        seeds.append(*encodeParlorMessage(sample.message));
    }
    seeds.append(
        R"({"salt":"c2FsdA==","Iterations":1000,"nonce":"bm9uY2U=","message":"x","conflict":false})");

    // Pieces chosen for their edges: a number too large for a double, 2^63, which is one more than
    // a signed 64-bit integer holds, an escaped NUL, half a surrogate pair, and bytes that are not
    // UTF-8 on their own.
    static const char* const fragments[] = { "null", "true", "1e400", "-0", "2.5", "9223372036854775808",
        "\"", "\\u0000", "\\ud800", "[", "]", "{", "}", ",", ":", "\"\":", "\xff", "\xc3" };
    // The fixed seed repeats the same inputs from run to run of a build, so a failure can be
    // reproduced.
    std::mt19937 random(20240501);
    int decoded = 0;
    constexpr int kIterations = 20000;
    for (int i = 0; i < kIterations; ++i) {
        // A copy, so the mutations leave the seed itself unchanged for later rounds.
        QByteArray text = seeds[random() % seeds.size()];
        const int mutations = 1 + random() % 4;
        // A removal or truncation can empty the text, and the modulo by its size below would then
        // divide by zero.
        for (int m = 0; m < mutations && !text.isEmpty(); ++m) {
            const qsizetype at = random() % text.size();
            switch (random() % 6) {
            case 0:
                text[at] = char(random() % 256);
                break;
            case 1:
                text.remove(at, 1 + random() % 8);
                break;
            case 2:
                text.insert(at, fragments[random() % std::size(fragments)]);
                break;
            case 3:
                // Repeats 1 to 16 bytes from elsewhere in the same text, which can produce doubled
                // keys, quotes or brackets.
                text.insert(at, text.mid(random() % text.size(), 1 + random() % 16));
                break;
            case 4:
                text.truncate(at);
                break;
            default:
                // The literal has 13 characters, so the index runs from 0 to 12 and never picks
                // the terminating NUL. Keep the two in step when adding a character.
                text[at] = "\"{}[],:0 -.e\\"[random() % 13];
                break;
            }
        }
        checkCleanOutcome(text);
        // Ends at the first bad input, so one defect does not flood the log with thousands of
        // reports.
        if (HasFatalFailure()) {
            return;
        }
        // The helper returns nothing, so the text is decoded once more to count the successes.
        decoded += decodeParlorMessage(text).has_value();
    }
    // Some mutations (inside string values, in unknown keys) leave a valid message: the loop must
    // cover both outcomes, or it tests nothing.
    EXPECT_GT(decoded, 0);
    EXPECT_LT(decoded, kIterations);
}
