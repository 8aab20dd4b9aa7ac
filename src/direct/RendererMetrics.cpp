/*
 * Sums conversion times frame by frame and, once the window has run its length, turns them into
 * one log line and clears the sums.
 */
#include "direct/RendererMetrics.h"

#include <algorithm>

namespace parlor
{

std::optional<QString> RendererMetrics::frameConverted(
    double now, double conversionMs, quint32 rtpTimestamp, int width, int height)
{
    ++m_frameCount;
    m_totalMs += conversionMs;
    m_maxMs = std::max(m_maxMs, conversionMs);
    const double elapsed = now - m_startedAt;
    if (elapsed < window)
        return std::nullopt;
    // The rate uses the real elapsed time, not the nominal window: 75 frames over 2.5 s give
    // fps=30.0.
    const QString line = QString::asprintf(
        "renderer fps=%.1f conversionAvgMs=%.2f conversionMaxMs=%.2f rtpTimestamp=%d size=%dx%d",
        m_frameCount / elapsed, m_totalMs / std::max(m_frameCount, 1), m_maxMs, qint32(rtpTimestamp), width,
        height);
    m_startedAt = now;
    m_frameCount = 0;
    m_totalMs = 0;
    m_maxMs = 0;
    return line;
}

} // namespace parlor
