#include "MovieReader.h"

#include "video/FFmpegPointers.h"
#include "video/FrameImageConverter.h"

#include <QFile>

namespace parlor::test
{

MovieInfo readMovie(const QString& path)
{
    MovieInfo info;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return info;
    AVInputFormatContextPtr format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0 || format->nb_streams != 1)
        return info;
    const AVStream* stream = format->streams[0];
    info.opened = true;
    info.codec = QString::fromLatin1(avcodec_get_name(stream->codecpar->codec_id));
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    info.timeBaseNum = stream->time_base.num;
    info.timeBaseDen = stream->time_base.den;
    info.durationTicks = stream->duration;

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContextPtr decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return info;
    AVPacketPtr packet(av_packet_alloc());
    AVFramePtr frame(av_frame_alloc());
    FrameImageConverter converter;
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            info.images.append(converter.convert(*frame));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        info.pts.append(packet->pts);
        info.keyFrames.append(packet->flags & AV_PKT_FLAG_KEY);
        info.dtsEqualsPts = info.dtsEqualsPts && packet->dts == packet->pts;
        avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        receive();
    }
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return info;
}

} // namespace parlor::test
