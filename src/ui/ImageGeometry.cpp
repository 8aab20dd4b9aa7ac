/*
 * Converts between view points and normalised image points, sizes zoomed content and gathers wheel
 * movement into whole notches. Both view-to-image conversions take the image's place from
 * fittedImageRect; imagePointInArea works out the same fit itself for the way back, so a change to
 * one must be made in the other.
 */
#include "ui/ImageGeometry.h"

#include <algorithm>
#include <cmath>

namespace parlor
{

namespace
{
// Above this many notches in one go the remainder is garbage (a driver bug or an overflow), not
// a scroll a person made; 2^53 also keeps the conversion to qint64 exact.
constexpr double maximumNotches = 9007199254740992.0;
} // namespace

std::optional<QRectF> fittedImageRect(QSizeF bounds, QSizeF image)
{
    if (bounds.width() <= 0 || bounds.height() <= 0 || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    const double widthRatio = bounds.width() / image.width();
    const double heightRatio = bounds.height() / image.height();
    // The smaller ratio lets both sides fit: 1920 x 1080 in a 1000 x 1000 view is shown as 1000 x
    // 562.5, with bars of 218.75 above and below.
    const double scale = heightRatio < widthRatio ? heightRatio : widthRatio;
    const QSizeF fitted(image.width() * scale, image.height() * scale);
    return QRectF(
        QPointF((bounds.width() - fitted.width()) * 0.5, (bounds.height() - fitted.height()) * 0.5), fitted);
}

std::optional<QPointF> normalizedImagePoint(QSizeF bounds, QSizeF image, QPointF point)
{
    const auto rect = fittedImageRect(bounds, image);
    if (!rect)
        return std::nullopt;
    if (point.x() < rect->left() || point.x() >= rect->right() || point.y() < rect->top()
        || point.y() >= rect->bottom())
        return std::nullopt;
    return QPointF((point.x() - rect->left()) / rect->width(), (point.y() - rect->top()) / rect->height());
}

std::optional<QPointF> clampedImagePoint(QSizeF bounds, QSizeF image, QPointF point)
{
    const auto rect = fittedImageRect(bounds, image);
    // std::clamp would hand a NaN coordinate straight through, so it is refused here.
    if (!rect || !std::isfinite(point.x()) || !std::isfinite(point.y()))
        return std::nullopt;
    // The largest double below 1 keeps the result in the same half-open range as
    // normalizedImagePoint.
    const double below1 = std::nextafter(1.0, 0.0);
    const double x = std::clamp((point.x() - rect->left()) / rect->width(), 0.0, below1);
    const double y = std::clamp((point.y() - rect->top()) / rect->height(), 0.0, below1);
    return QPointF(x, y);
}

QSizeF zoomedContentSize(double zoomPercent, QSizeF image)
{
    return QSizeF(std::max(zoomPercent * image.width() / 100.0, 1.0),
        std::max(zoomPercent * image.height() / 100.0, 1.0));
}

QPointF imagePointInArea(QPointF normalised, QSizeF area, QSizeF image)
{
    const double w = std::max(image.width(), 1.0);
    const double h = std::max(image.height(), 1.0);
    const double scale = std::min(area.width() / w, area.height() / h);
    const double shownWidth = w * scale;
    const double shownHeight = h * scale;
    return QPointF(normalised.x() * shownWidth + (area.width() - shownWidth) * 0.5,
        normalised.y() * shownHeight + (area.height() - shownHeight) * 0.5);
}

std::optional<qint64> WheelAccumulator::add(double units)
{
    m_remainder += units;
    // trunc rounds towards zero, so both directions act alike: 50 + 50 + 50 returns 120 and keeps
    // 30, and -150 returns -120 and keeps -30.
    const double notches = std::trunc(m_remainder / unitsPerNotch);
    // Must precede the cast to qint64, which is undefined for values out of range. Without the
    // reset, an infinite or NaN remainder would spoil every later call.
    if (!std::isfinite(notches) || std::abs(notches) > maximumNotches) {
        m_remainder = 0;
        return std::nullopt;
    }
    if (notches == 0)
        return std::nullopt;
    const qint64 delta = static_cast<qint64>(notches) * static_cast<qint64>(unitsPerNotch);
    m_remainder -= static_cast<double>(delta);
    return delta;
}

} // namespace parlor
