// The remote frame: shown images and the video statistics window, the primary monitor, the
// crop of the main view and the mapping of monitor points, detached monitor windows, and the
// handlers of direct frames and transport changes.
#include "ModelTestSupport.h"
#include "TestSettings.h"

#include "connection/LogCapture.h"
#include "model/ControllerTestSeams.h"
#include "model/ScreenLayout.h"
#include "support/ImagePicture.h"
#include "video/FrameMailbox.h"

#include <gtest/gtest.h>

#include <limits>

namespace parlor::test
{
namespace
{

// The default size fits two monitors of 1920 by 1080 side by side. Tests with another arrangement
// pass their own width, and some pass sizes that contradict their monitors on purpose.
ScreenInfoPayload layout(QList<MonitorInfoPayload> monitors, qint64 width = 3840, qint64 height = 1080)
{
    ScreenInfoPayload screen;
    screen.width = width;
    screen.height = height;
    screen.monitors = std::move(monitors);
    return screen;
}

// Starts each test inside active support and collects the statistics lines the model sends, so
// that a test can count them and compare their text.
class RemoteFrameTest : public ModelTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the two calls after it use the model.
        ModelTest::SetUp();
        enterSupport(*model);
        connect();
    }

    // The connection has no receiver object, so the lambda runs directly inside the emit. A test
    // can read the lines right after posting a frame, without running the event loop.
    void connect()
    {
        QObject::connect(
            model.get(), &ViewerModel::videoStatisticsSent, [this](const QString& line) { lines << line; });
    }

    QStringList lines;
};

TEST_F(RemoteFrameTest, ImagesAreShownOnlyDuringConnectedSupport)
{
    // The pixels are never set, because the test looks only at whether an image is there and which
    // one it is.
    const QImage image(16, 9, QImage::Format_RGB32);
    // Support is active but the session is not connected, so the posted image must be dropped and
    // the remote frame stay null.
    SessionTestSeam::setIsSessionConnected(*model, false);
    model->frameMailbox()->post(image);
    EXPECT_TRUE(model->remoteFrame().isNull());
    SessionTestSeam::setIsSessionConnected(*model, true);
    // A frame that arrives while reconnecting proves the connection is back, so it has to end that
    // state and set the status as well as be shown.
    SessionTestSeam::setIsReconnecting(*model, true);
    model->frameMailbox()->post(image);
    // Equal cache keys mean that the shown image shares its data with the posted one and is not a
    // converted copy.
    EXPECT_EQ(model->remoteFrame().cacheKey(), image.cacheKey());
    EXPECT_FALSE(model->session()->isReconnecting());
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.08d7318ab10d1ae1")));
}

// A paused agent sends no frames: after two seconds without one the status line says the picture
// waits, the next frame says it shows again, and only the "showing" status is replaced.
TEST_F(RemoteFrameTest, TheStatusSaysThePictureWaitsAfterTwoSecondsWithoutAFrame)
{
    const QString showing = model->localized(QStringLiteral("legacy.08d7318ab10d1ae1"));
    const QString waiting = model->localized(QStringLiteral("legacy.ff79f1ba5e8a2006"));
    const QImage image(16, 9, QImage::Format_RGB32);
    model->frameMailbox()->post(image);
    // Twice 1.9 seconds pass, 3.8 in all, but never two seconds since the latest frame. The
    // further 0.2 makes exactly 2.0 since then, and the text changes at that point.
    clock.advance(1.9);
    model->frameMailbox()->post(image); // a frame in time starts the two seconds again
    clock.advance(1.9);
    EXPECT_EQ(model->session()->statusText(), showing);
    clock.advance(0.2);
    EXPECT_EQ(model->session()->statusText(), waiting);
    model->frameMailbox()->post(image);
    EXPECT_EQ(model->session()->statusText(), showing);

    // Another status in the meantime keeps its word.
    SessionTestSeam::setStatusText(*model, model->localized(QStringLiteral("status.power_restarting")));
    // Three seconds pass the limit, but the status is no longer the "showing" text, so the watch
    // must leave it alone.
    clock.advance(3);
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("status.power_restarting")));

    // Support ending stops the watch.
    model->frameMailbox()->post(image);
    // The frame just posted has put the "showing" text back and begun a new two seconds. If the
    // watch went on after support ended, the waiting text would stand here after three seconds.
    SessionTestSeam::setIsSupportActive(*model, false);
    clock.advance(3);
    EXPECT_EQ(model->session()->statusText(), showing);
}

