#pragma once

#include <QImage>
#include <QSize>

namespace parlor
{

// A decoded picture that is not converted yet: the decoder posts these, and a picture is turned
// into an image only when a screen takes it (or the sink wants it), so that pictures replaced
// unread cost no conversion.
class DecodedPicture
{
public:
    virtual ~DecodedPicture() = default;
    // The picture's own size.
    virtual QSize size() const = 0;
    // An opaque 32-bit image of the picture (Format_RGB32) at `size` (empty, or not smaller:
    // its own), or a null image when it cannot be converted. Any thread.
    virtual QImage convert(QSize size) = 0;
};

} // namespace parlor
