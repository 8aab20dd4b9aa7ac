#pragma once

#include <QString>

#include <optional>

namespace parlor
{

// The statistics window of the video-track renderer: counts conversions and, with the first
// frame that finds the window at least 2 s old, gives the "WEBRTC_VIDEO" line and starts a new
// window. No timer: while no frames arrive, no line is written.
class RendererMetrics
{
public:
    explicit RendererMetrics(double startedAt)
        : m_startedAt(startedAt)
    {
    }

    // One converted frame that finished at `now` after `conversionMs`; the line to log, if due.
    std::optional<QString> frameConverted(
        double now, double conversionMs, quint32 rtpTimestamp, int width, int height);

    static constexpr double window = 2.0;

private:
    double m_startedAt;
    int m_frameCount = 0;
    double m_totalMs = 0;
    double m_maxMs = 0;
};

} // namespace parlor
