/*
 * Frames written field by field with VideoFrameBytes go through the parser, and the tests compare
 * the result with the values put in; parsed frames also go through rebuildVideoFrame and back.
 * Well-formed input pins down what each header byte means, damaged input must give no result, and
 * a seeded random loop mixes the two. The offsets used below follow the header layouts: 32 bytes
 * in version 2 with the payload length at 28, 40 bytes in version 3 and 44 in version 4, both with
 * the length at 36. The tests share no state, so their order does not matter.
 */
#include "protocol/ParlorVideoFrame.h"

#include "protocol_frame/VideoFrameBytes.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

using namespace parlor;
using parlor::test::VideoFrameBytes;

namespace
{

// Lists only the results that differ in form from the input: enumerations, display size after the
// fallback, the key flag as a bool, and luma as byte minus one, with -1 for byte 0. Sequence,
// coded size, dpi and payload are compared with the input itself.
struct ValidCase {
    const char* name;
    VideoFrameBytes input;
    ParlorFrameCodec codec;
    ParlorFrameKind kind;
    std::int32_t displayWidth;
    std::int32_t displayHeight;
    bool keyFrame;
    int sourceLuma;
    int encoderInputLuma;
};

// The callback gets the frame by reference after the version is set, so a case names just the
// fields it changes; the others keep the VideoFrameBytes defaults, such as 1920x1080, codec 2,
// kind 1 and the payload "payload".
VideoFrameBytes with(int version, auto change)
{
    VideoFrameBytes frame;
    frame.version = version;
    change(frame);
    return frame;
}

} // namespace

// Exercises the helper rather than the parser, since the other tests rely on its magic. For
// version 2 it writes 0x50564630 + 2 = 0x50564632, whose little-endian bytes are 32 46 56 50, the
// text "2FVP".
TEST(ParlorVideoFrame, MagicIsTheLittleEndianOfPVFDigit)
{
    // In the byte stream the version digit comes first and the letter P last.
    EXPECT_TRUE(VideoFrameBytes { .version = 2 }.bytes().startsWith("2FVP"));
    EXPECT_TRUE(VideoFrameBytes { .version = 3 }.bytes().startsWith("3FVP"));
    EXPECT_TRUE(VideoFrameBytes { .version = 4 }.bytes().startsWith("4FVP"));
}

