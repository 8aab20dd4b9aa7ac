#pragma once

#include "video/DecodedPicture.h"

#include <cstdint>
#include <memory>

namespace parlor
{

// One decoded frame of the direct path's standard video track, not converted yet: as the relay's
// pictures, it is converted when a screen takes it, at the size shown.
struct DirectVideoFrameDelivery {
    std::shared_ptr<DecodedPicture> picture;
    double convertedAt = 0; // uptime in seconds when the renderer handed it on
    double conversionMs = 0; // how long the renderer took from the decoder's output to handing it on
    std::uint32_t rtpTimestamp = 0;
};

} // namespace parlor
