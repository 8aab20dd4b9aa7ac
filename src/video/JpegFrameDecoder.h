#pragma once

#include "video/FFmpegPointers.h"
#include "video/FrameImageConverter.h"
#include "video/H264DecodeSession.h"
#include "video/VideoCodecs.h"

#include <QByteArrayView>
#include <QImage>

namespace parlor
{

// Still-image (JPEG) frames of the video stream, decoded with libavcodec's JPEG decoder and
// converted to BGRA like the H.264 pictures. One thread at a time.
class JpegFrameDecoder final : public StillImageDecoder
{
public:
    // Same cap as the H.264 session: nothing bigger than this is a screen.
    static constexpr int maximumPicturePixels = H264DecodeSession::maximumPicturePixels;
    // Each 8 x 8 block of a component that a scan covers costs at least one bit, and the most
    // coarsely sampled component (a quarter of the picture's width and height) has one block per
    // 1,024 pixels. A picture larger than its bytes can carry is mostly not in them; libavcodec
    // would still fill and convert all of it (a progressive frame header and an empty scan make a
    // whole picture), so its cost would be the far side's choice rather than its data's.
    static constexpr qint64 maximumPixelsPerByte = 8 * 1024;
    // How many times over its picture's blocks a still's scans may go, all told, and over their
    // coefficients. libavcodec visits every block a scan covers, and in refining them every
    // coefficient of the scan's spectral range that earlier scans made nonzero, while a scan of
    // end-of-band runs covers 32,767 blocks in 3 bytes: the bytes do not bound this work. A
    // baseline still goes over its blocks and coefficients once; the usual progressive script (ten
    // scans) over its blocks about five times (six over the luma's, four over each chroma
    // component's) and over its coefficients about three times. The bounds leave five and nearly
    // three times that to encoders that split the spectrum or the bits further; a still coding
    // every coefficient and bit in its own scan goes over its blocks hundreds of times and its
    // coefficients eleven. At 8192 x 4352 a pass over a component's blocks costs about 1 ms, one
    // refining all its coefficients about 40 ms.
    static constexpr qint64 maximumScanPasses = 32;
    static constexpr qint64 maximumCoefficientPasses = 8;

    // A null image when the bytes are not a JPEG picture of exactly `size` (the frame header's),
    // or `size` is above the cap or more than the bytes can carry, or its scans go over its blocks
    // or coefficients more often than the bounds above. Every frame size and scan the bytes
    // declare is read before libavcodec sees them: a frame larger than `size` is refused
    // undecoded, as the decoder's memory and work follow it. `refusal`, when given, is set to a
    // line saying why a still was refused before decoding, and cleared otherwise.
    QImage decode(QByteArrayView jpeg, QSize size, QString* refusal = nullptr) override;

private:
    bool open();

    AVCodecContextPtr m_codec;
    AVPacketPtr m_packet;
    AVFramePtr m_frame;
    FrameImageConverter m_converter { 2 }; // stills are rare: keep little
};

// Whether `jpeg` declares at least one frame (SOFn marker) and none larger than `size` in either
// direction. Every marker-shaped pair of bytes counts, wherever it lies: the decoder finds
// markers by scanning too.
bool jpegFramesFit(QByteArrayView jpeg, QSize size);

// What the scans of a JPEG make the decoder go over, in 8 x 8 blocks of samples (single samples in
// lossless coding) and their coefficients, read from the frame and scan headers alone.
struct JpegScanCost {
    qint64 scans = 0; // start-of-scan markers after a frame header
    qint64 coveredBlocks = 0; // the blocks those scans cover, summed over the scans
    qint64 coveredCoefficients = 0; // each block counted with the coefficients its scan covers
    qint64 frameBlocks = 0; // the blocks of the largest frame declared, over all its components
    qint64 frameCoefficients = 0; // and their coefficients
};

// Like `jpegFramesFit`, every marker-shaped pair of bytes counts. A scan covers the blocks of the
// components it names in the last frame header before it: a scan of one component its blocks, an
// interleaved one whole units of every component it names (the DC scans of progressive coding,
// and most baseline scans). In each block it covers the coefficients of its spectral range when
// progressive, all 64 otherwise. A scan header that does not parse covers the whole frame.
JpegScanCost jpegScanCost(QByteArrayView jpeg);

} // namespace parlor
