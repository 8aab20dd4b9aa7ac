// Pictures are decoded only at the size the frame header announced: a JPEG or an SPS that declares
// a larger picture is refused before any decoder allocates for it. What a decoder may hold is
// bounded besides: a still by what its bytes can carry, a stream by H.264's highest level.
#include "DecoderTestSupport.h"
#include "support/ProcessCost.h"

#include "video/JpegFrameDecoder.h"
#include "video/SequenceParameterSet.h"

#include <QtEndian>

using namespace parlor;
using namespace parlor::test;

namespace
{

// The bits of a NAL unit, written with emulation prevention as an encoder writes them.
class BitWriter
{
public:
    void put(std::uint64_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            m_bits.append((value >> i) & 1);
    }
    void ue(std::uint64_t value)
    {
        int length = 0;
        while ((value + 1) >> (length + 1))
            ++length;
        put(0, length);
        put(value + 1, length + 1);
    }
    // With the stop bit and the padding after it.
    QByteArray unit() const
    {
        QList<bool> bits = m_bits;
        bits.append(true);
        while (bits.size() % 8)
            bits.append(false);
        QByteArray out;
        for (qsizetype i = 0; i < bits.size(); i += 8) {
            int byte = 0;
            for (int j = 0; j < 8; ++j)
                byte = byte << 1 | (bits[i + j] ? 1 : 0);
            if (out.size() >= 2 && out.endsWith(QByteArray(2, '\0')) && byte <= 3)
                out.append('\x03');
            out.append(char(byte));
        }
        return out;
    }

private:
    QList<bool> m_bits;
};

// An SPS of the baseline profile for a `widthInMacroblocks` x `heightInMacroblocks` frame stream
// with `referenceFrames`, and a VUI that names the frames to buffer when `buffering` is given (and
// `reordered`, the frames held back for reordering).
QByteArray baselineSps(int widthInMacroblocks, int heightInMacroblocks, int referenceFrames = 1,
    std::optional<int> buffering = std::nullopt, int reordered = 0)
{
    BitWriter out;
    out.put(0x67, 8); // NAL header: SPS
    out.put(66, 8); // baseline
    out.put(0, 8); // constraint flags
    out.put(40, 8); // level 4.0
    out.ue(0); // SPS id
    out.ue(0); // log2 of the largest frame number, less 4
    out.ue(2); // picture order type
    out.ue(referenceFrames);
    out.put(0, 1); // gaps
    out.ue(widthInMacroblocks - 1);
    out.ue(heightInMacroblocks - 1);
    out.put(1, 1); // frames only
    out.put(1, 1); // direct 8x8 inference
    out.put(0, 1); // no cropping
    out.put(buffering ? 1 : 0, 1); // VUI
    if (buffering) {
        out.put(0, 5); // no aspect ratio, overscan, signal type, chroma location, timing
        out.put(0, 3); // no NAL or VCL HRD, no picture structure
        out.put(1, 1); // bitstream restriction
        out.put(1, 1); // motion vectors over picture boundaries
        out.ue(0); // bytes per picture
        out.ue(0); // bits per macroblock
        out.ue(16); // motion vector lengths
        out.ue(16);
        out.ue(reordered);
        out.ue(*buffering);
    }
    return out.unit();
}

// An SPS of the High 4:4:4 profile (which names its sampling and depths) for a 320 x 240 frame
// stream.
QByteArray highSps(int chromaFormat, int lumaBitDepth, int chromaBitDepth)
{
    BitWriter out;
    out.put(0x67, 8); // NAL header: SPS
    out.put(244, 8); // High 4:4:4 Predictive
    out.put(0, 8); // constraint flags
    out.put(40, 8); // level 4.0
    out.ue(0); // SPS id
    out.ue(chromaFormat);
    if (chromaFormat == 3)
        out.put(0, 1); // no separate colour planes
    out.ue(lumaBitDepth - 8);
    out.ue(chromaBitDepth - 8);
    out.put(0, 1); // no transform bypass
    out.put(0, 1); // no scaling matrices
    out.ue(0); // log2 of the largest frame number, less 4
    out.ue(2); // picture order type
    out.ue(1); // reference frames
    out.put(0, 1); // gaps
    out.ue(20 - 1);
    out.ue(15 - 1);
    out.put(1, 1); // frames only
    out.put(1, 1); // direct 8x8 inference
    out.put(0, 1); // no cropping
    out.put(0, 1); // no VUI
    return out.unit();
}

// x264's SPS of a constrained-baseline stream with the frames its VUI says are held back for
// reordering and buffered replaced: what the slices need of it stays as it was.
QByteArray withReordering(const QByteArray& sps, int reordered, int buffering)
{
    QByteArray rbsp;
    for (const char c : sps) {
        if (rbsp.endsWith(QByteArray(2, '\0')) && c == 3)
            continue;
        rbsp.append(c);
    }
    qsizetype position = 0;
    BitWriter out;
    const auto bits = [&](int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i, ++position)
            value = value << 1 | ((quint8(rbsp.at(position / 8)) >> (7 - position % 8)) & 1);
        out.put(value, count);
        return value;
    };
    const auto ue = [&] {
        int zeros = 0;
        while (bits(1) == 0)
            ++zeros;
        return (std::uint64_t(1) << zeros) - 1 + bits(zeros);
    };
    bits(8);
    EXPECT_EQ(bits(8), 66u) << "constrained baseline";
    bits(16);
    ue();
    ue();
    EXPECT_EQ(ue(), 2u) << "picture order type";
    ue();
    bits(1);
    ue();
    ue();
    EXPECT_EQ(bits(1), 1u) << "frames only";
    bits(1);
    if (bits(1)) {
        for (int i = 0; i < 4; ++i)
            ue();
    }
    EXPECT_EQ(bits(1), 1u) << "VUI";
    if (bits(1) && bits(8) == 255)
        bits(32);
    if (bits(1))
        bits(1);
    if (bits(1)) { // video signal type
        bits(4);
        if (bits(1))
            bits(24);
    }
    if (bits(1)) {
        ue();
        ue();
    }
    if (bits(1)) { // timing
        bits(32);
        bits(33);
    }
    EXPECT_EQ(bits(2), 0u) << "no HRD";
    bits(1);
    EXPECT_EQ(bits(1), 1u) << "bitstream restriction";
    bits(1);
    for (int i = 0; i < 4; ++i)
        ue();
    out.ue(reordered);
    out.ue(buffering);
    return out.unit();
}

