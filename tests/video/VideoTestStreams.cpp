/*
 * Makes the video data that decoder tests feed in, and takes it apart again. encodeH264 draws
 * synthetic frames and returns the encoder's packets as access units; wrapStream puts the frame
 * header before each, flagging as key frames those in which hasIdr finds an IDR slice. The unit
 * helpers rest on splitUnits, which cuts an access unit at its start codes, and corruptSlices uses
 * it with joinUnits to damage slices repeatably. Drawing is done in 8-bit samples whatever the bit
 * depth, so deepen has to run between drawing and encoding.
 */
#include "VideoTestStreams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace parlor::test
{

namespace
{

// The libav free functions take the address of a pointer, so each of these deleters passes that of
// its own parameter; unique_ptr then frees the object on an exception too.
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Writes the low byte first whatever the byte order of the host: 96 becomes 60 00 00 00 in hex.
void appendLE32(QByteArray& out, std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// Something like a desktop: sharp-edged blocks of "text" on a light background, and a window that
// slides across it, so that every frame has detail and motion to code.
void fillDesktop(AVFrame* frame, int index)
{
    // The encoder may still hold a reference to the buffers of the frame sent last; this gives the
    // frame buffers of its own before they are drawn over.
    av_frame_make_writable(frame);
    // The window moves 8 pixels a frame and starts over at half the width: at 640 wide it is back
    // at 0 on frame 40. As it is a third of the width, it stays inside the picture. The max keeps
    // the modulus from being zero for a width of 1.
    const int windowX = (index * 8) % std::max(1, frame->width / 2);
    for (int y = 0; y < frame->height; ++y) {
        std::uint8_t* row = frame->data[0] + y * frame->linesize[0];
        for (int x = 0; x < frame->width; ++x) {
            const bool inWindow = x >= windowX && x < windowX + frame->width / 3 && y >= frame->height / 4
                && y < frame->height * 3 / 4;
            // Inside the window, columns are counted from its left edge, so its text moves along
            // with it and gives the encoder real motion to find.
            const int gx = inWindow ? x - windowX : x;
            // One hash for each cell of 7 x 12 pixels, a "letter"; the unsigned products wrap by
            // design of the arithmetic.
            const quint32 cell = quint32((gx / 7) * 2654435761u) ^ quint32((y / 12) * 40503u);
            // Ink stays within 5 of the 7 columns and 9 of the 12 rows, which leaves gaps between
            // letters and lines; inside that area a bit of the cell's hash decides each pixel.
            const bool ink = (y % 12) < 9 && (gx % 7) < 5 && ((cell >> ((gx + y) % 13)) & 1);
            row[x] = inWindow ? (ink ? 230 : 40) : (ink ? 30 : 220);
        }
    }
    // Chroma is drawn at half size each way, rounded up, as in 4:2:0. Its tiles of 40 x 30 samples
    // step through 128, 140 and 152 in the first plane and 128, 116 and 104 in the second.
    for (int plane = 1; plane <= 2; ++plane) {
        for (int y = 0; y < (frame->height + 1) / 2; ++y) {
            std::uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
            for (int x = 0; x < (frame->width + 1) / 2; ++x)
                row[x]
                    = static_cast<std::uint8_t>(128 + (plane == 1 ? 1 : -1) * ((x / 40 + y / 30) % 3) * 12);
        }
    }
}

// Draws a grey frame: one level for the whole picture if `flat`, else a diagonal ramp that shifts
// by 5 levels a frame and wraps at 256. At x = 10, y = 20, frame 3 the ramp gives 10 + 40 + 15 =
// 65. Chroma is the neutral 128, with plane sizes taken from the pixel format, so that 4:2:0,
// 4:2:2 and 4:4:4 are filled alike.
void fill(AVFrame* frame, int index, bool flat)
{
    av_frame_make_writable(frame);
    for (int y = 0; y < frame->height; ++y) {
        std::uint8_t* row = frame->data[0] + y * frame->linesize[0];
        for (int x = 0; x < frame->width; ++x)
            row[x] = flat ? flatLevel(index) : static_cast<std::uint8_t>((x + 2 * y + 5 * index) & 0xff);
    }
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const int chromaWidth = AV_CEIL_RSHIFT(frame->width, format->log2_chroma_w);
    const int chromaHeight = AV_CEIL_RSHIFT(frame->height, format->log2_chroma_h);
    for (int plane = 1; plane <= 2; ++plane) {
        for (int y = 0; y < chromaHeight; ++y)
            std::memset(frame->data[plane] + y * frame->linesize[plane], 128, chromaWidth);
    }
}

// Throws on an unsupported bit depth or chroma sampling, so a mistyped option fails the test
// rather than encoding something else.
AVPixelFormat pixelFormat(int chroma, int bitDepth)
{
    if (bitDepth != 8 && bitDepth != 10)
        throw std::invalid_argument("bit depth");
    const bool deep = bitDepth == 10;
    switch (chroma) {
    case 420:
        return deep ? AV_PIX_FMT_YUV420P10 : AV_PIX_FMT_YUV420P;
    case 422:
        return deep ? AV_PIX_FMT_YUV422P10 : AV_PIX_FMT_YUV422P;
    case 444:
        return deep ? AV_PIX_FMT_YUV444P10 : AV_PIX_FMT_YUV444P;
    }
    throw std::invalid_argument("chroma sampling");
}

// Frames are drawn with 8-bit samples; a 10-bit frame takes them shifted up, in place.
void deepen(AVFrame* frame)
{
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (format->comp[0].depth <= 8)
        return;
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? frame->width : AV_CEIL_RSHIFT(frame->width, format->log2_chroma_w);
        const int height = plane == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, format->log2_chroma_h);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
            auto* samples = reinterpret_cast<std::uint16_t*>(row);
            // Goes from right to left because the 16-bit sample x covers bytes 2x and 2x + 1: from
            // the left, it would overwrite 8-bit samples not yet read. The shift multiplies by 4,
            // so the neutral 128 becomes 512, the middle of the 10-bit range.
            for (int x = width - 1; x >= 0; --x)
                samples[x] = std::uint16_t(row[x] << 2);
        }
    }
}

} // namespace

