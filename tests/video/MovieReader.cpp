/*
 * Reads a movie back through libavformat and libavcodec, so a recording can be compared with what
 * an ordinary demuxer and decoder make of it. readMovie goes over the packets once, noting times
 * and flags before each packet goes to the decoder. topLevelBoxes uses no media library: it hops
 * from box header to box header, so it can also look at a file still being written.
 */
#include "MovieReader.h"

#include "video/FFmpegPointers.h"
#include "video/FrameImageConverter.h"

#include <QFile>

#include <algorithm>

namespace parlor::test
{

MovieInfo readMovie(const QString& path, bool keepImages)
{
    MovieInfo info;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return info;
    AVInputFormatContextPtr format(raw);
    // Exactly one stream is required; otherwise opened stays false and the other fields keep their
    // defaults. A decoder that fails to open later leaves opened true with no packets listed.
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
            ++info.decodedCount;
            if (keepImages)
                info.images.append(converter.convert(*frame));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        info.pts.append(packet->pts);
        info.endTicks = std::max(info.endTicks, packet->pts + packet->duration);
        if (!(packet->flags & AV_PKT_FLAG_CORRUPT))
            info.wholeEndTicks = std::max(info.wholeEndTicks, packet->pts + packet->duration);
        info.keyFrames.append(packet->flags & AV_PKT_FLAG_KEY);
        info.dtsEqualsPts = info.dtsEqualsPts && packet->dts == packet->pts;
        avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        receive();
    }
    // A null packet starts draining: pictures the decoder still holds come out in the last receive
    // and would otherwise be missing from decodedCount.
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return info;
}

QStringList topLevelBoxes(const QString& path)
{
    QStringList boxes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    while (!file.atEnd()) {
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            break;
        const auto byte = [&](int i) { return quint64(quint8(header[i])); };
        quint64 size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        boxes.append(QString::fromLatin1(header.mid(4, 4)));
        // A size of 1 means the real size is in the 64-bit field after the type. With fewer than
        // 16 bytes read it stays 1, and the check below ends the walk.
        if (size == 1 && header.size() == 16) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | byte(i);
        } else if (size == 0) {
            break; // to the end of the file
        }
        // The size includes the header: for a 32-byte box at 0, 16 bytes have been read, so the
        // seek goes to 16 - 16 + 32 = 32.
        if (size < 8 || !file.seek(file.pos() - header.size() + qint64(size)))
            break;
    }
    return boxes;
}

} // namespace parlor::test