// A key frame of `width` x `height` whose SPS and PPS are `sps` and `pps`, with the other units of
// `accessUnit`.
QByteArray keyFrameWith(
    const QByteArray& sps, const QByteArray& pps, const QByteArray& accessUnit, int width, int height)
{
    QList<QByteArray> units = splitUnits(accessUnit);
    units.removeIf([](const QByteArray& unit) { return unitType(unit) == 7 || unitType(unit) == 8; });
    units.prepend(pps);
    units.prepend(sps);
    return wrapFrame(joinUnits(units), { .keyFrame = true, .width = width, .height = height });
}

// A progressive JPEG frame header of `width` x `height` (three components, none subsampled) and
// an empty scan, after a comment of `commentBytes` zeros: a picture that none of its bytes carry.
QByteArray emptyProgressiveJpeg(int width, int height, int commentBytes = 0)
{
    QByteArray jpeg = QByteArray::fromBase64("/8IAEQgICFsBAwERAAMRAAMRAP/a");
    qToBigEndian<quint16>(quint16(height), jpeg.data() + 5);
    qToBigEndian<quint16>(quint16(width), jpeg.data() + 7);
    if (commentBytes == 0)
        return jpeg;
    QByteArray comment("\xff\xfe\0\0", 4);
    qToBigEndian<quint16>(quint16(commentBytes + 2), comment.data() + 2);
    return comment + QByteArray(commentBytes, '\0') + jpeg;
}

} // namespace