QList<QByteArray> encodeH264(const StreamOptions& options)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        throw std::runtime_error("libx264 missing");
    std::unique_ptr<AVCodecContext, CodecFree> encoder(avcodec_alloc_context3(codec));
    encoder->width = options.width;
    encoder->height = options.height;
    encoder->pix_fmt = pixelFormat(options.chroma, options.bitDepth);
    encoder->time_base = { 1, 30 };
    encoder->gop_size = options.keyFrameInterval;
    encoder->keyint_min = options.keyFrameInterval;
    // Without B-frames, packets come out in the order the frames went in.
    encoder->max_b_frames = 0;
    av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
    av_opt_set(encoder->priv_data, "tune", "zerolatency", 0);
    // Fixed quality and no scene cuts, so that key frames fall where the options say.
    QString params = "scenecut=0:keyint=" + QString::number(options.keyFrameInterval);
    if (!options.x264Params.isEmpty())
        params += ":" + options.x264Params;
    // The private options have to be set before the encoder is opened.
    av_opt_set(encoder->priv_data, "x264-params", params.toUtf8().constData(), 0);
    av_opt_set(encoder->priv_data, "crf", QByteArray::number(options.crf).constData(), 0);
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0)
        throw std::runtime_error("cannot open libx264");

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->width = options.width;
    frame->height = options.height;
    frame->format = encoder->pix_fmt;
    av_frame_get_buffer(frame.get(), 0);
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());

    QList<QByteArray> units;
    // Takes packets until the encoder wants more input or is at its end. The bytes are copied,
    // since unref releases the packet's data and the packet is used again.
    const auto drain = [&] {
        while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
            units.append(QByteArray(reinterpret_cast<const char*>(packet->data), packet->size));
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < options.frameCount; ++i) {
        if (options.desktopContent)
            fillDesktop(frame.get(), i);
        else
            fill(frame.get(), i, options.flatFrames);
        deepen(frame.get());
        frame->pts = i;
        frame->pict_type = i % options.keyFrameInterval == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        avcodec_send_frame(encoder.get(), frame.get());
        drain();
    }
    // A null frame tells the encoder that no more input follows, so that the last drain gets what
    // it still holds.
    avcodec_send_frame(encoder.get(), nullptr);
    drain();
    return units;
}

// Encodes a picture of a single colour, converted by hand to Y, Cb and Cr and written into the
// planes. For qRgb(20, 200, 20) they are 126, 68 and 53.
QByteArray encodeJpeg(int width, int height, QRgb colour)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    std::unique_ptr<AVCodecContext, CodecFree> encoder(avcodec_alloc_context3(codec));
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    encoder->time_base = { 1, 1 };
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0)
        throw std::runtime_error("cannot open the JPEG encoder");
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUVJ420P;
    av_frame_get_buffer(frame.get(), 0);
    // Full-range BT.601, as JPEG has it.
    const double r = qRed(colour), g = qGreen(colour), b = qBlue(colour);
    // Adding 0.5 before the cast rounds to the nearest level. The clamp is needed at the edge:
    // pure blue has Cb 255.5, which would become 256 and not fit a byte.
    const auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
    const std::uint8_t y = clamp(0.299 * r + 0.587 * g + 0.114 * b);
    const std::uint8_t cb = clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
    const std::uint8_t cr = clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
    for (int row = 0; row < height; ++row)
        std::memset(frame->data[0] + row * frame->linesize[0], y, width);
    for (int row = 0; row < (height + 1) / 2; ++row) {
        std::memset(frame->data[1] + row * frame->linesize[1], cb, (width + 1) / 2);
        std::memset(frame->data[2] + row * frame->linesize[2], cr, (width + 1) / 2);
    }
    frame->pts = 0;
    avcodec_send_frame(encoder.get(), frame.get());
    avcodec_send_frame(encoder.get(), nullptr);
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    QByteArray jpeg;
    while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
        jpeg.append(reinterpret_cast<const char*>(packet->data), packet->size);
        av_packet_unref(packet.get());
    }
    return jpeg;
}

