// H264VideoDecoder::decodeFrame on any bytes, through its public face only. An input of version-4
// frames back to back (each with its 44-byte header) is one stream: its frames are decoded in
// order by one decoder, so that what a stream holds across frames (reference pictures, parameter
// sets) counts against the harness's limits. Any other input (one frame among them) is decoded as
// a whole frame (header included), then as the payload of an H.264 key frame of its declared size.

#include "FuzzSupport.h"
#include "protocol/ParlorVideoFrame.h"
#include "video/FFmpegH264DecodeSession.h"
#include "video/FrameMailbox.h"
#include "video/H264VideoDecoder.h"

#include <QtEndian>

#include <atomic>
#include <ctime>

namespace
{

// A version-4 header of an H.264 key frame around `payload`.
QByteArray keyFrameAround(QByteArrayView payload, std::int32_t width, std::int32_t height)
{
    QByteArray header(parlor::ParlorVideoFrame::headerLengthV4, '\0');
    char* out = header.data();
    qToLittleEndian<std::uint32_t>(parlor::ParlorVideoFrame::magicV4, out);
    out[4] = char(parlor::raw(parlor::ParlorFrameCodec::h264));
    out[5] = char(parlor::raw(parlor::ParlorFrameKind::frame));
    out[6] = 1;
    qToLittleEndian<std::int32_t>(width, out + 12);
    qToLittleEndian<std::int32_t>(height, out + 16);
    qToLittleEndian<std::uint32_t>(std::uint32_t(payload.size()), out + 36);
    return header + payload.toByteArray();
}

// What one frame of a stream may cost, in processor time of every thread: the largest picture
// taken decodes and converts well within it.
constexpr double maximumFrameCpuSeconds = 2.0;

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The frames of an input made of two or more version-4 frames back to back, each starting where
// the one before ended; empty for any other input. Bytes after the last frame are left out.
QList<QByteArray> framesBackToBack(QByteArrayView bytes)
{
    QList<QByteArray> frames;
    qsizetype at = 0;
    while (bytes.size() - at >= parlor::ParlorVideoFrame::headerLengthV4
        && parlor::readUInt32LE(at, bytes) == parlor::ParlorVideoFrame::magicV4) {
        const std::optional<parlor::ParlorVideoFrameView> frame
            = parlor::parseVideoFrameView(bytes.sliced(at));
        if (!frame)
            break;
        const qsizetype length = parlor::ParlorVideoFrame::headerLengthV4 + frame->payload.size();
        frames.append(bytes.sliced(at, length).toByteArray());
        at += length;
    }
    if (frames.size() < 2)
        frames.clear();
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    parlor::fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace parlor;
    const QByteArrayView bytes = fuzz::bytesOf(data, size);
    std::atomic<int> images = 0;
    {
        FrameMailbox mailbox;
        mailbox.setOpen(true);
        // The sink sees every converted picture on the decode thread.
        mailbox.setSink([&images](const QImage& image) {
            FUZZ_CHECK(!image.isNull());
            FUZZ_CHECK(image.format() == QImage::Format_RGB32);
            ++images;
        });
        // The sessions linked in rather than the codec module's copy, so that coverage sees them.
        H264VideoDecoderOptions options;
        options.sessionFactory = ffmpegH264SessionFactory();
        H264VideoDecoder decoder(mailbox, std::move(options));
        const QList<QByteArray> stream = framesBackToBack(bytes);
        if (!stream.isEmpty()) {
            // One at a time: the decoder's queue drops frames that wait too long, and a stream
            // must be decoded whole to count what it holds.
            for (const QByteArray& frame : stream) {
                const double started = processCpuSeconds();
                decoder.decodeFrame(frame);
                (void)decoder.statistics();
                FUZZ_CHECK(processCpuSeconds() - started <= maximumFrameCpuSeconds);
            }
        } else {
            decoder.decodeFrame(bytes.toByteArray());
            const std::optional<ParlorVideoFrame> frame = parseVideoFrame(bytes);
            if (frame && frame->codec == ParlorFrameCodec::h264) {
                decoder.decodeFrame(keyFrameAround(frame->payload, frame->width, frame->height));
            } else {
                decoder.decodeFrame(keyFrameAround(bytes, 320, 180));
            }
            (void)decoder.statistics(); // returns once both frames are decoded
        }
        // Delivery happens on this thread's event queue; nothing runs a loop here.
        QCoreApplication::sendPostedEvents();
    }
    QCoreApplication::sendPostedEvents();
    return 0;
}