TEST(AnnouncedSize, SequenceParameterSetsGiveTheirCodedSize)
{
    struct Case {
        const char* name;
        StreamOptions options;
        QSize coded;
    };
    const QList<Case> cases = {
        { "320 x 240", { .frameCount = 1 }, QSize(320, 240) },
        { "640 x 360, cropped from 368", { .width = 640, .height = 360, .frameCount = 1 }, QSize(640, 368) },
        { "4:4:4 with scaling matrices",
            { .width = 176, .height = 144, .frameCount = 1, .x264Params = "aud=1:cqm=jvt", .chroma = 444 },
            QSize(176, 144) },
        { "4:2:2, 8 x 8 transform",
            { .width = 48, .height = 34, .frameCount = 1, .x264Params = "aud=1:8x8dct=1", .chroma = 422 },
            QSize(48, 48) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sequenceCodedSize(firstUnitOfType(encodeH264(c.options)[0], 7)), c.coded);
    }
    EXPECT_EQ(sequenceCodedSize(baselineSps(512, 512)), QSize(8192, 8192));
    EXPECT_EQ(sequenceCodedSize(baselineSps(1, 4095)), QSize(16, 65520));
    EXPECT_EQ(sequenceCodedSize(baselineSps(1, 4096)), std::nullopt); // taller than any header can say
    const QByteArray sps = baselineSps(20, 15);
    for (qsizetype length = 0; length < 8; ++length)
        EXPECT_EQ(sequenceCodedSize(sps.left(length)), std::nullopt) << length;
    EXPECT_EQ(sequenceCodedSize(QByteArray::fromHex("68CE3880")), std::nullopt); // a PPS

    // What the decoder must hold: x264's VUI names the frames to buffer.
    const std::optional<SequenceParameters> x264 = parseSequenceParameterSet(
        firstUnitOfType(encodeH264({ .frameCount = 1, .x264Params = "aud=1:ref=3" })[0], 7));
    ASSERT_TRUE(x264.has_value());
    EXPECT_EQ(x264->coded, QSize(320, 240));
    EXPECT_EQ(x264->referenceFrames, 3);
    EXPECT_EQ(x264->reorderedFrames, 0);
    EXPECT_EQ(x264->decodedFrameBuffering, 3);
    const QByteArray withVui = baselineSps(120, 68, 4, 7, 2);
    const std::optional<SequenceParameters> handMade = parseSequenceParameterSet(withVui);
    ASSERT_TRUE(handMade.has_value());
    EXPECT_EQ(handMade->coded, QSize(1920, 1088));
    EXPECT_EQ(handMade->referenceFrames, 4);
    EXPECT_EQ(handMade->reorderedFrames, 2);
    EXPECT_EQ(handMade->decodedFrameBuffering, 7);
    const std::optional<SequenceParameters> withoutVui = parseSequenceParameterSet(baselineSps(120, 68, 4));
    ASSERT_TRUE(withoutVui.has_value());
    EXPECT_EQ(withoutVui->reorderedFrames, std::nullopt);
    EXPECT_EQ(withoutVui->decodedFrameBuffering, std::nullopt);
    for (qsizetype length : { qsizetype(8), withVui.size() - 2 }) // the VUI cut short
        EXPECT_EQ(parseSequenceParameterSet(withVui.left(length)), std::nullopt) << length;
}