TEST(ParlorVideoFrame, ParsesValidHeadersOfEachVersion)
{
    // Display width and height fall back separately: -1 by 720 on a 1920x1080 frame gives
    // 1920x720. Version 2 has no display fields and versions 2 and 3 no encoder luma, so those
    // results are the coded size and -1.
    const ValidCase cases[] = {
        { "v2 h264 key frame", with(2, [](auto& f) { f.displayWidth = 0; }), ParlorFrameCodec::h264,
            ParlorFrameKind::frame, 1920, 1080, true, -1, -1 },
        { "v2 jpeg config, luma byte 1",
            with(2, [](auto& f) { f.codec = 1, f.kind = 2, f.keyFrameByte = 0, f.sourceLumaByte = 1; }),
            ParlorFrameCodec::jpeg, ParlorFrameKind::config, 1920, 1080, false, 0, -1 },
        { "v2 stop with empty payload", with(2, [](auto& f) { f.kind = 3, f.payload.clear(); }),
            ParlorFrameCodec::h264, ParlorFrameKind::stop, 1920, 1080, true, -1, -1 },
        { "v3 display size given",
            with(3, [](auto& f) { f.displayWidth = 1280, f.displayHeight = 720, f.sourceLumaByte = 255; }),
            ParlorFrameCodec::h264, ParlorFrameKind::frame, 1280, 720, true, 254, -1 },
        { "v3 display 0 and -5 fall back to coded size",
            with(3, [](auto& f) { f.displayWidth = 0, f.displayHeight = -5; }), ParlorFrameCodec::h264,
            ParlorFrameKind::frame, 1920, 1080, true, -1, -1 },
        { "v3 display width -1 falls back to coded width",
            with(3, [](auto& f) { f.displayWidth = -1, f.displayHeight = 720; }), ParlorFrameCodec::h264,
            ParlorFrameKind::frame, 1920, 720, true, -1, -1 },
        { "v4 display width and height at INT32_MIN fall back",
            with(4, [](auto& f) { f.displayWidth = INT32_MIN, f.displayHeight = INT32_MIN; }),
            ParlorFrameCodec::h264, ParlorFrameKind::frame, 1920, 1080, true, -1, -1 },
        { "v3 key-frame byte 0x80 counts as true", with(3, [](auto& f) { f.keyFrameByte = 0x80; }),
            ParlorFrameCodec::h264, ParlorFrameKind::frame, 1920, 1080, true, -1, -1 },
        { "v4 encoder luma byte 1 is 0",
            with(4, [](auto& f) { f.encoderInputLumaByte = 1, f.sourceLumaByte = 101; }),
            ParlorFrameCodec::h264, ParlorFrameKind::frame, 1920, 1080, true, 100, 0 },
        { "v4 encoder luma absent", with(4, [](auto& f) { f.encoderInputLumaByte = 0, f.displayHeight = 1; }),
            ParlorFrameCodec::h264, ParlorFrameKind::frame, 1920, 1, true, -1, -1 },
        { "v4 jpeg stop, luma 254",
            with(4, [](auto& f) { f.codec = 1, f.kind = 3, f.encoderInputLumaByte = 255; }),
            ParlorFrameCodec::jpeg, ParlorFrameKind::stop, 1920, 1080, true, -1, 254 },
    };
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.input.bytes();
        const auto frame = parseVideoFrame(bytes);
        // A fatal assertion, because the lines below dereference the optional. It ends the whole
        // test, so later cases do not run after a rejection.
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->codec, c.codec);
        EXPECT_EQ(frame->kind, c.kind);
        EXPECT_EQ(frame->sequence, c.input.sequence);
        EXPECT_EQ(frame->width, c.input.width);
        EXPECT_EQ(frame->height, c.input.height);
        EXPECT_EQ(frame->displayWidth, c.displayWidth);
        EXPECT_EQ(frame->displayHeight, c.displayHeight);
        EXPECT_EQ(frame->dpiX, c.input.dpiX);
        EXPECT_EQ(frame->dpiY, c.input.dpiY);
        EXPECT_EQ(frame->keyFrame, c.keyFrame);
        EXPECT_EQ(frame->sourceLuma, c.sourceLuma);
        EXPECT_EQ(frame->encoderInputLuma, c.encoderInputLuma);
        // The header is kept as raw bytes, magic and length field included; rebuildVideoFrame
        // depends on this to carry over bytes that have no field of their own.
        EXPECT_EQ(frame->header, bytes.first(c.input.headerLength()));
        EXPECT_EQ(frame->payload, c.input.payload);
    }
}

TEST(ParlorVideoFrame, TakesSignedValuesAsTheyCome)
{
    // The display size is left at 0, so the fallback copies the coded size even when that is
    // negative: width INT32_MIN also becomes displayWidth. Range checks on these values are not
    // the parser's job.
    VideoFrameBytes input {
        .version = 4, .sequence = -1, .width = INT32_MIN, .height = -2, .dpiX = INT32_MAX, .dpiY = 0
    };
    // The input is a temporary that is gone after this statement, so the frame has to own its
    // header and payload. A result of parseVideoFrameView could not be used this way.
    const auto frame = parseVideoFrame(input.bytes());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->sequence, -1);
    EXPECT_EQ(frame->width, INT32_MIN);
    EXPECT_EQ(frame->displayWidth, INT32_MIN);
    EXPECT_EQ(frame->displayHeight, -2);
    EXPECT_EQ(frame->dpiX, INT32_MAX);
}

TEST(ParlorVideoFrame, IgnoresBytesAfterThePayload)
{
    VideoFrameBytes input { .version = 2, .payload = "abc", .trailing = QByteArray(10, 'z') };
    // The input is 32 + 3 + 10 bytes long; the length field says 3, so the ten 'z' bytes must show
    // up in neither header nor payload.
    const auto frame = parseVideoFrame(input.bytes());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, "abc");
    EXPECT_EQ(frame->header.size(), 32);
    EXPECT_FALSE(frame->header.contains('z'));
}

