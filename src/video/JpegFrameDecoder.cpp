#include "video/JpegFrameDecoder.h"

#include <QtEndian>

#include <cstring>

namespace parlor
{

namespace
{

// The start-of-frame markers: every coding process, and JPEG-LS, which libavcodec reads as well.
bool isStartOfFrame(unsigned char marker)
{
    return (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
        || marker == 0xf7;
}

} // namespace

bool jpegFramesFit(QByteArrayView jpeg, QSize size)
{
    // Marker, segment length, sample precision, then height and width.
    constexpr qsizetype frameHeaderBytes = 9;
    bool declared = false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    for (qsizetype at = 0; at + 1 < jpeg.size(); ++at) {
        if (bytes[at] != 0xff || !isStartOfFrame(bytes[at + 1]))
            continue;
        if (jpeg.size() - at < frameHeaderBytes)
            return false;
        const int height = qFromBigEndian<quint16>(bytes + at + 5);
        const int width = qFromBigEndian<quint16>(bytes + at + 7);
        if (width > size.width() || height > size.height())
            return false;
        declared = true;
    }
    return declared;
}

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

QImage JpegFrameDecoder::decode(QByteArrayView jpeg, QSize size)
{
    const qint64 pixels = qint64(size.width()) * size.height();
    if (size.width() < 1 || size.height() < 1 || pixels > maximumPicturePixels
        || pixels > qint64(jpeg.size()) * maximumPixelsPerByte)
        return {};
    if (jpeg.isEmpty() || jpeg.size() > H264DecodeSession::maximumSampleBytes || !jpegFramesFit(jpeg, size)
        || !open())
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
            // A picture of another size than announced (a smaller frame, a field pair) is not
            // what the header said: not converted, not shown.
            if (m_frame->width == size.width() && m_frame->height == size.height())
                image = m_converter.convert(*m_frame);
            av_frame_unref(m_frame.get());
        }
    }
    av_packet_unref(m_packet.get());
    return image;
}

} // namespace parlor
