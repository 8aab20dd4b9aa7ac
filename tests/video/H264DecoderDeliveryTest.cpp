// Images to the main thread without a backlog, the statistics line, key-frame requests, teardown.
#include "DecoderTestSupport.h"

#include <QThread>

#include <pthread.h>

using namespace parlor;
using namespace parlor::test;

TEST_F(DecoderTest, ABusyMainThreadSeesTheNewestImageNext)
{
    const QList<QByteArray> frames
        = wrapStream(encodeH264({ .frameCount = 3, .keyFrameInterval = 3 }), 320, 240);
    submit(frames);
    // The main thread has not run yet: the first image is on its way, the second was replaced
    // by the third while it waited.
    H264DecoderStatistics stats = decoder->statistics();
    EXPECT_EQ(stats.outputFrameCount, 3);
    EXPECT_EQ(stats.droppedDisplayFrameCount, 1);
    EXPECT_EQ(stats.displayedFrameCount, 0);
    EXPECT_TRUE(images.isEmpty());

    stats = deliverAll();
    ASSERT_EQ(images.size(), 2);
    EXPECT_NEAR(centreGrey(images[0]), expectedGrey(0), 4);
    EXPECT_NEAR(centreGrey(images[1]), expectedGrey(2), 4);
    EXPECT_EQ(stats.displayedFrameCount, 2);
}

TEST_F(DecoderTest, AResetEmptiesTheWaitingSlotButTheImageUnderWayArrives)
{
    const QList<QByteArray> frames
        = wrapStream(encodeH264({ .frameCount = 2, .keyFrameInterval = 2 }), 320, 240);
    submit(frames);
    decoder->statistics(); // image 0 on its way, image 1 waiting
    decoder->resetDecoder();
    deliverAll();
    ASSERT_EQ(images.size(), 1);
    EXPECT_NEAR(centreGrey(images[0]), expectedGrey(0), 4);
}

