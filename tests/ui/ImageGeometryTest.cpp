/*
 * Checks the arithmetic that ties view points to image positions, and the gathering of wheel
 * movement into whole notches. An image is scaled to fit its view and centred, and a point on it
 * becomes a fraction of the image's width and height. Plain mapping gives no value for a point on
 * the bars, while clamping pulls such a point to the nearest edge. The reverse mapping places
 * overlays and does not clamp. The wheel cases keep one accumulator through several calls, so
 * their order matters.
 */
#include "ui/ImageGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace parlor;

namespace
{

std::optional<QPointF> at(QSizeF bounds, QSizeF image, QPointF point)
{
    return normalizedImagePoint(bounds, image, point);
}

TEST(ImageGeometry, SquareImageInAWideViewIsCentredWithBarsLeftAndRight)
{
    const QSizeF view(200, 100), image(100, 100);
    // The height limits the scale to 1, and the 100 units of width left over are split into two
    // bars of 50.
    EXPECT_EQ(fittedImageRect(view, image), QRectF(50, 0, 100, 100));
    EXPECT_EQ(at(view, image, { 50, 0 }), QPointF(0, 0)) << "top-left corner";
    EXPECT_EQ(at(view, image, { 100, 50 }), QPointF(0.5, 0.5));
    // The left bar is taken off first: (149.5 - 50) / 100 = 0.995.
    EXPECT_EQ(at(view, image, { 149.5, 99.5 }), QPointF(0.995, 0.995));
    EXPECT_EQ(at(view, image, { 49.9, 50 }), std::nullopt) << "left bar";
    // The left and top edges belong to the image, the right and bottom ones do not, so a mapped
    // coordinate stays below 1.
    EXPECT_EQ(at(view, image, { 150, 50 }), std::nullopt) << "right edge belongs to the bar";
    EXPECT_EQ(at(view, image, { 50, 100 }), std::nullopt) << "bottom edge is outside";
    EXPECT_EQ(at(view, image, { 100, -1 }), std::nullopt) << "outside the view";
}

TEST(ImageGeometry, WideImageInATallViewGetsBarsTopAndBottom)
{
    const QSizeF view(100, 200), image(1920, 1080);
    const QRectF rect = *fittedImageRect(view, image);
    EXPECT_DOUBLE_EQ(rect.width(), 100);
    // The width limits the scale here: 1080 * 100 / 1920 = 56.25, which leaves (200 - 56.25) / 2 =
    // 71.875 above the image.
    EXPECT_DOUBLE_EQ(rect.height(), 56.25);
    EXPECT_DOUBLE_EQ(rect.top(), 71.875);
    EXPECT_EQ(at(view, image, { 50, 71 }), std::nullopt);
    const QPointF p = *at(view, image, { 25, 100 });
    EXPECT_DOUBLE_EQ(p.x(), 0.25);
    EXPECT_DOUBLE_EQ(p.y(), (100 - 71.875) / 56.25);
}

TEST(ImageGeometry, NothingMapsWithoutASize)
{
    // One zero or negative side, of the view or of the image, is enough to give no result, even
    // when clamping.
    for (const auto& [view, image] :
        { std::pair { QSizeF(0, 100), QSizeF(10, 10) }, { QSizeF(100, 0), QSizeF(10, 10) },
            { QSizeF(100, 100), QSizeF(0, 10) }, { QSizeF(100, 100), QSizeF(10, -1) } }) {
        EXPECT_EQ(fittedImageRect(view, image), std::nullopt);
        EXPECT_EQ(at(view, image, { 1, 1 }), std::nullopt);
        EXPECT_EQ(clampedImagePoint(view, image, { 1, 1 }), std::nullopt);
    }
}

TEST(ImageGeometry, ClampingKeepsAHeldPointerOnTheImage)
{
    const QSizeF view(200, 100), image(100, 100);
    EXPECT_EQ(clampedImagePoint(view, image, { 100, 50 }), QPointF(0.5, 0.5)) << "inside: unchanged";
    EXPECT_EQ(clampedImagePoint(view, image, { -40, 50 }), QPointF(0, 0.5));
    EXPECT_EQ(clampedImagePoint(view, image, { 75, -400 }), QPointF(0.25, 0));
    const QPointF farRight = *clampedImagePoint(view, image, { 500, 500 });
    // Clamping stops just short of 1 instead of reaching it, in keeping with the excluded right
    // and bottom edges.
    EXPECT_LT(farRight.x(), 1.0);
    EXPECT_LT(farRight.y(), 1.0);
    EXPECT_GT(farRight.x(), 0.9999);
    // NaN has no nearest edge, so it gives no point even though the y value is usable.
    EXPECT_EQ(clampedImagePoint(view, image, { std::numeric_limits<double>::quiet_NaN(), 1 }), std::nullopt);
}

TEST(ImageGeometry, ManualZoomSizesTheScrolledContent)
{
    EXPECT_EQ(zoomedContentSize(50, { 1920, 1080 }), QSizeF(960, 540));
    // Each side is kept at 1 or more, so neither a zoom of 0 nor an empty image makes the content
    // vanish.
    EXPECT_EQ(zoomedContentSize(0, { 1920, 1080 }), QSizeF(1, 1));
    EXPECT_EQ(zoomedContentSize(200, { 1, 1 }), QSizeF(2, 2));
    EXPECT_EQ(zoomedContentSize(100, { 0, 0 }), QSizeF(1, 1));
}

TEST(ImageGeometry, ImagePointsPlaceOverlaysOnTheFittedImage)
{
    EXPECT_EQ(imagePointInArea({ 0.5, 0.5 }, { 200, 100 }, { 100, 100 }), QPointF(100, 50));
    EXPECT_EQ(imagePointInArea({ 0, 0 }, { 200, 100 }, { 100, 100 }), QPointF(50, 0));
    // Positions outside 0 to 1 are carried on in proportion: 50 - 10 * 100 = -950 across and 0 -
    // 10 * 100 = -1000 down.
    EXPECT_EQ(imagePointInArea({ -10, -10 }, { 200, 100 }, { 100, 100 }), QPointF(-950, -1000))
        << "far outside";
    // A zero image width must not lead to a division by zero that puts infinity or NaN into an
    // overlay's position.
    const QPointF onePixelWide = imagePointInArea({ 1, 1 }, { 100, 100 }, { 0, 50 });
    EXPECT_TRUE(std::isfinite(onePixelWide.x()) && std::isfinite(onePixelWide.y()));
}

TEST(WheelAccumulator, GathersPartialNotchesAndKeepsTheRest)
{
    WheelAccumulator wheel;
    EXPECT_EQ(wheel.add(60), std::nullopt); // half a notch of a line wheel
    EXPECT_EQ(wheel.add(60), 120);
    EXPECT_DOUBLE_EQ(wheel.remainder(), 0);

    // 300 holds two whole notches of 120; the other 60 wait for the next call.
    EXPECT_EQ(wheel.add(25 * 12), 240); // a trackpad's 25 pixels
    EXPECT_DOUBLE_EQ(wheel.remainder(), 60);
    // The kept 60 counts against a turn the other way: 60 - 120 = -60, less than a notch, so
    // nothing is sent. The next -180 makes it -240, two notches back.
    EXPECT_EQ(wheel.add(-10 * 12), std::nullopt);
    EXPECT_DOUBLE_EQ(wheel.remainder(), -60);
    EXPECT_EQ(wheel.add(-180), -240);
    EXPECT_DOUBLE_EQ(wheel.remainder(), 0);
}

TEST(WheelAccumulator, DropsARemainderThatIsNoLongerANumber)
{
    WheelAccumulator wheel;
    // A kept infinity or NaN would spoil each later sum, so the remainder goes back to 0.
    EXPECT_EQ(wheel.add(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_DOUBLE_EQ(wheel.remainder(), 0);
    EXPECT_EQ(wheel.add(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_DOUBLE_EQ(wheel.remainder(), 0);
    // Finite, but far too large for an integer notch count; it is dropped as well, as the normal
    // notch after it shows.
    EXPECT_EQ(wheel.add(1e300), std::nullopt);
    EXPECT_EQ(wheel.add(120), 120) << "works again afterwards";
}

} // namespace
