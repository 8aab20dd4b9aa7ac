// libswscale writes past the last row of narrow pictures (the vector code stores whole blocks of
// pixels). Every small size goes through both decoders, in each chroma sampling the decoder takes
// (the JPEG one all three, the H.264 one 4:2:0), and the guard behind each destination image must
// come back untouched: a destination sized exactly width x height x 4 fails here, not only under
// valgrind.

#include "DecoderTestSupport.h"

#include "video/JpegFrameDecoder.h"
#include "video/SwscaleImage.h"

#include <gtest/gtest.h>

using namespace parlor;
using namespace parlor::test;

namespace
{

constexpr int maximumWidth = 64;
constexpr int maximumHeight = 40;

struct Sampling {
    const char* name;
    std::uint8_t jpegLumaFactors; // horizontal and vertical sampling factors of the Y component
};

void PrintTo(const Sampling& sampling, std::ostream* out)
{
    *out << sampling.name;
}

constexpr Sampling samplings[] = {
    { "yuv420", 0x22 },
    { "yuv422", 0x21 },
    { "yuv444", 0x11 },
};

// SOI, a baseline frame header of three components, EOI: no tables and no scan, which the JPEG
// decoder still turns into a picture (of undefined content) of the declared size and sampling.
QByteArray headerOnlyJpeg(int width, int height, std::uint8_t lumaFactors)
{
    const unsigned char bytes[] = { 0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, std::uint8_t(height >> 8),
        std::uint8_t(height), std::uint8_t(width >> 8), std::uint8_t(width), 3, 1, lumaFactors, 0, 2, 0x11, 0,
        3, 0x11, 0, 0xFF, 0xD9 };
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void expectIntactImage(const QImage& image, int width, int height)
{
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(width, height));
    EXPECT_TRUE(swscaleGuardIntact(image));
}

class NarrowFrames : public DecoderTest, public ::testing::WithParamInterface<Sampling>
{
};

class NarrowH264Frames : public DecoderTest
{
};

} // namespace

TEST(NarrowFrame, TheReportedTwentyThreeByteJpegDecodes)
{
    // 2 x 34 in 4:2:0: the Release viewer aborted on its first such frame.
    const QByteArray jpeg = QByteArray::fromBase64("/9j/wAARCAAiAAIDASIAAhEAAxEA/9k=");
    ASSERT_EQ(jpeg, headerOnlyJpeg(2, 34, 0x22));
    JpegFrameDecoder decoder;
    expectIntactImage(decoder.decode(jpeg, QSize(2, 34)), 2, 34);
}

TEST_P(NarrowFrames, JpegStillsOfEverySmallSizeStayInsideTheirImages)
{
    JpegFrameDecoder decoder; // one decoder: its pooled images are reused across sizes
    for (int width = 1; width <= maximumWidth; ++width) {
        for (int height = 1; height <= maximumHeight; ++height) {
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(width).arg(height).toStdString());
            expectIntactImage(decoder.decode(headerOnlyJpeg(width, height, GetParam().jpegLumaFactors),
                                  QSize(width, height)),
                width, height);
            if (HasFatalFailure())
                return;
        }
    }
}

// In 4:2:0, H.264's cropping expresses even sizes only.
TEST_F(NarrowH264Frames, KeyFramesOfEverySmallSizeStayInsideTheirImages)
{
    for (int width = 2; width <= maximumWidth; width += 2) {
        for (int height = 2; height <= maximumHeight; height += 2) {
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(width).arg(height).toStdString());
            StreamOptions options;
            options.width = width;
            options.height = height;
            options.frameCount = 1;
            const qsizetype before = images.size();
            play(wrapStream(encodeH264(options), width, height));
            ASSERT_EQ(images.size(), before + 1);
            expectIntactImage(images.last(), width, height);
            images.clear();
            if (HasFatalFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samplings, NarrowFrames, ::testing::ValuesIn(samplings),
    [](const ::testing::TestParamInfo<Sampling>& info) { return std::string(info.param.name); });
