#include "model/ViewerModel.h"

#include "connection/ViewerConnection.h"
#include "core/Uptime.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedMonitorWindow.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/ScreenLayout.h"
#include "protocol/VideoStatsPayload.h"
#include "video/FrameMailbox.h"
#include "video/H264VideoDecoder.h"
#include "video/SessionVideoRecorder.h"

#include <QWindow>

#include <algorithm>

namespace parlor
{

namespace
{

// The decoder named in the video statistics the service collects. The service knows the
// agent's platform decoder by this name and groups its figures under it; libavcodec stands in
// for that decoder here, so the name stays as the service expects it.
QString statisticsDecoderName()
{
    return QStringLiteral("VideoToolbox");
}

} // namespace

void ViewerModel::wireRemoteFrame()
{
    m_frameMailbox = new FrameMailbox(this);
    // Frames still in flight from a session that ended are refused; the last picture stays
    // while a lost connection is retried.
    const auto syncGate = [this] {
        const bool open = m_session->isSessionConnected() && m_session->isSupportActive();
        m_frameMailbox->setOpen(open);
        if (!open)
            m_frameWatch.reset();
    };
    connect(m_session, &SessionController::isSessionConnectedChanged, this, syncGate);
    connect(m_session, &SessionController::isSupportActiveChanged, this, syncGate);
    syncGate();
    connect(m_frameMailbox, &FrameMailbox::framesArrived, this, &ViewerModel::handleFramesArrived);
    connect(m_frameMailbox, &FrameMailbox::frameSizeChanged, this, &ViewerModel::remoteFrameChanged);
}

H264VideoDecoder& ViewerModel::videoDecoder()
{
    if (!m_videoDecoder) {
        H264VideoDecoderOptions options;
        options.deliveryContext = this;
        options.uptime = [clock = &m_clock] { return clock->uptimeSeconds(); };
        // Called on this thread (the delivery context), at most once a second; the decoder
        // drops the call once the model is gone.
        options.onKeyFrameNeeded = [this](const QString& reason) { requestDecoderKeyFrame(reason); };
        m_videoDecoder = std::make_unique<H264VideoDecoder>(*m_frameMailbox, std::move(options));
    }
    return *m_videoDecoder;
}

QImage ViewerModel::remoteFrame() const
{
    return m_frameMailbox->picture();
}

void ViewerModel::setRemoteFrame(const QImage& image)
{
    m_frameMailbox->replace(image);
}

void ViewerModel::handleFramesArrived(int count)
{
    if (!m_session->isSessionConnected() || !m_session->isSupportActive())
        return;
    if (m_session->isReconnecting())
        m_session->setIsReconnecting(false);
    if (!m_session->isHoldingStatus()
        && (m_showingStatusText.isEmpty() || m_session->statusText() != m_showingStatusText)) {
        m_showingStatusText = localized(QStringLiteral("legacy.08d7318ab10d1ae1"));
        m_session->setStatusText(m_showingStatusText);
    }
    logVideoStatistics(count);
    // The agent sends nothing while its screen is still or paused; the last picture then
    // stays up looking live unless the status line says otherwise. One watch at a time, not one
    // a frame: when it runs out it looks at when the last frame came.
    m_lastFrameAt = m_clock.uptimeSeconds();
    if (!m_frameWatch)
        watchForFrames(pictureWaitSeconds);
}

void ViewerModel::watchForFrames(double seconds)
{
    m_frameWatch = m_clock.schedule(seconds, [this] {
        const double quiet = m_clock.uptimeSeconds() - m_lastFrameAt;
        // A millisecond's grace: the timer's rounding must not make a watch of no length.
        if (quiet + 0.001 < pictureWaitSeconds) {
            watchForFrames(pictureWaitSeconds - quiet);
            return;
        }
        m_frameWatch.reset();
        showPictureWaiting();
    });
}

void ViewerModel::showPictureWaiting()
{
    // Only in place of "showing the remote screen": a status with more to say (reconnecting, a
    // restart under way) keeps its word.
    if (m_session->statusText() == localized(QStringLiteral("legacy.08d7318ab10d1ae1")))
        m_session->setStatusText(localized(QStringLiteral("legacy.ff79f1ba5e8a2006")));
}

void ViewerModel::resetVideoStatistics()
{
    m_videoStats.startedAt = m_clock.uptimeSeconds();
    m_videoStats.displayedFrames = 0;
    m_videoStats.directApplyTotalMs = 0;
    m_videoStats.directApplyMaxMs = 0;
    m_videoStats.directConversionTotalMs = 0;
    m_videoStats.directDeliveryCount = 0;
}

void ViewerModel::logVideoStatistics(int frames)
{
    m_videoStats.displayedFrames += frames;
    const double now = m_clock.uptimeSeconds();
    const double elapsed = now - m_videoStats.startedAt;
    if (elapsed < 1.0 || !featureGateOpen())
        return;
    const qint64 deliveries = m_videoStats.directDeliveryCount;
    const double conversionAverage
        = deliveries >= 1 ? m_videoStats.directConversionTotalMs / double(deliveries) : 0;
    const double applyAverage = deliveries >= 1 ? m_videoStats.directApplyTotalMs / double(deliveries) : 0;
    const double actualFps = double(m_videoStats.displayedFrames) / elapsed;
    const double applyMax = m_videoStats.directApplyMaxMs;
    resetVideoStatistics();
    m_videoStats.startedAt = now;

    const QString line = QString::asprintf("sent actualFps=%.1f conversionMs=%.2f applyAvgMs=%.2f "
                                           "applyMaxMs=%.2f rtpTimestamp=%d lastFrameBytes=%lld",
        actualFps, conversionAverage, applyAverage, applyMax, int(m_videoStats.lastDirectRtpTimestamp),
        static_cast<long long>(m_videoStats.lastVideoPacketBytes));
    diagLog(QStringLiteral("VIDEO_STATS"), line);
    Q_EMIT videoStatisticsSent(line);

    VideoStatsPayload payload;
    payload.averageColorConversionMs = conversionAverage;
    payload.averageUiApplyMs = applyAverage;
    payload.decoderOutputFormat = statisticsDecoderName();
    payload.actualFps = actualFps;
    payload.lastFrameBytes = m_videoStats.lastVideoPacketBytes;
    const QString code = m_session->sessionCode();
    startDetached<ViewerModel>(this, [code, payload](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        try {
            co_await self->m_connection->sendVideoStats(code, payload);
        } catch (const std::exception& error) {
            diagLog(
                QStringLiteral("VIDEO_STATS"), QStringLiteral("send_failed error=") + userErrorText(error));
        }
    });
}

void ViewerModel::requestDecoderKeyFrame(const QString& reason)
{
    // Frames of a session that has ended meanwhile ask nothing of the next one.
    if (!featureGateOpen())
        return;
    startDetached<ViewerModel>(this, [reason](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        const bool sent = co_await guarded(self, self->m_connection->requestDecoderKeyframe(reason));
        diagLog(QStringLiteral("H264_DECODER"),
            QStringLiteral("decoder_keyframe_requested reason=%1 sent=%2")
                .arg(reason, sent ? QStringLiteral("true") : QStringLiteral("false")));
    });
}

void ViewerModel::feedRecordingFrom(const std::shared_ptr<SessionVideoRecorder>& recorder)
{
    if (!recorder) {
        m_frameMailbox->setSink({});
        return;
    }
    // Every frame the screen is offered, on the thread that offers it (the decode thread for
    // relay frames): the recording gets what is shown without a hop through the main thread.
    // The recorder keeps the time of the movie, on the system's clock.
    m_frameMailbox->setSink([weak = std::weak_ptr<SessionVideoRecorder>(recorder)](const QImage& image) {
        if (const std::shared_ptr<SessionVideoRecorder> recorder = weak.lock())
            recorder->append(
                RecordingFrame { image, std::max(0.0, uptimeSeconds() - recorder->startedAt()) });
    });
}

// --- the main view's part of the frame --------------------------------------------------------

QRect ViewerModel::mainFrameRect() const
{
    const std::optional<MonitorInfoPayload> primary = m_monitors->primaryMonitor();
    const QSize frame = m_frameMailbox->peek().size;
    if (m_monitors->detachedMonitorCount() < 1 || frame.isEmpty() || !primary
        || !isPlausibleMonitor(*primary))
        return {};
    const qint64 x = primary->streamX;
    const qint64 y = primary->streamY;
    const qint64 width = std::min<qint64>(frame.width() - x, primary->streamWidth);
    const qint64 height = std::min<qint64>(frame.height() - y, primary->streamHeight);
    if (x < 0 || y < 0 || width <= 0 || height <= 0)
        return {};
    return QRect(int(x), int(y), int(width), int(height));
}

QImage ViewerModel::mainRemoteFrame() const
{
    const QImage frame = remoteFrame();
    const QRect rect = mainFrameRect();
    if (rect.isEmpty())
        return frame;
    const QImage cropped = frame.copy(rect);
    return cropped.isNull() ? frame : cropped;
}

} // namespace parlor
