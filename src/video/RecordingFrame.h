#pragma once

#include <QImage>

namespace parlor
{

// One displayed image for the recording, stamped with the seconds since the recorder started.
struct RecordingFrame {
    QImage image;
    double seconds = 0;
};

} // namespace parlor