// A steady stream holds the "showing" status however long it runs; the wait counts from the last
// frame, not from the first of the stream.
TEST_F(RemoteFrameTest, AStreamKeepsShowingUntilTwoSecondsAfterItsLastFrame)
{
    const QString showing = model->localized(QStringLiteral("legacy.08d7318ab10d1ae1"));
    const QString waiting = model->localized(QStringLiteral("legacy.ff79f1ba5e8a2006"));
    const QImage image(16, 9, QImage::Format_RGB32);
    // 25 frames at 0.3 second intervals last 7.5 seconds. A wait counted from the first frame
    // would run out during the seventh pass, at 2.1 seconds.
    for (int frame = 0; frame < 25; ++frame) {
        model->frameMailbox()->post(image);
        clock.advance(0.3);
        ASSERT_EQ(model->session()->statusText(), showing) << "frame " << frame;
    }
    // The loop ends 0.3 seconds after its last frame, so 1.6 more make 1.9, and the 0.15 below
    // makes 2.05, just past the limit.
    clock.advance(1.6); // 1.9 s after the last frame
    EXPECT_EQ(model->session()->statusText(), showing);
    clock.advance(0.15);
    EXPECT_EQ(model->session()->statusText(), waiting);
    // The second round shows that the watch starts anew after it has run out once, with the same
    // limit.
    model->frameMailbox()->post(image);
    EXPECT_EQ(model->session()->statusText(), showing);
    clock.advance(1.9);
    EXPECT_EQ(model->session()->statusText(), showing);
    clock.advance(0.15);
    EXPECT_EQ(model->session()->statusText(), waiting);
}

// Frames keep the status line saying that the picture shows, in the language chosen now, after
// the language changed and after another status took the line.
TEST_F(RemoteFrameTest, TheShowingStatusFollowsTheLanguageWhileFramesArrive)
{
    const QString key = QStringLiteral("legacy.08d7318ab10d1ae1");
    const QString korean = model->localized(key, {}, QStringLiteral("ko"));
    const QString english = model->localized(key, {}, QStringLiteral("en"));
    // If both languages had the same text, the comparisons below would prove nothing.
    ASSERT_NE(korean, english);
    const QImage image(16, 9, QImage::Format_RGB32);
    setViewerLanguage(QStringLiteral("ko"));
    model->frameMailbox()->post(image);
    EXPECT_EQ(model->session()->statusText(), korean);

    setViewerLanguage(QStringLiteral("en"));
    // The existing text is translated first and then a frame arrives. The frame must not bring
    // back the Korean text it set before.
    model->relocalizeStatusText();
    model->frameMailbox()->post(image);
    EXPECT_EQ(model->session()->statusText(), english);

    // Unlike the waiting text, which replaces only the "showing" status, a new frame replaces
    // whatever stands in the line.
    SessionTestSeam::setStatusText(*model, QStringLiteral("another status"));
    model->frameMailbox()->post(image);
    EXPECT_EQ(model->session()->statusText(), english);
    // The language changes while another text takes the line, so the next frame has to look its
    // text up in the language of the moment. A text remembered from the earlier frames would be
    // English here.
    setViewerLanguage(QStringLiteral("ko"));
    model->relocalizeStatusText();
    SessionTestSeam::setStatusText(*model, QStringLiteral("another status"));
    model->frameMailbox()->post(image);
    EXPECT_EQ(model->session()->statusText(), korean);
}

TEST_F(RemoteFrameTest, TheStatisticsWindowReportsItsFrameRateOncePerSecond)
{
    const QImage image(16, 9, QImage::Format_RGB32);
    // The clock stands still during these 29 frames, so no second has passed and nothing may be
    // reported yet.
    for (int i = 0; i < 29; ++i)
        model->frameMailbox()->post(image);
    EXPECT_TRUE(lines.isEmpty());
    clock.advance(1.5);
    // The 30th frame closes the window: 30 frames in 1.5 seconds are 20.0 per second. The rate is
    // divided by the time that really passed, not by one second. No direct frame came, so the
    // averages are printed as zero.
    model->frameMailbox()->post(image);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first(),
        QStringLiteral("sent actualFps=20.0 conversionMs=0.00 applyAvgMs=0.00 applyMaxMs=0.00 rtpTimestamp=0 "
                       "lastFrameBytes=0"));
    // The report starts a new window at the current time, and the frame that closed the old one is
    // not counted again.
    EXPECT_EQ(model->videoStatistics().displayedFrames, 0);
    EXPECT_DOUBLE_EQ(model->videoStatistics().startedAt, clock.uptimeSeconds());

    // With a five-character code the window keeps counting and nothing is reported.
    SessionTestSeam::setSessionCode(*model, QStringLiteral("12345"));
    // Two seconds are more than a window, so the first of these frames would cause a report if the
    // code had six characters. The count of 2 shows that the window was not restarted either.
    clock.advance(2);
    model->frameMailbox()->post(image);
    model->frameMailbox()->post(image);
    EXPECT_EQ(lines.size(), 1);
    EXPECT_EQ(model->videoStatistics().displayedFrames, 2);
}