TEST(ParlorVideoFrame, RejectsMalformedInput)
{
    // The payload has ten bytes, which the cases with a damaged magic keep intact: they swap the
    // first four bytes only, so nothing else can be the cause of the rejection.
    const auto base
        = [](int version) { return VideoFrameBytes { .version = version, .payload = "0123456789" }; };
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Length 0x80000001 is negative when read as signed, and a plain "length <= bytes left" test
    // would then let it through. The 64 trailing bytes make sure the frame is not refused merely
    // for being short.
    std::vector<Case> cases = {
        { "empty", {} },
        { "three bytes", "2FV" },
        { "valid magic alone", "3FVP" },
        { "magic in reading order", QByteArray("PVF3") + base(3).bytes().sliced(4) },
        { "version 1", QByteArray("1FVP") + base(3).bytes().sliced(4) },
        { "version 5", QByteArray("5FVP") + base(3).bytes().sliced(4) },
        { "codec 0", with(3, [](auto& f) { f.codec = 0; }).bytes() },
        { "codec 3", with(3, [](auto& f) { f.codec = 3; }).bytes() },
        { "kind 0", with(2, [](auto& f) { f.kind = 0; }).bytes() },
        { "kind 4", with(4, [](auto& f) { f.kind = 4; }).bytes() },
        { "top bit of length set, enough bytes follow",
            with(3, [](auto& f) { f.payloadLengthOverride = 0x80000001u, f.trailing = QByteArray(64, 'x'); })
                .bytes() },
        { "length 0xffffffff", with(2, [](auto& f) { f.payloadLengthOverride = 0xffffffffu; }).bytes() },
        { "length 2^31-1 without the bytes",
            with(4, [](auto& f) { f.payloadLengthOverride = 0x7fffffffu; }).bytes() },
    };
    for (int version : { 2, 3, 4 }) {
        const QByteArray full = base(version).bytes();
        const int headerLength = base(version).headerLength();
        cases.push_back({ "header one byte short", full.first(headerLength - 1) });
        cases.push_back({ "payload one byte short", full.first(full.size() - 1) });
        // Ten payload bytes are present and the field claims 11, the smallest overstatement there
        // is.
        cases.push_back({ "length one more than present",
            with(version, [](auto& f) { f.payloadLengthOverride = 11; }).bytes() });
    }
    // Both entry points must refuse the same inputs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseVideoFrame(c.bytes));
        EXPECT_FALSE(parseVideoFrameView(c.bytes));
    }
}

TEST(ParlorVideoFrame, OnlyTheFullLengthOfEveryPrefixParses)
{
    // No trailing bytes are added, so the full size is exactly header plus the seven bytes of
    // "payload": 39, 47 and 51. Every cut below that, inside the header or the payload, has to
    // fail.
    for (int version : { 2, 3, 4 }) {
        const QByteArray full = VideoFrameBytes { .version = version }.bytes();
        for (qsizetype n = 0; n < full.size(); ++n)
            EXPECT_FALSE(parseVideoFrame(full.first(n))) << "version " << version << " prefix " << n;
        EXPECT_TRUE(parseVideoFrame(full));
    }
}

TEST(ParlorVideoFrame, ViewPointsIntoTheInputWithoutCopying)
{
    // The buffer needs a name here: the view's payload points into it, at offset 44 right after
    // the version 4 header, and is valid only while the buffer lives.
    const QByteArray bytes = VideoFrameBytes { .version = 4, .payload = "pixels", .trailing = "xx" }.bytes();
    const auto view = parseVideoFrameView(bytes);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->payload.data(), bytes.constData() + 44);
    EXPECT_EQ(view->payload, "pixels");
    // The view leaves the frame's own payload empty and gives the bytes separately. Once they are
    // filled in, the record must equal what parseVideoFrame returns.
    EXPECT_TRUE(view->frame.payload.isEmpty());
    ParlorVideoFrame copy = view->frame;
    copy.payload = "pixels";
    EXPECT_EQ(parseVideoFrame(bytes), copy);
}

