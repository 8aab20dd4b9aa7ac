// H264VideoDecoder::decodeFrame on any bytes, through its public face only: the input as a whole
// frame (header included), then as the payload of an H.264 key frame of the input's declared size.

#include "FuzzSupport.h"
#include "protocol/ParlorVideoFrame.h"
#include "video/FFmpegH264DecodeSession.h"
#include "video/FrameMailbox.h"
#include "video/H264VideoDecoder.h"

#include <QtEndian>

#include <atomic>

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
        decoder.decodeFrame(bytes.toByteArray());
        const std::optional<ParlorVideoFrame> frame = parseVideoFrame(bytes);
        if (frame && frame->codec == ParlorFrameCodec::h264) {
            decoder.decodeFrame(keyFrameAround(frame->payload, frame->width, frame->height));
        } else {
            decoder.decodeFrame(keyFrameAround(bytes, 320, 180));
        }
        (void)decoder.statistics(); // returns once both frames are decoded
        // Delivery happens on this thread's event queue; nothing runs a loop here.
        QCoreApplication::sendPostedEvents();
    }
    QCoreApplication::sendPostedEvents();
    return 0;
}