TEST_F(RemoteFrameTest, DirectFramesAreTimedAndCounted)
{
    LogCapture log;
    // The conversion is dated 4 ms before now, which becomes the apply time of this frame. The
    // next two values are its conversion time of 1.5 ms and its RTP timestamp.
    DirectVideoFrameDelivery delivery { ImagePicture::of(QImage(32, 18, QImage::Format_RGB32)),
        clock.uptimeSeconds() - 0.004, 1.5, 90000 };
    model->handleDirectVideoFrame(delivery);
    // Without the lower limit of zero this frame would take about 1000 ms off the apply total.
    delivery.convertedAt = clock.uptimeSeconds() + 1; // a conversion "after" now counts as 0 ms
    delivery.conversionMs = 2.5;
    delivery.rtpTimestamp = 93000;
    model->handleDirectVideoFrame(delivery);
    const auto& stats = model->videoStatistics();
    EXPECT_EQ(stats.directDeliveryCount, 2);
    EXPECT_EQ(stats.receivedStandardVideoFrameCount, 2);
    // The total is 4 + 0 ms and the maximum stays with the first frame. The tolerance is needed
    // because the apply time comes from subtracting clock values. The conversion total is 1.5 +
    // 2.5 = 4.0.
    EXPECT_NEAR(stats.directApplyTotalMs, 4.0, 1e-6);
    EXPECT_NEAR(stats.directApplyMaxMs, 4.0, 1e-6);
    EXPECT_DOUBLE_EQ(stats.directConversionTotalMs, 4.0);
    EXPECT_EQ(stats.lastDirectRtpTimestamp, 93000);
    EXPECT_EQ(model->receivedVideoPacketCount(), 2);
    EXPECT_EQ(model->remoteFrame().size(), QSize(32, 18));
    const QStringList video = log.messages(QStringLiteral("VIDEO"));
    // Two frames came but only the first is logged, with its size and apply time.
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video.first(), QStringLiteral("first_standard_rtp_frame_received size=32x18 applyMs=4.00"));

    // The clock reaches the conversion time set above, so this third frame also counts 0 ms. The
    // line then gives 3 frames in 1 second, a conversion average of (1.5 + 2.5 + 2.5) / 3 = 2.17,
    // an apply average of 4 / 3 = 1.33 and the maximum of 4.00.
    clock.advance(1.0);
    model->handleDirectVideoFrame(delivery);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first(),
        QStringLiteral("sent actualFps=3.0 conversionMs=2.17 applyAvgMs=1.33 applyMaxMs=4.00 "
                       "rtpTimestamp=93000 lastFrameBytes=0"));

    // After support has ended a direct frame is dropped before it is counted, so the packet count
    // stays at 3.
    SessionTestSeam::setIsSupportActive(*model, false);
    model->handleDirectVideoFrame(delivery);
    EXPECT_EQ(model->receivedVideoPacketCount(), 3);
}

TEST_F(RemoteFrameTest, TransportChangesShowTheRoadAndRestartTheStatistics)
{
    // One frame goes into the window first, so that the zero below shows a restart and not an
    // untouched count.
    model->frameMailbox()->post(QImage(4, 4, QImage::Format_RGB32));
    model->handleDirectConnectionChange(true);
    EXPECT_TRUE(model->session()->isDirectConnected());
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.73745610cbb22e80")));
    EXPECT_EQ(model->videoStatistics().displayedFrames, 0);
    model->handleDirectConnectionChange(false);
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.26e3817198a8be66")));
    // A restart command changes what a lost direct connection means for the next 180 seconds. At
    // 179 the status has its own text for the restart, and at exactly 180 the ordinary text is
    // back.
    model->power()->sendPowerCommand(QStringLiteral("restart"));
    clock.advance(179);
    model->handleDirectConnectionChange(false);
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.4877394242f0d3ca")));
    clock.advance(1);
    model->handleDirectConnectionChange(false);
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("legacy.26e3817198a8be66")));
    // Without a connected session the change is ignored. The last change was to false, so a direct
    // connection shown here could come only from this call.
    SessionTestSeam::setIsSessionConnected(*model, false);
    model->handleDirectConnectionChange(true);
    EXPECT_FALSE(model->session()->isDirectConnected());
}

