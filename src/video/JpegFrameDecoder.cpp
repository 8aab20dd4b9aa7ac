#include "video/JpegFrameDecoder.h"

#include "video/H264DecodeSession.h"

#include <cstring>

namespace parlor
{

bool JpegFrameDecoder::open()
{
    if (m_codec)
        return true;
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!decoder)
        return false;
    AVCodecContextPtr codec(avcodec_alloc_context3(decoder));
    m_packet.reset(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    if (!codec || !m_packet || !m_frame)
        return false;
    codec->max_pixels = maximumPicturePixels;
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return false;
    m_codec = std::move(codec);
    return true;
}

QImage JpegFrameDecoder::decode(QByteArrayView jpeg)
{
    if (jpeg.isEmpty() || jpeg.size() > H264DecodeSession::maximumSampleBytes || !open())
        return {};
    av_packet_unref(m_packet.get());
    if (av_new_packet(m_packet.get(), static_cast<int>(jpeg.size())) < 0)
        return {};
    std::memcpy(m_packet->data, jpeg.data(), jpeg.size());
    m_packet->flags |= AV_PKT_FLAG_KEY;

    QImage image;
    if (avcodec_send_packet(m_codec.get(), m_packet.get()) >= 0) {
        // The JPEG decoder has no delay: its picture, if any, is ready now.
        while (avcodec_receive_frame(m_codec.get(), m_frame.get()) >= 0) {
            image = m_converter.convert(*m_frame);
            av_frame_unref(m_frame.get());
        }
    }
    av_packet_unref(m_packet.get());
    return image;
}

} // namespace parlor
