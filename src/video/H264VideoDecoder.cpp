#include "video/H264VideoDecoder.h"

#include "core/SerialQueue.h"
#include "core/Uptime.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "protocol/ParlorVideoFrame.h"
#include "video/AnnexB.h"
#include "video/FrameMailbox.h"
#include "video/H264DecoderCore.h"
#include "video/VideoCodecs.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cstring>

namespace parlor
{

namespace
{

// libavcodec's session, from the video module (loaded by the first session, on the decode thread).
H264SessionFactory moduleSessionFactory()
{
    return [](const H264SessionConfig& config, H264SessionCallbacks callbacks,
               int& status) -> std::unique_ptr<H264DecodeSession> {
        const VideoCodecs* codecs = videoCodecs();
        if (!codecs) {
            status = AVERROR_DECODER_NOT_FOUND;
            return nullptr;
        }
        return codecs->makeH264Session(config, std::move(callbacks), status);
    };
}

} // namespace

// ---- public face -------------------------------------------------------------------------------

H264VideoDecoder::H264VideoDecoder(FrameMailbox& mailbox, H264VideoDecoderOptions options)
    : m_backlog(std::make_shared<Backlog>())
    , m_core(std::make_shared<Core>(mailbox, options, m_backlog))
    , m_queue(std::make_unique<SerialQueue>(QStringLiteral("app.parlorvine.viewer.h264-decode")))
{
    // The codec module is opened now, on the decode thread, rather than by the first frame, whose
    // picture would wait for it.
    if (!options.sessionFactory)
        m_queue->async([] { videoCodecs(); });
}

H264VideoDecoder::~H264VideoDecoder()
{
    // Queued frames find the decoder gone; the frame being decoded finishes and frees the core
    // on the decode thread, which the queue then joins.
    m_core.reset();
    m_queue.reset();
}

void H264VideoDecoder::decodeFrame(QByteArray frame)
{
    const double enqueuedAt = m_core->now();
    // Only the header is read here: whether the frame is H.264, and whether it needs the ones
    // before it. What does not parse is queued like any frame and counted as malformed there.
    const std::optional<ParlorVideoFrameView> parsed = parseVideoFrameView(frame);
    const bool h264 = parsed && parsed->frame.codec == ParlorFrameCodec::h264;
    const bool keyFrame = parsed && parsed->frame.keyFrame;
    const qsizetype bytes = frame.size();
    bool queued = false;
    bool overflowed = false;
    int queuedFrames = 0;
    qsizetype queuedBytes = 0;
    double oldestWait = 0;
    {
        const std::lock_guard lock(m_backlog->mutex);
        std::deque<double>& waiting = m_backlog->enqueuedAt;
        const bool full = qsizetype(waiting.size()) >= maximumQueuedFrames
            || m_backlog->bytes > maximumQueuedBytes - bytes
            || (!waiting.empty() && enqueuedAt - waiting.front() > maximumQueueDelaySeconds);
        if (full || (h264 && m_backlog->awaitingKeyFrame && !keyFrame)) {
            m_backlog->dropped += 1;
            if (full && h264 && !m_backlog->awaitingKeyFrame) {
                m_backlog->awaitingKeyFrame = true;
                overflowed = true;
            }
        } else {
            if (h264 && keyFrame)
                m_backlog->awaitingKeyFrame = false;
            waiting.push_back(enqueuedAt);
            m_backlog->bytes += bytes;
            queued = true;
        }
        queuedFrames = int(waiting.size());
        queuedBytes = m_backlog->bytes;
        oldestWait = waiting.empty() ? 0.0 : enqueuedAt - waiting.front();
    }
    if (overflowed) {
        m_queue->async([weak = std::weak_ptr<Core>(m_core), queuedFrames, queuedBytes, oldestWait] {
            if (auto core = weak.lock())
                core->backlogOverflowed(queuedFrames, queuedBytes, oldestWait);
        });
    }
    if (!queued)
        return;
    m_queue->async([weak = std::weak_ptr<Core>(m_core), backlog = m_backlog, frame = std::move(frame),
                       enqueuedAt, bytes]() mutable {
        {
            const std::lock_guard lock(backlog->mutex);
            backlog->enqueuedAt.pop_front();
            backlog->bytes -= bytes;
        }
        if (auto core = weak.lock())
            core->decode(frame, enqueuedAt);
        frame = QByteArray(); // let go of it before the next frame is taken up
    });
}

void H264VideoDecoder::resetDecoder()
{
    {
        // The next session starts with a key frame of its own.
        const std::lock_guard lock(m_backlog->mutex);
        m_backlog->awaitingKeyFrame = false;
    }
    m_queue->async([weak = std::weak_ptr<Core>(m_core)] {
        if (auto core = weak.lock())
            core->resetState();
    });
}

H264DecoderStatistics H264VideoDecoder::statistics()
{
    return m_queue->sync([core = m_core] { return core->snapshot(); });
}

// ---- core --------------------------------------------------------------------------------------

H264VideoDecoder::Core::Core(
    FrameMailbox& mailbox, H264VideoDecoderOptions options, std::shared_ptr<const Backlog> backlog)
    : m_mailbox(mailbox)
    , m_onKeyFrameNeeded(std::move(options.onKeyFrameNeeded))
    , m_deliveryContext(options.deliveryContext)
    , m_hasDeliveryContext(options.deliveryContext != nullptr)
    , m_sessionFactory(options.sessionFactory ? std::move(options.sessionFactory) : moduleSessionFactory())
    , m_uptime(options.uptime ? std::move(options.uptime) : std::function<double()>(&uptimeSeconds))
    , m_log(options.log ? options.log : &ViewerDiagnosticLog::shared())
    , m_backlog(std::move(backlog))
{
    resetWindow(now());
}

H264VideoDecoder::Core::~Core() = default;

void H264VideoDecoder::Core::log(const QString& tag, const QString& message) const
{
    m_log->log(tag, message);
}

void H264VideoDecoder::Core::backlogOverflowed(int queuedFrames, qsizetype queuedBytes, double oldestWait)
{
    log(QStringLiteral("H264_DECODER"),
        QStringLiteral("backlog=full queuedFrames=%1 queuedBytes=%2 oldestWaitMs=%3 dropping=until-key-frame")
            .arg(queuedFrames)
            .arg(queuedBytes)
            .arg(qRound64(oldestWait * 1000.0)));
    requestKeyFrame(QStringLiteral("backlog"));
}

void H264VideoDecoder::Core::decode(const QByteArray& frame, double enqueuedAt)
{
    m_stats.inputFrameCount += 1;
    m_stats.inputByteCount += frame.size();
    m_stats.maximumQueueDelayMs = std::max(m_stats.maximumQueueDelayMs, (now() - enqueuedAt) * 1000.0);
    processFrame(frame);
    logVideoPerformance();
}

void H264VideoDecoder::Core::processFrame(const QByteArray& frame)
{
    const std::optional<ParlorVideoFrameView> parsed = parseVideoFrameView(frame);
    if (!parsed) {
        m_stats.malformedFrameCount += 1;
        return;
    }
    const ParlorVideoFrame& header = parsed->frame;
    const QByteArrayView payload = parsed->payload;

    if (header.codec == ParlorFrameCodec::jpeg) {
        if (!m_jpeg) {
            if (const VideoCodecs* codecs = videoCodecs())
                m_jpeg = codecs->makeStillImageDecoder();
        }
        QString refusal;
        QImage image
            = m_jpeg ? m_jpeg->decode(payload, QSize(header.width, header.height), &refusal) : QImage();
        if (!refusal.isEmpty()) {
            refuseStill(refusal);
            return;
        }
        if (!image.isNull()) {
            m_lastStillRefusal.clear();
            postImage(std::move(image));
        }
        return;
    }

    const AnnexBUnits split = splitAnnexB(payload);
    m_stats.strippedAnnexBPaddingByteCount += split.strippedByteCount;
    if (split.units.isEmpty())
        return;

    const bool isIdr = std::any_of(split.units.begin(), split.units.end(),
        [](QByteArrayView unit) { return nalUnitType(unit) == NalType::idrSlice; });
    const bool sizeChanged = m_stats.codedWidth != 0
        && (m_stats.codedWidth != header.width || m_stats.codedHeight != header.height);
    m_stats.codedWidth = header.width;
    m_stats.codedHeight = header.height;

    applyParameterSets(split.units, isIdr, sizeChanged, header);

    if (!m_session) {
        m_stats.sessionUnavailableCount += 1;
        requestKeyFrame(QStringLiteral("session_unavailable"));
        return;
    }
    submit(split.units, header, payload.size());
}

void H264VideoDecoder::Core::refuseStill(const QString& refusal)
{
    // One line for a run of stills refused for the same reason, whatever their figures: the far
    // side chooses those, and each still would otherwise write a line of its own.
    const QString reason = refusal.section(QLatin1Char(' '), 0, 0);
    if (reason != m_lastStillRefusal) {
        m_lastStillRefusal = reason;
        log(QStringLiteral("JPEG_STILL"), refusal);
    }
    requestKeyFrame(QStringLiteral("still_refused"));
}

void H264VideoDecoder::Core::applyParameterSets(
    const QList<QByteArrayView>& units, bool isIdr, bool sizeChanged, const ParlorVideoFrame& header)
{
    const auto firstOfType = [&units](int type) -> std::optional<QByteArrayView> {
        for (const QByteArrayView unit : units) {
            if (nalUnitType(unit) == type)
                return unit;
        }
        return std::nullopt;
    };
    const std::optional<QByteArrayView> sps = firstOfType(NalType::sequenceParameterSet);
    if (!sps)
        return;
    const std::optional<QByteArrayView> pps = firstOfType(NalType::pictureParameterSet);
    if (!pps)
        return;

    if (*sps == m_sps && *pps == m_pps) {
        // The same sets again. Without a session (its creation failed) they are the cue to try
        // once more; otherwise one failure would leave the screen black for the whole session.
        if (!m_session && now() - m_lastSessionAttemptAt >= sessionRetryIntervalSeconds)
            createDecompressionSession(header.width, header.height);
        return;
    }
    if (m_session && !isIdr && !sizeChanged) {
        log(QStringLiteral("H264_CONFIG"),
            QStringLiteral("ignoredNonIDRChange=true coded=%1x%2 proposedSps=%3")
                .arg(header.width)
                .arg(header.height)
                .arg(hexPrefix(*sps, 64)));
        return;
    }
    m_sps = sps->toByteArray();
    m_pps = pps->toByteArray();
    createDecompressionSession(header.width, header.height);
}

void H264VideoDecoder::Core::submit(
    const QList<QByteArrayView>& units, const ParlorVideoFrame& header, qsizetype payloadBytes)
{
    QList<QByteArrayView> kept;
    kept.reserve(units.size());
    bool hasSlice = false;
    for (const QByteArrayView unit : units) {
        const int type = nalUnitType(unit);
        if (type == NalType::sequenceParameterSet || type == NalType::pictureParameterSet
            || type == NalType::accessUnitDelimiter || type == NalType::fillerData) {
            m_stats.filteredNonVCLNALCount += 1;
            continue;
        }
        hasSlice = hasSlice || (type >= NalType::nonIdrSlice && type <= NalType::idrSlice);
        kept.append(unit);
    }
    if (!hasSlice)
        return;

    // libavcodec reads Annex-B itself, so the sample keeps start codes rather than the
    // length-prefixed form; the parameter sets travel in the session's configuration.
    static constexpr char startCode[4] = { 0, 0, 0, 1 };
    qsizetype size = 0;
    for (const QByteArrayView unit : kept)
        size += qsizetype(sizeof startCode) + unit.size();
    QByteArray sample(size, Qt::Uninitialized);
    char* out = sample.data();
    for (const QByteArrayView unit : kept) {
        std::memcpy(out, startCode, sizeof startCode);
        std::memcpy(out + sizeof startCode, unit.data(), unit.size());
        out += sizeof startCode + unit.size();
    }

    auto context = std::make_shared<H264DecodeContext>();
    context->sequence = header.sequence;
    context->keyFrame = header.keyFrame;
    context->payloadBytes = payloadBytes;
    context->nalSummary = summarizeNALUnits(kept);

    // The header's key-frame flag decides, not the presence of an IDR slice.
    const int status = m_session->decode(std::move(sample), std::move(context), header.keyFrame);
    m_stats.decodeSubmissionCount += 1;
    m_stats.lastDecodeStatus = status;
    if (status != 0)
        m_stats.decodeSubmissionErrorCount += 1;
    handleResults();
}

} // namespace parlor
