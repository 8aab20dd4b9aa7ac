// The frame pipeline: header, Annex-B, parameter sets, filtering and submission, on real streams.
#include "DecoderTestSupport.h"

using namespace parlor;
using namespace parlor::test;

namespace
{

// Counts the units of the given types over a whole stream, so that an expected count follows what
// the encoder really wrote instead of a fixed number. A unit that occurs in several access units
// counts each time.
int countTypes(const QList<QByteArray>& accessUnits, std::initializer_list<int> types)
{
    int count = 0;
    for (const QByteArray& au : accessUnits) {
        for (const QByteArray& unit : splitUnits(au))
            count += std::find(types.begin(), types.end(), unitType(unit)) != types.end() ? 1 : 0;
    }
    return count;
}

} // namespace

// Twelve frames with a key frame every six make two groups, starting at frames 0 and 6. Each frame
// is compared with the grey expected for its own index, so a lost, repeated or swapped picture
// shows up as a wrong shade.
TEST_F(DecoderTest, PlainStreamIsDecodedFrameByFrameInOrder)
{
    const QList<QByteArray> stream = encodeH264({ .frameCount = 12, .keyFrameInterval = 6 });
    const QList<QByteArray> frames = wrapStream(stream, 320, 240);
    for (int i = 0; i < frames.size(); ++i) {
        decoder->decodeFrame(frames[i]);
        deliverAll(); // one at a time, so no image is replaced before it is shown
        ASSERT_EQ(images.size(), i + 1);
        EXPECT_EQ(images[i].size(), QSize(320, 240));
        EXPECT_EQ(images[i].format(), QImage::Format_RGB32);
        // The margin of 4 absorbs what lossy coding and the colour conversion do to a flat grey.
        EXPECT_NEAR(centreGrey(images[i]), expectedGrey(i), 4) << "frame " << i;
    }
    const H264DecoderStatistics stats = deliverAll();
    EXPECT_EQ(stats.inputFrameCount, 12);
    EXPECT_EQ(stats.outputFrameCount, 12);
    EXPECT_EQ(stats.displayedFrameCount, 12);
    EXPECT_EQ(stats.decodeSubmissionCount, 12);
    EXPECT_EQ(stats.decodeCallbackErrorCount, 0);
    EXPECT_EQ(stats.sessionUnavailableCount, 0);
    // These are SPS, PPS, access unit delimiter and filler data. The parameter sets count as
    // filtered every time they arrive, also when the second key frame merely repeats them.
    EXPECT_EQ(stats.filteredNonVCLNALCount, countTypes(stream, { 7, 8, 9, 12 }));
    qint64 bytes = 0;
    for (const QByteArray& frame : frames)
        bytes += frame.size();
    // The input bytes are those of the wrapped frames, header included, not of the H.264 payload
    // alone.
    EXPECT_EQ(stats.inputByteCount, bytes);
    EXPECT_TRUE(stats.hasSession);
    EXPECT_FALSE(stats.usesSoftwareDecoder);
    EXPECT_EQ(factory.calls(), 1); // the repeated SPS and PPS of the second key frame change nothing

    const QStringList config = logged("H264_CONFIG");
    ASSERT_EQ(config.size(), 1);
    const QByteArray sps = firstUnitOfType(stream[0], 7);
    // The log line shows at most the first 64 bytes of the SPS and 32 of the PPS, as upper-case
    // hex with two digits a byte.
    EXPECT_EQ(config[0],
        QString("coded=320x240 sps=%1 pps=%2")
            .arg(QString(sps.left(64).toHex().toUpper()))
            .arg(QString(firstUnitOfType(stream[0], 8).left(32).toHex().toUpper())));
    EXPECT_EQ(logged("H264_DECODER"), QStringList { "mode=automatic sessionStatus=0" });
}

