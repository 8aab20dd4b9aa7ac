/*
 * Allocates the 32-bit images that swscale fills, and afterwards tells whether a write ran past
 * their spare row by comparing the bytes behind it with the pattern set at allocation.
 */
#include "video/SwscaleImage.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <cstring>

namespace parlor
{

namespace
{

constexpr unsigned char guardByte = 0xA5;

void freeBuffer(void* buffer)
{
    av_free(buffer);
}

const uchar* guardOf(const QImage& image)
{
    // constBits does not detach; a detached copy would have no guard behind it. A 10 x 2 image has
    // 64-byte rows, so its guard starts at 64 * 3 = 192.
    return image.constBits() + SwscaleImageLayout::usableBytes(image.width(), image.height());
}

} // namespace

QImage allocateSwscaleImage(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0 || QImage::toPixelFormat(format).bitsPerPixel() != 32)
        return {};
    const qsizetype stride = SwscaleImageLayout::stride(width);
    const qsizetype usable = SwscaleImageLayout::usableBytes(width, height);
    if (stride > std::numeric_limits<int>::max() || usable > std::numeric_limits<qsizetype>::max() / 2)
        return {};
    auto* buffer = static_cast<uchar*>(av_malloc(usable + SwscaleImageLayout::guardBytes));
    if (!buffer)
        return {};
    std::memset(buffer + usable, guardByte, SwscaleImageLayout::guardBytes);
    QImage image(buffer, width, height, stride, format, &freeBuffer, buffer);
    // A null image has not taken over the buffer, so it is freed here.
    if (image.isNull())
        av_free(buffer);
    return image;
}

bool swscaleGuardIntact(const QImage& image)
{
    const uchar* guard = guardOf(image);
    for (int i = 0; i < SwscaleImageLayout::guardBytes; ++i) {
        if (guard[i] != guardByte)
            return false;
    }
    return true;
}

} // namespace parlor