TEST(AnnouncedSize, SequencesBeyondTheHighestLevelAreNamed)
{
    struct Case {
        const char* name;
        QByteArray sps;
        QString beyond; // empty: within the level
    };
    const QList<Case> cases = {
        { "8192 x 4352, 5 reference frames", baselineSps(512, 272, 5), {} },
        { "8192 x 4352, 6 reference frames", baselineSps(512, 272, 6), "reference-frames" },
        { "8192 x 4352, 1 reference frame, 5 to buffer", baselineSps(512, 272, 1, 5), {} },
        { "8192 x 4352, 5 reference frames, 6 to buffer", baselineSps(512, 272, 5, 6), "frame-buffering" },
        { "8192 x 4352, 5 reference frames, 5 reordered", baselineSps(512, 272, 5, 5, 5), {} },
        { "8192 x 4352, 1 to buffer, 6 reordered", baselineSps(512, 272, 1, 1, 6), "frame-reordering" },
        { "8192 x 4368", baselineSps(512, 273), "frame-size" },
        { "16880 x 2112", baselineSps(1055, 132), {} },
        { "16896 x 16", baselineSps(1056, 1), "frame-size" },
        { "16 x 16896", baselineSps(1, 1056), "frame-size" },
        { "5120 x 2880, 12 reference frames", baselineSps(320, 180, 12), {} },
        { "5120 x 2880, 13 reference frames", baselineSps(320, 180, 13), "reference-frames" },
        { "1920 x 1088, 16 reference frames, 16 to buffer", baselineSps(120, 68, 16, 16), {} },
        { "1920 x 1088, 17 reference frames", baselineSps(120, 68, 17), "reference-frames" },
        { "1920 x 1088, 17 to buffer", baselineSps(120, 68, 4, 17), "frame-buffering" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SequenceParameters> sequence = parseSequenceParameterSet(c.sps);
        ASSERT_TRUE(sequence.has_value());
        EXPECT_EQ(sequenceBeyondLevelLimits(*sequence), c.beyond);
    }
}

// Only 8-bit 4:2:0 is decoded: what the agents send and the platform's decoder takes.
TEST(AnnouncedSize, SequencesOfOtherSamplingsAndDepthsAreNamed)
{
    struct Case {
        const char* name;
        QByteArray sps;
        int chromaFormat;
        int lumaBitDepth;
        int chromaBitDepth;
        QString unsupported; // empty: decoded
    };
    const auto x264 = [](int chroma, int bitDepth) {
        return firstUnitOfType(encodeH264({ .frameCount = 1, .chroma = chroma, .bitDepth = bitDepth })[0], 7);
    };
    const QList<Case> cases = {
        { "x264 4:2:0", x264(420, 8), 1, 8, 8, {} },
        { "x264 4:2:2", x264(422, 8), 2, 8, 8, "chroma-format" },
        { "x264 4:4:4", x264(444, 8), 3, 8, 8, "chroma-format" },
        { "x264 4:2:0, 10 bits", x264(420, 10), 1, 10, 10, "bit-depth" },
        { "x264 4:4:4, 10 bits", x264(444, 10), 3, 10, 10, "chroma-format" },
        { "baseline (4:2:0 and 8 bits unsaid)", baselineSps(20, 15), 1, 8, 8, {} },
        { "High 4:4:4 saying 4:2:0", highSps(1, 8, 8), 1, 8, 8, {} },
        { "monochrome", highSps(0, 8, 8), 0, 8, 8, "chroma-format" },
        { "8-bit luma, 10-bit chroma", highSps(1, 8, 10), 1, 8, 10, "bit-depth" },
        { "14-bit luma", highSps(1, 14, 8), 1, 14, 8, "bit-depth" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SequenceParameters> sequence = parseSequenceParameterSet(c.sps);
        ASSERT_TRUE(sequence.has_value());
        EXPECT_EQ(sequence->coded, QSize(320, 240));
        EXPECT_EQ(sequence->chromaFormat, c.chromaFormat);
        EXPECT_EQ(sequence->lumaBitDepth, c.lumaBitDepth);
        EXPECT_EQ(sequence->chromaBitDepth, c.chromaBitDepth);
        EXPECT_EQ(sequenceFormatUnsupported(*sequence), c.unsupported);
    }
    EXPECT_EQ(parseSequenceParameterSet(highSps(1, 15, 8)), std::nullopt); // beyond any depth
}

// Streams the level's macroblock counts let through but whose pictures hold up to four times the
// bytes (libavcodec held 1,654 MiB for 4:4:4 at 10 bits at 8192 x 4352 with 5 reference frames)
// get no session: one line and a key frame request, as for a sequence beyond the level.
TEST_F(DecoderTest, AStreamOfAnotherSamplingOrDepthHoldsNoPictures)
{
    struct Case {
        const char* name;
        int chroma;
        int bitDepth;
        QString refusal; // empty: shown
    };
    const QList<Case> cases = {
        { "4:4:4, 10 bits", 444, 10,
            "refused=sps-format reason=chroma-format chroma=3 depth=10/10 coded=1920x1088" },
        { "4:4:4, 8 bits", 444, 8,
            "refused=sps-format reason=chroma-format chroma=3 depth=8/8 coded=1920x1088" },
        { "4:2:2, 8 bits", 422, 8,
            "refused=sps-format reason=chroma-format chroma=2 depth=8/8 coded=1920x1088" },
        { "4:2:0, 10 bits", 420, 10,
            "refused=sps-format reason=bit-depth chroma=1 depth=10/10 coded=1920x1088" },
        { "4:2:0, 8 bits", 420, 8, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StreamOptions options { .width = 1920,
            .height = 1080,
            .frameCount = 12,
            .keyFrameInterval = 100,
            .x264Params = "ref=5",
            .chroma = c.chroma,
            .bitDepth = c.bitDepth };
        const QList<QByteArray> frames = wrapStream(encodeH264(options), options.width, options.height);
        clock.advance(10);
        makeDecoder();
        images.clear();
        keyFrameRequests.clear();
        const qsizetype refusalsBefore = logged("H264_CONFIG").filter(QStringLiteral("refused=")).size();
        const int callsBefore = factory.calls();
        H264DecoderStatistics stats;
        const ProcessCost cost = measureCost([&] {
            submit(frames);
            stats = deliverAll();
        });
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(stats.hasSession);
            ASSERT_EQ(images.size(), 1);
            EXPECT_EQ(images[0].size(), QSize(1920, 1080));
            continue;
        }
        EXPECT_LT(cost.peakRiseMiB, 64.0);
        EXPECT_FALSE(stats.hasSession);
        EXPECT_EQ(factory.calls(), callsBefore);
        EXPECT_TRUE(images.isEmpty());
        EXPECT_EQ(logged("H264_CONFIG").filter(QStringLiteral("refused=")).mid(refusalsBefore),
            QStringList { c.refusal });
        EXPECT_EQ(keyFrameRequests, QStringList { "session_unavailable" });
    }
}

TEST_F(DecoderTest, AnSpsLargerThanTheAnnouncedSizeMakesNoSession)
{
    const QList<QByteArray> small = encodeH264({ .frameCount = 2, .keyFrameInterval = 2 });
    const QList<QByteArray> wide
        = encodeH264({ .width = 640, .height = 360, .frameCount = 2, .keyFrameInterval = 2 });
    const QByteArray pps = firstUnitOfType(small[0], 8);
    const auto keyFrame = [&](const QByteArray& sps, const QByteArray& rest, int width, int height) {
        return keyFrameWith(sps, pps, rest, width, height);
    };

    struct Case {
        const char* name;
        QByteArray frame;
        QString refusal; // empty: a session is made
    };
    const QList<Case> cases = {
        { "640 x 360 announced as 320 x 240",
            wrapFrame(wide[0], { .keyFrame = true, .width = 320, .height = 240 }),
            "refused=sps-size coded=320x240 sps=640x368" },
        { "8192 x 8192 announced as 320 x 240", keyFrame(baselineSps(512, 512), small[0], 320, 240),
            "refused=sps-size coded=320x240 sps=8192x8192" },
        { "8192 x 8192 announced as such", keyFrame(baselineSps(512, 512), small[0], 8192, 8192),
            "refused=sps-size coded=8192x8192 sps=8192x8192" },
        { "8192 x 4352 with 6 reference frames", keyFrame(baselineSps(512, 272, 6), small[0], 8192, 4352),
            "refused=sps-level reason=reference-frames coded=8192x4352 refs=6 reordering=unstated "
            "buffering=unstated" },
        { "320 x 240 buffering 17 frames", keyFrame(baselineSps(20, 15, 1, 17), small[0], 320, 240),
            "refused=sps-level reason=frame-buffering coded=320x240 refs=1 reordering=0 buffering=17" },
        { "an SPS cut short", keyFrame(firstUnitOfType(small[0], 7).left(5), small[0], 320, 240),
            "refused=sps-size coded=320x240 sps=unreadable" },
        { "announced with a negative size",
            wrapFrame(small[0], { .keyFrame = true, .width = -320, .height = 240 }),
            "refused=sps-size coded=-320x240 sps=320x240" },
        { "640 x 368 announced as 640 x 360",
            wrapFrame(wide[0], { .keyFrame = true, .width = 640, .height = 360 }), {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock moves first: the reset then opens a statistics window that this frame falls in.
        clock.advance(10);
        decoder->resetDecoder();
        keyFrameRequests.clear();
        const int callsBefore = factory.calls();
        decoder->decodeFrame(c.frame);
        const H264DecoderStatistics stats = deliverAll();
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(stats.hasSession);
            EXPECT_EQ(factory.calls() - callsBefore, 1);
            continue;
        }
        EXPECT_FALSE(stats.hasSession);
        EXPECT_EQ(factory.calls(), callsBefore);
        EXPECT_EQ(stats.sessionUnavailableCount, 1);
        EXPECT_EQ(stats.decodeSubmissionCount, 0);
        EXPECT_EQ(keyFrameRequests, QStringList { "session_unavailable" });
        EXPECT_EQ(logged("H264_CONFIG").last(), c.refusal);
    }
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].size(), QSize(640, 360));
}

// The agent repeats its parameter sets with every key frame it is asked for: each refusal is
// written once, and the key frame is asked for again, at most once a second.
TEST_F(DecoderTest, ARefusedSequenceIsLoggedOnceAndAsksForKeyFrames)
{
    const QList<QByteArray> small = encodeH264({ .frameCount = 2, .keyFrameInterval = 2 });
    const QByteArray refused
        = keyFrameWith(baselineSps(20, 15, 17), firstUnitOfType(small[0], 8), small[0], 320, 240);
    H264DecoderStatistics stats;
    for (int i = 0; i < 3; ++i) {
        clock.advance(1.5);
        decoder->decodeFrame(refused);
        decoder->decodeFrame(wrapFrame(small[1], { .width = 320, .height = 240 }));
        stats = deliverAll();
    }
    EXPECT_FALSE(stats.hasSession);
    EXPECT_EQ(factory.calls(), 0);
    EXPECT_EQ(logged("H264_CONFIG").filter(QStringLiteral("refused=")),
        QStringList { "refused=sps-level reason=reference-frames coded=320x240 refs=17 reordering=unstated "
                      "buffering=unstated" });
    EXPECT_EQ(keyFrameRequests, QStringList(3, QStringLiteral("session_unavailable")));

    // The key frame the agent answers with, within the level, is decoded.
    decoder->decodeFrame(wrapFrame(small[0], { .keyFrame = true, .width = 320, .height = 240 }));
    stats = deliverAll();
    EXPECT_TRUE(stats.hasSession);
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].size(), QSize(320, 240));
}