TEST_F(RemoteFrameTest, ThePrimaryMonitorIsFlaggedElseTheSmallestIndex)
{
    // The stream position is compared besides the index because two monitors may have the same
    // index, and then only the position tells which one was chosen.
    struct Case {
        const char* name;
        QList<MonitorInfoPayload> monitors;
        std::optional<qint64> primaryIndex;
        qint64 primaryStreamX;
    };
    // A flag wins over a smaller index: the flagged case picks index 1 although 0 is there.
    // Without a flag the order in the list does not matter, except between equal indexes, where
    // the first at x 5 is taken before the one at x 20.
    const std::vector<Case> cases {
        { "no monitors", {}, std::nullopt, 0 },
        { "flagged", { { 0, false, 0, 0, 10, 10 }, { 1, true, 10, 0, 10, 10 } }, 1, 10 },
        { "smallest index", { { 1, false, 0, 0, 10, 10 }, { 0, false, 10, 0, 10, 10 } }, 0, 10 },
        { "equal indexes: the first", { { 0, false, 5, 0, 10, 10 }, { 0, false, 20, 0, 10, 10 } }, 0, 5 },
    };
    for (const Case& c : cases) {
        MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(), layout(c.monitors));
        const std::optional<MonitorInfoPayload> primary = model->monitors()->primaryMonitor();
        // This has to stop the test on a mismatch, because the expected index is dereferenced
        // below whenever a monitor was found.
        ASSERT_EQ(primary.has_value(), c.primaryIndex.has_value()) << c.name;
        if (primary) {
            EXPECT_EQ(primary->index, *c.primaryIndex) << c.name;
            EXPECT_EQ(primary->streamX, c.primaryStreamX) << c.name;
        }
    }
}

TEST_F(RemoteFrameTest, TheMainViewShowsThePrimaryMonitorWhileOthersAreDetached)
{
    // One image covers both monitors of the layout below, the primary one in its left half and the
    // other in its right.
    QImage frame(3840, 1080, QImage::Format_RGB32);
    frame.fill(Qt::black);
    model->setRemoteFrame(frame);
    MonitorsTestSeam::setDrawingScreenInfo(
        *model->monitors(), layout({ { 0, true, 0, 0, 1920, 1080 }, { 1, false, 1920, 0, 1920, 1080 } }));
    EXPECT_EQ(model->mainRemoteFrame().size(), QSize(3840, 1080)); // nothing detached
    // The middle of monitor 1 is at x 1920 + 960 = 2880 of 3840, which is 0.75 of the whole frame.
    // An index that the layout does not have, such as 7, returns the point as it was given.
    EXPECT_EQ(model->monitors()->mainViewPoint(1, 0.5, 0.5), QPointF(0.75, 0.5));
    EXPECT_EQ(model->monitors()->mainViewPoint(7, 0.5, 0.5), QPointF(0.5, 0.5));

    LogCapture log;
    // One window opens, for monitor 1. The primary monitor gets none, because the main view now
    // shows it alone, cropped to its 1920 pixels.
    model->monitors()->toggleDetachedMonitorWindows();
    EXPECT_EQ(model->monitors()->detachedMonitorCount(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("MONITOR"), QStringLiteral("detached_opened count=1")));
    EXPECT_EQ(model->mainRemoteFrame().size(), QSize(1920, 1080));
    EXPECT_EQ(model->mainFrameRect(), QRect(0, 0, 1920, 1080)); // what the screen shows of each frame
    // The crop equals monitor 0, so its points map to themselves. Monitor 1 is no longer in the
    // main view, and its points go to (-10, -10), far outside the range from 0 to 1.
    EXPECT_EQ(model->monitors()->mainViewPoint(0, 0.3, 0.3), QPointF(0.3, 0.3));
    EXPECT_EQ(model->monitors()->mainViewPoint(1, 0.3, 0.3), QPointF(-10, -10));

    // A primary monitor that lies outside the image shows the whole frame.
    MonitorsTestSeam::setDrawingScreenInfo(
        *model->monitors(), layout({ { 0, true, 1920, 0, 1920, 1080 }, { 1, false, 0, 0, 1920, 1080 } }));
    // The monitor begins at x 1920, where this image ends, so the crop has nothing in common with
    // it. The main view must fall back to the whole image and not become empty.
    model->setRemoteFrame(QImage(1920, 1080, QImage::Format_RGB32));
    EXPECT_EQ(model->mainRemoteFrame().size(), QSize(1920, 1080));

    // A window that closes itself leaves the count right.
    model->monitors()->detachedMonitorWindowDidClose(1);
    EXPECT_EQ(model->monitors()->detachedMonitorCount(), 0);
}

