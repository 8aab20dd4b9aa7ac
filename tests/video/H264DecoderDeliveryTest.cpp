// Images to the mailbox without a backlog, the statistics line, key-frame requests, teardown.
#include "DecoderTestSupport.h"

#include <QThread>

#include <pthread.h>

using namespace parlor;
using namespace parlor::test;

TEST_F(DecoderTest, ABusyScreenSeesOnlyTheNewestImage)
{
    const QList<QByteArray> frames
        = wrapStream(encodeH264({ .frameCount = 3, .keyFrameInterval = 3 }), 320, 240);
    submit(frames);
    // Nothing was drawn meanwhile: the second image replaced the first, the third the second.
    H264DecoderStatistics stats = decoder->statistics();
    EXPECT_EQ(stats.outputFrameCount, 3);
    EXPECT_EQ(stats.droppedDisplayFrameCount, 2);
    EXPECT_EQ(stats.displayedFrameCount, 0);
    EXPECT_EQ(mailbox.counts().posted, 3u);

    // Decoded but not converted: the screen has taken none of them yet.
    EXPECT_EQ(mailbox.counts().converted, 0u);

    stats = deliverAll();
    ASSERT_EQ(images.size(), 1);
    EXPECT_NEAR(centreGrey(images[0]), expectedGrey(2), 4);
    EXPECT_EQ(stats.displayedFrameCount, 1);
    // Only the one shown was converted; the two it replaced never were.
    EXPECT_EQ(mailbox.counts().converted, 1u);
    EXPECT_EQ(stats.convertedFrameCount, 1);
    // Drawing again without a new frame shows nothing new.
    showNewest();
    EXPECT_EQ(images.size(), 1);
    EXPECT_EQ(decoder->statistics().displayedFrameCount, 1);
}

TEST_F(DecoderTest, AResetKeepsThePictureAndNeedsNewParameterSets)
{
    const QList<QByteArray> frames
        = wrapStream(encodeH264({ .frameCount = 3, .keyFrameInterval = 3 }), 320, 240);
    play(frames.mid(0, 2));
    decoder->resetDecoder();
    // The mailbox is the screen's: what it shows stays until its owner clears it. The decoder
    // starts over and cannot go on from a P frame.
    play(frames.mid(2));
    const H264DecoderStatistics stats = deliverAll();
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(mailbox.peek().image.cacheKey(), images[1].cacheKey());
    EXPECT_EQ(stats.sessionUnavailableCount, 1);
    EXPECT_EQ(keyFrameRequests, QStringList { "session_unavailable" });
}

// A screen that shows the picture at half its size gets it converted at that size in the same
// pass, while the picture's own size (what input and layout go by) and the recording's
// full-size pictures stay as they were.
TEST_F(DecoderTest, APictureShownSmallerIsConvertedAtThatSizeAndRecordedAtItsOwn)
{
    const int screen = 0;
    mailbox.setShownScale(&screen, 0.5);
    const QList<QByteArray> frames
        = wrapStream(encodeH264({ .frameCount = 4, .keyFrameInterval = 4 }), 320, 240);
    play(frames.mid(0, 2));
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[1].size(), QSize(160, 120));
    EXPECT_NEAR(centreGrey(images[1]), expectedGrey(1), 4);
    EXPECT_EQ(mailbox.peek().size, QSize(320, 240));

    QList<QImage> recorded;
    mailbox.setSink([&recorded](const QImage& image) { recorded.append(image); });
    play(frames.mid(2, 1));
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].size(), QSize(320, 240));
    EXPECT_NEAR(centreGrey(recorded[0]), expectedGrey(2), 4);
    EXPECT_EQ(images.last().size(), QSize(160, 120));

    mailbox.setShownScale(&screen, 0); // nobody draws smaller: the picture at its own size
    play(frames.mid(3));
    EXPECT_EQ(images.last().size(), QSize(320, 240));
    EXPECT_EQ(recorded.last().cacheKey(), images.last().cacheKey());
}

TEST_F(DecoderTest, AClosedMailboxTakesNothing)
{
    mailbox.setOpen(false);
    play(wrapStream(encodeH264({ .frameCount = 2, .keyFrameInterval = 2 }), 320, 240));
    H264DecoderStatistics stats = deliverAll();
    EXPECT_EQ(stats.outputFrameCount, 2);
    EXPECT_TRUE(images.isEmpty());
    EXPECT_EQ(mailbox.counts().posted, 0u);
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

TEST_F(DecoderTest, DestroyingTheDecoderWithWorkUnderWayPostsNothingMore)
{
    const QList<QByteArray> frames
        = wrapStream(encodeH264({ .frameCount = 30, .keyFrameInterval = 10 }), 320, 240);
    submit(frames);
    decoder->statistics();
    submit(frames); // more frames queued behind
    decoder.reset();
    const FrameMailbox::Counts afterwards = mailbox.counts();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(mailbox.counts().posted, afterwards.posted);
    EXPECT_LT(afterwards.posted, 60u); // queued frames were dropped, not decoded
}

TEST(H264VideoDecoderThreads, DecodesAndPostsOnItsNamedThreadAndTellsTheMainThread)
{
    ViewerDiagnosticLog log;
    FrameMailbox mailbox;
    QString postedOn;
    mailbox.setSink([&postedOn](const QImage&) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        postedOn = QString::fromLatin1(name);
    });
    QThread* toldOn = nullptr;
    int told = 0;
    QObject::connect(&mailbox, &FrameMailbox::framesArrived, [&](int count) {
        told += count;
        toldOn = QThread::currentThread();
    });
    H264VideoDecoderOptions options;
    options.log = &log;
    H264VideoDecoder decoder(mailbox, std::move(options));
    for (const QByteArray& frame : wrapStream(encodeH264({ .frameCount = 1 }), 320, 240))
        decoder.decodeFrame(frame);
    decoder.statistics();
    for (int i = 0; i < 5 && told == 0; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(toldOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(postedOn, QString("app.parlorvine.viewer.h264-decode").right(15)); // the kernel keeps 15
    EXPECT_EQ(mailbox.peek().image.size(), QSize(320, 240));
}
