// The vector code that scales a picture's planes down before they are converted.
#include "video/PlaneScaler.h"
#include "video/FrameImageConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace parlor;

namespace
{

constexpr uint8_t untouched = 0x5a;

// Two-tap bilinear at pixel centres with the outer pixels repeated, in floating point.
int reference(
    const std::vector<uint8_t>& plane, int width, int height, int x, int y, int toWidth, int toHeight)
{
    const double atX = std::max(0.0, (x + 0.5) * width / toWidth - 0.5);
    const double atY = std::max(0.0, (y + 0.5) * height / toHeight - 0.5);
    const int x0 = std::min(int(atX), width - 1), y0 = std::min(int(atY), height - 1);
    const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const double fx = atX - x0, fy = atY - y0;
    const auto at
        = [&](int row, int column) { return double(plane[size_t(row) * size_t(width) + size_t(column)]); };
    const double top = at(y0, x0) * (1 - fx) + at(y0, x1) * fx;
    const double bottom = at(y1, x0) * (1 - fx) + at(y1, x1) * fx;
    return int(std::lround(top * (1 - fy) + bottom * fy));
}

} // namespace

TEST(PlaneScaler, TakesOnlyScalesFromAHalfToOne)
{
    if (!PlaneScaler::available())
        GTEST_SKIP() << "no AVX2: libswscale scales the planes";
    const struct {
        int fromWidth, fromHeight, toWidth, toHeight;
        bool handled;
    } cases[] = {
        { 1920, 1080, 1728, 972, true },
        { 1920, 1080, 960, 540, true }, // exactly a half
        { 1920, 1080, 958, 540, false }, // narrower than a half
        { 1920, 1080, 960, 539, false },
        { 1920, 1080, 1920, 1080, true },
        { 1920, 1080, 1922, 1000, false }, // wider than its own
        { 1920, 1080, 0, 540, false },
        { 3, 1, 2, 1, true },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaneScaler::handles(c.fromWidth, c.fromHeight, c.toWidth, c.toHeight), c.handled)
            << c.fromWidth << "x" << c.fromHeight << " to " << c.toWidth << "x" << c.toHeight;
    }
    PlaneScaler scaler;
    uint8_t in[4] = {}, out[4] = { untouched, untouched, untouched, untouched };
    EXPECT_FALSE(scaler.scale(in, 4, 4, 1, out, 4, 1, 1));
    EXPECT_EQ(out[0], untouched) << "nothing written when refused";
}

// Within one of the exact value everywhere, edges and the ends of rows that the vector loop does
// not reach included; nothing written past each row's width or after the last row.
TEST(PlaneScaler, MatchesBilinearAndWritesOnlyThePicture)
{
    if (!PlaneScaler::available())
        GTEST_SKIP() << "no AVX2: libswscale scales the planes";
    const struct {
        int fromWidth, fromHeight, toWidth, toHeight;
    } cases[] = {
        { 1920, 1080, 1728, 972 },
        { 960, 540, 864, 486 },
        { 1920, 1080, 960, 540 },
        { 333, 77, 170, 39 }, // odd sizes, a tail after the vector loop
        { 31, 9, 16, 5 },
        { 15, 3, 8, 2 }, // narrower than one vector step
        { 64, 64, 64, 64 },
    };
    PlaneScaler scaler; // one scaler across sizes: its tables follow them
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fromWidth) + "x" + std::to_string(c.fromHeight) + " to "
            + std::to_string(c.toWidth) + "x" + std::to_string(c.toHeight));
        std::vector<uint8_t> plane(size_t(c.fromWidth) * size_t(c.fromHeight));
        uint32_t state = 12345;
        for (uint8_t& value : plane) {
            state = state * 1664525u + 1013904223u;
            value = uint8_t(state >> 24);
        }
        const int stride = c.toWidth + 40;
        std::vector<uint8_t> out(size_t(stride) * size_t(c.toHeight + 2), untouched);
        ASSERT_TRUE(scaler.scale(
            plane.data(), c.fromWidth, c.fromWidth, c.fromHeight, out.data(), stride, c.toWidth, c.toHeight));
        int worst = 0;
        for (int y = 0; y < c.toHeight; ++y) {
            for (int x = 0; x < c.toWidth; ++x) {
                const int expected = reference(plane, c.fromWidth, c.fromHeight, x, y, c.toWidth, c.toHeight);
                worst = std::max(worst, std::abs(out[size_t(y) * size_t(stride) + size_t(x)] - expected));
            }
            for (int x = c.toWidth; x < stride; ++x)
                ASSERT_EQ(out[size_t(y) * size_t(stride) + size_t(x)], untouched)
                    << "row " << y << " column " << x;
        }
        EXPECT_LE(worst, 1);
        EXPECT_TRUE(std::all_of(out.begin() + ptrdiff_t(stride) * c.toHeight, out.end(), [](uint8_t value) {
            return value == untouched;
        })) << "after the last row";
    }
}

// A picture scaled on its way to BGRA keeps each quadrant where it was.
TEST(PlaneScaler, AConvertedPictureKeepsItsQuadrantsWhereTheyWere)
{
    AVFramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 64;
    frame->height = 32;
    frame->color_range = AVCOL_RANGE_MPEG;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    // White at top right and bottom left, black elsewhere; grey chroma.
    for (int row = 0; row < 32; ++row) {
        for (int column = 0; column < 64; ++column)
            frame->data[0][row * frame->linesize[0] + column] = (column >= 32) != (row >= 16) ? 235 : 16;
    }
    for (int row = 0; row < 16; ++row) {
        std::memset(frame->data[1] + row * frame->linesize[1], 128, 32);
        std::memset(frame->data[2] + row * frame->linesize[2], 128, 32);
    }
    FrameImageConverter converter;
    for (const QSize size : { QSize(48, 24), QSize(34, 17), QSize(64, 32) }) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        const QImage image = converter.convert(*frame, size);
        ASSERT_EQ(image.size(), size);
        const int w = size.width(), h = size.height();
        const struct {
            QPoint at;
            int grey;
        } samples[] = { { { w / 4, h / 4 }, 0 }, { { 3 * w / 4, h / 4 }, 255 }, { { w / 4, 3 * h / 4 }, 255 },
            { { 3 * w / 4, 3 * h / 4 }, 0 }, { { 0, 0 }, 0 }, { { w - 1, 0 }, 255 }, { { 0, h - 1 }, 255 },
            { { w - 1, h - 1 }, 0 } };
        for (const auto& sample : samples)
            EXPECT_NEAR(qGray(image.pixel(sample.at)), sample.grey, 3)
                << sample.at.x() << "," << sample.at.y();
    }
}
