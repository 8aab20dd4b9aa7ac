/*
 * Converts a point of the main view, normalised to 0..1, into a monitor index and a point
 * normalised to that monitor. The point is scaled to stream pixels, the first listed monitor
 * containing it is chosen, and its offset and size are taken out again. The QVariant form hands
 * the same result to callers that need a map.
 */
#include "model/ViewerModel.h"

#include <algorithm>

namespace parlor
{

std::optional<MonitorPoint> ViewerModel::monitorLocation(double x, double y, std::optional<qint64> on) const
{
    // With windows detached the main view stands for the primary monitor alone, so the point is
    // already normalised to it.
    if (m_detachedMonitorCount >= 1) {
        if (const std::optional<MonitorInfoPayload> primary = primaryMonitor())
            return MonitorPoint { primary->index, x, y };
    }
    if (!m_drawingScreenInfo || m_drawingScreenInfo->width < 1 || m_drawingScreenInfo->height < 1
        || m_drawingScreenInfo->monitors.isEmpty())
        return MonitorPoint { 0, x, y };
    const double px = x * double(m_drawingScreenInfo->width);
    const double py = y * double(m_drawingScreenInfo->height);
    for (const MonitorInfoPayload& monitor : m_drawingScreenInfo->monitors) {
        // Accepted layouts are within bounds; the sums are taken in floating point all the same.
        const bool inside = double(monitor.streamX) <= px
            && px <= double(monitor.streamX) + double(monitor.streamWidth) && double(monitor.streamY) <= py
            && py <= double(monitor.streamY) + double(monitor.streamHeight);
        if (!inside)
            continue;
        if (monitor.streamWidth < 1 || monitor.streamHeight < 1)
            return std::nullopt;
        // A caller that names a monitor keeps it even when the point has left it, with the result
        // clamped to its edge. If that monitor is not listed with a usable size, the containing
        // one is used.
        if (on && *on != monitor.index) {
            for (const MonitorInfoPayload& kept : m_drawingScreenInfo->monitors) {
                if (kept.index != *on || kept.streamWidth < 1 || kept.streamHeight < 1)
                    continue;
                return MonitorPoint { kept.index,
                    std::clamp((px - double(kept.streamX)) / double(kept.streamWidth), 0.0, 1.0),
                    std::clamp((py - double(kept.streamY)) / double(kept.streamHeight), 0.0, 1.0) };
            }
        }
        // On a 3840x1080 desktop with a 1920-wide monitor at streamX 1920, x = 0.75 gives px =
        // 2880 and (2880 - 1920) / 1920 = 0.5.
        return MonitorPoint { monitor.index, (px - double(monitor.streamX)) / double(monitor.streamWidth),
            (py - double(monitor.streamY)) / double(monitor.streamHeight) };
    }
    return std::nullopt;
}

QVariant ViewerModel::monitorLocationValue(double x, double y) const
{
    const std::optional<MonitorPoint> location = monitorLocation(x, y);
    if (!location)
        return {};
    return QVariantMap { { QStringLiteral("monitorIndex"), location->monitorIndex },
        { QStringLiteral("x"), location->x }, { QStringLiteral("y"), location->y } };
}

} // namespace parlor
