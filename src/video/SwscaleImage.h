#pragma once

#include <QImage>

namespace parlor
{

// Images that libswscale writes into. Its vector code stores whole blocks of pixels, so for a
// picture narrower than a block it writes past the end of the last row (up to 60 bytes for
// BGRA from 4:2:0 or 4:2:2 in libswscale 6.7): an image of exactly width x height x 4 bytes is a
// heap overflow that AddressSanitizer cannot see, swscale not being instrumented. These images
// have rows padded to 64 bytes, a spare row after the last, and a guard pattern after that which
// `swscaleGuardIntact` checks once swscale has returned.
struct SwscaleImageLayout {
    static constexpr int strideAlignment = 64;
    static constexpr int spareRows = 1;
    static constexpr int guardBytes = 64;

    static qsizetype stride(int width)
    {
        return (qsizetype(width) * 4 + strideAlignment - 1) / strideAlignment * strideAlignment;
    }
    // Pixels and spare row, without the guard.
    static qsizetype usableBytes(int width, int height)
    {
        return stride(width) * (qsizetype(height) + spareRows);
    }
};

// A four-byte-per-pixel image (format: Format_ARGB32, Format_RGBX8888, ...) laid out as above,
// or a null image when the memory cannot be had. Copies of it share the buffer as QImages do.
QImage allocateSwscaleImage(int width, int height, QImage::Format format);

// False when something wrote over the guard behind `image` (made by allocateSwscaleImage).
bool swscaleGuardIntact(const QImage& image);

} // namespace parlor
