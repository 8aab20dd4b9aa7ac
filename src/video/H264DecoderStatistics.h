#pragma once

#include <cstdint>

namespace parlor
{

// A snapshot of the video decoder's counters: the current statistics window (reset with every
// "VIDEO_PERF" line) and the state that outlives windows.
struct H264DecoderStatistics {
    // window counters
    int inputFrameCount = 0;
    int outputFrameCount = 0;
    int displayedFrameCount = 0;
    int droppedDisplayFrameCount = 0;
    std::int64_t inputByteCount = 0;
    double maximumQueueDelayMs = 0;
    int convertedFrameCount = 0; // decoded pictures converted for the screen or the recording
    double conversionTimeMs = 0;
    int decodeSubmissionCount = 0;
    int decodeSubmissionErrorCount = 0;
    int decodeCallbackErrorCount = 0;
    int sessionUnavailableCount = 0;
    int malformedFrameCount = 0;
    int strippedAnnexBPaddingByteCount = 0;
    int filteredNonVCLNALCount = 0;
    // statuses and lasting state
    int lastDecodeStatus = 0;
    int lastCallbackStatus = 0;
    int lastSessionStatus = 0;
    int consecutiveCallbackErrors = 0;
    int totalCallbackErrorCount = 0;
    int backlogDroppedFrameCount = 0; // frames dropped unread, the queue being full or behind
    bool usesSoftwareDecoder = false;
    bool hasSession = false;
    std::int32_t codedWidth = 0;
    std::int32_t codedHeight = 0;
};

} // namespace parlor
