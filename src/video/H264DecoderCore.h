#pragma once

// The state of H264VideoDecoder, confined to the decode thread. Split by stage:
// H264VideoDecoder.cpp (frames, Annex-B, parameter sets, submission), H264DecoderSession.cpp
// (sessions, decode results, software fallback, reset), H264DecoderOutput.cpp (images to the
// mailbox, key-frame requests, statistics line).

#include "video/FrameMailbox.h"
#include "video/H264VideoDecoder.h"
#include "video/VideoCodecs.h"

#include <QByteArrayView>
#include <QList>
#include <QPointer>

#include <atomic>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace parlor
{

struct ParlorVideoFrame;

// The frames waiting on the decode queue, shared by `decodeFrame` (on any thread) and the queued
// work that takes them up.
struct H264VideoDecoder::Backlog {
    std::mutex mutex;
    std::deque<double> enqueuedAt; // one per waiting frame, oldest first
    qsizetype bytes = 0;
    bool awaitingKeyFrame = false; // H.264 frames are dropped until the next key frame
    std::atomic<quint64> dropped { 0 }; // since the decoder was made
};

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

    Core(FrameMailbox& mailbox, H264VideoDecoderOptions options, std::shared_ptr<const Backlog> backlog);
    ~Core();

    double now() const { return m_uptime(); }

    // Frame pipeline.
    void decode(const QByteArray& frame, double enqueuedAt);

    // Frames were dropped from a full queue: says so and asks for the key frame that the
    // picture now waits for.
    void backlogOverflowed(int queuedFrames, qsizetype queuedBytes, double oldestWait);

    // Decompression session.
    void createDecompressionSession(std::int32_t width, std::int32_t height);
    void resetState();

    // Output and statistics.
    void logVideoPerformance();
    H264DecoderStatistics snapshot() const;

private:
    // What a session reported during one `decode` call, handled once the call has returned (a
    // failure may replace the session, which must not happen inside its own call).
    struct Result {
        H264SessionCallbacks::Picture picture;
        int status = 0;
        std::shared_ptr<const H264DecodeContext> context;
    };

    void processFrame(const QByteArray& frame);
    void applyParameterSets(
        const QList<QByteArrayView>& units, bool isIdr, bool sizeChanged, const ParlorVideoFrame& header);
    void submit(const QList<QByteArrayView>& units, const ParlorVideoFrame& header, qsizetype payloadBytes);
    // No session for these parameter sets: says why (once for the same reason) and leaves the
    // frames to count as session-unavailable, which asks for a key frame.
    void refuseParameterSets(const QString& refusal);
    // A still refused before decoding: says why (once for a run of the same reason) and asks for
    // a key frame.
    void refuseStill(const QString& refusal);
    std::unique_ptr<H264DecodeSession> makeSession(std::int32_t width, std::int32_t height, int& status);
    void handleResults();
    void handleDecodedImage(H264SessionCallbacks::Picture picture);
    void handleDecodeCallbackError(int status, const std::shared_ptr<const H264DecodeContext>& context);
    void postImage(QImage image);
    void requestKeyFrame(const QString& reason);
    QObject* deliveryContext() const;
    void log(const QString& tag, const QString& message) const;
    const char* modeName() const { return m_stats.usesSoftwareDecoder ? "software" : "automatic"; }
    void resetWindow(double startedAt);

    FrameMailbox& m_mailbox;
    const std::function<void(const QString&)> m_onKeyFrameNeeded;
    const QPointer<QObject> m_deliveryContext;
    const bool m_hasDeliveryContext;
    const H264SessionFactory m_sessionFactory;
    const std::function<double()> m_uptime;
    ViewerDiagnosticLog* const m_log;
    const std::shared_ptr<const Backlog> m_backlog;

    std::unique_ptr<StillImageDecoder> m_jpeg; // made on the first still
    std::unique_ptr<H264DecodeSession> m_session; // the format description is part of it
    std::vector<Result> m_results;
    QByteArray m_sps;
    QByteArray m_pps;
    QString m_lastRefusal; // the last "refused=" line written
    QString m_lastStillRefusal; // the reason of the last still refused, until one is shown
    double m_metricsStartedAt = 0;
    FrameMailbox::Counts m_windowMailboxCounts; // the mailbox's counters when the window started
    H264DecoderStatistics m_stats; // window counters, statuses and lasting state
    double m_lastSessionAttemptAt = -std::numeric_limits<double>::infinity();
    double m_lastKeyFrameRequestAt = -std::numeric_limits<double>::infinity();
};

} // namespace parlor
