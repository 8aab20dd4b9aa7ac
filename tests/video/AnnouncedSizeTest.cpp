// Pictures are decoded only at the size the frame header announced: a JPEG or an SPS that declares
// a larger picture is refused before any decoder allocates for it.
#include "DecoderTestSupport.h"

#include "video/JpegFrameDecoder.h"
#include "video/SequenceParameterSet.h"

using namespace parlor;
using namespace parlor::test;

namespace
{

// An SPS of the baseline profile for a `widthInMacroblocks` x `heightInMacroblocks` frame stream.
QByteArray baselineSps(int widthInMacroblocks, int heightInMacroblocks)
{
    QList<bool> bits;
    const auto put = [&bits](std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            bits.append((value >> i) & 1);
    };
    const auto ue = [&put](std::uint64_t value) {
        int length = 0;
        while ((value + 1) >> (length + 1))
            ++length;
        put(0, length);
        put(value + 1, length + 1);
    };
    put(0x67, 8); // NAL header: SPS
    put(66, 8); // baseline
    put(0, 8); // constraint flags
    put(40, 8); // level 4.0
    ue(0); // SPS id
    ue(0); // log2 of the largest frame number, less 4
    ue(2); // picture order type
    ue(1); // reference frames
    put(0, 1); // gaps
    ue(widthInMacroblocks - 1);
    ue(heightInMacroblocks - 1);
    put(1, 1); // frames only
    put(1, 1); // direct 8x8 inference
    put(0, 1); // no cropping
    put(0, 1); // no VUI
    put(1, 1); // stop bit
    while (bits.size() % 8)
        bits.append(false);
    QByteArray out;
    for (qsizetype i = 0; i < bits.size(); i += 8) {
        int byte = 0;
        for (int j = 0; j < 8; ++j)
            byte = byte << 1 | (bits[i + j] ? 1 : 0);
        // Emulation prevention, as an encoder writes it.
        if (out.size() >= 2 && out.endsWith(QByteArray(2, '\0')) && byte <= 3)
            out.append('\x03');
        out.append(char(byte));
    }
    return out;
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
}

TEST_F(DecoderTest, AnSpsLargerThanTheAnnouncedSizeMakesNoSession)
{
    const QList<QByteArray> small = encodeH264({ .frameCount = 2, .keyFrameInterval = 2 });
    const QList<QByteArray> wide
        = encodeH264({ .width = 640, .height = 360, .frameCount = 2, .keyFrameInterval = 2 });
    const QByteArray pps = firstUnitOfType(small[0], 8);
    const auto keyFrame = [&](const QByteArray& sps, const QByteArray& rest, int width, int height) {
        QList<QByteArray> units = splitUnits(rest);
        units.removeIf([](const QByteArray& unit) { return unitType(unit) == 7 || unitType(unit) == 8; });
        units.prepend(pps);
        units.prepend(sps);
        return wrapFrame(joinUnits(units), { .keyFrame = true, .width = width, .height = height });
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
        { "8208 x 8192 announced as such", keyFrame(baselineSps(513, 512), small[0], 8208, 8192),
            "refused=sps-size coded=8208x8192 sps=8208x8192" },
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
