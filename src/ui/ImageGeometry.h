#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace parlor
{

// Where the remote image sits in a view, and how view points become normalised image points:
// (0, 0) is the image's top-left corner, x grows to the right and y downwards, 1 is the full
// width or height. Every layer over the image (input, drawing, cursor) uses these, so a click
// lands where the pixel under the pointer is.

// The image aspect-fitted and centred in a view of `bounds`; none when either has a side <= 0.
std::optional<QRectF> fittedImageRect(QSizeF bounds, QSizeF image);

// The normalised point under `point` (view coordinates), or none in the letterbox bars and
// outside the view. Half-open like pixel rows: the left and top edges belong to the image, the
// right and bottom ones do not, so x and y lie in [0, 1).
std::optional<QPointF> normalizedImagePoint(QSizeF bounds, QSizeF image, QPointF point);

// The normalised point of the image pixel nearest to `point`, for a pointer that left the image
// while a button is held: a release outside still reaches the remote, at the image's edge.
std::optional<QPointF> clampedImagePoint(QSizeF bounds, QSizeF image, QPointF point);

// Size of the scrolled content at a manual zoom: zoomPercent of the image's pixel size, never
// below 1 x 1.
QSizeF zoomedContentSize(double zoomPercent, QSizeF image);

// View position of a normalised image point in an area of `area` that shows the image
// aspect-fitted and centred; an image side of 0 counts as 1, so nothing divides by zero.
QPointF imagePointInArea(QPointF normalised, QSizeF area, QSizeF image);

// Wheel movement in units of 1/120 notch, handed over in whole notches: a slow trackpad or a
// high-resolution wheel adds up until one notch is reached, and the rest waits for the next event.
class WheelAccumulator
{
public:
    static constexpr double unitsPerNotch = 120;

    // Adds `units`; returns the delta to send (whole notches x 120, sign kept), or none when less
    // than one notch has gathered. A remainder that is no longer a sane number is dropped.
    std::optional<qint64> add(double units);
    double remainder() const { return m_remainder; }

private:
    double m_remainder = 0;
};

} // namespace parlor