TEST_F(DecoderTest, StatisticsLineCoversTheWholeWindowAndRestartsIt)
{
    // Two malformed frames of 125,000 bytes each, 2.0 s apart: 250,000 bytes in 2.0 s is 1 Mbit/s.
    decoder->decodeFrame(QByteArray(125000, 'x'));
    decoder->statistics();
    EXPECT_TRUE(logged("VIDEO_PERF").isEmpty());
    clock.advance(2.0);
    decoder->decodeFrame(QByteArray(125000, 'x'));
    deliverAll();
    QStringList lines = logged("VIDEO_PERF");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0],
        "inputFps=1.0 outputFps=0.0 displayFps=0.0 mbps=1.00 droppedDisplay=0 maxQueueDelayMs=0.0 "
        "avgConvertMs=0.0 decodeSubmitted=0 decodeSubmitErrors=0 callbackErrors=0 sessionUnavailable=0 "
        "malformed=2 strippedPaddingBytes=0 filteredNonVCL=0 lastDecodeStatus=0 lastCallbackStatus=0 "
        "lastSessionStatus=0");

    // Statuses outlive the window, counters do not; a quiet 10 s writes nothing, and the next
    // frame's line divides by the whole 10 s.
    factory.submitStatus = -12;
    submit(wrapStream(encodeH264({ .frameCount = 1 }), 320, 240));
    H264DecoderStatistics stats = deliverAll();
    EXPECT_EQ(stats.inputFrameCount, 1);
    EXPECT_EQ(stats.malformedFrameCount, 0);
    clock.advance(10.0);
    EXPECT_EQ(logged("VIDEO_PERF").size(), 1);
    decoder->decodeFrame(QByteArray("bad"));
    deliverAll();
    lines = logged("VIDEO_PERF");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith("inputFps=0.2 ")) << lines[1].toStdString(); // 2 frames / 10 s
    EXPECT_TRUE(lines[1].contains(" decodeSubmitted=1 decodeSubmitErrors=1 ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" lastDecodeStatus=-12 lastCallbackStatus=0 lastSessionStatus=0"));
    stats = deliverAll();
    EXPECT_EQ(stats.inputFrameCount, 0);
    EXPECT_EQ(stats.decodeSubmissionCount, 0);
    EXPECT_EQ(stats.lastDecodeStatus, -12);
}

TEST_F(DecoderTest, JpegOnlyStreamShowsDisplayRateWithoutDecodeRate)
{
    const QByteArray jpeg = encodeJpeg(32, 32, qRgb(10, 200, 10));
    for (int i = 0; i < 4; ++i) {
        decoder->decodeFrame(wrapFrame(jpeg, { .codec = 1, .sequence = i, .width = 32, .height = 32 }));
        deliverAll();
    }
    clock.advance(2.0);
    decoder->decodeFrame(QByteArray("bad"));
    deliverAll();
    const QStringList lines = logged("VIDEO_PERF");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("inputFps=2.5 outputFps=0.0 displayFps=2.0 ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(" avgConvertMs=0.0 "));
}

TEST_F(DecoderTest, KeyFramesAreRequestedAtMostOnceASecond)
{
    const QList<QByteArray> stream
        = encodeH264({ .frameCount = 4, .keyFrameInterval = 4, .flatFrames = false });
    const QList<QByteArray> frames = wrapStream(stream, 320, 240);
    // Joining in the middle of a group: P frames and no parameter sets.
    for (int i = 1; i < 4; ++i)
        decoder->decodeFrame(frames[i]);
    deliverAll();
    EXPECT_EQ(keyFrameRequests, QStringList { "session_unavailable" });
    clock.advance(1.0);
    decoder->decodeFrame(frames[1]);
    deliverAll();
    EXPECT_EQ(keyFrameRequests, (QStringList { "session_unavailable", "session_unavailable" }));

    clock.advance(1.0);
    decoder->decodeFrame(frames[0]);
    decoder->decodeFrame(wrapFrame(corruptSlices(stream[1]), { .sequence = 1 }));
    deliverAll();
    EXPECT_EQ(keyFrameRequests.last(), "decode_error");
    EXPECT_EQ(keyFrameRequests.size(), 3);
}

TEST_F(DecoderTest, DestroyingTheDecoderWithWorkUnderWayDeliversNothingMore)
{
    const QList<QByteArray> frames
        = wrapStream(encodeH264({ .frameCount = 30, .keyFrameInterval = 10 }), 320, 240);
    submit(frames);
    decoder->statistics(); // one image on its way to the main thread
    submit(frames); // and more frames queued behind
    decoder.reset();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(images.isEmpty());
}

TEST(H264VideoDecoderThreads, DecodesOnItsNamedQueueAndDeliversOnTheMainThread)
{
    ViewerDiagnosticLog log;
    QList<QImage> images;
    QThread* deliveredOn = nullptr;
    H264VideoDecoderOptions options;
    options.log = &log;
    QString decodedOn;
    options.sessionFactory
        = [&decodedOn](const H264SessionConfig& config, H264SessionCallbacks callbacks, int& status) {
              char name[32] = {};
              pthread_getname_np(pthread_self(), name, sizeof name);
              decodedOn = QString::fromLatin1(name);
              return FFmpegH264DecodeSession::create(config, std::move(callbacks), status);
          };
    H264VideoDecoder decoder(
        [&](const QImage& image) {
            images.append(image);
            deliveredOn = QThread::currentThread();
        },
        std::move(options));
    for (const QByteArray& frame : wrapStream(encodeH264({ .frameCount = 1 }), 320, 240))
        decoder.decodeFrame(frame);
    decoder.statistics();
    for (int i = 0; i < 5 && images.isEmpty(); ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(decodedOn, QString("app.parlorvine.viewer.h264-decode").right(15)); // the kernel keeps 15
}