// The agent's 64-bit layout numbers: a layout outside the plausible range is refused when it
// arrives, and the geometry stays defined even for one set directly (UBSan stops the test on an
// overflow).
TEST_F(RemoteFrameTest, HostileLayoutsAreRefusedAndTheirGeometryStaysDefined)
{
    constexpr qint64 min64 = std::numeric_limits<qint64>::min();
    constexpr qint64 max64 = std::numeric_limits<qint64>::max();
    constexpr qint64 bound = screenCoordinateLimit;
    struct Case {
        const char* name;
        ScreenInfoPayload screen; // its first monitor is the primary one
        bool accepted;
    };
    // The monitors made here carry the primary flag, so the extreme numbers are the ones used for
    // the crop and the point mapping.
    const auto monitor = [](qint64 x, qint64 y, qint64 width, qint64 height, qint64 index = 0) {
        return MonitorInfoPayload { index, true, x, y, width, height };
    };
    // A second, ordinary monitor is needed because detached windows open only with two or more,
    // and the crop is computed only while one is detached.
    const MonitorInfoPayload second { 1, false, 0, 0, 10, 10 };
    // The cases cover single extreme values, sums that overflow although each part fits (max64 -
    // 10 plus 100), and both sides of the limit. The limit itself is accepted, for the index too,
    // and one past it in either direction is refused.
    const std::vector<Case> cases {
        { "x at the 64-bit minimum", layout({ monitor(min64, 0, 1920, 1080), second }), false },
        { "x at the 64-bit maximum", layout({ monitor(max64, 0, 1920, 1080), second }), false },
        { "y at the 64-bit minimum", layout({ monitor(0, min64, 1920, 1080), second }), false },
        { "negative width from the 64-bit minimum", layout({ monitor(min64, 0, -1, 1080), second }), false },
        { "negative height", layout({ monitor(0, 0, 1920, -1080), second }), false },
        { "x plus width overflows", layout({ monitor(max64 - 10, 0, 100, 1080), second }, max64), false },
        { "y plus height overflows", layout({ monitor(0, max64 - 10, 1920, 100), second }, 3840, max64),
            false },
        { "screen width at the 64-bit maximum", layout({ monitor(0, 0, 1920, 1080), second }, max64), false },
        { "negative screen height", layout({ monitor(0, 0, 1920, 1080), second }, 3840, -1), false },
        { "index at the 64-bit maximum", layout({ monitor(0, 0, 1920, 1080, max64), second }), false },
        { "one past the bound", layout({ monitor(bound + 1, 0, 1920, 1080), second }), false },
        { "one past the negative bound", layout({ monitor(-bound - 1, 0, 1920, 1080), second }), false },
        { "at the bounds", layout({ monitor(bound, -bound, bound, bound, bound), second }, bound, bound),
            true },
        { "an ordinary layout", layout({ monitor(0, 0, 1920, 1080), second }), true },
    };
    // This layout is sent before each case. A refusal must leave it in place, and an accepted
    // layout must replace it, so the two outcomes cannot be confused.
    const ScreenInfoPayload plausible
        = layout({ monitor(0, 0, 1920, 1080), { 1, false, 1920, 0, 1920, 1080 } });
    model->setRemoteFrame(QImage(64, 32, QImage::Format_RGB32));
    // The model lives through all the cases, so its count of refusals runs on and this one has to
    // keep step with it. Twelve cases are refused: the first ten log count=1 to count=10, the last
    // two log nothing.
    int refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParlorMessage info;
        info.type = QStringLiteral("screen_info");
        info.screenInfo = plausible;
        model->handleSessionMessage(info);
        // The capture begins after the plausible layout was sent, so it holds only what the case
        // itself logs.
        LogCapture log;
        info.screenInfo = c.screen;
        model->handleSessionMessage(info);
        EXPECT_EQ(model->monitors()->drawingScreenInfo(), c.accepted ? c.screen : plausible);
        // Logged sparingly: the first ten refusals, then one in a hundred.
        refused += c.accepted ? 0 : 1;
        EXPECT_EQ(log.messages(QStringLiteral("SCREEN")),
            c.accepted || refused > 10
                ? QStringList()
                : QStringList { QStringLiteral("screen_info_refused count=%1").arg(refused) });

        // Where the arithmetic happens, for a layout that was never accepted.
        MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(), c.screen);
        // The corner points matter most: a coordinate of 1 adds the full width or height to the
        // position, which gives the largest sums. The results are discarded because only the
        // arithmetic is under test.
        for (const QPointF point : { QPointF(0, 0), QPointF(0.5, 0.5), QPointF(1, 0.5), QPointF(1, 1) }) {
            (void)model->monitors()->monitorLocation(point.x(), point.y());
            (void)model->monitors()->mainViewPoint(0, point.x(), point.y());
        }
        // Detaching the second monitor makes the main view crop to the primary one, so the extreme
        // numbers pass through the crop below.
        model->monitors()->toggleDetachedMonitorWindows();
        ASSERT_EQ(model->monitors()->detachedMonitorCount(), 1);
        const QRect rect = model->mainFrameRect();
        // The crop may be empty or lie within the 64 by 32 image. Anything beyond would read
        // outside the picture when the main frame is cut from it.
        EXPECT_TRUE(rect.isEmpty() || QRect(0, 0, 64, 32).contains(rect)) << rect.x() << "," << rect.width();
        (void)model->mainRemoteFrame();
        // Closes the window again, since the next case's toggle would otherwise close it where it
        // has to open one.
        model->monitors()->toggleDetachedMonitorWindows();
        ASSERT_EQ(model->monitors()->detachedMonitorCount(), 0);
    }
}

