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

    // A null image when the bytes are not a JPEG picture of exactly `size` (the frame header's),
    // or `size` is above the cap or more than the bytes can carry. Every frame size the bytes
    // declare is read before libavcodec sees them: one larger than `size` is refused undecoded,
    // as the decoder's memory and work follow it.
    QImage decode(QByteArrayView jpeg, QSize size) override;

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

} // namespace parlor
