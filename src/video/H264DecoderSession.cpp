// The decompression-session half of H264VideoDecoder: building sessions from the parameter sets,
// the results they report, the fallback to software decoding, and the full reset.
#include "video/AnnexB.h"
#include "video/H264DecoderCore.h"

extern "C" {
#include <libavutil/error.h>
}

namespace parlor
{

std::unique_ptr<H264DecodeSession> H264VideoDecoder::Core::makeSession(
    std::int32_t width, std::int32_t height, int& status)
{
    H264SessionConfig config;
    config.sps = m_sps;
    config.pps = m_pps;
    config.width = width;
    config.height = height;
    config.softwareOnly = m_stats.usesSoftwareDecoder;

    // Results arrive on the session's thread and are taken on the queue, where they may find a
    // newer session or no decoder at all; they only count and deliver. The callbacks hold no
    // reference to the decoder: its last one must never be dropped on the session's thread.
    H264SessionCallbacks callbacks;
    const std::weak_ptr<Core> weak = weak_from_this();
    const std::shared_ptr<DecoderQueueHandle> queue = m_queue;
    const std::shared_ptr<DecoderInbox> inbox = m_inbox;
    callbacks.onImage = [weak, queue, inbox](QImage image, double conversionMs) {
        report(inbox, queue, weak,
            { DecoderInbox::Event::Kind::image, std::move(image), conversionMs, 0, nullptr });
    };
    callbacks.onError = [weak, queue, inbox](int status, std::shared_ptr<const H264DecodeContext> context) {
        report(inbox, queue, weak,
            { DecoderInbox::Event::Kind::decodeError, QImage(), 0, status, std::move(context) });
    };

    status = 0;
    std::unique_ptr<H264DecodeSession> session = m_sessionFactory(config, std::move(callbacks), status);
    if (!session && status == 0)
        status = AVERROR_UNKNOWN;
    if (session && status != 0)
        session.reset();
    return session;
}

void H264VideoDecoder::Core::createDecompressionSession(std::int32_t width, std::int32_t height)
{
    Q_ASSERT(m_queue->isCurrent());
    m_session.reset(); // waits for the samples it holds
    m_pendingDisplayImage.reset();
    m_isDisplayDeliveryScheduled = false;

    if (m_sps.isEmpty() || m_pps.isEmpty())
        return;

    log(QStringLiteral("H264_CONFIG"),
        QStringLiteral("coded=%1x%2 sps=%3 pps=%4")
            .arg(width)
            .arg(height)
            .arg(hexPrefix(m_sps, 64))
            .arg(hexPrefix(m_pps, 32)));
    m_lastSessionAttemptAt = now();

    int status = 0;
    m_session = makeSession(width, height, status);
    m_stats.lastSessionStatus = status;
    if (!m_session && !m_stats.usesSoftwareDecoder) {
        // A hardware decoder that cannot even start will not start on the next frame either.
        m_stats.usesSoftwareDecoder = true;
        log(QStringLiteral("H264_DECODER"),
            QStringLiteral("fallback=software reason=session-create-failed status=%1").arg(status));
        m_session = makeSession(width, height, status);
        m_stats.lastSessionStatus = status;
    }
    if (m_session) {
        log(QStringLiteral("H264_DECODER"),
            QStringLiteral("mode=%1 sessionStatus=%2").arg(QLatin1String(modeName())).arg(status));
    }
}

void H264VideoDecoder::Core::handleDecodeCallbackError(
    int status, const std::shared_ptr<const H264DecodeContext>& context)
{
    Q_ASSERT(m_queue->isCurrent());
    m_stats.decodeCallbackErrorCount += 1;
    m_stats.totalCallbackErrorCount += 1;
    m_stats.consecutiveCallbackErrors += 1;
    m_stats.lastCallbackStatus = status;

    if (m_stats.totalCallbackErrorCount == 1
        || m_stats.totalCallbackErrorCount % decodeErrorLogInterval == 0) {
        log(QStringLiteral("H264_DECODE_ERROR"),
            QStringLiteral("status=%1 %2 strippedPaddingBytes=%3 decoder=%4")
                .arg(status)
                .arg(context ? context->text() : QStringLiteral("seq=unknown"))
                .arg(m_stats.strippedAnnexBPaddingByteCount)
                .arg(QLatin1String(modeName())));
    }

    if (!m_stats.usesSoftwareDecoder && m_stats.consecutiveCallbackErrors >= softwareFallbackErrorRun) {
        m_stats.usesSoftwareDecoder = true;
        m_stats.consecutiveCallbackErrors = 0;
        log(QStringLiteral("H264_DECODER"),
            QStringLiteral("fallback=software reason=consecutive-bad-data status=%1").arg(status));
        createDecompressionSession(m_stats.codedWidth, m_stats.codedHeight);
    }
    requestKeyFrame(QStringLiteral("decode_error"));
    logVideoPerformance();
}

void H264VideoDecoder::Core::resetState(bool full)
{
    Q_ASSERT(m_queue->isCurrent());
    m_session.reset();
    m_pendingDisplayImage.reset();
    m_isDisplayDeliveryScheduled = false;
    if (!full)
        return;
    resetWindow(now());
    m_stats.lastDecodeStatus = 0;
    m_stats.lastCallbackStatus = 0;
    m_stats.lastSessionStatus = 0;
    m_stats.consecutiveCallbackErrors = 0;
    m_stats.usesSoftwareDecoder = false;
    m_stats.codedWidth = 0;
    m_stats.codedHeight = 0;
    m_stats.totalCallbackErrorCount = 0;
    m_sps.clear();
    m_pps.clear();
    m_lastSessionAttemptAt = -std::numeric_limits<double>::infinity();
    m_lastKeyFrameRequestAt = -std::numeric_limits<double>::infinity();
}

void H264VideoDecoder::Core::waitForSession()
{
    if (m_session)
        m_session->waitForAsynchronousFrames();
    takeInbox();
}

void H264VideoDecoder::Core::report(const std::shared_ptr<DecoderInbox>& inbox,
    const std::shared_ptr<DecoderQueueHandle>& queue, const std::weak_ptr<Core>& core,
    DecoderInbox::Event event)
{
    if (inbox->put(std::move(event))) {
        queue->post([core] {
            if (auto strong = core.lock())
                strong->takeInbox();
        });
    }
}

void H264VideoDecoder::Core::takeInbox()
{
    Q_ASSERT(m_queue->isCurrent());
    while (std::optional<DecoderInbox::Event> event = m_inbox->take()) {
        switch (event->kind) {
        case DecoderInbox::Event::Kind::image:
            handleDecodedImage(event->conversionMs, std::move(event->image));
            break;
        case DecoderInbox::Event::Kind::decodeError:
            handleDecodeCallbackError(event->status, event->context);
            break;
        case DecoderInbox::Event::Kind::deliveryFinished:
            finishDisplayDelivery();
            break;
        }
    }
}

} // namespace parlor