TEST_F(RemoteFrameTest, ScreenInfoWithoutSizePassesPointsUnchanged)
{
    // Mapping a monitor point divides by the size of the whole screen. With a width of 0 that is
    // not possible, so the point comes back as given, although its height and the monitor are
    // usable.
    MonitorsTestSeam::setDrawingScreenInfo(
        *model->monitors(), layout({ { 0, true, 0, 0, 1920, 1080 } }, 0, 1080));
    EXPECT_EQ(model->monitors()->mainViewPoint(0, 0.2, 0.7), QPointF(0.2, 0.7));
}

TEST_F(RemoteFrameTest, TheMonitorToggleNeedsTwoMonitorsAndClosesWhatItOpened)
{
    LogCapture log;
    // With a single monitor there is nothing to detach, so the toggle neither opens a window nor
    // logs.
    MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(), layout({ { 0, true, 0, 0, 1920, 1080 } }));
    model->monitors()->toggleDetachedMonitorWindows();
    EXPECT_EQ(model->monitors()->detachedMonitorCount(), 0);
    EXPECT_TRUE(log.messages(QStringLiteral("MONITOR")).isEmpty());

    // Three monitors of 1920 pixels make the width of 5760. None is flagged and they are listed
    // out of order, so the one for the main view has to be found by its index.
    MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(),
        layout({ { 2, false, 0, 0, 1920, 1080 }, { 0, false, 1920, 0, 1920, 1080 },
                   { 1, false, 3840, 0, 1920, 1080 } },
            5760));
    model->monitors()->toggleDetachedMonitorWindows();
    // The windows are kept by monitor index. Monitors 1 and 2 have one each.
    EXPECT_EQ(model->monitors()->detachedMonitorCount(), 2);
    EXPECT_EQ(model->monitors()->detachedMonitorWindows().count(0),
        0u); // the smallest index stays on the main view
    EXPECT_TRUE(model->monitors()->detachedMonitorWindows().at(2)->isShown());
    // The same call closes the windows when some are open, and logs how many it closed.
    model->monitors()->toggleDetachedMonitorWindows();
    EXPECT_EQ(model->monitors()->detachedMonitorCount(), 0);
    const QStringList expected { QStringLiteral("detached_opened count=2"),
        QStringLiteral("detached_closed count=2") };
    EXPECT_EQ(log.messages(QStringLiteral("MONITOR")), expected);

    // Closing when nothing is open logs nothing.
    model->monitors()->closeDetachedMonitorWindows();
    EXPECT_EQ(log.messages(QStringLiteral("MONITOR")).size(), 2);
}

} // namespace
} // namespace parlor::test