// While a session runs, different parameter sets are taken over only together with an IDR slice or
// a new size in the header. The three steps try neither, then the IDR, then the size, and the
// number of sessions created goes 1, 2, 3.
TEST_F(DecoderTest, ParameterSetChangesFollowTheIdrAndSizeRules)
{
    // Same size, other parameter sets (more reference frames, CABAC): a different SPS and PPS.
    const QList<QByteArray> a = encodeH264({ .frameCount = 4, .keyFrameInterval = 4 });
    const QList<QByteArray> b
        = encodeH264({ .frameCount = 4, .keyFrameInterval = 4, .x264Params = "aud=1:ref=3:cabac=1" });
    // The test depends on this: with equal sets there would be no change to ignore or to apply.
    ASSERT_NE(firstUnitOfType(a[0], 7), firstUnitOfType(b[0], 7));
    const QByteArray bSps = firstUnitOfType(b[0], 7);
    const QByteArray bPps = firstUnitOfType(b[0], 8);

    submit(wrapStream(a.mid(0, 2), 320, 240));
    // B's sets arrive in one of A's non-IDR frames: ignored while the session runs, and the frame
    // still decodes with A's sets.
    QList<QByteArray> units = splitUnits(a[2]);
    // Prepending reverses the order, so the PPS goes in first to end up behind the SPS.
    units.prepend(bPps);
    units.prepend(bSps);
    decoder->decodeFrame(wrapFrame(joinUnits(units), { .sequence = 2 }));
    H264DecoderStatistics stats = deliverAll();
    EXPECT_EQ(factory.calls(), 1);
    // Two frames of A before, plus this one.
    EXPECT_EQ(stats.outputFrameCount, 3);
    EXPECT_EQ(stats.decodeCallbackErrorCount, 0);
    EXPECT_EQ(logged("H264_CONFIG").last(),
        "ignoredNonIDRChange=true coded=320x240 proposedSps=" + QString(bSps.left(64).toHex().toUpper()));

    // The same change with an IDR slice is applied: a new session, and B decodes.
    submit(wrapStream(b, 320, 240));
    stats = deliverAll();
    EXPECT_EQ(factory.calls(), 2);
    // The counters belong to the decoder and not to the session, so B's four frames add to the
    // three of A.
    EXPECT_EQ(stats.outputFrameCount, 7);
    EXPECT_EQ(stats.decodeCallbackErrorCount, 0);
    EXPECT_TRUE(
        logged("H264_CONFIG").last().startsWith("coded=320x240 sps=" + QString(bSps.toHex().toUpper())));

    // A's sets again in a non-IDR frame, but the header announces a new size: applied.
    units = splitUnits(a[1]);
    units.prepend(firstUnitOfType(a[0], 8));
    units.prepend(firstUnitOfType(a[0], 7));
    // The frame is one of A's 320 pixel wide pictures; only the header says 322. The coded width
    // expected below is therefore the header's, not one read from the SPS.
    decoder->decodeFrame(wrapFrame(joinUnits(units), { .sequence = 9, .width = 322, .height = 240 }));
    stats = deliverAll();
    EXPECT_EQ(factory.calls(), 3);
    EXPECT_EQ(stats.codedWidth, 322);
    EXPECT_TRUE(logged("H264_CONFIG").last().startsWith("coded=322x240 "));
}

// Playing delivers each frame before the next goes in, so all six images arrive: 0 to 2 in the old
// size, 3 to 5 in the new one.
TEST_F(DecoderTest, SizeChangeRebuildsTheSessionAtTheNewSize)
{
    play(wrapStream(encodeH264({ .frameCount = 3, .keyFrameInterval = 3 }), 320, 240));
    play(wrapStream(
        encodeH264({ .width = 640, .height = 360, .frameCount = 3, .keyFrameInterval = 3 }), 640, 360));
    const H264DecoderStatistics stats = deliverAll();
    ASSERT_EQ(images.size(), 6);
    EXPECT_EQ(images[2].size(), QSize(320, 240));
    EXPECT_EQ(images[3].size(), QSize(640, 360));
    EXPECT_EQ(images[5].size(), QSize(640, 360));
    EXPECT_EQ(stats.codedWidth, 640);
    EXPECT_EQ(stats.codedHeight, 360);
    EXPECT_EQ(factory.calls(), 2);
    EXPECT_EQ(stats.decodeCallbackErrorCount, 0);
    EXPECT_TRUE(logged("H264_CONFIG").last().startsWith("coded=640x360 "));
}

