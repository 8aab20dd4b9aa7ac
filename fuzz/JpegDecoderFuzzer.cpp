// JpegFrameDecoder::decode on any bytes: a null image or a picture of the size its header gave.

#include "FuzzSupport.h"
#include "video/JpegFrameDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace parlor;
    // A decoder per input: one keeps libavcodec state between pictures, and a finding must
    // reproduce from its input alone.
    JpegFrameDecoder decoder;
    const QImage image = decoder.decode(fuzz::bytesOf(data, size));
    if (image.isNull())
        return 0;
    FUZZ_CHECK(image.width() > 0 && image.height() > 0);
    FUZZ_CHECK(qint64(image.width()) * image.height() <= JpegFrameDecoder::maximumPicturePixels);
    FUZZ_CHECK(image.format() == QImage::Format_ARGB32_Premultiplied);
    // Touch every row: a converter that wrote short of the image leaves nothing to find, one that
    // handed out too small a buffer shows here under AddressSanitizer.
    volatile uchar sink = 0;
    for (int y = 0; y < image.height(); ++y)
        sink = sink ^ image.constScanLine(y)[qsizetype(image.width()) * 4 - 1];
    return 0;
}
