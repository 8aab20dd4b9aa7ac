#pragma once

#include "video/FFmpegPointers.h"
#include "video/FrameImageConverter.h"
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
    // Same cap as the H.264 session: a JPEG header names its own size, and nothing bigger than
    // this is a screen.
    static constexpr int maximumPicturePixels = 8192 * 8192;

    // A null image when the bytes are not a JPEG picture.
    QImage decode(QByteArrayView jpeg) override;

private:
    bool open();

    AVCodecContextPtr m_codec;
    AVPacketPtr m_packet;
    AVFramePtr m_frame;
    FrameImageConverter m_converter { 2 }; // stills are rare: keep little
};

} // namespace parlor