TEST(ParlorVideoFrame, MutatedFramesFailCleanlyOrParseConsistently)
{
    // Random byte flips, length changes and truncations of valid frames: the parser must never
    // read outside the input, and whatever it accepts must describe bytes that are really there.
    std::mt19937 random(20240611);
    // One seed per version, 72, 43 and 46 bytes long, so that short and empty payloads and
    // trailing bytes are all mutated.
    const QByteArray seeds[] = {
        VideoFrameBytes { .version = 2, .payload = QByteArray(40, 'a') }.bytes(),
        VideoFrameBytes { .version = 3, .payload = QByteArray(3, 'b') }.bytes(),
        VideoFrameBytes { .version = 4, .payload = {}, .trailing = "tt" }.bytes(),
    };
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes = seeds[round % 3];
        const int mutations = 1 + static_cast<int>(random() % 4);
        // A truncation at 0 empties the buffer, and the next round would then take a remainder by
        // zero; hence the isEmpty check.
        for (int m = 0; m < mutations && !bytes.isEmpty(); ++m) {
            const auto at = static_cast<qsizetype>(random() % static_cast<unsigned>(bytes.size()));
            switch (random() % 4) {
            case 0:
                bytes[at] = static_cast<char>(random());
                break;
            case 1:
                bytes.truncate(at);
                break;
            case 2:
                bytes.insert(at, static_cast<char>(random()));
                break;
            default: // aim at the length fields, where a wrong value does the most harm
                // Picks one of bytes 28..31, the length of version 2, or 36..39, the length of
                // versions 3 and 4. The minimum pulls the index back to the last byte when earlier
                // truncations left the buffer shorter.
                bytes[std::min<qsizetype>(bytes.size() - 1, (random() % 2 ? 28 : 36) + random() % 4)]
                    = static_cast<char>(random());
            }
        }
        const QByteArray exact = bytes; // a detached buffer of exactly this size, for ASan
        const auto frame = parseVideoFrame(QByteArrayView(exact.constData(), exact.size()));
        // Rejection is a valid outcome for a mutated frame; only accepted ones have something to
        // verify.
        if (!frame)
            continue;
        ++parsed;
        ASSERT_TRUE(frame->header.size() == 32 || frame->header.size() == 40 || frame->header.size() == 44);
        // Has to hold before the sliced() call below, whose range must lie within the buffer.
        ASSERT_LE(frame->header.size() + frame->payload.size(), exact.size());
        ASSERT_EQ(frame->header, exact.first(frame->header.size()));
        ASSERT_EQ(frame->payload, exact.sliced(frame->header.size(), frame->payload.size()));
        // Rebuilding with the frame's own payload must reproduce the record; trailing bytes are
        // not part of it and drop out.
        ASSERT_EQ(parseVideoFrame(rebuildVideoFrame(*frame, frame->payload)), frame);
    }
    EXPECT_GT(parsed, 100); // the loop also exercised the accepting path
}

TEST(ParlorVideoFrame, RebuildWritesTheLengthWhereTheVersionKeepsIt)
{
    for (int version : { 2, 3, 4 }) {
        SCOPED_TRACE(version);
        // Key-frame byte 0x7f and the non-zero tail are values that a rebuild from the parsed
        // fields alone would lose, as the record has just a bool for the first.
        VideoFrameBytes input { .version = version,
            .keyFrameByte = 0x7f,
            .sourceLumaByte = 9,
            .displayWidth = 800,
            .encoderInputLumaByte = 5,
            .unreadTail = "\x01\x02\x03",
            .payload = "ciphertext-long" };
        const auto frame = parseVideoFrame(input.bytes());
        ASSERT_TRUE(frame);
        const QByteArray rebuilt = rebuildVideoFrame(*frame, "plain");
        const qsizetype lengthAt = version == 2 ? 28 : 36;
        EXPECT_EQ(readUInt32LE(lengthAt, rebuilt), 5u);
        EXPECT_EQ(rebuilt.size(), input.headerLength() + 5);
        EXPECT_TRUE(rebuilt.endsWith("plain"));

        // Every other header byte, the exact key-frame byte and the unread tail included, stays.
        QByteArray expectedHeader = frame->header;
        // The length was checked above, so its four bytes are copied from the rebuilt frame; the
        // comparison then covers the rest of the header.
        expectedHeader.replace(lengthAt, 4, rebuilt.sliced(lengthAt, 4));
        EXPECT_EQ(rebuilt.first(input.headerLength()), expectedHeader);

        auto reparsed = parseVideoFrame(rebuilt);
        ASSERT_TRUE(reparsed);
        EXPECT_EQ(reparsed->payload, "plain");
        // The text contains no payload length, so replacing the payload leaves it unchanged.
        EXPECT_EQ(videoHeaderText(*reparsed), videoHeaderText(*frame));
        // Header and payload are the two members that may differ after a rebuild. With both put
        // back, the whole records must be equal.
        reparsed->header = frame->header;
        reparsed->payload = frame->payload;
        EXPECT_EQ(*reparsed, *frame);
    }
}