TEST_F(DecoderTest, PaddingAndNonVclUnitsAreRemovedBeforeDecoding)
{
    // The stream must bring no delimiters or filler of its own, or more units would be removed
    // than the 8 expected below.
    const QList<QByteArray> stream = encodeH264({ .frameCount = 3, .keyFrameInterval = 3, .x264Params = "" });
    const QByteArray filler = QByteArray::fromHex("0CFFFFFF80");
    const QByteArray delimiter = QByteArray::fromHex("0910");
    int padding = 0;
    QList<QByteArray> frames;
    for (int i = 0; i < stream.size(); ++i) {
        QByteArray payload;
        for (const QByteArray& unit : splitUnits(stream[i])) {
            // The explicit length is needed: without it the byte array would end at the first
            // zero.
            payload += QByteArray("\0\0\0\1", 4) + unit + QByteArray(3, '\0'); // zero padding after each unit
            padding += 3;
        }
        // A delimiter in front, filler data behind, both behind 3-byte start codes.
        payload = QByteArray("\0\0\1", 3) + delimiter + payload + QByteArray("\0\0\1", 3) + filler;
        frames.append(wrapFrame(payload, { .keyFrame = i == 0, .sequence = i }));
    }
    submit(frames);
    const H264DecoderStatistics stats = deliverAll();
    EXPECT_EQ(stats.outputFrameCount, 3);
    EXPECT_EQ(stats.decodeCallbackErrorCount, 0);
    // The zero right before the filler's 3-byte start code makes it a 4-byte one instead.
    EXPECT_EQ(stats.strippedAnnexBPaddingByteCount, padding - 3);
    EXPECT_EQ(stats.filteredNonVCLNALCount, 3 * 2 + 2); // delimiter and filler per frame, SPS and PPS once
    // The frames went in together, so earlier images may have been replaced unseen; only the last
    // one is certain to be shown.
    ASSERT_FALSE(images.isEmpty());
    EXPECT_NEAR(centreGrey(images.last()), expectedGrey(2), 4);
}