// Real streams beyond the level, whose pictures libavcodec would hold in a buffer of the far
// side's choosing (831 MiB for the first, 400 MiB for the others), hold none. libavcodec holds
// back as many pictures as the VUI says are reordered, whatever it says is buffered.
TEST_F(DecoderTest, AStreamBeyondTheHighestLevelHoldsNoPictures)
{
    struct Case {
        const char* name;
        StreamOptions options;
        QString refusal;
        bool reordered = false; // the SPS says 16 frames are held back for reordering, 1 buffered
    };
    const QList<Case> cases = {
        { "8192 x 8192, 1 reference frame",
            { .width = 8192,
                .height = 8192,
                .frameCount = 3,
                .keyFrameInterval = 100,
                .x264Params = "ref=1" },
            "refused=sps-size coded=8192x8192 sps=8192x8192" },
        { "5120 x 2880, 16 reference frames",
            { .width = 5120,
                .height = 2880,
                .frameCount = 20,
                .keyFrameInterval = 100,
                .x264Params = "ref=16" },
            "refused=sps-level reason=reference-frames coded=5120x2880 refs=16 reordering=0 buffering=16" },
        { "5120 x 2880, 16 frames held back for reordering",
            { .width = 5120,
                .height = 2880,
                .frameCount = 20,
                .keyFrameInterval = 100,
                .x264Params = "ref=1" },
            "refused=sps-level reason=frame-reordering coded=5120x2880 refs=1 reordering=16 buffering=1",
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> units = encodeH264(c.options);
        if (c.reordered) {
            QList<QByteArray> first = splitUnits(units[0]);
            for (QByteArray& unit : first) {
                if (unitType(unit) == 7)
                    unit = withReordering(unit, 16, 1);
            }
            units[0] = joinUnits(first);
        }
        const QList<QByteArray> frames = wrapStream(units, c.options.width, c.options.height);
        makeDecoder();
        images.clear();
        H264DecoderStatistics stats;
        const ProcessCost cost = measureCost([&] {
            submit(frames);
            stats = deliverAll();
        });
        EXPECT_LT(cost.peakRiseMiB, 150.0);
        EXPECT_FALSE(stats.hasSession);
        EXPECT_TRUE(images.isEmpty());
        EXPECT_TRUE(logged("H264_CONFIG").contains(c.refusal))
            << logged("H264_CONFIG").join('\n').toStdString();
    }
}

TEST(AnnouncedSize, ASessionDeliversNoPictureLargerThanItsAnnouncedSize)
{
    const QByteArray idr = encodeH264({ .width = 640, .height = 360, .frameCount = 1 })[0];
    for (const QSize announced : { QSize(320, 240), QSize(640, 360) }) {
        SCOPED_TRACE(announced.width());
        H264SessionConfig config;
        config.sps = firstUnitOfType(idr, 7);
        config.pps = firstUnitOfType(idr, 8);
        config.width = announced.width();
        config.height = announced.height();
        config.softwareOnly = true;
        QList<QSize> pictures;
        QList<int> errors;
        H264SessionCallbacks callbacks;
        callbacks.onImage = [&](H264SessionCallbacks::Picture picture) { pictures.append(picture.size); };
        callbacks.onError
            = [&](int status, std::shared_ptr<const H264DecodeContext>) { errors.append(status); };
        int status = 0;
        const std::unique_ptr<H264DecodeSession> session
            = ffmpegH264SessionFactory()(config, callbacks, status);
        ASSERT_TRUE(session);
        QList<QByteArray> slices = splitUnits(idr);
        slices.removeIf([](const QByteArray& unit) { return unitType(unit) != 5; });
        EXPECT_EQ(session->decode(joinUnits(slices), nullptr, true), 0);
        if (announced == QSize(640, 360)) {
            EXPECT_EQ(pictures, QList<QSize> { QSize(640, 360) });
            EXPECT_TRUE(errors.isEmpty());
        } else {
            EXPECT_TRUE(pictures.isEmpty());
            EXPECT_EQ(errors, QList<int> { -1094995529 /* AVERROR_INVALIDDATA */ });
        }
    }
}

TEST_F(DecoderTest, JpegStillsAreDecodedOnlyAtTheAnnouncedSize)
{
    // Progressive frames of 23297 x 2056 and 8192 x 8192 with an empty scan, and the first one's
    // baseline twin: a few bytes that make the decoder fill a whole picture of the declared size.
    const QByteArray progressive = QByteArray::fromBase64("/8IAEQgICFsBAwERAAMRAAMRAP/a");
    const QByteArray progressiveSquare = QByteArray::fromBase64("/8IAEQggACAAAwERAAMRAAMRAP/a");
    QByteArray baseline = progressive;
    baseline[1] = char(0xc0);
    const QByteArray still = encodeJpeg(64, 48, qRgb(20, 200, 20));

    struct Case {
        const char* name;
        QByteArray jpeg;
        QSize announced;
        bool shown;
    };
    const QList<Case> cases = {
        { "progressive 23297 x 2056 announced as 1920 x 1080", progressive, QSize(1920, 1080), false },
        { "progressive 23297 x 2056 announced 1 row short", progressive, QSize(23297, 2055), false },
        { "progressive 8192 x 8192 announced as 1920 x 1080", progressiveSquare, QSize(1920, 1080), false },
        { "baseline 23297 x 2056 announced as 64 x 48", baseline, QSize(64, 48), false },
        { "64 x 48 announced above the pixel limit", still, QSize(8192, 8193), false },
        { "64 x 48 announced as 64 x 47", still, QSize(64, 47), false },
        { "64 x 48 announced as 65 x 48", still, QSize(65, 48), false },
        { "64 x 48 followed by a larger frame", still + progressiveSquare, QSize(64, 48), false },
        { "no frame marker", QByteArray::fromHex("FFD8FFD9"), QSize(64, 48), false },
        { "64 x 48 announced as such", still, QSize(64, 48), true },
    };
    int sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype shownBefore = images.size();
        decoder->decodeFrame(wrapFrame(c.jpeg,
            { .codec = 1,
                .keyFrame = true,
                .sequence = sequence++,
                .width = c.announced.width(),
                .height = c.announced.height() }));
        deliverAll();
        ASSERT_EQ(images.size(), shownBefore + (c.shown ? 1 : 0));
        if (c.shown) {
            EXPECT_EQ(images.last().size(), c.announced);
        }
    }
    // The decoder still decodes once it has refused.
    EXPECT_EQ(images.size(), 1);
}

