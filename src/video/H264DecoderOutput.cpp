// The last stage of H264VideoDecoder: images to the frame mailbox, key-frame requests to the
// delivery thread, and the "VIDEO_PERF" statistics line.
#include "diagnostics/ViewerDiagnosticLog.h"
#include "video/H264DecoderCore.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace parlor
{

void H264VideoDecoder::Core::handleDecodedImage(H264SessionCallbacks::Picture picture)
{
    m_stats.consecutiveCallbackErrors = 0;
    m_stats.outputFrameCount += 1;
    // Dropped while the mailbox is closed (no session on screen): nothing to count. Converted
    // when the screen takes it, if it is not replaced before.
    m_mailbox.post(std::move(picture.decoded));
}

void H264VideoDecoder::Core::postImage(QImage image)
{
    // Dropped while the mailbox is closed (no session on screen): nothing to count.
    m_mailbox.post(std::move(image));
}

QObject* H264VideoDecoder::Core::deliveryContext() const
{
    return m_hasDeliveryContext ? m_deliveryContext.data() : QCoreApplication::instance();
}

void H264VideoDecoder::Core::requestKeyFrame(const QString& reason)
{
    if (!m_onKeyFrameNeeded)
        return;
    const double time = now();
    if (time - m_lastKeyFrameRequestAt < keyFrameRequestIntervalSeconds)
        return;
    QObject* context = deliveryContext();
    if (!context)
        return;
    m_lastKeyFrameRequestAt = time;
    QMetaObject::invokeMethod(
        context,
        [weak = weak_from_this(), reason] {
            if (auto core = weak.lock())
                core->m_onKeyFrameNeeded(reason);
        },
        Qt::QueuedConnection);
}

void H264VideoDecoder::Core::resetWindow(double startedAt)
{
    m_metricsStartedAt = startedAt;
    m_windowMailboxCounts = m_mailbox.counts();
    m_stats.inputFrameCount = 0;
    m_stats.outputFrameCount = 0;
    m_stats.inputByteCount = 0;
    m_stats.maximumQueueDelayMs = 0;
    m_stats.decodeSubmissionCount = 0;
    m_stats.decodeSubmissionErrorCount = 0;
    m_stats.decodeCallbackErrorCount = 0;
    m_stats.sessionUnavailableCount = 0;
    m_stats.malformedFrameCount = 0;
    m_stats.strippedAnnexBPaddingByteCount = 0;
    m_stats.filteredNonVCLNALCount = 0;
}

void H264VideoDecoder::Core::logVideoPerformance()
{
    const double time = now();
    const double elapsed = time - m_metricsStartedAt;
    if (elapsed < statisticsWindowSeconds)
        return;
    const H264DecoderStatistics s = snapshot();
    const double averageConvertMs
        = s.convertedFrameCount >= 1 ? s.conversionTimeMs / s.convertedFrameCount : 0.0;
    log(QStringLiteral("VIDEO_PERF"),
        QString::asprintf("inputFps=%.1f outputFps=%.1f displayFps=%.1f mbps=%.2f droppedDisplay=%d "
                          "maxQueueDelayMs=%.1f avgConvertMs=%.1f decodeSubmitted=%d decodeSubmitErrors=%d "
                          "callbackErrors=%d sessionUnavailable=%d malformed=%d strippedPaddingBytes=%d "
                          "filteredNonVCL=%d lastDecodeStatus=%d lastCallbackStatus=%d lastSessionStatus=%d",
            s.inputFrameCount / elapsed, s.outputFrameCount / elapsed, s.displayedFrameCount / elapsed,
            double(s.inputByteCount) * 8.0 / elapsed / 1000000.0, s.droppedDisplayFrameCount,
            s.maximumQueueDelayMs, averageConvertMs, s.decodeSubmissionCount, s.decodeSubmissionErrorCount,
            s.decodeCallbackErrorCount, s.sessionUnavailableCount, s.malformedFrameCount,
            s.strippedAnnexBPaddingByteCount, s.filteredNonVCLNALCount, s.lastDecodeStatus,
            s.lastCallbackStatus, s.lastSessionStatus));
    resetWindow(time);
}

H264DecoderStatistics H264VideoDecoder::Core::snapshot() const
{
    H264DecoderStatistics s = m_stats;
    s.hasSession = m_session != nullptr;
    // What became of the images is the mailbox's to say: read by the screen, or replaced unread.
    const FrameMailbox::Counts counts = m_mailbox.counts();
    s.displayedFrameCount = int(counts.shown - m_windowMailboxCounts.shown);
    s.droppedDisplayFrameCount = int(counts.replacedUnread - m_windowMailboxCounts.replacedUnread);
    // Decoded pictures are converted when shown, by whoever shows them.
    s.convertedFrameCount = int(counts.converted - m_windowMailboxCounts.converted);
    s.conversionTimeMs = counts.conversionMs - m_windowMailboxCounts.conversionMs;
    s.backlogDroppedFrameCount = int(m_backlog->dropped.load());
    return s;
}

} // namespace parlor
