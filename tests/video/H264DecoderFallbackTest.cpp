// Decode failures, the software fallback, failed session creation and its retry, the reset.
#include "DecoderTestSupport.h"

#include <QRegularExpression>

using namespace parlor;
using namespace parlor::test;

namespace
{

// Frame i of the stream, its slices damaged when `corrupt` says so.
QList<QByteArray> framesWithDamage(const QList<QByteArray>& stream, const std::function<bool(int)>& corrupt)
{
    QList<QByteArray> frames;
    for (int i = 0; i < stream.size(); ++i) {
        const QByteArray payload = corrupt(i) ? corruptSlices(stream[i]) : stream[i];
        frames.append(wrapFrame(payload, { .keyFrame = hasIdr(stream[i]), .sequence = i }));
    }
    return frames;
}

} // namespace

TEST_F(DecoderTest, EightDamagedFramesInARowMoveDecodingToSoftware)
{
    const QList<QByteArray> stream
        = encodeH264({ .frameCount = 20, .keyFrameInterval = 10, .flatFrames = false });
    // One at a time, so that each result is handled before the next frame goes in.
    play(framesWithDamage(stream, [](int i) { return (i >= 1 && i <= 8) || i >= 11; }));
    const H264DecoderStatistics stats = deliverAll();

    const QStringList decoderLines = logged("H264_DECODER");
    ASSERT_EQ(decoderLines.size(), 3) << decoderLines.join("\n").toStdString();
    EXPECT_EQ(decoderLines[0], "mode=automatic sessionStatus=0");
    EXPECT_TRUE(decoderLines[1].startsWith("fallback=software reason=consecutive-bad-data status=-"));
    EXPECT_EQ(decoderLines[2], "mode=software sessionStatus=0");
    EXPECT_TRUE(stats.usesSoftwareDecoder);
    EXPECT_EQ(factory.automaticCalls, 1);
    EXPECT_EQ(factory.softwareCalls, 1);
    // Frame 9 has no references in the new session; the damage after frame 10 never leads to a
    // second fallback.
    EXPECT_EQ(stats.totalCallbackErrorCount, 8 + 1 + 9);
    EXPECT_EQ(stats.outputFrameCount, 2); // the two key frames
    // The first failure was logged with its frame.
    const QStringList errors = logged("H264_DECODE_ERROR");
    ASSERT_FALSE(errors.isEmpty());
    const QByteArray damaged = corruptSlices(stream[1]);
    const QByteArray firstSlice = splitUnits(damaged)[1];
    EXPECT_TRUE(
        errors[0].startsWith(QString("status=-1094995529 seq=1 key=false payloadBytes=%1 nals=1:%2:%3,")
                                 .arg(damaged.size())
                                 .arg(firstSlice.size())
                                 .arg(QString(firstSlice.left(16).toHex().toUpper()))))
        << errors[0].toStdString();
    EXPECT_TRUE(
        QRegularExpression(" strippedPaddingBytes=\\d+ decoder=automatic$").match(errors[0]).hasMatch())
        << errors[0].toStdString();
}

TEST_F(DecoderTest, AGoodFrameEndsTheRunOfFailures)
{
    const QList<QByteArray> stream
        = encodeH264({ .frameCount = 16, .keyFrameInterval = 8, .flatFrames = false });
    play(framesWithDamage(stream, [](int i) { return i % 8 != 0; })); // 7 bad, IDR, 7 bad
    const H264DecoderStatistics stats = deliverAll();
    EXPECT_FALSE(stats.usesSoftwareDecoder);
    EXPECT_EQ(stats.totalCallbackErrorCount, 14);
    EXPECT_EQ(stats.consecutiveCallbackErrors, 7);
    EXPECT_EQ(logged("H264_DECODER"), QStringList { "mode=automatic sessionStatus=0" });
    EXPECT_EQ(factory.calls(), 1);
}

TEST_F(DecoderTest, FailuresAreLoggedTheFirstAndEverySixtiethTime)
{
    factory.brokenAutomatic = true;
    factory.brokenSoftware = true;
    const QList<QByteArray> stream = encodeH264({ .frameCount = 2, .keyFrameInterval = 2 });
    QList<QByteArray> frames = wrapStream(stream, 320, 240);
    for (int i = 2; i < 121; ++i)
        frames.append(wrapFrame(stream[1], { .sequence = i }));
    submit(frames);
    const H264DecoderStatistics stats = deliverAll();
    EXPECT_EQ(stats.totalCallbackErrorCount, 121);
    const QStringList errors = logged("H264_DECODE_ERROR");
    ASSERT_EQ(errors.size(), 3);
    EXPECT_TRUE(errors[0].startsWith("status=-1094995529 seq=0 key=true ")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith(" decoder=automatic"));
    EXPECT_TRUE(errors[1].startsWith("status=-1094995529 seq=59 key=false ")) << errors[1].toStdString();
    EXPECT_TRUE(errors[1].endsWith(" decoder=software"));
    EXPECT_TRUE(errors[2].startsWith("status=-1094995529 seq=119 "));
    // One fallback only, however long the failures go on.
    EXPECT_EQ(logged("H264_DECODER").filter("fallback=").size(), 1);
    EXPECT_EQ(factory.softwareCalls, 1);
}