// What a still may cost follows what its bytes carry: a frame header and an empty scan (21 bytes)
// announce a whole picture that libavcodec would fill and convert (460 MiB at 8192 x 4352), and a
// picture larger than H.264's largest frame is refused however many bytes come with it (860 MiB
// at 8192 x 8192).
TEST(AnnouncedSize, AStillCostsNoMoreThanItsBytesCarry)
{
    struct Case {
        const char* name;
        QByteArray jpeg;
        QSize size; // declared and announced
        bool shown;
    };
    const QList<Case> cases = {
        { "8192 x 4352 in 21 bytes", emptyProgressiveJpeg(8192, 4352), QSize(8192, 4352), false },
        { "65535 x 544 in 21 bytes", emptyProgressiveJpeg(65535, 544), QSize(65535, 544), false },
        { "8192 x 8192 in 8 KiB", emptyProgressiveJpeg(8192, 8192, 8192), QSize(8192, 8192), false },
        { "65535 x 1024 in 8 KiB", emptyProgressiveJpeg(65535, 1024, 8192), QSize(65535, 1024), false },
        { "448 x 385 in 21 bytes", emptyProgressiveJpeg(448, 385), QSize(448, 385), false },
        // 8192 pixels a byte: as far as a byte of scan can reach.
        { "448 x 384 in 21 bytes", emptyProgressiveJpeg(448, 384), QSize(448, 384), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegFrameDecoder decoder;
        QImage image;
        const ProcessCost cost = measureCost([&] { image = decoder.decode(c.jpeg, c.size); });
        EXPECT_EQ(image.size(), c.shown ? c.size : QSize(0, 0));
        EXPECT_LT(cost.cpuSeconds, 0.25);
        EXPECT_LT(cost.peakRiseMiB, 64.0);
    }
}
