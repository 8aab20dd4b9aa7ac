// Images to the mailbox without a backlog, the statistics line, key-frame requests, teardown.
#include "DecoderTestSupport.h"

#include <QThread>

#include <pthread.h>

#include <chrono>
#include <future>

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

namespace
{

// Holds the decode thread in the post of the next picture (through the recording's sink) until
// released. The sink keeps what it uses: a post may still call it after this has gone.
class HeldDecodeThread
{
public:
    explicit HeldDecodeThread(FrameMailbox& mailbox)
        : m_mailbox(mailbox)
    {
        m_mailbox.setSink([state = m_state](const QImage&) {
            if (state->holding.exchange(false)) {
                state->entered.set_value();
                state->released.wait();
            }
        });
    }
    ~HeldDecodeThread()
    {
        release();
        m_mailbox.setSink({});
    }
    bool waitUntilHeld()
    {
        return m_state->entered.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    void release()
    {
        if (!m_releasedOnce)
            m_state->release.set_value();
        m_releasedOnce = true;
    }

private:
    struct State {
        std::atomic<bool> holding { true };
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released { release.get_future().share() };
    };
    FrameMailbox& m_mailbox;
    const std::shared_ptr<State> m_state = std::make_shared<State>();
    bool m_releasedOnce = false;
};

} // namespace

// A decoder that cannot keep up (frames that cost far more to decode than to send, or a sender
// faster than real time): once the oldest waiting frame has waited past the queue's delay, frames
// are dropped, and so are the frames after them that refer to dropped ones, up to the next key
// frame, which is asked for. The picture goes on from it, not from minutes behind.
TEST_F(DecoderTest, AQueueThatFallsBehindDropsFramesUpToTheNextKeyFrame)
{
    const QList<QByteArray> frames
        = wrapStream(encodeH264({ .frameCount = 27, .keyFrameInterval = 25 }), 320, 240);
    ASSERT_TRUE(hasIdr(frames[25].mid(40)));
    {
        HeldDecodeThread held(mailbox);
        decoder->decodeFrame(frames[0]);
        ASSERT_TRUE(held.waitUntilHeld()) << "the first frame's picture was not posted";
        for (int i = 1; i <= 10; ++i)
            decoder->decodeFrame(frames[i]);
        clock.advance(2.0); // the longest a frame may wait: not past it yet
        decoder->decodeFrame(frames[11]);
        clock.advance(0.5);
        for (int i = 12; i <= 20; ++i)
            decoder->decodeFrame(frames[i]);
    }
    // The wait moved the clock past a statistics window: what lasts is counted here.
    H264DecoderStatistics stats = deliverAll();
    EXPECT_EQ(mailbox.counts().posted, 12u);
    EXPECT_EQ(stats.backlogDroppedFrameCount, 9);
    EXPECT_EQ(keyFrameRequests, QStringList { "backlog" });
    qsizetype waitingBytes = 0;
    for (int i = 1; i <= 11; ++i)
        waitingBytes += frames[i].size();
    EXPECT_TRUE(logged("H264_DECODER")
                    .contains(QString("backlog=full queuedFrames=11 queuedBytes=%1 oldestWaitMs=2500 "
                                      "dropping=until-key-frame")
                                  .arg(waitingBytes)))
        << logged("H264_DECODER").join('\n').toStdString();

    // Caught up: frames that refer to dropped ones are still dropped; the key frame starts the
    // picture afresh and the frames after it follow.
    for (int i = 21; i < 27; ++i)
        decoder->decodeFrame(frames[i]);
    stats = deliverAll();
    EXPECT_EQ(mailbox.counts().posted, 12u + 2u);
    EXPECT_EQ(stats.backlogDroppedFrameCount, 9 + 4);
    EXPECT_EQ(stats.totalCallbackErrorCount, 0);
    ASSERT_FALSE(images.isEmpty());
    EXPECT_NEAR(centreGrey(images.last()), expectedGrey(26), 4);
}

// However fast the frames come, the queue holds so many and so many bytes at most; frames that
// do not need the ones before them (stills, here ones that do not even parse) are simply dropped.
TEST_F(DecoderTest, TheQueueHoldsAtMostItsFramesAndBytes)
{
    const QByteArray still
        = wrapFrame(encodeJpeg(32, 32, qRgb(90, 90, 90)), { .codec = 1, .width = 32, .height = 32 });
    const struct {
        const char* name;
        QByteArray frame;
        int handedIn;
        int expectedQueued;
    } cases[] = {
        { "many small frames", QByteArray(16, 'x'), 1005, 1000 },
        { "large frames", QByteArray(1024 * 1024, 'x'), 70, 64 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeDecoder();
        {
            HeldDecodeThread held(mailbox);
            decoder->decodeFrame(still);
            ASSERT_TRUE(held.waitUntilHeld()) << "the still was not posted";
            for (int i = 0; i < c.handedIn; ++i)
                decoder->decodeFrame(c.frame);
        }
        const H264DecoderStatistics stats = deliverAll();
        EXPECT_EQ(stats.inputFrameCount, 1 + c.expectedQueued);
        EXPECT_EQ(stats.malformedFrameCount, c.expectedQueued);
        EXPECT_EQ(stats.backlogDroppedFrameCount, c.handedIn - c.expectedQueued);
        EXPECT_TRUE(keyFrameRequests.isEmpty());
    }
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