// A frame can fail in different ways: a bad header or length is malformed, a payload without any
// unit is dropped without an error count, and a slice without both parameter sets finds no
// session. None of them reaches the decoder or shows a picture.
TEST_F(DecoderTest, FramesThatCannotBeDecodedAreCountedAndDropped)
{
    const QList<QByteArray> stream = encodeH264({ .frameCount = 2, .keyFrameInterval = 2 });
    const QByteArray idr = stream[0];
    QList<QByteArray> idrUnits = splitUnits(idr);
    const QByteArray sps = firstUnitOfType(idr, 7);
    const QByteArray pps = firstUnitOfType(idr, 8);

    struct Case {
        const char* name;
        QByteArray frame;
        int malformed, sessionUnavailable, submitted;
        bool createsSession;
    };
    // The "no start code" bytes would begin an IDR slice, but units are found by their start
    // codes, so the payload counts as empty. The last case has complete parameter sets and no
    // slice: the session is created and nothing is submitted to it.
    const QList<Case> cases = {
        { "header too short", QByteArray("3FVP", 4), 1, 0, 0, false },
        { "unknown codec byte", wrapFrame(idr, { .codec = 3 }), 1, 0, 0, false },
        { "payload shorter than announced", wrapFrame(idr, {}).chopped(1), 1, 0, 0, false },
        { "no start code", wrapFrame(QByteArray::fromHex("6588AABB"), {}), 0, 0, 0, false },
        { "empty payload", wrapFrame({}, {}), 0, 0, 0, false },
        { "a slice before any parameter set", wrapFrame(joinUnits({ idrUnits.last() }), {}), 0, 1, 0, false },
        { "SPS without PPS", wrapFrame(joinUnits({ sps, idrUnits.last() }), {}), 0, 1, 0, false },
        { "only SPS, PPS and a delimiter",
            wrapFrame(joinUnits({ QByteArray::fromHex("0910"), sps, pps }), {}), 0, 0, 0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the counters, the parameter sets and any session, so each case meets the decoder
        // as its first frame.
        decoder->resetDecoder();
        // The factory keeps counting across resets, so only the difference belongs to this case.
        const int callsBefore = factory.calls();
        decoder->decodeFrame(c.frame);
        const H264DecoderStatistics stats = deliverAll();
        EXPECT_EQ(stats.inputFrameCount, 1);
        EXPECT_EQ(stats.inputByteCount, c.frame.size());
        EXPECT_EQ(stats.malformedFrameCount, c.malformed);
        EXPECT_EQ(stats.sessionUnavailableCount, c.sessionUnavailable);
        EXPECT_EQ(stats.decodeSubmissionCount, c.submitted);
        EXPECT_EQ(stats.outputFrameCount, 0);
        EXPECT_EQ(factory.calls() - callsBefore, c.createsSession ? 1 : 0);
        EXPECT_EQ(stats.hasSession, c.createsSession);
    }
    EXPECT_TRUE(images.isEmpty());
}

// Without parameter sets in force there is nothing to protect, so the first ones apply even from a
// non-IDR frame, where a running session would ignore them.
TEST_F(DecoderTest, FirstParameterSetsAfterAResetApplyEvenWithoutIdr)
{
    const QList<QByteArray> stream = encodeH264({ .frameCount = 3, .keyFrameInterval = 3 });
    submit(wrapStream(stream, 320, 240));
    deliverAll();
    decoder->resetDecoder();
    QList<QByteArray> units = splitUnits(stream[1]);
    units.prepend(firstUnitOfType(stream[0], 8));
    units.prepend(firstUnitOfType(stream[0], 7));
    decoder->decodeFrame(wrapFrame(joinUnits(units), { .sequence = 1 }));
    const H264DecoderStatistics stats = deliverAll();
    EXPECT_EQ(factory.calls(), 2);
    EXPECT_TRUE(stats.hasSession);
    // The reset cleared the three submissions from before. This one is accepted; the failure
    // arrives only with the result, and so counts as a callback error.
    EXPECT_EQ(stats.decodeSubmissionCount, 1);
    // Its references went with the old session: the new one has no picture for it.
    EXPECT_EQ(stats.decodeCallbackErrorCount, 1);
    EXPECT_EQ(stats.lastCallbackStatus, H264DecodeSession::noPictureStatus);
}

// JPEG stills go past the H.264 session: they count as input and as displayed, but not as decoder
// output or conversion time.
TEST_F(DecoderTest, JpegFramesAreShownButNotCountedAsDecodedH264)
{
    const QByteArray red = encodeJpeg(64, 48, qRgb(200, 30, 30));
    decoder->decodeFrame(wrapFrame(red, { .codec = 1, .keyFrame = true, .width = 64, .height = 48 }));
    // Header and length are in order here, so a payload that is no JPEG shows nothing but does not
    // count as malformed.
    decoder->decodeFrame(wrapFrame(QByteArray("not a jpeg"), { .codec = 1 }));
    const H264DecoderStatistics stats = deliverAll();
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].size(), QSize(64, 48));
    const QRgb pixel = images[0].pixel(32, 24);
    // JPEG is lossy, so each channel may be off by up to 6.
    EXPECT_NEAR(qRed(pixel), 200, 6);
    EXPECT_NEAR(qGreen(pixel), 30, 6);
    EXPECT_NEAR(qBlue(pixel), 30, 6);
    EXPECT_EQ(stats.inputFrameCount, 2);
    EXPECT_EQ(stats.outputFrameCount, 0);
    EXPECT_EQ(stats.conversionTimeMs, 0.0);
    EXPECT_EQ(stats.displayedFrameCount, 1);
    EXPECT_EQ(stats.malformedFrameCount, 0);
    EXPECT_EQ(factory.calls(), 0);
}