TEST(ParlorVideoFrame, RebuildWithAnEmptyPayloadAndRefusesOversizedOnes)
{
    const auto frame = parseVideoFrame(VideoFrameBytes { .version = 3 }.bytes());
    ASSERT_TRUE(frame);
    const QByteArray rebuilt = rebuildVideoFrame(*frame, {});
    EXPECT_EQ(rebuilt.size(), 40);
    EXPECT_EQ(parseVideoFrame(rebuilt)->payload, QByteArray());
    // Checked before anything is allocated.
    EXPECT_THROW(videoFrameWithPayloadRoom(*frame, qsizetype(1) << 31), std::length_error);
    // The first call is one above the largest accepted length field, 2^31 - 1; a negative size is
    // refused with the same exception.
    EXPECT_THROW(videoFrameWithPayloadRoom(*frame, -1), std::length_error);
    // A record that did not come from the parser has no length field to write.
    EXPECT_THROW(rebuildVideoFrame(ParlorVideoFrame {}, "x"), std::invalid_argument);
}

TEST(ParlorVideoFrame, HeaderTextIsVideoAndTheTwelveValues)
{
    struct Case {
        VideoFrameBytes input;
        const char* text;
    };
    // After "video" come codec, kind, sequence, coded size, display size, dpi, key flag, source
    // luma and encoder luma. The numbers are the parsed values, not the raw bytes: luma byte 17
    // prints as 16, and key-frame byte 9 as True.
    const Case cases[] = {
        { { .version = 2, .codec = 2, .kind = 1, .keyFrameByte = 1, .sourceLumaByte = 0, .sequence = 42 },
            "video|2|1|42|1920|1080|1920|1080|96|96|True|-1|-1" },
        { { .version = 3,
              .codec = 1,
              .kind = 2,
              .keyFrameByte = 0,
              .sourceLumaByte = 17,
              .sequence = -3,
              .width = 640,
              .height = 480,
              .dpiX = 144,
              .dpiY = 72,
              .displayWidth = 0,
              .displayHeight = -5 },
            "video|1|2|-3|640|480|640|480|144|72|False|16|-1" },
        { { .version = 4,
              .codec = 2,
              .kind = 3,
              .keyFrameByte = 9,
              .sourceLumaByte = 255,
              .sequence = INT32_MIN,
              .width = 1,
              .height = 2,
              .dpiX = -1,
              .dpiY = INT32_MAX,
              .displayWidth = 3,
              .displayHeight = 4,
              .encoderInputLumaByte = 1 },
            "video|2|3|-2147483648|1|2|3|4|-1|2147483647|True|254|0" },
    };
    for (const Case& c : cases) {
        const auto frame = parseVideoFrame(c.input.bytes());
        ASSERT_TRUE(frame);
        EXPECT_EQ(videoHeaderText(*frame), QString::fromLatin1(c.text));
    }
}

TEST(ParlorVideoFrame, ReadUInt32LEReadsAtAnyOffset)
{
    // The size is given explicitly because the literal starts with a zero byte and would otherwise
    // end there. The read at offset 2 takes the last four bytes, with 0xff as the highest.
    const QByteArray bytes("\x00\x01\x02\x03\x04\xff", 6);
    EXPECT_EQ(readUInt32LE(0, bytes), 0x03020100u);
    EXPECT_EQ(readUInt32LE(2, bytes), 0xff040302u);
}

TEST(ParlorVideoFrame, EnumerationsComeOnlyFromTheirRawValues)
{
    EXPECT_EQ(parlorFrameCodecFromRaw(1), ParlorFrameCodec::jpeg);
    EXPECT_EQ(parlorFrameCodecFromRaw(2), ParlorFrameCodec::h264);
    EXPECT_EQ(parlorFrameKindFromRaw(3), ParlorFrameKind::stop);
    // 3 is a valid kind but not a codec, so the two conversions must not share one range.
    for (std::uint8_t raw : { 0, 3, 255 })
        EXPECT_FALSE(parlorFrameCodecFromRaw(raw));
    for (std::uint8_t raw : { 0, 4, 255 })
        EXPECT_FALSE(parlorFrameKindFromRaw(raw));
}
