#pragma once

#include "protocol/ScreenInfoPayload.h"

namespace parlor
{

// The agent's screen layout comes as 64-bit numbers. Real desktops are far smaller than this
// bound; keeping every size and coordinate within it keeps every sum of two of them, and their
// difference to a frame's size, well inside the integers the geometry uses.
inline constexpr qint64 screenCoordinateLimit = qint64(1) << 24;

inline bool isPlausibleScreenCoordinate(qint64 value)
{
    return value >= -screenCoordinateLimit && value <= screenCoordinateLimit;
}

inline bool isPlausibleScreenSize(qint64 value)
{
    return value >= 0 && value <= screenCoordinateLimit;
}

// No negative size, every coordinate and index within the bound.
inline bool isPlausibleMonitor(const MonitorInfoPayload& monitor)
{
    return isPlausibleScreenCoordinate(monitor.index) && isPlausibleScreenCoordinate(monitor.streamX)
        && isPlausibleScreenCoordinate(monitor.streamY) && isPlausibleScreenSize(monitor.streamWidth)
        && isPlausibleScreenSize(monitor.streamHeight);
}

inline bool isPlausibleScreenLayout(const ScreenInfoPayload& screen)
{
    if (!isPlausibleScreenSize(screen.width) || !isPlausibleScreenSize(screen.height))
        return false;
    for (const MonitorInfoPayload& monitor : screen.monitors) {
        if (!isPlausibleMonitor(monitor))
            return false;
    }
    return true;
}

} // namespace parlor
