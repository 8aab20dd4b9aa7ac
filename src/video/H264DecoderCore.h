#pragma once

// The state of H264VideoDecoder, confined to the decoder's queue. Split by stage:
// H264VideoDecoder.cpp (frames, Annex-B, parameter sets, submission), H264DecoderSession.cpp
// (sessions, decode results, software fallback, reset), H264DecoderDelivery.cpp (images to the
// delivery thread, statistics line).

#include "video/DecoderInbox.h"
#include "video/DecoderQueueHandle.h"
#include "video/H264VideoDecoder.h"
#include "video/JpegFrameDecoder.h"

#include <QByteArrayView>
#include <QList>
#include <QPointer>

#include <limits>
#include <optional>

namespace parlor
{

struct ParlorVideoFrame;

class H264VideoDecoder::Core : public std::enable_shared_from_this<H264VideoDecoder::Core>
{
public:
    // Failures in a row, in automatic mode, after which decoding moves to software.
    static constexpr int softwareFallbackErrorRun = 8;
    // Every this many failed callbacks (and the first) write an "H264_DECODE_ERROR" line.
    static constexpr int decodeErrorLogInterval = 60;
    // A statistics line covers at least this long.
    static constexpr double statisticsWindowSeconds = 2.0;
    // While no session exists, creation is retried at most this often (seconds).
    static constexpr double sessionRetryIntervalSeconds = 1.0;
    // Key-frame requests go out at most this often (seconds): one answered request is enough.
    static constexpr double keyFrameRequestIntervalSeconds = 1.0;

    Core(FrameCallback onFrame, H264VideoDecoderOptions options, std::shared_ptr<DecoderQueueHandle> queue);
    ~Core();

    double now() const { return m_uptime(); }
    void closeQueue() { m_queue->close(); }

    // Frame pipeline.
    void decodeOnQueue(const QByteArray& frame, double enqueuedAt);

    // Decompression session.
    void createDecompressionSession(std::int32_t width, std::int32_t height);
    void handleDecodeCallbackError(int status, const std::shared_ptr<const H264DecodeContext>& context);
    void resetState(bool full);
    void waitForSession();
    void takeInbox();

    // Delivery and statistics.
    void handleDecodedImage(double conversionMs, QImage image);
    void enqueueDisplayImage(QImage image);
    void scheduleDisplayDelivery();
    void finishDisplayDelivery();
    void logVideoPerformance();
    H264DecoderStatistics snapshot() const;

private:
    void processFrame(const QByteArray& frame);
    void applyParameterSets(
        const QList<QByteArrayView>& units, bool isIdr, bool sizeChanged, const ParlorVideoFrame& header);
    void submit(const QList<QByteArrayView>& units, const ParlorVideoFrame& header, qsizetype payloadBytes);
    std::unique_ptr<H264DecodeSession> makeSession(std::int32_t width, std::int32_t height, int& status);
    void startDelivery(QImage image);
    void report(DecoderInbox::Event event) { report(m_inbox, m_queue, weak_from_this(), std::move(event)); }
    static void report(const std::shared_ptr<DecoderInbox>& inbox,
        const std::shared_ptr<DecoderQueueHandle>& queue, const std::weak_ptr<Core>& core,
        DecoderInbox::Event event);
    void requestKeyFrame(const QString& reason);
    QObject* deliveryContext() const;
    void log(const QString& tag, const QString& message) const;
    const char* modeName() const { return m_stats.usesSoftwareDecoder ? "software" : "automatic"; }
    void resetWindow(double startedAt);

    const FrameCallback m_onFrame;
    const std::function<void(const QString&)> m_onKeyFrameNeeded;
    const QPointer<QObject> m_deliveryContext;
    const bool m_hasDeliveryContext;
    const H264SessionFactory m_sessionFactory;
    const std::function<double()> m_uptime;
    ViewerDiagnosticLog* const m_log;
    const std::shared_ptr<DecoderQueueHandle> m_queue;
    const std::shared_ptr<DecoderInbox> m_inbox = std::make_shared<DecoderInbox>();

    JpegFrameDecoder m_jpeg;
    std::unique_ptr<H264DecodeSession> m_session; // the format description is part of it
    QByteArray m_sps;
    QByteArray m_pps;
    std::optional<QImage> m_pendingDisplayImage;
    bool m_isDisplayDeliveryScheduled = false;
    double m_metricsStartedAt = 0;
    H264DecoderStatistics m_stats; // window counters, statuses and lasting state
    double m_lastSessionAttemptAt = -std::numeric_limits<double>::infinity();
    double m_lastKeyFrameRequestAt = -std::numeric_limits<double>::infinity();
};

} // namespace parlor
