#include "video/FrameImageConverter.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace parlor;

namespace
{

AVFramePtr flatFrame(AVPixelFormat format, int y, int cb, int cr,
    AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED, AVColorRange range = AVCOL_RANGE_UNSPECIFIED)
{
    AVFramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = 64;
    frame->height = 32;
    frame->colorspace = colorspace;
    frame->color_range = range;
    av_frame_get_buffer(frame.get(), 0);
    for (int row = 0; row < 32; ++row)
        std::memset(frame->data[0] + row * frame->linesize[0], y, 64);
    for (int row = 0; row < 16; ++row) {
        std::memset(frame->data[1] + row * frame->linesize[1], cb, 32);
        std::memset(frame->data[2] + row * frame->linesize[2], cr, 32);
    }
    return frame;
}

} // namespace

TEST(FrameImageConverter, AnImageStillHeldIsNeverWrittenAgain)
{
    FrameImageConverter converter;
    const QImage held = converter.convert(*flatFrame(AV_PIX_FMT_YUV420P, 235, 128, 128)); // white
    ASSERT_EQ(held.format(), QImage::Format_RGB32); // opaque, uploaded as is
    ASSERT_EQ(held.pixel(10, 10), qRgb(255, 255, 255));
    QList<const uchar*> others;
    for (int i = 0; i < 12; ++i) { // twice what the pool keeps
        const QImage other = converter.convert(*flatFrame(AV_PIX_FMT_YUV420P, 16, 128, 128)); // black, let go
        EXPECT_EQ(other.pixel(10, 10), qRgb(0, 0, 0));
        others.append(other.constBits());
    }
    EXPECT_EQ(held.pixel(10, 10), qRgb(255, 255, 255));
    EXPECT_FALSE(others.contains(held.constBits()));
    // Images every receiver let go of are written again rather than allocated anew.
    EXPECT_EQ(others.first(), others.last());
}

TEST(FrameImageConverter, RangeAndColourMatrixFollowThePicture)
{
    const struct {
        const char* name;
        AVPixelFormat format;
        int y, cb, cr;
        AVColorSpace colorspace;
        AVColorRange range;
        QRgb expected;
    } cases[] = {
        { "limited-range white", AV_PIX_FMT_YUV420P, 235, 128, 128, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG,
            qRgb(255, 255, 255) },
        { "limited-range black", AV_PIX_FMT_YUV420P, 16, 128, 128, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG,
            qRgb(0, 0, 0) },
        // Read as limited range, 200 would come out as 215.
        { "full-range grey", AV_PIX_FMT_YUV420P, 200, 128, 128, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG,
            qRgb(200, 200, 200) },
        { "JPEG pixel format is full range", AV_PIX_FMT_YUVJ420P, 200, 128, 128, AVCOL_SPC_UNSPECIFIED,
            AVCOL_RANGE_UNSPECIFIED, qRgb(200, 200, 200) },
        // The same red-ish sample under the two matrices: green tells them apart.
        { "BT.601", AV_PIX_FMT_YUV420P, 81, 90, 240, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, qRgb(255, 0, 0) },
        { "BT.709", AV_PIX_FMT_YUV420P, 81, 90, 240, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, qRgb(255, 24, 0) },
    };
    // One converter: each change of range or matrix must take effect, at the picture's own size
    // and scaled down on the way (an odd width is made even).
    FrameImageConverter converter;
    const struct {
        QSize asked, made;
    } sizes[] = { { {}, { 64, 32 } }, { { 41, 20 }, { 40, 20 } }, { { 64, 16 }, { 64, 16 } } };
    for (const auto& size : sizes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.made.width()) + "x"
                + std::to_string(size.made.height()));
            const QImage image
                = converter.convert(*flatFrame(c.format, c.y, c.cb, c.cr, c.colorspace, c.range), size.asked);
            ASSERT_EQ(image.size(), size.made);
            const QRgb pixel = image.pixel(size.made.width() / 2, size.made.height() / 2);
            EXPECT_NEAR(qRed(pixel), qRed(c.expected), 4);
            EXPECT_NEAR(qGreen(pixel), qGreen(c.expected), 4);
            EXPECT_NEAR(qBlue(pixel), qBlue(c.expected), 4);
        }
    }
}

// Down to a pixel or two, and never above the picture's own size.
TEST(FrameImageConverter, ExtremeSizesStayInsideTheirImages)
{
    FrameImageConverter converter;
    const struct {
        QSize asked, made;
    } sizes[] = { { { 1, 1 }, { 2, 1 } }, { { 3, 3 }, { 2, 3 } }, { { 128, 16 }, { 64, 32 } },
        { { 63, 31 }, { 62, 31 } } };
    for (const auto& size : sizes) {
        const QImage image = converter.convert(*flatFrame(AV_PIX_FMT_YUV420P, 235, 128, 128), size.asked);
        EXPECT_EQ(image.size(), size.made);
        EXPECT_GE(qGray(image.pixel(0, 0)), 250) << "white, within rounding";
    }
}
