/*
 * Carries one flat snapshot of the viewer's timings, queue depths and drop counters, with a tuple
 * that pairs each member with its JSON key.
 */
#pragma once

#include "protocol/JsonField.h"

#include <QString>

namespace parlor
{

// The viewer's video statistics ("video_stats"); every field is required.
struct VideoStatsPayload {
    double averageRenderMs = 0;
    double averageThroughputMs = 0;
    double averageDecodeMs = 0;
    double averageColorConversionMs = 0;
    double averageUiApplyMs = 0;
    QString decoderOutputFormat;
    double actualFps = 0;
    qint64 queueDepth = 0;
    qint64 currentQueueDepth = 0;
    qint64 peakQueueDepth = 0;
    qint64 lastFrameBytes = 0;
    qint64 droppedFrames = 0;
    qint64 decodedSurfaceDrops = 0;
    qint64 decodedSurfaceDropsDelta = 0;

    // Compares the doubles exactly, so averages that differ only by rounding make two records
    // unequal, and a NaN makes a record unequal even to itself.
    bool operator==(const VideoStatsPayload&) const = default;

    // The keys are literals, so renaming a member leaves the JSON key as it was. A new member must
    // be added here too; otherwise it takes part in operator== but not in the tuple.
    static constexpr auto jsonFields()
    {
        using json::field;
        using R = VideoStatsPayload;
        return std::tuple { field("averageRenderMs", &R::averageRenderMs),
            field("averageThroughputMs", &R::averageThroughputMs),
            field("averageDecodeMs", &R::averageDecodeMs),
            field("averageColorConversionMs", &R::averageColorConversionMs),
            field("averageUiApplyMs", &R::averageUiApplyMs),
            field("decoderOutputFormat", &R::decoderOutputFormat), field("actualFps", &R::actualFps),
            field("queueDepth", &R::queueDepth), field("currentQueueDepth", &R::currentQueueDepth),
            field("peakQueueDepth", &R::peakQueueDepth), field("lastFrameBytes", &R::lastFrameBytes),
            field("droppedFrames", &R::droppedFrames), field("decodedSurfaceDrops", &R::decodedSurfaceDrops),
            field("decodedSurfaceDropsDelta", &R::decodedSurfaceDropsDelta) };
    }
};

} // namespace parlor
