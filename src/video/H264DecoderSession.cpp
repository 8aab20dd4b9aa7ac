// The decompression-session half of H264VideoDecoder: building sessions from the parameter sets,
// the results they report, the fallback to software decoding, and the full reset.
#include "video/AnnexB.h"
#include "video/H264DecoderCore.h"
#include "video/SequenceParameterSet.h"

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

    // Results are collected during the session's `decode` and handled once it has returned.
    H264SessionCallbacks callbacks;
    std::vector<Result>* results = &m_results;
    callbacks.onImage = [results](H264SessionCallbacks::Picture picture) {
        results->push_back({ std::move(picture), 0, nullptr });
    };
    callbacks.onError = [results](int status, std::shared_ptr<const H264DecodeContext> context) {
        results->push_back({ {}, status, std::move(context) });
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
    m_session.reset();

    if (m_sps.isEmpty() || m_pps.isEmpty())
        return;
    // The decoder's memory and work follow the SPS's picture size, sampling and depth and the
    // frames it must keep, so the picture must stay within the size the frame header announced,
    // be 8-bit 4:2:0 as the agents send it, and the whole within what H.264's highest level lets a
    // decoder hold, before any decoder sees it.
    const std::optional<SequenceParameters> sequence = parseSequenceParameterSet(m_sps);
    if (!sequence
        || !codedSizeFitsAnnounced(sequence->coded, width, height, H264DecodeSession::maximumPicturePixels)) {
        refuseParameterSets(
            QStringLiteral("refused=sps-size coded=%1x%2 sps=%3")
                .arg(width)
                .arg(height)
                .arg(sequence
                        ? QStringLiteral("%1x%2").arg(sequence->coded.width()).arg(sequence->coded.height())
                        : QStringLiteral("unreadable")));
        return;
    }
    if (const QString unsupported = sequenceFormatUnsupported(*sequence); !unsupported.isEmpty()) {
        refuseParameterSets(QStringLiteral("refused=sps-format reason=%1 chroma=%2 depth=%3/%4 coded=%5x%6")
                                .arg(unsupported)
                                .arg(sequence->chromaFormat)
                                .arg(sequence->lumaBitDepth)
                                .arg(sequence->chromaBitDepth)
                                .arg(sequence->coded.width())
                                .arg(sequence->coded.height()));
        return;
    }
    if (const QString beyond = sequenceBeyondLevelLimits(*sequence); !beyond.isEmpty()) {
        const auto stated = [](const std::optional<int>& frames) {
            return frames ? QString::number(*frames) : QStringLiteral("unstated");
        };
        refuseParameterSets(
            QStringLiteral("refused=sps-level reason=%1 coded=%2x%3 refs=%4 reordering=%5 buffering=%6")
                .arg(beyond)
                .arg(sequence->coded.width())
                .arg(sequence->coded.height())
                .arg(sequence->referenceFrames)
                .arg(stated(sequence->reorderedFrames), stated(sequence->decodedFrameBuffering)));
        return;
    }
    m_lastRefusal.clear();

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

void H264VideoDecoder::Core::refuseParameterSets(const QString& refusal)
{
    m_stats.lastSessionStatus = AVERROR_INVALIDDATA;
    // The agent repeats its parameter sets with every key frame, and each of them is refused
    // again: one line per refusal that differs from the last.
    if (refusal == m_lastRefusal)
        return;
    m_lastRefusal = refusal;
    log(QStringLiteral("H264_CONFIG"), refusal);
}

void H264VideoDecoder::Core::handleDecodeCallbackError(
    int status, const std::shared_ptr<const H264DecodeContext>& context)
{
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

void H264VideoDecoder::Core::handleResults()
{
    // Moved out first: a failure may rebuild the session, whose callbacks append here.
    std::vector<Result> results = std::exchange(m_results, {});
    for (Result& result : results) {
        if (!result.picture.decoded)
            handleDecodeCallbackError(result.status, result.context);
        else
            handleDecodedImage(std::move(result.picture));
    }
}

void H264VideoDecoder::Core::resetState()
{
    m_session.reset();
    m_results.clear();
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
    m_lastRefusal.clear();
    m_lastStillRefusal.clear();
    m_lastSessionAttemptAt = -std::numeric_limits<double>::infinity();
    m_lastKeyFrameRequestAt = -std::numeric_limits<double>::infinity();
}

} // namespace parlor
