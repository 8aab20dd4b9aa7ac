#pragma once

#include <QImage>

#include <cstdint>

namespace parlor
{

// One frame of the direct path's standard video track, converted to an image.
struct DirectVideoFrameDelivery {
    QImage image;
    double convertedAt = 0; // uptime in seconds when the conversion finished
    double conversionMs = 0; // how long the conversion took
    std::uint32_t rtpTimestamp = 0;
};

} // namespace parlor