// Puts a header of 40 bytes before the payload: the magic, four single bytes, then eight 32-bit
// fields, of which the last is the payload's size. Display size and coded size are the same here.
QByteArray wrapFrame(const QByteArray& payload, const FrameHeader& header)
{
    QByteArray out;
    appendLE32(out, 0x50564633); // "PVF3"
    out.append(char(header.codec));
    out.append(char(header.kind));
    out.append(char(header.keyFrame ? 1 : 0));
    out.append(char(0)); // no source luma
    appendLE32(out, std::uint32_t(header.sequence));
    appendLE32(out, std::uint32_t(header.width));
    appendLE32(out, std::uint32_t(header.height));
    appendLE32(out, 96); // dpi
    appendLE32(out, 96);
    appendLE32(out, std::uint32_t(header.width)); // display size
    appendLE32(out, std::uint32_t(header.height));
    appendLE32(out, std::uint32_t(payload.size()));
    return out + payload;
}

QList<QByteArray> wrapStream(const QList<QByteArray>& accessUnits, int width, int height)
{
    QList<QByteArray> frames;
    // The key frame flag is read from the access unit itself, and sequence numbers count from 0.
    for (int i = 0; i < accessUnits.size(); ++i)
        frames.append(wrapFrame(accessUnits[i], { 2, 1, hasIdr(accessUnits[i]), i, width, height }));
    return frames;
}

// Returns the units without their start codes, or an empty list if there is no start code; bytes
// before the first one are dropped. Only the three-byte code is searched for. The extra zero of a
// four-byte code falls at the end of the unit before it and is trimmed there, which loses nothing,
// as an H.264 unit does not end in a zero byte. So 00 00 00 01 67 AA 00 00 00 01 68 gives 67 AA
// and 68.
QList<QByteArray> splitUnits(const QByteArray& accessUnit)
{
    QList<QByteArray> units;
    qsizetype i = 0;
    qsizetype start = -1;
    const auto flush = [&](qsizetype end) {
        if (start < 0)
            return;
        while (end > start && accessUnit[end - 1] == 0)
            --end;
        if (end > start)
            units.append(accessUnit.mid(start, end - start));
    };
    while (i + 3 <= accessUnit.size()) {
        if (accessUnit[i] == 0 && accessUnit[i + 1] == 0 && accessUnit[i + 2] == 1) {
            flush(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    flush(accessUnit.size());
    return units;
}

QByteArray joinUnits(const QList<QByteArray>& units)
{
    QByteArray out;
    // The length is given because the literal contains zero bytes, at which a plain C string would
    // end.
    for (const QByteArray& unit : units)
        out += QByteArray("\0\0\0\1", 4) + unit;
    return out;
}

// The type is the low five bits of the first byte: 0x65 gives 5, an IDR slice. An empty unit gives
// -1, which matches no type.
int unitType(const QByteArray& unit)
{
    return unit.isEmpty() ? -1 : (static_cast<unsigned char>(unit[0]) & 31);
}

bool hasIdr(const QByteArray& accessUnit)
{
    for (const QByteArray& unit : splitUnits(accessUnit)) {
        if (unitType(unit) == 5)
            return true;
    }
    return false;
}

QByteArray firstUnitOfType(const QByteArray& accessUnit, int type)
{
    for (const QByteArray& unit : splitUnits(accessUnit)) {
        if (unitType(unit) == type)
            return unit;
    }
    return {};
}

// Overwrites slices (types 1 to 5) from byte `keep` on and leaves parameter sets and other units
// whole. `keep` counts from the unit's header byte, so with 0 the type itself is overwritten. A
// slice no longer than `keep` stays as it is.
QByteArray corruptSlices(const QByteArray& accessUnit, int keep)
{
    QList<QByteArray> units = splitUnits(accessUnit);
    for (QByteArray& unit : units) {
        const int type = unitType(unit);
        if (type >= 1 && type <= 5) {
            // Started afresh for each slice, so the damage to one does not depend on the length of
            // those before it.
            quint32 state = 2463534242u; // xorshift: the same damage every run
            for (qsizetype i = keep; i < unit.size(); ++i) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                unit[i] = char(state & 0xff);
            }
        }
    }
    return joinUnits(units);
}

// Averages the green of the 5 x 5 pixels round the centre, rounded down; in a grey picture green
// equals the grey level. The image must be at least 5 pixels each way.
int centreGrey(const QImage& image)
{
    const int cx = image.width() / 2;
    const int cy = image.height() / 2;
    long sum = 0;
    int count = 0;
    for (int y = cy - 2; y <= cy + 2; ++y) {
        for (int x = cx - 2; x <= cx + 2; ++x) {
            sum += qGreen(image.pixel(x, y));
            ++count;
        }
    }
    return int(sum / count);
}

} // namespace parlor::test