TEST_F(DecoderTest, AFailureWithoutItsFrameLogsSeqUnknown)
{
    factory.brokenAutomatic = true;
    factory.brokenWithoutContext = true;
    submit(wrapStream(encodeH264({ .frameCount = 1 }), 320, 240));
    deliverAll();
    const QStringList errors = logged("H264_DECODE_ERROR");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "status=-1094995529 seq=unknown strippedPaddingBytes=0 decoder=automatic");
}

TEST_F(DecoderTest, ARejectedSubmissionIsCountedWithItsStatus)
{
    factory.submitStatus = -12;
    submit(wrapStream(encodeH264({ .frameCount = 2 }), 320, 240));
    const H264DecoderStatistics stats = deliverAll();
    EXPECT_EQ(stats.decodeSubmissionCount, 2);
    EXPECT_EQ(stats.decodeSubmissionErrorCount, 2);
    EXPECT_EQ(stats.lastDecodeStatus, -12);
    EXPECT_EQ(stats.decodeCallbackErrorCount, 0);
}

TEST_F(DecoderTest, AFailedHardwareSessionGoesStraightToSoftware)
{
    factory.failAutomatic = 1;
    submit(wrapStream(encodeH264({ .frameCount = 3, .keyFrameInterval = 3 }), 320, 240));
    const H264DecoderStatistics stats = deliverAll();
    EXPECT_EQ(images.size() + stats.droppedDisplayFrameCount, 3);
    EXPECT_EQ(stats.outputFrameCount, 3);
    EXPECT_TRUE(stats.usesSoftwareDecoder);
    EXPECT_EQ(stats.sessionUnavailableCount, 0);
    EXPECT_EQ(logged("H264_DECODER"),
        (QStringList { "fallback=software reason=session-create-failed status="
                + QString::number(TestSessionFactory::creationFailure),
            "mode=software sessionStatus=0" }));
}

TEST_F(DecoderTest, CreationIsRetriedAtMostOnceASecondWhileNoSessionExists)
{
    factory.failAutomatic = 1;
    factory.failSoftware = 2;
    const QList<QByteArray> stream = encodeH264({ .frameCount = 8, .keyFrameInterval = 2 });
    const QList<QByteArray> frames = wrapStream(stream, 320, 240);

    struct Step {
        double advance; // seconds before the frame
        int frame;
        int softwareCalls; // after the frame
        bool hasSession;
    };
    // Frames 0, 2, 4, 6 carry the same SPS and PPS; the odd ones carry none.
    const QList<Step> steps = {
        { 0.0, 0, 1, false }, // automatic fails, software fails
        { 0.5, 1, 1, false },
        { 0.4, 2, 1, false }, // 0.9 s after the last attempt: too soon
        { 0.2, 4, 2, false }, // 1.1 s: retried, fails once more
        { 1.0, 6, 3, true }, // retried again, and this time it works
        { 0.0, 7, 3, true },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.frame);
        clock.advance(step.advance);
        decoder->decodeFrame(frames[step.frame]);
        const H264DecoderStatistics stats = deliverAll();
        EXPECT_EQ(factory.softwareCalls, step.softwareCalls);
        EXPECT_EQ(stats.hasSession, step.hasSession);
    }
    EXPECT_EQ(factory.automaticCalls, 1); // once hardware failed, software it is
    // Frame 6 closed the first 2-second window: four frames found no session.
    const QStringList perf = logged("VIDEO_PERF");
    ASSERT_EQ(perf.size(), 1);
    EXPECT_TRUE(perf[0].contains(" sessionUnavailable=4 ")) << perf[0].toStdString();
    EXPECT_TRUE(perf[0].endsWith(" lastSessionStatus=0")) << perf[0].toStdString();
    const H264DecoderStatistics stats = deliverAll();
    // Frame 7: frame 6 was decoded before the line that closed its window, and counted there.
    EXPECT_EQ(stats.outputFrameCount, 1);
    EXPECT_TRUE(perf[0].contains(" outputFps=0.5 ")) << perf[0].toStdString();
    ASSERT_FALSE(images.isEmpty());
    EXPECT_NEAR(centreGrey(images.last()), expectedGrey(7), 4);
}

TEST_F(DecoderTest, ResetReturnsToAutomaticModeAndAFreshWindow)
{
    factory.failAutomatic = 1;
    const QList<QByteArray> stream = encodeH264({ .frameCount = 2, .keyFrameInterval = 2 });
    submit(wrapStream(stream, 320, 240));
    H264DecoderStatistics stats = deliverAll();
    ASSERT_TRUE(stats.usesSoftwareDecoder);
    decoder->decodeFrame(QByteArray("bad"));
    decoder->resetDecoder();
    stats = deliverAll();
    EXPECT_FALSE(stats.usesSoftwareDecoder);
    EXPECT_FALSE(stats.hasSession);
    EXPECT_EQ(stats.inputFrameCount, 0);
    EXPECT_EQ(stats.malformedFrameCount, 0);
    EXPECT_EQ(stats.lastSessionStatus, 0);
    EXPECT_EQ(stats.codedWidth, 0);
    EXPECT_EQ(stats.totalCallbackErrorCount, 0);

    submit(wrapStream(stream, 320, 240));
    stats = deliverAll();
    EXPECT_EQ(factory.automaticCalls, 2);
    EXPECT_EQ(stats.outputFrameCount, 2);
    EXPECT_EQ(logged("H264_DECODER").last(), "mode=automatic sessionStatus=0");
}
